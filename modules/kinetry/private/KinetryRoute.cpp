/*
 * Drives the character round a fixed looping tour and turns the camera. StepAutopilot reads the
 * waypoint chosen by state.index, returns the wanted velocity and facing, and moves the index on
 * after arrival or a wait. FollowCameraYaw and MouseLook are the two ways the camera yaw changes
 * here, one by easing and the other by mouse movement.
 */
#include "kinetry/KinetryRoute.h"

#include <algorithm>
#include <cmath>

#include "anim/Springs.h"
#include "anim/TrajectoryPredictor.h"

namespace nyra::kinetry {

const Waypoint& RouteWaypoint(size_t index) {
    static const Waypoint route[kRouteLength] = {
        {{0, 0, 19}, 1.5f, false, 0.0f, 0.0f, "Walking at the capture's own pace; feet follow the ramp and stairs"},
        {{7, 0, 19}, 1.5f, false, 0.0f, 0.0f, "Turning: turning frames from the capture, plus orientation warping"},
        {{7, 0, 0}, 3.2f, false, 0.0f, 0.0f, "Jogging at 3.2 m/s"},
        {{3, 0, 0}, 1.5f, true, 0.0f, 0.0f, "Strafing: moving sideways while facing forward"},
        {{3, 0, -3}, 1.5f, true, 0.0f, 0.0f, "Backing up"},
        {{3, 0, -3}, 0.0f, true, 2.6f, 2.5f, "Turning on the spot - straight from the capture"},
        {{-6, 0, -3}, 1.5f, false, 0.0f, 0.0f, "On to the obstacle lane"},
        {{-6, 0, 7}, 1.5f, false, 0.0f, 0.0f, "Stepping over a 0.3 m bar - a captured step, fitted to the bar"},
        {{-6, 0, 14}, 3.2f, false, 0.0f, 0.0f, "Jumping a 0.75 m hurdle - the capture's jump, lifted to clear it"},
        {{-6, 0, 26}, 1.5f, false, 0.0f, 0.0f, "Climbing onto a 0.5 m platform, then dropping off its end"},
        {{0, 0, -1}, 1.5f, false, 0.0f, 0.0f, "Back to the start - the tour loops (Esc for the menu)"},
    };
    // The modulo lets callers pass an ever-growing index; the reference stays valid because the
    // table is static.
    return route[index % kRouteLength];
}

AutopilotOutput StepAutopilot(AutopilotState& state, const glm::vec3& position, float predictorFacing, float dt) {
    AutopilotOutput out;
    const Waypoint& w = RouteWaypoint(static_cast<size_t>(state.index % kRouteLength));
    const float dx = w.target.x - position.x, dz = w.target.z - position.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (w.speed > 0.0f) {
        // Speed falls with distance: at 1.5 m/s braking starts 0.75 m out, and 0.6 m out the
        // request is 1.2 m/s. Very close in the velocity is left as constructed, which avoids
        // dividing by zero.
        if (d > 0.001f) out.desiredVelocity = glm::vec3(dx, 0.0f, dz) / d * std::min(2.0f * d, w.speed);
        // Arrival is a 0.5 m radius on the ground plane; height is ignored. The facing below still
        // comes from the waypoint just reached.
        if (d < 0.5f) ++state.index;
    } else {
        state.waitTimer += dt;
        if (state.waitTimer > w.wait) {
            // Cleared so that the next standing waypoint starts its wait from zero.
            state.waitTimer = 0.0f;
            ++state.index;
        }
    }
    out.desiredFacing = w.hasFacing ? w.facing : anim::DesiredFacing(out.desiredVelocity, predictorFacing, 0.05f);
    out.facingHeld = w.hasFacing;
    return out;
}

float FollowCameraYaw(float cameraYaw, float characterYaw, float dt) {
    // Eases towards 0.5 rad past the character's yaw, about 1.3% of the gap in a 1/60 s step.
    // Wrapping the difference takes the short way round, and the cap stops a long step from
    // overshooting.
    return cameraYaw + anim::WrapAngle(characterYaw + 0.5f - cameraYaw) * std::min(0.8f * dt, 1.0f);
}

void MouseLook::Apply(float dx, float dy, float& yaw, float& pitch) {
    // Further calls are ignored until applied is cleared, so one mouse movement can't be counted
    // twice.
    if (applied) return;
    applied = true;
    yaw += dx * 0.0028f;
    pitch = std::clamp(pitch + dy * 0.0028f, -0.2f, 1.2f);
}

} // namespace nyra::kinetry
