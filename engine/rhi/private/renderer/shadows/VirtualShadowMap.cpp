/*
 * Computes where each clipmap tile looks, which sparse pages deserve memory and where a page lies
 * in the atlas, with no Vulkan calls and no stored state. ChooseVSMPageLayout comes first: its
 * grid feeds VSMPageOffset and its page count feeds the residency tests. The same tile numbering
 * runs through the matrices, the residency rule and the atlas offsets, so a change to one must be
 * carried to the others.
 */
#include "rhi/private/renderer/shadows/VirtualShadowMap.h"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>

namespace nyra::rhi {

glm::mat4 ComputeVSMTileMatrix(const glm::vec3& sunDirection, const glm::vec3& cameraPosition, float halfExtent) {
    const glm::vec3 L = glm::length(sunDirection) > 1e-6f ? glm::normalize(sunDirection) : glm::vec3(0, 1, 0);
    const glm::vec3 up = std::fabs(L.y) > 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    const glm::vec3 R = glm::normalize(glm::cross(up, L));
    const glm::vec3 U = glm::normalize(glm::cross(L, R));
    // Snap in the plane across the light only: moving along the light changes no texel.
    const float texel = 2.0f * halfExtent / static_cast<float>(kVSMTileSize);
    // For a half-extent of 25 a texel is 50 / 2048, about 0.0244 m. A camera at a = 10.03 lies
    // 410.8 texels along U and is pulled back to texel 410, at about 10.01.
    const float a = glm::dot(U, cameraPosition), b = glm::dot(R, cameraPosition);
    const glm::vec3 centre =
        cameraPosition + U * (std::floor(a / texel) * texel - a) + R * (std::floor(b / texel) * texel - b);
    const glm::vec3 eye = centre + 200.0f * L;
    const glm::mat4 view = glm::lookAtLH(eye, centre, up);
    glm::mat4 projection(1.0f);
    projection[0][0] = 1.0f / halfExtent;
    // Vulkan's clip space has y pointing down, so the sign puts U towards the top of the tile.
    projection[1][1] = -1.0f / halfExtent;
    // Depth is 0.00125 z + 0.5. The centre, 200 m from the eye, lands at 0.75, which leaves 600 m
    // for casters on the sun's side and 200 m beyond.
    projection[2][2] = 0.00125f;
    projection[3][2] = 0.5f;
    return projection * view;
}

bool VSMPageWanted(const VSMResidencyCaps& caps, uint32_t tile, uint32_t page, uint32_t pagesPerTile) {
    const uint32_t tilesKept = static_cast<uint32_t>(std::clamp(caps.maxTiles, 1, static_cast<int32_t>(kVSMTileCount)));
    const uint32_t pagesKept = std::min(caps.maxPages, pagesPerTile);
    if (tile >= tilesKept || page >= pagesKept) return false;
    // The comparison is strict: a maxDistance of 50 keeps tile 1 (50 > 25) but drops tile 2 (50 >
    // 50 fails).
    return tile == 0 || caps.maxDistance > kVSMTileHalfExtents[tile - 1];
}

uint32_t CountVSMWantedPages(const VSMResidencyCaps& caps, uint32_t pagesPerTile) {
    uint32_t count = 0;
    for (uint32_t t = 0; t < kVSMTileCount; ++t)
        for (uint32_t p = 0; p < pagesPerTile; ++p) count += VSMPageWanted(caps, t, p, pagesPerTile) ? 1u : 0u;
    return count;
}

// A granularity of 128 x 128 gives a 16 x 16 grid, 256 pages of 65536 bytes, and just fits; 64 x
// 64 gives 1024 pages and is refused. A zero is raised to 1 so that the remainders are defined. On
// a refusal pageBytes stays 0.
VSMPageLayout ChooseVSMPageLayout(uint32_t granularityWidth, uint32_t granularityHeight) {
    VSMPageLayout layout;
    layout.granularityX = std::max(granularityWidth, 1u);
    layout.granularityY = std::max(granularityHeight, 1u);
    if (kVSMTileSize % layout.granularityX != 0 || kVSMTileSize % layout.granularityY != 0) {
        layout.result = VSMPageLayout::Result::NotDividing;
        return layout;
    }
    layout.gridX = kVSMTileSize / layout.granularityX;
    layout.gridY = kVSMTileSize / layout.granularityY;
    layout.pagesPerTile = layout.gridX * layout.gridY;
    if (layout.pagesPerTile > kVSMMaxPagesPerTile) {
        layout.result = VSMPageLayout::Result::TooManyPages;
        return layout;
    }
    layout.pageBytes = static_cast<uint64_t>(layout.granularityX) * layout.granularityY * 4u;
    return layout;
}

// Needs a layout with a nonzero gridX. With 128 x 128 pages, page 17 of tile 3 is column 1, row 1
// of the lower right quadrant: (2048 + 128, 2048 + 128) = (2176, 2176).
void VSMPageOffset(const VSMPageLayout& layout, uint32_t tile, uint32_t page, int32_t& x, int32_t& y) {
    x = static_cast<int32_t>((tile % 2) * kVSMTileSize + (page % layout.gridX) * layout.granularityX);
    y = static_cast<int32_t>((tile / 2) * kVSMTileSize + (page / layout.gridX) * layout.granularityY);
}

} // namespace nyra::rhi
