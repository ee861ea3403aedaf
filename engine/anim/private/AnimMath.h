// Small rotation helpers the motion-matching files share. Private to the animation library.
#pragma once

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace nyra::anim::detail {

inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 6.2831855f;

// v turned by `yaw` radians about +Y: yaw pi/2 takes +Z to +X.
inline glm::vec3 RotateY(float yaw, const glm::vec3& v) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    return glm::vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

// The rotation by `yaw` radians about +Y.
inline glm::quat QuatY(float yaw) { return glm::quat(std::cos(0.5f * yaw), 0.0f, std::sin(0.5f * yaw), 0.0f); }

// Conjugate over the squared length; the exact inverse of a quaternion of any length.
inline glm::quat Inverse(const glm::quat& q) { return glm::inverse(q); }

inline bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFinite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

} // namespace nyra::anim::detail
