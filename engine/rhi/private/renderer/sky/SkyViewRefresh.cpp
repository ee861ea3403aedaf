/*
 * Decides whether the sky table can be reused from two tests, angle and strength: a last strength
 * of 6 tolerates 0.06, one of 0.5 an absolute 0.01.
 */
#include "rhi/private/renderer/sky/SkyViewRefresh.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace nyra::rhi {

bool SkyViewNeedsRefresh(const SkyViewSunState& last, const glm::vec3& direction, float strength) {
    const bool sameDirection = glm::dot(direction, last.direction) >= 0.99999f;
    const bool sameStrength = std::fabs(strength - last.strength) <= std::max(std::fabs(last.strength), 1.0f) * 0.01f;
    return !(sameDirection && sameStrength);
}

} // namespace nyra::rhi
