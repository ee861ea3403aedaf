/*
 * Turns raw GPU read-backs into 8-bit RGBA pixels and writes them as PNG files. Colour images go
 * through a channel swap and a rotation, half-float images through a tone curve, and either result
 * has the tightly packed rows that the writer takes.
 */
#include "rhi/private/renderer/PngCapture.h"

#include <algorithm>
#include <cstring>
#include <limits>

// The writer's functions stay private to this file so that no other library's copy clashes.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace nyra::rhi {

std::vector<uint8_t> ConvertCapturedPixels(const uint8_t* pixels, uint32_t W, uint32_t H, bool bgra,
                                           uint32_t preRotation, uint32_t logicalWidth, uint32_t logicalHeight,
                                           uint32_t& outWidth, uint32_t& outHeight) {
    // Works on a copy, so the caller's pixels stay as they are; they must hold W * H * 4 bytes
    // without row padding.
    std::vector<uint8_t> src(pixels, pixels + static_cast<size_t>(W) * H * 4);
    if (bgra) {
        for (size_t i = 0; i < src.size(); i += 4) std::swap(src[i], src[i + 2]);
    }
    if (preRotation == 0) {
        outWidth = W;
        outHeight = H;
        return src;
    }
    const uint32_t w = logicalWidth, h = logicalHeight;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // s is the source row and c the source column of logical pixel (x, y). For a 3 x 2
            // frame with preRotation 1, pixel (2, 0) reads row 2, column 1 of the 2 x 3 image.
            uint32_t s = y, c = x;
            switch (preRotation) {
            case 1: s = x; c = h - 1 - y; break;
            case 2: s = h - 1 - y; c = w - 1 - x; break;
            case 3: s = w - 1 - x; c = y; break;
            default: break;
            }
            // NOTE: a logical extent that does not match the rotated image would index past it.
            if (s >= H || c >= W) continue;
            std::memcpy(&out[(static_cast<size_t>(y) * w + x) * 4], &src[(static_cast<size_t>(s) * W + c) * 4], 4);
        }
    }
    outWidth = w;
    outHeight = h;
    return out;
}

bool WritePngRGBA(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba) {
    if (width == 0 || height == 0 || rgba == nullptr) return false;
    return stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba,
                          static_cast<int>(width * 4)) != 0;
}

float HalfToFloat(uint16_t half) {
    const uint32_t sign = (half >> 15) & 1u;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0) return sign ? -0.0f : 0.0f;
    if (exponent == 31) return sign ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    // 112 is the difference of the exponent biases, 127 - 15: the half 0x3C00 has exponent 15,
    // which becomes 127, and so gives 1.0.
    const uint32_t bits = (sign << 31) | ((exponent + 112u) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::vector<uint8_t> ReinhardToBytes(const uint16_t* halves, size_t texels) {
    std::vector<uint8_t> out(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const float v = HalfToFloat(halves[i * 4 + c]);
            // A value of 3 gives 0.75 and the byte 191. HalfToFloat returns finite numbers, so
            // infinity arrives as the largest float and maps to 1 instead of NaN.
            const float mapped = std::clamp(v / (v + 1.0f), 0.0f, 1.0f);
            out[i * 4 + c] = static_cast<uint8_t>(mapped * 255.0f);
        }
        out[i * 4 + 3] = 255;
    }
    return out;
}

} // namespace nyra::rhi
