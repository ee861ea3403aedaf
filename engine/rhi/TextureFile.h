// Readers of the cooked texture files that the texture cooker writes beside a source image:
// ".dds" (BC7 in a DX10 DDS) and ".astc.ktx2" / ".etc2.ktx2" (KTX 2.0). The files are
// untrusted input: every size is checked in 64-bit arithmetic against the file, extents
// must lie in 1..maxExtent and the level count is capped at what the extent allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rhi/Texture.h"

namespace nyra::rhi {

// The largest side a texture file may declare when the caller knows no device limit
// (the smallest maxImageDimension2D that desktop Vulkan drivers report).
inline constexpr uint32_t kDefaultMaxTextureExtent = 16384;

struct CookedTexture {
    RHIFormat format = RHIFormat::Undefined;
    uint32_t width = 0;
    uint32_t height = 0;
    // Largest first; each points into the file bytes, which must outlive the upload.
    std::vector<TextureMipData> levels;
    bool valid = false;
};

// Byte size of one level: ceil(w / block) x ceil(h / block) x 16 for the BC7, ASTC and
// ETC2 formats, 0 for every other format, UINT64_MAX when the product does not fit.
uint64_t BlockCompressedSize(RHIFormat format, uint32_t width, uint32_t height);

// Parse a DDS with the DX10 header holding BC7 blocks. The format is BC7_SRGB when `srgb`,
// else BC7_UNORM, whatever the file says. A null pointer or a file shorter than its headers
// gives an invalid result without a message; every other refusal logs one line (Rendering).
CookedTexture ParseDDS(const uint8_t* data, size_t size, bool srgb,
                       uint32_t maxExtent = kDefaultMaxTextureExtent);

// Parse a KTX 2.0 file holding ASTC 4x4/6x6/8x8 or ETC2 RGBA8 blocks, one 2D image with its
// levels; the colour space comes from `srgb`. Failures as for ParseDDS.
CookedTexture ParseKTX2(const uint8_t* data, size_t size, bool srgb,
                        uint32_t maxExtent = kDefaultMaxTextureExtent);

} // namespace nyra::rhi
