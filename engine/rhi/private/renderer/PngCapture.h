// The CPU half of the PNG captures: pixel conversion of a read-back image and the PNG write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nyra::rhi {

// Turns W x H read-back pixels of a swap-chain image into RGBA rows of the logical frame:
// bgra swaps bytes 0 and 2; preRotation (quarter turns 1..3) maps the W x H image to the
// logicalWidth x logicalHeight frame, 0 keeps it as it is. outWidth/outHeight receive the size.
std::vector<uint8_t> ConvertCapturedPixels(const uint8_t* pixels, uint32_t W, uint32_t H, bool bgra,
                                           uint32_t preRotation, uint32_t logicalWidth, uint32_t logicalHeight,
                                           uint32_t& outWidth, uint32_t& outHeight);

// Writes 8-bit RGBA rows (stride width x 4). False when the file cannot be written.
bool WritePngRGBA(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba);

// IEEE half to float; subnormals flush to a signed zero, infinity and NaN become the largest
// finite float of their sign.
float HalfToFloat(uint16_t half);

// `texels` RGBA half-float texels to RGBA bytes: each colour channel c becomes c / (c + 1),
// clamped to 0..1 and truncated to 0..255; alpha is 255. No gamma is applied.
std::vector<uint8_t> ReinhardToBytes(const uint16_t* halves, size_t texels);

} // namespace nyra::rhi
