#include "kinetry/KinetryRoute.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace nyra::kinetry {
namespace {

TEST(KinetryRoute, MovesOnStrictlyWithinHalfAMetre) {
    const Waypoint& first = RouteWaypoint(0);
    struct Case {
        float distance;
        uint64_t index;
    };
    for (const Case c : {Case{0.5f, 0u}, Case{0.49f, 1u}, Case{3.0f, 0u}}) {
        SCOPED_TRACE(c.distance);
        AutopilotState state;
        const glm::vec3 at = first.target - glm::vec3(0.0f, 0.0f, c.distance);
        const AutopilotOutput out = StepAutopilot(state, at, 0.0f, 1.0f / 60.0f);
        EXPECT_EQ(state.index, c.index);
        // Slows over the last speed / 2 metres: min(2 d, speed) towards the target.
        EXPECT_NEAR(out.desiredVelocity.z, std::min(2.0f * c.distance, first.speed), 1e-5f);
        EXPECT_NEAR(out.desiredVelocity.x, 0.0f, 1e-6f);
    }
}

TEST(KinetryRoute, StandingWaypointWaitsUntilTheWaitIsExceeded) {
    AutopilotState state;
    state.index = 5;
    const Waypoint& stand = RouteWaypoint(5);
    ASSERT_EQ(stand.speed, 0.0f);
    int steps = 0;
    while (state.index == 5 && steps < 1000) {
        const AutopilotOutput out = StepAutopilot(state, stand.target, 0.0f, 0.5f);
        EXPECT_EQ(out.desiredVelocity, glm::vec3(0.0f));
        EXPECT_FLOAT_EQ(out.desiredFacing, 2.6f);
        ++steps;
    }
    // 2.5 s accumulated is not above 2.5 s: the sixth half second moves on.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(state.waitTimer, 0.0f);
}

TEST(KinetryRoute, LoopsAfterTheLastWaypointAndCaptionsTheApproachedOne) {
    AutopilotState state;
    state.index = 10;
    StepAutopilot(state, RouteWaypoint(10).target, 0.0f, 1.0f / 60.0f);
    EXPECT_EQ(state.index, 11u);
    EXPECT_EQ(RouteWaypoint(static_cast<size_t>(state.index)).target, RouteWaypoint(0).target);
    EXPECT_EQ(std::string(RouteWaypoint(8).caption), "Jumping a 0.75 m hurdle - the capture's jump, lifted to clear it");
    EXPECT_NE(std::string(RouteWaypoint(kLaneWaypoint).caption).find("0.3 m bar"), std::string::npos);
}

TEST(KinetryRoute, CameraTurnsTowardsTheHeadingPlusHalfARadian) {
    EXPECT_NEAR(FollowCameraYaw(0.0f, 0.0f, 1.0f / 60.0f), 0.5f * 0.8f / 60.0f, 1e-6f);
    // A long step lands exactly on the target angle.
    EXPECT_NEAR(FollowCameraYaw(0.0f, 1.0f, 2.0f), 1.5f, 1e-6f);
}

} // namespace
} // namespace nyra::kinetry

namespace nyra::kinetry {
namespace {

// A frame's mouse motion turns the camera once whatever the number of fixed steps, and a frame
// without a step still turns it.
TEST(KinetryMouseLook, TurnsOncePerFrame) {
    for (int steps : {0, 1, 2, 3}) {
        SCOPED_TRACE(steps);
        MouseLook look;
        float yaw = 0.0f, pitch = 0.35f;
        for (int i = 0; i < steps; ++i) look.Apply(100.0f, 50.0f, yaw, pitch);
        look.Apply(100.0f, 50.0f, yaw, pitch); // the frame's end
        look.EndFrame();
        EXPECT_NEAR(yaw, 0.28f, 1e-6f);
        EXPECT_NEAR(pitch, 0.35f + 0.14f, 1e-6f);
    }
    MouseLook look;
    float yaw = 0.0f, pitch = 0.0f;
    look.Apply(0.0f, 1000.0f, yaw, pitch);
    EXPECT_FLOAT_EQ(pitch, 1.2f);
}

} // namespace
} // namespace nyra::kinetry
