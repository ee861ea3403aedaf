// The DDS and KTX2 files read back by the GPU layer's own parsers and by an independent Python
// reader in this test tree (tools/cooked_texture_info.py).
#include "asset/CookedTextureWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CookFixtures.h"
#include "TestSupport.h"
#include "rhi/TextureFile.h"

using namespace nyra;

namespace {

// A chain of random blocks of the right sizes: w x h down to 1 x 1, `count` levels at most.
std::vector<asset::BlockLevel> RandomChain(uint32_t width, uint32_t height, uint32_t block, size_t count, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing chain can be
    // reproduced anywhere.
    std::mt19937 rng(seed);
    std::vector<asset::BlockLevel> chain;
    uint32_t w = width, h = height;
    while (chain.size() < count) {
        asset::BlockLevel level{w, h, {}};
        // Partial blocks at the edges count as whole ones, and a block takes 16 bytes in all
        // formats tested here. For 37 x 5 with 6 x 6 blocks that is 7 * 1 blocks, or 112 bytes.
        level.blocks.resize(size_t((w + block - 1) / block) * ((h + block - 1) / block) * 16);
        for (uint8_t& b : level.blocks) b = uint8_t(rng());
        chain.push_back(std::move(level));
        if (w == 1 && h == 1) break;
        // Halving rounds down but stops at 1, so a narrow image keeps shrinking on its longer
        // side: 2 x 64, 1 x 32, 1 x 16 and on to 1 x 1.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return chain;
}

// Returns whatever the script printed. The command's own result is not used, so callers judge
// success by the text. Building the string from a range keeps the zero bytes in the file.
std::string PythonInfo(const test::TempDir& dir, const std::vector<uint8_t>& file) {
    test::WriteTextFile(dir / "file.bin", std::string(file.begin(), file.end()));
    std::string output;
    test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/cooked_texture_info.py") + " " +
                         test::Quoted(dir / "file.bin"),
                     output);
    return output;
}

// "[[w, h, offset, length], ...]" as the Python reader prints it, from our parser's view.
std::string LevelsJson(const rhi::CookedTexture& cooked, const uint8_t* base) {
    // Callers search for this text in the script's output, so spaces and commas must match it
    // exactly. Offsets come from subtracting the file's start from the level pointers, which works
    // because the parsed levels point into that buffer; it has to stay alive and unchanged
    // meanwhile.
    std::string text = "[";
    for (size_t i = 0; i < cooked.levels.size(); ++i) {
        const auto& level = cooked.levels[i];
        if (i) text += ", ";
        text += "[" + std::to_string(level.width) + ", " + std::to_string(level.height) + ", " +
                std::to_string(static_cast<const uint8_t*>(level.data) - base) + ", " + std::to_string(level.size) + "]";
    }
    return text + "]";
}

struct Size {
    uint32_t width, height;
    size_t levels;
};
// These cover a single texel, a square, long thin images and sides that are no multiple of a
// block. Four chains go all the way to 1 x 1, such as 1000 x 10 with its 10 levels; 37 x 5 stops
// at 3 of 6 possible levels, so a file may hold a shortened chain.
const Size kSizes[] = {{1, 1, 1}, {8, 8, 4}, {1000, 10, 10}, {37, 5, 3}, {2, 64, 7}};

} // namespace

TEST(CookedTextureWriter, DdsOfABc7ChainReadsBack) {
    test::TempDir dir;
    for (const Size& s : kSizes) {
        const std::vector<asset::BlockLevel> chain = RandomChain(s.width, s.height, 4, s.levels, s.width);
        const std::vector<uint8_t> file = asset::BuildBc7Dds(chain);
        const rhi::CookedTexture cooked = rhi::ParseDDS(file.data(), file.size(), false);
        ASSERT_TRUE(cooked.valid) << s.width << "x" << s.height;
        EXPECT_EQ(cooked.format, rhi::RHIFormat::BC7_UNORM);
        ASSERT_EQ(cooked.levels.size(), s.levels);
        for (size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(cooked.levels[i].width, chain[i].width);
            EXPECT_EQ(cooked.levels[i].height, chain[i].height);
            ASSERT_EQ(cooked.levels[i].size, chain[i].blocks.size());
            EXPECT_EQ(std::memcmp(cooked.levels[i].data, chain[i].blocks.data(), chain[i].blocks.size()), 0);
        }
        const std::string python = PythonInfo(dir, file);
        // Both readers have to find the same offset and length for each level. The closing brace
        // is part of the search, so extra levels in the script's output would fail it too.
        EXPECT_NE(python.find("{\"container\": \"dds\", \"format\": \"BC7\", \"width\": " + std::to_string(s.width) +
                              ", \"height\": " + std::to_string(s.height) +
                              ", \"levels\": " + LevelsJson(cooked, file.data()) + "}"),
                  std::string::npos)
            << python;
    }
}

TEST(CookedTextureWriter, Ktx2OfEachBlockFormatReadsBackSmallestLevelFirst) {
    struct Format {
        uint32_t vkFormat;
        uint32_t block;
        rhi::RHIFormat format;
        const char* name;
    };
    // The block edge must fit the format, since it sets the size of each level: 8 x 8 texels take
    // four 4 x 4 blocks, four 6 x 6 blocks, but a single 8 x 8 block.
    const Format formats[] = {{asset::kVkFormatAstc4x4, 4, rhi::RHIFormat::ASTC_4x4_UNORM, "ASTC 4x4"},
                              {asset::kVkFormatAstc6x6, 6, rhi::RHIFormat::ASTC_6x6_UNORM, "ASTC 6x6"},
                              {asset::kVkFormatAstc8x8, 8, rhi::RHIFormat::ASTC_8x8_UNORM, "ASTC 8x8"},
                              {asset::kVkFormatEtc2Rgba8, 4, rhi::RHIFormat::ETC2_RGBA8_UNORM, "ETC2 RGBA"}};
    test::TempDir dir;
    for (const Format& f : formats) {
        for (const Size& s : kSizes) {
            const std::vector<asset::BlockLevel> chain = RandomChain(s.width, s.height, f.block, s.levels, f.vkFormat);
            const std::vector<uint8_t> file = asset::BuildKtx2(f.vkFormat, chain);
            const rhi::CookedTexture cooked = rhi::ParseKTX2(file.data(), file.size(), false);
            ASSERT_TRUE(cooked.valid) << f.name << " " << s.width << "x" << s.height;
            EXPECT_EQ(cooked.format, f.format);
            ASSERT_EQ(cooked.levels.size(), s.levels);
            for (size_t i = 0; i < chain.size(); ++i) {
                ASSERT_EQ(cooked.levels[i].size, chain[i].blocks.size());
                EXPECT_EQ(std::memcmp(cooked.levels[i].data, chain[i].blocks.data(), chain[i].blocks.size()), 0);
                // The level list runs from largest to smallest while the data lies in the file the
                // other way round, so addresses fall as the index rises. The pointers can be
                // compared because all of them point into the same file buffer.
                if (i > 0) {
                    EXPECT_LT(cooked.levels[i].data, cooked.levels[i - 1].data) << "smaller levels come first";
                }
            }
            const std::string python = PythonInfo(dir, file);
            EXPECT_NE(python.find("{\"container\": \"ktx2\", \"format\": \"" + std::string(f.name) +
                                  "\", \"width\": " + std::to_string(s.width) + ", \"height\": " +
                                  std::to_string(s.height) + ", \"levels\": " + LevelsJson(cooked, file.data()) + "}"),
                      std::string::npos)
                << f.name << " " << python;
        }
    }
}

TEST(CookedTextureWriter, NothingForAnEmptyChainOrAnotherFormat) {
    EXPECT_TRUE(asset::BuildBc7Dds({}).empty());
    EXPECT_TRUE(asset::BuildKtx2(asset::kVkFormatAstc6x6, {}).empty());
    // The chain itself is well formed, which leaves the format as the one reason for an empty
    // result.
    EXPECT_TRUE(asset::BuildKtx2(37, RandomChain(4, 4, 4, 1, 1)).empty()) << "RGBA8 is no cooked block format";
}

TEST(CookedTextureWriter, PythonReaderRefusesADamagedFile) {
    test::TempDir dir;
    std::vector<uint8_t> ktx = asset::BuildKtx2(asset::kVkFormatAstc6x6, RandomChain(12, 12, 6, 2, 3));
    std::vector<uint8_t> dds = asset::BuildBc7Dds(RandomChain(8, 8, 4, 4, 3));
    // The undamaged file has to pass first, so that the later refusal can be put down to the
    // changed byte.
    EXPECT_EQ(PythonInfo(dir, ktx).find("invalid"), std::string::npos);
    // The KTX2 header and index take 48 + 32 = 80 bytes, so byte 80 is the low byte of the first
    // entry in the level index. Flipping its lowest bit moves the offset by one.
    ktx[80] ^= 0x01; // the first level's offset
    EXPECT_NE(PythonInfo(dir, ktx).find("invalid: "), std::string::npos);
    // One byte less makes the file shorter than its header implies, which the script reports as a
    // wrong file size.
    dds.pop_back();
    EXPECT_NE(PythonInfo(dir, dds).find("invalid: file is"), std::string::npos);
}
