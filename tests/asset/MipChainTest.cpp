/*
 * Checks how a source image becomes a chain of ever smaller RGBA levels. Table cases compare the
 * level sizes from BuildMipChain with lists worked out by hand, and Sizes also checks the byte
 * count of each level on the way. DownsampleMip is then tested alone on tiny images whose averages
 * can be done in the head.
 */
#include "asset/MipChain.h"

#include <gtest/gtest.h>

#include <vector>

#include "CookFixtures.h"

using namespace nyra;
using asset::MipLevel;

namespace {
// Reduces a chain to its sizes so it compares with a plain list. A wrong pixel buffer is reported
// here without stopping the caller's comparison.
std::vector<std::pair<uint32_t, uint32_t>> Sizes(const std::vector<MipLevel>& chain) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const MipLevel& level : chain) {
        EXPECT_EQ(level.pixels.size(), size_t(level.width) * level.height * 4);
        sizes.emplace_back(level.width, level.height);
    }
    return sizes;
}
} // namespace

TEST(MipChain, LevelSizesHalveDownToOneByOne) {
    using S = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        uint32_t width, height, maxSize;
        S sizes;
    };
    // A maxSize of 0 sets no limit. Otherwise the chain starts at the first halving that fits: 4 x
    // 4 with limit 3 starts at 2 x 2, not 3 x 3. Odd sides round down and stop at 1, so 3 x 5
    // gives 1 x 2.
    const Case cases[] = {
        {1, 1, 0, {{1, 1}}},
        {1000, 10, 0,
         {{1000, 10}, {500, 5}, {250, 2}, {125, 1}, {62, 1}, {31, 1}, {15, 1}, {7, 1}, {3, 1}, {1, 1}}},
        {1024, 64, 256, {{256, 16}, {128, 8}, {64, 4}, {32, 2}, {16, 1}, {8, 1}, {4, 1}, {2, 1}, {1, 1}}},
        {4, 4, 1, {{1, 1}}},
        {4, 4, 3, {{2, 2}, {1, 1}}},
        {3, 5, 0, {{3, 5}, {1, 2}, {1, 1}}},
        {2, 2, 8, {{2, 2}, {1, 1}}},
    };
    for (const Case& c : cases) {
        const test::RgbaImage image = test::GradientImage(c.width, c.height);
        EXPECT_EQ(Sizes(asset::BuildMipChain(image.pixels.data(), c.width, c.height, c.maxSize)), c.sizes)
            << c.width << "x" << c.height << " max " << c.maxSize;
    }
    EXPECT_TRUE(asset::BuildMipChain(nullptr, 4, 4, 0).empty());
    const std::vector<uint8_t> none;
    EXPECT_TRUE(asset::BuildMipChain(none.data(), 0, 4, 0).empty());
}

TEST(MipChain, A2048SourceHasTwelveLevels) {
    const test::RgbaImage image = test::FlatImage(2048, 2048, 10, 20, 30, 255);
    const std::vector<MipLevel> chain = asset::BuildMipChain(image.pixels.data(), 2048, 2048, 0);
    // 2048 is 2 to the power 11, so eleven halvings follow the full-size level.
    ASSERT_EQ(chain.size(), 12u);
    EXPECT_EQ(chain[0].width, 2048u);
    EXPECT_EQ(chain[11].width, 1u);
}

TEST(MipChain, DownsampleAveragesTwoByTwoRoundingHalfUp) {
    // 3 x 3: the last column and row take no part, except where a side is 1.
    MipLevel level{3, 3, std::vector<uint8_t>(36, 0)};
    // The 200s fill the last column and row, so reading even one of them would push the average
    // far above 1.
    const uint8_t values[9] = {0, 1, 200, 2, 2, 200, 200, 200, 200};
    for (int i = 0; i < 9; ++i)
        for (int c = 0; c < 4; ++c) level.pixels[i * 4 + c] = uint8_t(values[i] + c);
    const MipLevel half = asset::DownsampleMip(level);
    ASSERT_EQ(half.width, 1u);
    ASSERT_EQ(half.height, 1u);
    // (0 + 1 + 2 + 2 + 2) / 4 = 1 for R; each channel adds c to all four texels.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(half.pixels[c], (0 + 1 + 2 + 2 + 4 * c + 2) / 4) << c;

    // 1 x 2 -> 1 x 1: the one column is used twice.
    MipLevel thin{1, 2, {10, 10, 10, 10, 13, 13, 13, 13}};
    const MipLevel thinHalf = asset::DownsampleMip(thin);
    EXPECT_EQ(thinHalf.pixels, (std::vector<uint8_t>{12, 12, 12, 12})); // (10+10+13+13+2)/4
}
