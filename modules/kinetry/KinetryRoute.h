// The autopilot's loop around the demo course: eleven waypoints that show walking on the ramp
// and stairs, turning, jogging, strafing, backing up, turning on the spot and the three
// traversals of the obstacle lane, each leg with the caption the guided tour shows.
// Pure functions; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <glm/vec3.hpp>

namespace nyra::kinetry {

struct Waypoint {
    glm::vec3 target{0.0f};
    float speed = 0.0f;      // m/s; 0: stand and wait
    bool hasFacing = false;  // false: face the direction of travel
    float facing = 0.0f;     // radians
    float wait = 0.0f;       // seconds, standing waypoints only
    const char* caption = "";
};

inline constexpr size_t kRouteLength = 11;
// The lane run starts here, at the end of leg 6.
inline constexpr size_t kLaneWaypoint = 7;

// The route, waypoint i of kRouteLength.
const Waypoint& RouteWaypoint(size_t index);

struct AutopilotState {
    uint64_t index = 0;     // counts up without limit; the waypoint is index mod kRouteLength
    float waitTimer = 0.0f; // seconds spent at a standing waypoint
};

struct AutopilotOutput {
    glm::vec3 desiredVelocity{0.0f};
    float desiredFacing = 0.0f;
    bool facingHeld = false; // the waypoint holds its own facing (strafing, backing up, standing)
};

// One fixed step of the autopilot from the character's position: heads for the waypoint (slowing
// over the last speed / 2 metres), moves on within 0.5 m (strictly), or stands until the wait is
// exceeded. `predictorFacing` is kept as the facing when the character stands.
AutopilotOutput StepAutopilot(AutopilotState& state, const glm::vec3& position, float predictorFacing, float dt);

// The camera's turn toward the character's heading turned by 0.5 rad, smoothly.
float FollowCameraYaw(float cameraYaw, float characterYaw, float dt);

// The orbit camera's mouse look: a frame's mouse motion turns the camera exactly once, in the
// frame's first fixed step, or at the frame's end when it ran no step.
struct MouseLook {
    bool applied = false; // this frame's motion has turned the camera
    // Turns yaw and pitch (clamped to -0.2..1.2 rad) by the motion at 0.0028 rad per unit,
    // unless this frame already did.
    void Apply(float dx, float dy, float& yaw, float& pitch);
    // The frame is over: the next frame's motion may turn the camera again.
    void EndFrame() { applied = false; }
};

} // namespace nyra::kinetry
