// Turns mip chains into 16-byte blocks of 4 x 4 texels (BC7, ETC2 RGBA) with a block encoder.
// Edge blocks of levels whose sides are not multiples of 4 (down to 1 x 1) are padded by
// repeating the last row and column; no texel outside the level is read. The block rows of a
// level are spread over the job system's threads when the pool runs, else the caller encodes
// alone. Any one thread at a time per call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "asset/CookedTextureWriter.h"
#include "asset/MipChain.h"

namespace nyra::asset {

// Status codes of the block encoders, as the cook's warnings print them ("hr=0x1").
enum BlockEncodeStatus : uint32_t {
    kBlockEncodeOk = 0,
    kBlockEncodeOutOfMemory = 0x1, // the blocks of a level could not be allocated
    kBlockEncodeBadLevel = 0x2,    // a level without texels, or fewer than its size says
};

// 64 bytes of RGBA8 texels, row by row, in; 16 bytes out. Called from several threads at once.
using BlockEncodeFn = std::function<void(const uint8_t* rgba, uint8_t* block)>;

// The 4 x 4 texels of block (bx, by) of a level, clamped at its edges.
void LoadBlockTexels(const MipLevel& level, uint32_t bx, uint32_t by, uint8_t rgba[64]);

// One block level per level; on failure `out` is empty.
BlockEncodeStatus EncodeBlockChain(std::span<const MipLevel> levels, const BlockEncodeFn& encode,
                                   std::vector<BlockLevel>& out);

namespace detail {
// Test seam: when set, every level's block storage counts as not allocatable.
extern bool g_FailBlockAllocation;
}

} // namespace nyra::asset
