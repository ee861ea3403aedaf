// The clustered point-light grid: 16 x 9 screen tiles and 24 logarithmic depth slices between
// 0.1 and 500 view-space units. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "rhi/private/renderer/Frustum.h"

namespace nyra::rhi {

struct ClusterGridParams {
    uint32_t tilesX = 16;
    uint32_t tilesY = 9;
    uint32_t slices = 24;
    float nearZ = 0.1f;
    float farZ = 500.0f;
};

struct LightSphere {
    glm::vec3 position{0.0f}; // world space
    float radius = 0.0f;
};

struct ClusterAssignInput {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    const LightSphere* lights = nullptr;
    uint32_t lightCount = 0;
};

// Per cluster j = x + tilesX * (y + tilesY * z): the range offsets[j] .. offsets[j] + counts[j]
// of `indices`, each entry an index into the light array.
struct ClusterAssignment {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    std::vector<uint32_t> indices;
};

namespace ClusteredLightGrid {

// The view-space box of one cluster (view space left-handed, +z forward).
Aabb ComputeClusterBounds(const ClusterGridParams& params, const glm::mat4& inverseProjection, uint32_t x, uint32_t y,
                          uint32_t z);

// Assigns every light to every cluster its sphere touches (touching counts), in light order.
void AssignLights(const ClusterGridParams& params, const ClusterAssignInput& input, ClusterAssignment& out);

// Cuts the assignment to the first `maxIndices` indices: ranges past the cut are shortened or
// emptied so that no range reaches beyond what the shader's index buffer holds.
void ClampToIndexCapacity(ClusterAssignment& assignment, uint32_t maxIndices);

} // namespace ClusteredLightGrid

} // namespace nyra::rhi
