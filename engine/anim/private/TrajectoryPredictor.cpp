/*
 * Extrapolates motion and facing by spring steps on a copy of the current state, and turns a
 * direction into a yaw.
 */
#include "anim/TrajectoryPredictor.h"

#include <cmath>

#include "anim/Springs.h"

namespace nyra::anim {

TrajectorySample TrajectoryPredictor::Predict(float t, const glm::vec3& desiredVelocity, float desiredFacing) const {
    TrajectorySample s{position, velocity, acceleration, facing, facingVelocity};
    // Written as a negation so that a NaN time also returns the current state.
    if (!(t > 0.0f)) return s;
    SpringDamperExact(s.position, s.velocity, s.acceleration, glm::vec3(desiredVelocity.x, 0.0f, desiredVelocity.z),
                      positionHalflife, t);
    SpringAngle(s.facing, s.facingVelocity, s.facing + WrapAngle(desiredFacing - s.facing), facingHalflife, t);
    return s;
}

float DesiredFacing(const glm::vec3& direction, float previous, float threshold) {
    const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    // Too short a direction has no reliable angle, so the old one stays.
    if (threshold > length) return previous;
    return std::atan2(direction.x, direction.z);
}

} // namespace nyra::anim
