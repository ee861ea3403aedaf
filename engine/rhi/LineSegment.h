// One debug line: from a to b in world space, in colour (40 bytes). Renderer::DrawLineSegments
// draws them; particle trails and beams are gathered as them.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

struct LineSegment {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
    glm::vec4 color{1.0f};
};

} // namespace nyra::rhi
