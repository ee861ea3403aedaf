// Our ASTC blocks checked by an independent decoder: each level goes into a ".astc" file (the
// 16-byte header of the format and the blocks), the astcenc command decodes it with -dl, and the
// result is held against the source.
#include "asset/AstcEncoder.h"

#include <gtest/gtest.h>

#include "CookFixtures.h"
#include "TestSupport.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "rhi/TextureLoader.h"

using namespace nyra;

namespace {

// Exit status 0 from the version query counts as present. The tests that need the decoder skip
// themselves when it is not, while the others still run.
bool AstcencAvailable() {
    std::string output;
    return test::RunCommand("astcenc -version", output) == 0;
}

// Builds the file in memory: four identifying bytes, the block size in x, y and z, then three
// sizes of three bytes each, which makes 16 bytes before the first block. The image is flat, so
// both the block depth and the image depth are 1.
std::vector<uint8_t> AstcFile(const asset::BlockLevel& level, uint32_t blockX, uint32_t blockY) {
    std::vector<uint8_t> file = {0x13, 0xAB, 0xA1, 0x5C, uint8_t(blockX), uint8_t(blockY), 1};
    // The sizes are in texels, not blocks, low byte first: a width of 300 becomes 44, 1, 0.
    for (uint32_t v : {level.width, level.height, 1u}) {
        file.push_back(uint8_t(v));
        file.push_back(uint8_t(v >> 8));
        file.push_back(uint8_t(v >> 16));
    }
    file.insert(file.end(), level.blocks.begin(), level.blocks.end());
    return file;
}

// The level decoded by astcenc, as RGBA8; empty when the tool fails.
std::vector<uint8_t> DecodeWithAstcenc(const test::TempDir& dir, const asset::BlockLevel& level, uint32_t blockX,
                                       uint32_t blockY) {
    const std::vector<uint8_t> file = AstcFile(level, blockX, blockY);
    // The names are fixed, so every call on the same folder overwrites the last files and two
    // calls must not overlap.
    const std::string in = dir / "level.astc";
    const std::string out = dir / "level.png";
    test::WriteTextFile(in, std::string(file.begin(), file.end()));
    std::string output;
    // The -dl mode decodes to plain 8-bit values without an sRGB conversion, so the result can be
    // compared with the source bytes directly.
    if (test::RunCommand("astcenc -dl " + test::Quoted(in) + " " + test::Quoted(out) + " -silent", output) != 0) {
        ADD_FAILURE() << output;
        return {};
    }
    const auto png = core::ReadWholeFileBytes(out);
    // No failure is recorded here. The callers compare the size or the whole content with the
    // source, so an empty result fails there.
    if (!png) return {};
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels = rhi::DecodeImageRGBA8(*png, w, h);
    EXPECT_EQ(w, level.width);
    EXPECT_EQ(h, level.height);
    return pixels;
}

asset::MipLevel LevelOf(const test::RgbaImage& image) { return {image.width, image.height, image.pixels}; }

} // namespace

TEST(AstcEncoder, BlocksDecodeCloseToTheSourceAtEachBlockSize) {
    if (!AstcencAvailable()) GTEST_SKIP() << "astcenc (the astcenc package) is missing";
    test::TempDir dir;
    // Floors a little under what the medium preset reaches on this content (40.2, 38.3 and 35.0 dB
    // colour; 49.5, 46.7 and 44.3 dB alpha).
    struct Case {
        uint32_t block;
        double floorRgb;
        double floorAlpha;
    };
    const Case cases[] = {{4, 38.0, 46.0}, {6, 36.0, 44.0}, {8, 33.0, 42.0}};
    // The edge blocks are only partly covered at all three block sizes, since 70 and 45 are not
    // multiples of 4 either.
    const test::RgbaImage image = test::GradientImage(70, 45); // no side a multiple of 6 or 8
    for (const Case& c : cases) {
        std::vector<asset::BlockLevel> blocks;
        std::string error;
        ASSERT_TRUE(asset::EncodeAstcChain(std::vector<asset::MipLevel>{LevelOf(image)},
                                           {c.block, c.block, false, 1}, blocks, error))
            << error;
        ASSERT_EQ(blocks.size(), 1u);
        // Block counts round up and each block takes 16 bytes whatever its size. For 6x6 that is
        // (70 + 5) / 6 = 12 across and (45 + 5) / 6 = 8 down, so 96 blocks and 1536 bytes.
        EXPECT_EQ(blocks[0].blocks.size(), size_t((70 + c.block - 1) / c.block) * ((45 + c.block - 1) / c.block) * 16);
        const std::vector<uint8_t> decoded = DecodeWithAstcenc(dir, blocks[0], c.block, c.block);
        // Fatal, because the comparisons below index both images together.
        ASSERT_EQ(decoded.size(), image.pixels.size());
        const double rgb = test::Psnr(decoded, image.pixels, 3);
        std::vector<uint8_t> a(decoded), b(image.pixels);
        // Colour is set to zero in both copies, so alpha is the only source of error in the second
        // figure. The alpha floors belong to this four-channel measure.
        for (size_t i = 0; i < a.size(); i += 4) a[i] = a[i + 1] = a[i + 2] = b[i] = b[i + 1] = b[i + 2] = 0;
        const double alpha = test::Psnr(a, b, 4);
        EXPECT_GT(rgb, c.floorRgb) << c.block << "x" << c.block;
        EXPECT_GT(alpha, c.floorAlpha) << c.block << "x" << c.block;
    }
}

TEST(AstcEncoder, FlatColoursComeBackExactAtEverySize) {
    if (!AstcencAvailable()) GTEST_SKIP() << "astcenc (the astcenc package) is missing";
    test::TempDir dir;
    struct Case {
        uint32_t width, height;
        uint8_t r, g, b, a;
    };
    // The sizes cover an image smaller than any block, sides that fit no block size, and 16x16,
    // which fits 4 and 8 but not 6. The alpha values include 0 and 1, where a rounding error would
    // show.
    const Case cases[] = {{1, 1, 255, 0, 0, 255}, {5, 3, 37, 200, 90, 128}, {16, 16, 0, 0, 0, 0}, {13, 7, 255, 255, 255, 1}};
    for (const Case& c : cases) {
        for (uint32_t block : {4u, 6u, 8u}) {
            const test::RgbaImage image = test::FlatImage(c.width, c.height, c.r, c.g, c.b, c.a);
            std::vector<asset::BlockLevel> blocks;
            std::string error;
            ASSERT_TRUE(asset::EncodeAstcChain(std::vector<asset::MipLevel>{LevelOf(image)}, {block, block, true, 1},
                                               blocks, error));
            // Compares every byte with no tolerance, and an empty result from a failed decode
            // differs too.
            EXPECT_EQ(DecodeWithAstcenc(dir, blocks[0], block, block), image.pixels)
                << c.width << "x" << c.height << " block " << block;
        }
    }
}

TEST(AstcEncoder, ThreadCountDoesNotChangeTheBlocks) {
    core::JobSystem::Get().Start(3);
    const test::RgbaImage image = test::GradientImage(96, 64);
    // Two levels, so both the order of the levels and the order of blocks within each are
    // compared.
    const std::vector<asset::MipLevel> chain = {LevelOf(image), LevelOf(test::GradientImage(48, 32))};
    std::vector<asset::BlockLevel> one, four;
    std::string error;
    ASSERT_TRUE(asset::EncodeAstcChain(chain, {6, 6, true, 1}, one, error));
    ASSERT_TRUE(asset::EncodeAstcChain(chain, {6, 6, true, 0}, four, error)); // the pool's four threads
    // The pool is stopped before the comparisons, so a failed size assertion does not leave it
    // running for later tests.
    core::JobSystem::Get().Stop();
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(four.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(one[i].blocks, four[i].blocks) << "level " << i;
}

// The image itself is valid, so the 7x3 block size is the only reason to refuse. A refusal must
// come with an error text and leave no blocks behind.
TEST(AstcEncoder, RefusesABlockSizeTheFormatHasNot) {
    const test::RgbaImage image = test::GradientImage(8, 8);
    std::vector<asset::BlockLevel> blocks;
    std::string error;
    EXPECT_FALSE(asset::EncodeAstcChain(std::vector<asset::MipLevel>{LevelOf(image)}, {7, 3, false, 1}, blocks, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(blocks.empty());
}
