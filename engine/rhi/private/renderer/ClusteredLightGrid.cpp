/*
 * Sorts point lights into the cells of a view-space grid. AssignLights builds a box for each
 * cluster with ComputeClusterBounds, tests each light's sphere against each box, and flattens the
 * per-cluster lists into one index array with offsets and counts. The work is clusters times
 * lights, which is 3456 tests per light with the default grid. ClampToIndexCapacity is a separate
 * step that runs on the finished assignment.
 */
#include "rhi/private/renderer/ClusteredLightGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace nyra::rhi::ClusteredLightGrid {

Aabb ComputeClusterBounds(const ClusterGridParams& params, const glm::mat4& inverseProjection, uint32_t x, uint32_t y,
                          uint32_t z) {
    const float tx = static_cast<float>(params.tilesX), ty = static_cast<float>(params.tilesY);
    // Tile edges in normalised device coordinates: with 16 tiles, tile 0 spans -1 to -0.875.
    const float x0 = 2.0f * static_cast<float>(x) / tx - 1.0f, x1 = 2.0f * static_cast<float>(x + 1) / tx - 1.0f;
    const float y0 = 2.0f * static_cast<float>(y) / ty - 1.0f, y1 = 2.0f * static_cast<float>(y + 1) / ty - 1.0f;
    float dNear = params.nearZ, dFar = params.nearZ;
    if (params.slices > 0) {
        // Each slice is deeper than the one before by a constant factor, about 1.43 with the
        // defaults, and starts where the previous one ends. nearZ must be above 0 for the ratio to
        // exist.
        const float ratio = params.farZ / params.nearZ;
        const float s = static_cast<float>(params.slices);
        dNear = params.nearZ * std::pow(ratio, static_cast<float>(z) / s);
        dFar = params.nearZ * std::pow(ratio, static_cast<float>(z + 1) / s);
    }
    Aabb box{glm::vec3(std::numeric_limits<float>::max()), glm::vec3(-std::numeric_limits<float>::max())};
    const float cx[2] = {x0, x1}, cy[2] = {y0, y1};
    for (float ncx : cx) {
        for (float ncy : cy) {
            // The corner is unprojected only to find the direction of its ray from the eye, then
            // scaled so that its z equals each slice depth. This relies on a perspective
            // projection, where the rays meet at the view-space origin.
            glm::vec4 p = inverseProjection * glm::vec4(ncx, ncy, 0.0f, 1.0f);
            const glm::vec3 P = glm::vec3(p) / p.w;
            for (float d : {dNear, dFar}) {
                const glm::vec3 q = P * (d / P.z);
                box.min = glm::min(box.min, q);
                box.max = glm::max(box.max, q);
            }
        }
    }
    return box;
}

void AssignLights(const ClusterGridParams& params, const ClusterAssignInput& input, ClusterAssignment& out) {
    const uint32_t count = params.tilesX * params.tilesY * params.slices;
    // Reset before the early return, so a frame without lights still gets a zero range for each
    // cluster and nothing is left over from a reused `out`.
    out.offsets.assign(count, 0);
    out.counts.assign(count, 0);
    out.indices.clear();
    if (count == 0 || input.lightCount == 0 || input.lights == nullptr) return;

    const glm::mat4 inverseProjection = glm::inverse(input.projection);
    std::vector<Aabb> boxes(count);
    for (uint32_t z = 0; z < params.slices; ++z)
        for (uint32_t y = 0; y < params.tilesY; ++y)
            for (uint32_t x = 0; x < params.tilesX; ++x)
                boxes[x + params.tilesX * (y + params.tilesY * z)] = ComputeClusterBounds(params, inverseProjection, x, y, z);

    std::vector<std::vector<uint32_t>> lists(count);
    for (uint32_t i = 0; i < input.lightCount; ++i) {
        const LightSphere& light = input.lights[i];
        const glm::vec3 c = glm::vec3(input.view * glm::vec4(light.position, 1.0f));
        const float r2 = light.radius * light.radius;
        for (uint32_t j = 0; j < count; ++j) {
            // The point of the box nearest to the light's centre. A centre inside the box is its
            // own nearest point, so the distance is 0 and the light counts at any radius.
            const glm::vec3 q = glm::clamp(c, boxes[j].min, boxes[j].max);
            const glm::vec3 d = q - c;
            if (glm::dot(d, d) <= r2) lists[j].push_back(i);
        }
    }
    uint32_t total = 0;
    for (uint32_t j = 0; j < count; ++j) {
        // A running sum: counts of 2, 0 and 3 give offsets 0, 2 and 2. The lists must be appended
        // below in the same cluster order.
        out.offsets[j] = total;
        out.counts[j] = static_cast<uint32_t>(lists[j].size());
        total += out.counts[j];
    }
    out.indices.reserve(total);
    for (const auto& list : lists) out.indices.insert(out.indices.end(), list.begin(), list.end());
}

void ClampToIndexCapacity(ClusterAssignment& assignment, uint32_t maxIndices) {
    if (assignment.indices.size() <= maxIndices) return;
    assignment.indices.resize(maxIndices);
    for (size_t j = 0; j < assignment.offsets.size(); ++j) {
        const uint32_t offset = assignment.offsets[j];
        // With room for 10 indices, a range at 8 with 5 entries keeps 2, and one starting at 10 is
        // emptied. The test also keeps the unsigned subtraction below from wrapping.
        if (offset >= maxIndices) {
            assignment.offsets[j] = 0;
            assignment.counts[j] = 0;
        } else {
            assignment.counts[j] = std::min(assignment.counts[j], maxIndices - offset);
        }
    }
}

} // namespace nyra::rhi::ClusteredLightGrid
