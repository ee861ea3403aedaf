/*
 * Generates small RGBA8 images, one formula per kind, with no shared state. Make allocates an
 * opaque white image, and the cases that need a pattern overwrite it through Set, with Byte
 * converting the computed fractions. The gradients, checker and white are flagged sRGB, while the
 * normal, ORM and height images are flagged linear because their bytes are data.
 */
#include "rhi/private/renderer/BuiltInTextures.h"

#include <cmath>

namespace nyra::rhi {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Rounds to nearest, so 0.5 becomes 128. There is no clamp: callers must keep the value within 0
// to 1.
uint8_t Byte(float v) { return static_cast<uint8_t>(static_cast<int>(v * 255.0f + 0.5f)); }

TexturePixels Make(uint32_t w, uint32_t h, bool srgb) {
    TexturePixels t;
    t.width = w;
    t.height = h;
    t.srgb = srgb;
    t.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    return t;
}

// Does no bounds check; x and y must lie inside the size given to Make.
void Set(TexturePixels& t, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &t.rgba[(static_cast<size_t>(y) * t.width + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

} // namespace

TexturePixels BuildBuiltInTexture(BuiltInTexture kind) {
    switch (kind) {
    case BuiltInTexture::White:
        return Make(1, 1, true);
    case BuiltInTexture::Checker: {
        TexturePixels t = Make(64, 64, true);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // The cells are 16 pixels wide, and the lowest bit of the XOR flips between
                // neighbours: pixel (16, 0) gives 1 and is light, (16, 16) gives 0 and is dark.
                const uint8_t g = (((x / 16) ^ (y / 16)) & 1) ? 235 : 70;
                Set(t, x, y, g, g, g);
            }
        return t;
    }
    case BuiltInTexture::NormalMap: {
        TexturePixels t = Make(64, 64, false);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // The wave makes four full periods over 64 pixels, so the texture tiles without a
                // seam; the added 0.5 samples at pixel centres. Dividing by the length gives a
                // unit vector, whose components in -1 to 1 are then mapped to 0 to 1 for Byte.
                const float a = -0.7f * std::sin(8.0f * kPi * (static_cast<float>(x) + 0.5f) / 64.0f);
                const float b = -0.7f * std::sin(8.0f * kPi * (static_cast<float>(y) + 0.5f) / 64.0f);
                const float len = std::sqrt(a * a + b * b + 1.0f);
                Set(t, x, y, Byte(0.5f * (a / len) + 0.5f), Byte(0.5f * (b / len) + 0.5f), Byte(0.5f * (1.0f / len) + 0.5f));
            }
        return t;
    }
    case BuiltInTexture::Orm: {
        TexturePixels t = Make(64, 64, false);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // The same cell test as the checker, so the two patterns line up when used
                // together.
                const bool metal = (((x / 16) ^ (y / 16)) & 1) != 0;
                Set(t, x, y, 0, metal ? 38 : 217, metal ? 255 : 0);
            }
        return t;
    }
    case BuiltInTexture::HeightMap: {
        TexturePixels t = Make(64, 64, false);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // The product of the cosines lies in -1 to 1, and the scale and offset bring it
                // into the range Byte needs.
                const uint8_t h = Byte(0.5f * std::cos(8.0f * kPi * (static_cast<float>(x) + 0.5f) / 64.0f) *
                                           std::cos(8.0f * kPi * (static_cast<float>(y) + 0.5f) / 64.0f) +
                                       0.5f);
                Set(t, x, y, h, h, h);
            }
        return t;
    }
    case BuiltInTexture::HairGradient: {
        TexturePixels t = Make(1, 64, true);
        for (uint32_t y = 0; y < 64; ++y) {
            // Dividing by 63, the last row index, makes s exactly 0 in the first row and 1 in the
            // last, so red runs from 0.1 to 0.6.
            const float s = static_cast<float>(y) / 63.0f;
            Set(t, 0, y, Byte(0.5f * s + 0.1f), Byte(0.398f * s + 0.062f), Byte(0.265f * s + 0.035f));
        }
        return t;
    }
    case BuiltInTexture::GrassGradient: {
        TexturePixels t = Make(8, 64, true);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                // s runs along the rows and u across the eight columns; the colour blends from A
                // at the left edge to B at the right.
                const float s = static_cast<float>(y) / 63.0f, u = static_cast<float>(x) / 7.0f;
                const float A[3] = {0.345f * s + 0.085f, 0.345f * s + 0.125f, 0.07f * s + 0.02f};
                const float B[3] = {0.16f * s + 0.03f, 0.32f * s + 0.1f, 0.12f * s + 0.04f};
                Set(t, x, y, Byte((1.0f - u) * A[0] + u * B[0]), Byte((1.0f - u) * A[1] + u * B[1]), Byte((1.0f - u) * A[2] + u * B[2]));
            }
        return t;
    }
    }
    // Reached only for a value outside the enumerators, which then yields the white pixel.
    return Make(1, 1, true);
}

} // namespace nyra::rhi
