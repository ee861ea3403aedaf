// The sun's direction as every lighting technique reads it (shadows, sky, probes, the scene's
// uniforms). Pure, any thread.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::rhi {

// The sun's direction normalised; a zero, infinite or NaN direction is the straight-up sun.
glm::vec3 SunDirectionOrUp(const glm::vec3& sunDirection);

} // namespace nyra::rhi
