// BC7 blocks: 4 x 4 RGBA8 texels in 16 bytes. The decoder reads all eight modes; the encoder's
// quick path fits mode 6 to every block and then tries modes 1 and 5, keeping whichever lowers
// the block's squared error. Texels are row by row, RGBA. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace nyra::asset {

inline constexpr uint32_t kBc7BlockBytes = 16;

// Always writes 16 texels; a block of no mode (first byte 0) decodes to transparent black.
void DecodeBC7Block(const uint8_t block[16], uint8_t rgba[64]);

// The quick encoder. For a flat block every channel comes back within 1, and an alpha of 0 or
// 255 exactly.
void EncodeBC7Block(const uint8_t rgba[64], uint8_t block[16]);

// One mode only, for tests and tools: mode 1, 5 or 6 (any other value means 6).
void EncodeBC7BlockMode(const uint8_t rgba[64], uint8_t block[16], int mode);

} // namespace nyra::asset
