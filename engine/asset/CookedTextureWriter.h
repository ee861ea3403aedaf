// The byte layouts of the cooked texture siblings, as the GPU layer's ParseDDS and ParseKTX2
// read them:
//  - DDS: "DDS ", the 124-byte header and the DX10 header (DXGI BC7_UNORM, 98, a 2D texture,
//    array size 1), then every level's blocks, largest first.
//  - KTX 2.0: the header, the level index, a basic data format descriptor, one "KTXwriter"
//    key/value, then the levels smallest first, each aligned to 16 bytes; no supercompression.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace nyra::asset {

// One level of 16-byte blocks, row by row of blocks: ceil(width / block) x ceil(height / block).
struct BlockLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> blocks;
};

// Vulkan format numbers of the KTX2 siblings (UNORM; the loader picks the colour space).
inline constexpr uint32_t kVkFormatEtc2Rgba8 = 151;
inline constexpr uint32_t kVkFormatAstc4x4 = 157;
inline constexpr uint32_t kVkFormatAstc6x6 = 165;
inline constexpr uint32_t kVkFormatAstc8x8 = 171;
inline constexpr uint32_t kDxgiFormatBc7Unorm = 98;

// The DDS file of a BC7 chain; empty for an empty chain.
std::vector<uint8_t> BuildBc7Dds(const std::vector<BlockLevel>& levels);

// The KTX2 file of a chain in one of the formats above; empty for an empty chain or another
// format.
std::vector<uint8_t> BuildKtx2(uint32_t vkFormat, const std::vector<BlockLevel>& levels);

} // namespace nyra::asset
