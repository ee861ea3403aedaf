// The draws fracture and destruction share: one MT19937 output v becomes u = (v >> 8) * 2^-24
// (24 random bits, in [0, 1)); a vec3 is drawn z first, then y, then x. Fixed on purpose: it is
// what makes a seed give the same debris on every machine.
#pragma once

#include <random>

#include <glm/vec3.hpp>

namespace nyra::physics::detail {

inline float UnitDraw(std::mt19937& generator) {
    return static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
}

inline float Draw(std::mt19937& generator, float lo, float hi) { return lo + (hi - lo) * UnitDraw(generator); }

inline glm::vec3 DrawVec3(std::mt19937& generator, const glm::vec3& lo, const glm::vec3& hi) {
    glm::vec3 v;
    v.z = Draw(generator, lo.z, hi.z);
    v.y = Draw(generator, lo.y, hi.y);
    v.x = Draw(generator, lo.x, hi.x);
    return v;
}

} // namespace nyra::physics::detail
