// Frustum planes and box tests of the scene culling. Pure functions, any thread.
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

struct Aabb {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// Plane (a, b, c, d): a point p is inside when a*p.x + b*p.y + c*p.z + d >= 0.
using FrustumPlanes = std::array<glm::vec4, 6>;

// Left, right, the two vertical planes (row 3 + row 1, row 3 - row 1), near (depth 0..1) and
// far, from a column-major view-projection. Planes are normalised unless their normal is
// shorter than 0.0001.
FrustumPlanes FrustumPlanesFromMatrix(const glm::mat4& viewProjection);

// The box around the eight corners of `local` transformed by `m` (no perspective divide).
Aabb TransformAABB(const Aabb& local, const glm::mat4& m);

// False only when the box lies wholly outside one plane; boxes straddling a plane pass.
bool FrustumIntersectsAABB(const FrustumPlanes& planes, const Aabb& box);

} // namespace nyra::rhi
