// The pixels of the renderer's built-in textures, generated from formulas. Pure CPU work.
#pragma once

#include <cstdint>
#include <vector>

namespace nyra::rhi {

enum class BuiltInTexture : uint8_t { White, Checker, NormalMap, Orm, HeightMap, HairGradient, GrassGradient };

struct TexturePixels {
    uint32_t width = 0;
    uint32_t height = 0;
    bool srgb = false;
    std::vector<uint8_t> rgba; // rows top to bottom, 4 bytes a pixel
};

TexturePixels BuildBuiltInTexture(BuiltInTexture kind);

} // namespace nyra::rhi
