/*
 * Works out mip counts and per-pixel sizes from a texture's description and format.
 */
#include "rhi/Texture.h"

#include <algorithm>
#include <bit>

namespace nyra::rhi {

uint32_t FullMipChainLength(uint32_t width, uint32_t height) {
    // The floor of 1 gives a zero extent one level. For 1024x512 the largest side has a bit width
    // of 11, hence 11 levels down to 1x1.
    const uint32_t largest = std::max({width, height, 1u});
    return static_cast<uint32_t>(std::bit_width(largest));
}

uint32_t TextureMipCount(const TextureDesc& desc) {
    // Supplied mips win over generated ones.
    if (desc.mips && desc.mipCount != 0) return desc.mipCount;
    if (desc.generateMips && desc.width >= 2 && desc.height >= 2) return FullMipChainLength(desc.width, desc.height);
    return 1;
}

bool IsBlockCompressed(RHIFormat format) {
    const auto value = static_cast<uint32_t>(format);
    // Relies on the enum's numbering, where BC7_UNORM is 15 and ETC2_RGBA8_SRGB is 24.
    return value >= 15 && value <= 24;
}

uint32_t BytesPerPixel(RHIFormat format) {
    switch (format) {
    case RHIFormat::RGBA8_UNORM:
    case RHIFormat::RGBA8_SRGB:
    case RHIFormat::BGRA8_UNORM:
    case RHIFormat::BGRA8_SRGB:
    case RHIFormat::R32_FLOAT:
    case RHIFormat::RG16_FLOAT:
    case RHIFormat::R32_UINT:
        return 4;
    case RHIFormat::RG32_FLOAT:
    case RHIFormat::RGBA16_FLOAT:
        return 8;
    case RHIFormat::RGB32_FLOAT:
        return 12;
    case RHIFormat::RGBA32_FLOAT:
    case RHIFormat::RGBA32_UINT:
        return 16;
    default:
        // Zero means no size is given here, as for block-compressed and depth formats.
        return 0;
    }
}

} // namespace nyra::rhi
