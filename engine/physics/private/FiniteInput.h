// Checks every value crossing into the simulation: the physics library has no defence against
// NaN or infinity, which spread from one body to every body it touches, nor against lengths so
// large that its squared distances overflow.
#pragma once

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace nyra::physics {

inline bool IsFinite(float v) { return std::isfinite(v); }
inline bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFinite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The longest length (position, offset, size, ray) the world takes: far beyond any game's
// needs (a float holds metres only to within 8 m out there) and far below where the library's
// squared distances overflow.
inline constexpr float kMaxLength = 1e8f;

inline bool InRange(float v) { return std::isfinite(v) && std::abs(v) <= kMaxLength; }
inline bool InRange(const glm::vec3& v) { return InRange(v.x) && InRange(v.y) && InRange(v.z); }

// The rotation scaled to unit length; a rotation of length 0 (or one too short to scale) is
// the identity. The caller has checked that it is finite.
inline glm::quat NormalizedRotation(const glm::quat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(length > 1e-30)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return glm::quat(static_cast<float>(w / length), static_cast<float>(x / length), static_cast<float>(y / length),
                     static_cast<float>(z / length));
}

} // namespace nyra::physics
