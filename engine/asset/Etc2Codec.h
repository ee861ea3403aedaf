// ETC2 RGBA blocks (VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK): 4 x 4 RGBA8 texels in 16 bytes, an EAC
// alpha half followed by an ETC2 colour half, each a big-endian 64-bit word. The colour half is
// one of the ETC1 modes (individual, differential) or the ETC2 T, H and planar modes; the encoder
// tries each and keeps the one of least squared error. Texels are row by row, RGBA. Pure
// functions; any thread.
#pragma once

#include <cstdint>

namespace nyra::asset {

inline constexpr uint32_t kEtc2RgbaBlockBytes = 16;

struct Etc2EncodeOptions {
    // Only the ETC1 modes, so any ETC1 decoder reads the colour half (a check for tests).
    bool etc1ModesOnly = false;
};

// Always writes 16 texels.
void DecodeEtc2RgbaBlock(const uint8_t block[16], uint8_t rgba[64]);
void EncodeEtc2RgbaBlock(const uint8_t rgba[64], uint8_t block[16], const Etc2EncodeOptions& options = {});

// The halves on their own. The colour decoder writes alpha 255; the alpha decoder writes only the
// alpha byte of each texel.
void DecodeEtc2ColourBlock(const uint8_t block[8], uint8_t rgba[64]);
void EncodeEtc2ColourBlock(const uint8_t rgba[64], uint8_t block[8], const Etc2EncodeOptions& options = {});
void DecodeEacAlphaBlock(const uint8_t block[8], uint8_t rgba[64]);
void EncodeEacAlphaBlock(const uint8_t rgba[64], uint8_t block[8]);

} // namespace nyra::asset
