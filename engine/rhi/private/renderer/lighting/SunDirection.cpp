/*
 * Divides the sun vector by its length, or returns (0, 1, 0) when that length is unusable.
 */
#include "rhi/private/renderer/lighting/SunDirection.h"

#include <cmath>

#include <glm/geometric.hpp>

namespace nyra::rhi {

glm::vec3 SunDirectionOrUp(const glm::vec3& sunDirection) {
    const float length = glm::length(sunDirection);
    if (!std::isfinite(length) || length <= 1e-6f) return {0.0f, 1.0f, 0.0f};
    return sunDirection / length;
}

} // namespace nyra::rhi
