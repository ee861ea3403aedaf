// Descriptions of GPU textures: what CreateGPUTexture is given and what the cooked-texture
// readers produce. Plain records, no GPU objects.
#pragma once

#include <cstdint>

#include "rhi/RHITypes.h"

namespace nyra::rhi {

// One provided mip level. `data` points at `size` bytes that must stay alive until the
// texture has been created; a width or height of 0 counts as 1.
struct TextureMipData {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct TextureDesc {
    uint32_t width = 1;
    uint32_t height = 1;
    RHIFormat format = RHIFormat::RGBA8_SRGB;
    bool generateMips = false;
    // Level-0 pixels, tightly packed, 4 bytes per pixel; only for formats of 4-byte pixels.
    const uint8_t* pixels = nullptr;
    // Provided levels, largest first; used instead of `pixels` when both are set.
    const TextureMipData* mips = nullptr;
    uint32_t mipCount = 0;
    uint8_t filter = 2;      // 0 nearest, 1 linear, 2 linear with linear mip blending
    uint8_t addressMode = 0; // 0 repeat, 1 clamp to edge, 2 mirrored repeat
};

// The number of levels a full chain of a width x height image has: floor(log2(max)) + 1.
uint32_t FullMipChainLength(uint32_t width, uint32_t height);

// The number of levels an image made from `desc` gets: the provided levels, else the full
// chain when mips are generated and both sides are at least 2, else 1.
uint32_t TextureMipCount(const TextureDesc& desc);

// True for the block-compressed formats (BC7, ASTC, ETC2).
bool IsBlockCompressed(RHIFormat format);

// Bytes per pixel of an uncompressed colour format, 0 for block-compressed, depth and
// unknown formats.
uint32_t BytesPerPixel(RHIFormat format);

} // namespace nyra::rhi
