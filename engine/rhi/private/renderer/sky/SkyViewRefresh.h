// When the sky-view table is recomputed: on first use, or once the sun has turned past a
// cosine of 0.99999 or its strength has changed by more than 1 % since the last refresh.
// Pure CPU rule, any thread.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::rhi {

struct SkyViewSunState {
    glm::vec3 direction{-1.0f}; // the last refresh's unit sun; never a real sun before the first
    float strength = -1.0f;     // its sun strength (intensity x 6)
};

// True when a table made for `last` no longer fits the sun (unit direction, strength).
bool SkyViewNeedsRefresh(const SkyViewSunState& last, const glm::vec3& direction, float strength);

} // namespace nyra::rhi
