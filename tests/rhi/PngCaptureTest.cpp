/*
 * Checks how captured pixels and half-float probe texels become bytes, and that a PNG written from
 * such bytes reads back unchanged. The capture tests take their input from Pattern, whose bytes
 * name the column and row they came from, so an output pixel reveals its source. No renderer is
 * opened: the functions are called directly on small arrays. stb_image is compiled into this file
 * with static linkage and serves to decode the written PNG.
 */
#include "rhi/private/renderer/PngCapture.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "TestSupport.h"

namespace nyra::rhi {
namespace {

// Pixel (column c, row r) of a W-wide image gets the bytes (c, r, 7, 9).
std::vector<uint8_t> Pattern(uint32_t W, uint32_t H) {
    std::vector<uint8_t> px(W * H * 4);
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t c = 0; c < W; ++c) {
            uint8_t* p = &px[(r * W + c) * 4];
            // Column and row are cut to a byte, so they identify a pixel only in images up to 256
            // pixels on a side.
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(r);
            p[2] = 7;
            p[3] = 9;
        }
    return px;
}

TEST(PngCapture, BgraIsSwappedAndRgbaKept) {
    const std::vector<uint8_t> px = Pattern(3, 2);
    uint32_t w = 0, h = 0;
    // The arguments after the size are the BGRA flag, the rotation in quarter turns and the
    // logical size; w and h receive the size of the result.
    const std::vector<uint8_t> swapped = ConvertCapturedPixels(px.data(), 3, 2, true, 0, 3, 2, w, h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    // Pixel 4 of a 3-wide image is column 1, row 1, with bytes (1, 1, 7, 9). Swapping the first
    // and third gives (7, 1, 1, 9); alpha stays.
    EXPECT_EQ(swapped[4 * 4 + 0], 7);
    EXPECT_EQ(swapped[4 * 4 + 2], 1);
    EXPECT_EQ(swapped[4 * 4 + 3], 9);
    const std::vector<uint8_t> kept = ConvertCapturedPixels(px.data(), 3, 2, false, 0, 3, 2, w, h);
    EXPECT_EQ(kept, px);
}

TEST(PngCapture, PreRotatedImagesComeBackInTheLogicalFrame) {
    // A 90-degree chain: the image is 4 x 6 (W x H), the logical frame 6 x 4.
    const std::vector<uint8_t> px = Pattern(4, 6);
    struct Case { uint32_t r, W, H, w, h; };
    // Quarter turns 1 and 3 exchange width and height, a half turn keeps them, so each case ends
    // in the same 6 x 4 frame.
    const Case cases[] = {{1, 4, 6, 6, 4}, {2, 6, 4, 6, 4}, {3, 4, 6, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        const std::vector<uint8_t> src = Pattern(c.W, c.H);
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> out = ConvertCapturedPixels(src.data(), c.W, c.H, false, c.r, c.w, c.h, w, h);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // s and col are the source row and column expected at logical (x, y). For (0, 0),
                // rotation 1 reads row 0, column 3; rotation 2 row 3, column 5; rotation 3 row 5,
                // column 0.
                uint32_t s = y, col = x;
                if (c.r == 1) { s = x; col = h - 1 - y; }
                if (c.r == 2) { s = h - 1 - y; col = w - 1 - x; }
                if (c.r == 3) { s = w - 1 - x; col = y; }
                ASSERT_EQ(out[(y * w + x) * 4 + 0], col);
                ASSERT_EQ(out[(y * w + x) * 4 + 1], s);
            }
    }
    (void)px;
}

TEST(PngCapture, WrittenFileReadsBackByteForByte) {
    nyra::test::TempDir dir;
    const std::string path = dir / "frame.png";
    const std::vector<uint8_t> px = Pattern(5, 3);
    ASSERT_TRUE(WritePngRGBA(path, 5, 3, px.data()));
    int w = 0, h = 0, n = 0;
    // The final 4 asks for RGBA, so the comparison below covers alpha as well.
    stbi_uc* back = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5 * 3 * 4), px);
    stbi_image_free(back);
    // The folder `missing` does not exist, so the file cannot be opened and the writer must report
    // that by returning false.
    EXPECT_FALSE(WritePngRGBA(dir / "missing/x.png", 5, 3, px.data()));
}

TEST(PngCapture, HalfFloatsConvert) {
    EXPECT_FLOAT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_FLOAT_EQ(HalfToFloat(0xC000), -2.0f);
    // Exponent bits 13 and mantissa 341 give (1 + 341/1024) / 4.
    EXPECT_FLOAT_EQ(HalfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(HalfToFloat(0x0001), 0.0f); // subnormal flushed
    // The flushed value keeps its sign; an equality check could not tell -0 from 0.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8001)));
    EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::max());
    // 0xFE00 is a NaN with the sign bit set: like infinity, it becomes the largest finite float of
    // its sign.
    EXPECT_EQ(HalfToFloat(0xFE00), -std::numeric_limits<float>::max());
}

TEST(PngCapture, ProbeTexelsAreReinhardMapped) {
    struct Case { uint16_t half; uint8_t byte; };
    // 1.0 maps to 0.5, truncated to 127; infinity to the largest float, so 255; a negative to 0.
    const Case cases[] = {{0x0000, 0}, {0x3C00, 127}, {0x4000, 170}, {0x7C00, 255}, {0xBC00, 0}, {0x0001, 0}};
    for (const Case& c : cases) {
        // Green is zero between two equal colours to catch mixed channels. Alpha 1.0 must come out
        // as 255, not the 127 that the colour mapping x / (1 + x) would give.
        const uint16_t texel[4] = {c.half, 0x0000, c.half, 0x3C00};
        const std::vector<uint8_t> out = ReinhardToBytes(texel, 1);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], c.byte) << std::hex << c.half;
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], c.byte);
        EXPECT_EQ(out[3], 255);
    }
}

} // namespace
} // namespace nyra::rhi
