// The virtual shadow map of the sun: one 4096 x 4096 depth atlas of four 2048 x 2048 clipmap
// tiles around the camera (half-extents 25, 50, 100 and 200 m), bound page by page where the
// device has sparse residency and to one allocation otherwise; a 16 x 16 placeholder on a
// mobile tier. The pure functions here (tile matrices, the wanted pages, the page layout) run
// without a device; the state is owned by the renderer's Vulkan side and filled by
// Renderer::CreateVSMAtlas.
#pragma once

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "rhi/private/renderer/GpuImage.h"

namespace nyra::rhi {

inline constexpr uint32_t kVSMTileCount = 4;
inline constexpr uint32_t kVSMTileSize = 2048;
inline constexpr uint32_t kVSMAtlasSize = 2 * kVSMTileSize;
inline constexpr uint32_t kVSMPlaceholderSize = 16;
inline constexpr uint32_t kVSMMaxPagesPerTile = 256;
inline constexpr std::array<float, kVSMTileCount> kVSMTileHalfExtents{25.0f, 50.0f, 100.0f, 200.0f};

// Tile t's light matrix: an orthographic square of side 2 x halfExtent across the sun, centred
// on the camera snapped to the tile's texel grid (so edges do not crawl as the camera moves),
// the eye 200 m towards the sun and view depths -400..400 m mapped to 0..1. The up vector is
// +Z when the sun is within about 25 degrees of overhead (|L.y| > 0.9), else +Y.
glm::mat4 ComputeVSMTileMatrix(const glm::vec3& sunDirection, const glm::vec3& cameraPosition, float halfExtent);

// The residency caps the console sets (r.vsm.sparse.*).
struct VSMResidencyCaps {
    int32_t maxTiles = 4;
    float maxDistance = 1000.0f;
    uint32_t maxPages = kVSMMaxPagesPerTile;
};

// Page `page` of tile `tile` stays bound when the tile is among the first maxTiles (at least
// one), its inner boundary (0 for tile 0, else the previous tile's half-extent) lies within
// maxDistance, and the page is among the first min(maxPages, pagesPerTile) in row order.
bool VSMPageWanted(const VSMResidencyCaps& caps, uint32_t tile, uint32_t page, uint32_t pagesPerTile);
uint32_t CountVSMWantedPages(const VSMResidencyCaps& caps, uint32_t pagesPerTile);

// How a sparse granularity divides the tiles: usable only when it divides 2048 both ways and
// gives at most 256 pages per tile.
struct VSMPageLayout {
    enum class Result : uint8_t { Ok, NotDividing, TooManyPages };
    Result result = Result::Ok;
    uint32_t granularityX = 0, granularityY = 0; // each at least 1
    uint32_t gridX = 0, gridY = 0;
    uint32_t pagesPerTile = 0;
    uint64_t pageBytes = 0; // D32: four bytes a texel
};
VSMPageLayout ChooseVSMPageLayout(uint32_t granularityWidth, uint32_t granularityHeight);

// Texel offset of page `page` of tile `tile` in the atlas.
void VSMPageOffset(const VSMPageLayout& layout, uint32_t tile, uint32_t page, int32_t& x, int32_t& y);

// The GPU side.
struct VirtualShadowMap {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDeviceMemory monolithicMemory = VK_NULL_HANDLE;
    GpuImage scratch; // one tile's depth, drawn and copied into a sparse atlas
    bool scratchCopied = false; // the scratch waits in TRANSFER_SRC_OPTIMAL after its first copy
    uint32_t size = 0;       // 4096, or 16 for the placeholder
    bool placeholder = false;
    bool sparseActive = false;
    bool singleForSoftwareDevice = false; // the device has sparse residency, but draws on the processor
    VSMPageLayout layout;
    uint32_t memoryType = 0;
    std::array<VkDeviceMemory, kVSMTileCount * kVSMMaxPagesPerTile> pageMemory{};
    std::array<bool, kVSMTileCount * kVSMMaxPagesPerTile> pageResident{};
    uint64_t residentBytes = 0;
    uint32_t residencyRebinds = 0; // sparse binds after creation
    std::array<glm::mat4, kVSMTileCount> tileMatrices{};
    // Per-tile draw and cull counts of the last pass.
    std::array<uint32_t, kVSMTileCount> drawn{}, culled{};
    bool renderedThisFrame = false;
    explicit operator bool() const { return image != VK_NULL_HANDLE && view != VK_NULL_HANDLE; }
};

} // namespace nyra::rhi
