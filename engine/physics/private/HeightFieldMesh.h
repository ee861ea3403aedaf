// A height field as a static triangle mesh: the physics library's height field has no holes,
// so each grid cell becomes two triangles and a triangle touching a hole is left out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "physics/private/TriangleMeshShape.h"

namespace nyra::physics {

// `samples` holds n x n heights row by row; sample [z][x] sits at offset + scale * (x, h, z).
// A sample equal to the largest finite float, NaN, infinite, or one whose placed position is
// out of range, is a hole. Null, with `error` set, when no triangle is left.
std::unique_ptr<TriangleMeshShape> BuildHeightFieldMesh(const float* samples, uint32_t n, const glm::vec3& offset,
                                                        const glm::vec3& scale, std::string& error);

} // namespace nyra::physics
