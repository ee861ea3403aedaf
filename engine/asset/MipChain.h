// The mip chain the texture cooker encodes: RGBA8 levels, largest first, each half the size of
// the one before (rounded down, at least 1), down to 1 x 1. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace nyra::asset {

struct MipLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // width x height x 4: R, G, B, A per pixel, rows from the top
};

// The next smaller level: max(1, w / 2) x max(1, h / 2), each pixel the rounded mean of a 2 x 2
// square (columns and rows clamped to the level, so a side of 1 uses its one row twice).
MipLevel DownsampleMip(const MipLevel& level);

// The whole chain of an RGBA8 image; with maxSize not 0, levels whose longer side exceeds it are
// dropped from the front while at least two remain. Empty for an empty image.
std::vector<MipLevel> BuildMipChain(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t maxSize);

} // namespace nyra::asset
