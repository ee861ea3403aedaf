// The module's debug lines.
#include "kinetry/KinetryModule.h"

#include <cmath>

#include "anim/MotionDatabase.h"

namespace nyra::kinetry {
namespace {
// Takes the colour as a reference to an array of exactly four floats, so a shorter or longer array
// fails to compile.
void Line(std::vector<app::DebugLine>& lines, const glm::vec3& a, const glm::vec3& b, const float (&colour)[4]) {
    app::DebugLine l{{a.x, a.y, a.z}, {b.x, b.y, b.z}, {colour[0], colour[1], colour[2], colour[3]}};
    lines.push_back(l);
}
} // namespace

// Appends to the caller's list without clearing it. The ground grid is drawn whenever the module
// is ready; the steering, clip and foot lines need m_ShowDebug as well.
void KinetryModule::AppendDebugLines(std::vector<app::DebugLine>& lines) const {
    static constexpr float kGrid[4] = {0.3f, 0.33f, 0.38f, 1.0f};
    static constexpr float kGreen[4] = {0.2f, 1.0f, 0.35f, 1.0f};
    static constexpr float kOrange[4] = {1.0f, 0.55f, 0.1f, 1.0f};
    static constexpr float kBlue[4] = {0.3f, 0.6f, 1.0f, 1.0f};
    static constexpr float kRed[4] = {1.0f, 0.2f, 0.2f, 1.0f};
    if (!m_Ready) return;
    // Whole metres: the grid steps with the character instead of swimming under it.
    const float gx = std::round(m_Position.x), gz = std::round(m_Position.z);
    // 25 lines each way cover a 24 m square, 5 mm above y = 0 so they do not share a plane with
    // the course's ground.
    for (int i = -12; i <= 12; ++i) {
        const float f = static_cast<float>(i);
        Line(lines, {gx + f, 0.005f, gz - 12.0f}, {gx + f, 0.005f, gz + 12.0f}, kGrid);
        Line(lines, {gx - 12.0f, 0.005f, gz + f}, {gx + 12.0f, 0.005f, gz + f}, kGrid);
    }
    if (!m_ShowDebug) return;
    // Marks where the steering lines begin, so the doubling at the end leaves the grid and the
    // caller's own lines alone.
    const size_t first = lines.size();
    const float h = m_SmoothedHeight + 0.03f;
    glm::vec3 previous(m_Predictor.position.x, h, m_Predictor.position.z);
    const float horizons[3] = {0.2f, 0.5f, 1.0f};
    for (float t : horizons) {
        // Same horizons and inputs as the query in FixedUpdate, but without its speed mapping and
        // strafe bend.
        const anim::TrajectorySample s = m_Predictor.Predict(t, m_DesiredVelocity, m_DesiredFacing);
        const glm::vec3 q(s.position.x, h, s.position.z);
        Line(lines, previous, q, kGreen);
        Line(lines, q, q + glm::vec3(0.25f * std::sin(s.facing), 0.0f, 0.25f * std::cos(s.facing)), kGreen);
        previous = q;
    }
    // Keeps its initial value when the playing moment has no database entry.
    anim::MotionEntryData stored{};
    if (m_Database) {
        const uint32_t e = m_Database->EntryIndex(m_Controller->clip, m_Controller->time);
        if (e != anim::kNoEntry) stored = m_Database->entries[e].data;
    }
    const glm::vec3 lift(0.0f, 0.06f, 0.0f);
    previous = m_Position;
    for (int k = 0; k < 3; ++k) {
        // Stored points are in the character's heading frame: turning them by m_Yaw and adding
        // m_Position puts them in the world.
        const glm::vec3 p = m_Position + RotateYaw(m_Yaw, stored.trajectoryPositions[k]);
        Line(lines, previous + lift, p + lift, kOrange);
        Line(lines, p + lift, p + lift + RotateYaw(m_Yaw, stored.trajectoryDirections[k]) * 0.25f, kOrange);
        previous = p;
    }
    const glm::vec3 pp(m_Predictor.position.x, h, m_Predictor.position.z);
    Line(lines, pp - glm::vec3(0.12f, 0, 0), pp + glm::vec3(0.12f, 0, 0), kBlue);
    Line(lines, pp - glm::vec3(0, 0, 0.12f), pp + glm::vec3(0, 0, 0.12f), kBlue);
    const glm::vec3 base = m_Position + glm::vec3(0.0f, 0.03f, 0.0f);
    Line(lines, base, base + glm::vec3(0.5f * std::sin(m_Yaw), 0.0f, 0.5f * std::cos(m_Yaw)), kBlue);
    if (m_WarpingEnabled) {
        for (const anim::FootLock& foot : m_Rig.feet) {
            if (foot.lockWeight < 0.5f) continue;
            const glm::vec3 l = foot.lockPosition + glm::vec3(0.0f, 0.02f, 0.0f);
            Line(lines, l - glm::vec3(0.08f, 0, 0), l + glm::vec3(0.08f, 0, 0), kRed);
            Line(lines, l - glm::vec3(0, 0, 0.08f), l + glm::vec3(0, 0, 0.08f), kRed);
        }
    }
    // The count is fixed before the loop, because push_back grows the list and a live size would
    // never be reached.
    const size_t last = lines.size();
    for (size_t i = first; i < last; ++i) {
        // Two copies 12 mm aside thicken each line. Both directions are needed: a line along x
        // gains no width from a shift along x.
        for (const glm::vec3 shift : {glm::vec3(0.012f, 0, 0), glm::vec3(0, 0, 0.012f)}) {
            app::DebugLine copy = lines[i];
            for (int a = 0; a < 3; ++a) copy.from[a] += shift[a], copy.to[a] += shift[a];
            lines.push_back(copy);
        }
    }
}

} // namespace nyra::kinetry
