/*
 * Builds the built-in textures on the CPU and compares chosen texels with fixed RGBA values. It
 * also checks the sRGB flag of a colour and a data texture, and one texture's width.
 */
#include "rhi/private/renderer/BuiltInTextures.h"

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// Rows are tightly packed at 4 bytes a texel: at width 8, texel (7, 63) starts at byte (63 * 8 +
// 7) * 4 = 2044. Nothing checks the range here.
glm::ivec4 At(const TexturePixels& t, uint32_t x, uint32_t y) {
    const uint8_t* p = &t.rgba[(static_cast<size_t>(y) * t.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(BuiltInTextures, ListedTexelsHaveTheirValues) {
    struct Case { BuiltInTexture kind; uint32_t x, y; glm::ivec4 value; };
    const Case cases[] = {
        {BuiltInTexture::White, 0, 0, {255, 255, 255, 255}},
        {BuiltInTexture::Checker, 0, 0, {70, 70, 70, 255}},
        {BuiltInTexture::Checker, 16, 0, {235, 235, 235, 255}},
        {BuiltInTexture::Checker, 16, 16, {70, 70, 70, 255}},
        {BuiltInTexture::Orm, 16, 0, {0, 38, 255, 255}},
        {BuiltInTexture::Orm, 0, 0, {0, 217, 0, 255}},
        {BuiltInTexture::NormalMap, 0, 0, {110, 110, 253, 255}},
        {BuiltInTexture::HeightMap, 0, 0, {250, 250, 250, 255}},
        {BuiltInTexture::HairGradient, 0, 0, {26, 16, 9, 255}},
        {BuiltInTexture::HairGradient, 0, 63, {153, 117, 76, 255}},
        {BuiltInTexture::GrassGradient, 0, 0, {22, 32, 5, 255}},
        {BuiltInTexture::GrassGradient, 7, 63, {48, 107, 41, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const TexturePixels t = BuildBuiltInTexture(c.kind);
        // This must be an ASSERT placed before At, which would otherwise index past the end of a
        // short buffer.
        ASSERT_EQ(t.rgba.size(), static_cast<size_t>(t.width) * t.height * 4);
        EXPECT_EQ(At(t, c.x, c.y), c.value);
    }
    EXPECT_TRUE(BuildBuiltInTexture(BuiltInTexture::Checker).srgb);
    EXPECT_FALSE(BuildBuiltInTexture(BuiltInTexture::NormalMap).srgb);
    EXPECT_EQ(BuildBuiltInTexture(BuiltInTexture::GrassGradient).width, 8u);
}

} // namespace
} // namespace nyra::rhi
