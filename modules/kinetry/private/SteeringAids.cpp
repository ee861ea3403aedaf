/*
 * Shapes steering input by angle: RampRunSpeed slows a run that points away from the facing, and
 * CorrectFacing eases small heading errors away.
 */
#include "kinetry/SteeringAids.h"

#include <algorithm>
#include <cmath>

#include "anim/Springs.h"

namespace nyra::kinetry {

glm::vec3 RampRunSpeed(const glm::vec3& desired, float facingYaw, float walkSpeed) {
    const float speed = std::sqrt(desired.x * desired.x + desired.z * desired.z);
    if (speed <= walkSpeed || speed <= 0.0f) return desired;
    const float off = std::abs(anim::WrapAngle(std::atan2(desired.x, desired.z) - facingYaw));
    const float u = std::clamp((kRunNoneAngle - off) / (kRunNoneAngle - kRunFullAngle), 0.0f, 1.0f);
    // Smoothstep between the two angles. Halfway, a 3.5 m/s request with a 1.5 m/s walk becomes
    // 2.5 m/s; the direction is kept.
    const float share = u * u * (3.0f - 2.0f * u);
    return desired * ((walkSpeed + (speed - walkSpeed) * share) / speed);
}

float CorrectFacing(float yaw, float goal, float dt) {
    const float error = anim::WrapAngle(goal - yaw);
    if (std::abs(error) >= kFacingCorrectionRange || dt <= 0.0f) return yaw;
    // The constant is ln 2, so half the error is gone after one half-life, whatever the step size.
    return yaw + error * (1.0f - std::exp(-0.69314718f * dt / kFacingCorrectionHalflife));
}

} // namespace nyra::kinetry
