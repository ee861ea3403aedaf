/*
 * Builds a chain of ever smaller images, four bytes per pixel, then cuts the largest ones off to
 * meet a size limit. BuildMipChain copies the caller's pixels into the first level and feeds the
 * last level to DownsampleMip until it is 1x1. Null pixels or a zero side give an empty chain.
 */
#include "asset/MipChain.h"

#include <algorithm>

namespace nyra::asset {

MipLevel DownsampleMip(const MipLevel& level) {
    MipLevel half;
    half.width = std::max(1u, level.width / 2);
    half.height = std::max(1u, level.height / 2);
    half.pixels.resize(size_t(half.width) * half.height * 4);
    const uint8_t* src = level.pixels.data();
    const size_t pitch = size_t(level.width) * 4;
    for (uint32_t y = 0; y < half.height; ++y) {
        // The clamp repeats a row when the height is 1. From height 5 the half has 2 rows, read
        // from rows 0 to 3.
        const uint8_t* row0 = src + size_t(std::min(2 * y, level.height - 1)) * pitch;
        const uint8_t* row1 = src + size_t(std::min(2 * y + 1, level.height - 1)) * pitch;
        uint8_t* out = half.pixels.data() + size_t(y) * half.width * 4;
        for (uint32_t x = 0; x < half.width; ++x) {
            const size_t x0 = size_t(std::min(2 * x, level.width - 1)) * 4;
            const size_t x1 = size_t(std::min(2 * x + 1, level.width - 1)) * 4;
            // Adding 2 rounds to nearest: 1, 1, 1 and 0 give 5 / 4 = 1.
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = uint8_t((row0[x0 + c] + row0[x1 + c] + row1[x0 + c] + row1[x1 + c] + 2) / 4);
        }
    }
    return half;
}

std::vector<MipLevel> BuildMipChain(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t maxSize) {
    std::vector<MipLevel> chain;
    if (!pixels || width == 0 || height == 0) return chain;
    MipLevel first;
    first.width = width;
    first.height = height;
    first.pixels.assign(pixels, pixels + size_t(width) * height * 4);
    chain.push_back(std::move(first));
    while (chain.back().width > 1 || chain.back().height > 1) chain.push_back(DownsampleMip(chain.back()));
    if (maxSize != 0) {
        // For 1024x512 and a maxSize of 300, two levels go and 256x128 leads. The last level stays
        // whatever the limit.
        size_t drop = 0;
        while (chain.size() - drop >= 2 && std::max(chain[drop].width, chain[drop].height) > maxSize) ++drop;
        chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    return chain;
}

} // namespace nyra::asset
