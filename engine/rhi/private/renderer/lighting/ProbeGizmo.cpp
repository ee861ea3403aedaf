/*
 * Turns each reflection probe in the world into line segments. DrawProbeGizmos visits the entities
 * that have both a transform and a probe, and AppendProbeGizmoLines adds their circles to the
 * renderer's debug lines. Lines are only appended, so clearing the list is left to its owner.
 */
#include "rhi/private/renderer/lighting/ProbeGizmo.h"

#include <algorithm>
#include <cmath>

#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {

void AppendProbeGizmoLines(const glm::vec3& c, float influenceRadius, bool enabled, std::vector<LineSegment>& lines) {
    const glm::vec4 color = enabled ? glm::vec4(0.25f, 0.85f, 1.0f, 1.0f) : glm::vec4(0.45f, 0.45f, 0.45f, 1.0f);
    // A NaN radius also takes the floor.
    const float r = influenceRadius > 0.01f ? influenceRadius : 0.01f;
    constexpr float kTwoPi = 6.28318530717958647692f;
    for (uint32_t i = 0; i < kProbeGizmoSegmentsPerCircle; ++i) {
        const float a0 = kTwoPi * static_cast<float>(i) / kProbeGizmoSegmentsPerCircle;
        // Each segment spans 11.25 degrees and ends at the angle where the next begins; the last,
        // i = 31, ends at a full turn and closes the circle.
        const float a1 = kTwoPi * static_cast<float>(i + 1) / kProbeGizmoSegmentsPerCircle;
        const float c0 = r * std::cos(a0), s0 = r * std::sin(a0), c1 = r * std::cos(a1), s1 = r * std::sin(a1);
        lines.push_back({{c.x + c0, c.y, c.z + s0}, {c.x + c1, c.y, c.z + s1}, color});
        lines.push_back({{c.x + c0, c.y + s0, c.z}, {c.x + c1, c.y + s1, c.z}, color});
        lines.push_back({{c.x, c.y + c0, c.z + s0}, {c.x, c.y + c1, c.z + s1}, color});
    }
}

void Renderer::DrawProbeGizmos(core::World& world) {
    world.Each<Transform, ReflectionProbe>([&](EntityID, Transform& t, ReflectionProbe& probe) {
        AppendProbeGizmoLines(t.position, probe.influenceRadius, probe.enabled, debugLines);
    });
}

} // namespace nyra::rhi
