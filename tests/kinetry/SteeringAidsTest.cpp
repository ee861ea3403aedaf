// How the character's request is shaped for its clips: the speed above a walk let in as the
// facing comes round, and the facing turned the last way toward the asked one.
#include "kinetry/SteeringAids.h"

#include <cmath>

#include <gtest/gtest.h>

namespace nyra::kinetry {
namespace {

TEST(KinetrySteeringAids, RunSpeedComesInAsTheFacingComesRound) {
    struct Case {
        const char* what;
        float speed, facing; // m/s along +Z, facing yaw
        float expected;      // m/s
    };
    const Case cases[] = {
        {"a walk is never held back", 1.5f, 2.0f, 1.5f},
        {"facing the way: the whole jog", 3.2f, 0.0f, 3.2f},
        {"within the full angle", 3.2f, kRunFullAngle - 0.01f, 3.2f},
        {"beyond the none angle: a walk", 3.2f, kRunNoneAngle + 0.01f, 1.5f},
        {"facing back: a walk", 3.2f, -3.0f, 1.5f},
        // Between the two angles a smooth step: half the speed above the walk halfway, and
        // 0.25 * 0.25 * (3 - 0.5) of it a quarter of the way round from the none angle.
        {"halfway round", 3.2f, 0.5f * (kRunFullAngle + kRunNoneAngle), 1.5f + 0.5f * 1.7f},
        {"a quarter round", 3.2f, kRunNoneAngle - 0.25f * (kRunNoneAngle - kRunFullAngle), 1.5f + 0.15625f * 1.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const glm::vec3 out = RampRunSpeed(glm::vec3(0.0f, 0.0f, c.speed), c.facing, 1.5f);
        EXPECT_NEAR(out.z, c.expected, 1e-4f);
        EXPECT_EQ(out.x, 0.0f); // the direction is kept
    }
    EXPECT_EQ(RampRunSpeed(glm::vec3(0.0f), 0.0f, 1.5f), glm::vec3(0.0f));
}

TEST(KinetrySteeringAids, FacingTurnsTowardTheAskedOneWithinItsRange) {
    struct Case {
        const char* what;
        float yaw, goal, dt;
        float expected;
    };
    const Case cases[] = {
        {"half the error after the half-life", 0.0f, 0.4f, kFacingCorrectionHalflife, 0.2f},
        {"the other way, across the wrap", 3.0f, -3.0f, kFacingCorrectionHalflife, 3.0f + 0.5f * (6.2831853f - 6.0f)},
        {"beyond the range: left to the turns", 0.0f, kFacingCorrectionRange + 0.01f, 1.0f, 0.0f},
        {"no time, no turn", 0.0f, 0.4f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(CorrectFacing(c.yaw, c.goal, c.dt), c.expected, 1e-4f);
    }
}

} // namespace
} // namespace nyra::kinetry
