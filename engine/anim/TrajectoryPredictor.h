// The simulated motion of a motion-matched character: where it will be and which way it will
// face, given the velocity and facing the player asks for. Each fixed step the game advances the
// state with SpringDamperExact and SpringAngle, and samples the future with Predict, which costs
// one closed-form spring evaluation whatever the horizon.
//
//   predictor.Predict(0.5f, desiredVelocity, DesiredFacing(desiredVelocity, predictor.facing, 0.05f));
//
// Plain data; any thread. Yaw 0 faces +Z, yaw pi/2 faces +X.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::anim {

struct TrajectorySample {
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 acceleration{0.0f};
    float facing = 0.0f;         // yaw, radians
    float facingVelocity = 0.0f; // radians per second
};

struct TrajectoryPredictor {
    float positionHalflife = 0.27f; // seconds: the velocity spring
    float facingHalflife = 0.27f;   // seconds: the facing spring
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 acceleration{0.0f};
    float facing = 0.0f;
    float facingVelocity = 0.0f;

    // The state `t` seconds ahead while the desired velocity (its vertical part ignored) and
    // facing hold; the current state for t of 0 or less. The predictor is not changed.
    TrajectorySample Predict(float t, const glm::vec3& desiredVelocity, float desiredFacing) const;
};

// The yaw of `direction`, or `previous` when its horizontal length is below `threshold`.
float DesiredFacing(const glm::vec3& direction, float previous, float threshold);

} // namespace nyra::anim
