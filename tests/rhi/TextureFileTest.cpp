/*
 * Runs the DDS and KTX2 readers over files built in memory and checks the texture they return and
 * the log lines they write. A typical case builds a well-formed file, patches or cuts its bytes,
 * opens a log capture and then parses, so the capture has to exist before the parser is called.
 * Accepted textures are checked for format, extent and level placement; refused ones for `valid`
 * being false and for the logged reason. Parsed levels point into the source bytes, so a test that
 * looks at level data keeps its byte vector alive.
 */
#include "rhi/TextureFile.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TextureFileFixtures.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {

// Every channel decodes to 0x7F << 1 | 1 = 255, which is opaque white.
const std::vector<uint8_t> kWhiteBlock = test::Bc7SolidBlock(0x7F, 0x7F, 0x7F, 0x7F, true);

// The returned levels point into `bytes`. When a caller passes a temporary vector, those pointers
// dangle once the statement ends, and only `valid`, the format, the extents and the level count
// may still be read.
CookedTexture Dds(const std::vector<uint8_t>& bytes, bool srgb = false) {
    return ParseDDS(bytes.data(), bytes.size(), srgb);
}
CookedTexture Ktx(const std::vector<uint8_t>& bytes, bool srgb = false) {
    return ParseKTX2(bytes.data(), bytes.size(), srgb);
}

} // namespace

TEST(BlockCompressedSize, RoundsUpToWholeBlocks) {
    struct Case { RHIFormat format; uint32_t w, h; uint64_t bytes; };
    // Partial blocks count as whole ones: 5x1 in 4x4 blocks takes 2x1 blocks, 32 bytes, and 10x10
    // in 6x6 blocks takes 2x2, 64 bytes. An uncompressed format yields 0. The last row needs 2^30
    // blocks per side, so 2^60 * 16 = 2^64 bytes, one more than a uint64_t holds, and the result
    // saturates at UINT64_MAX.
    const Case cases[] = {
        {RHIFormat::BC7_UNORM, 4, 4, 16},          {RHIFormat::BC7_SRGB, 5, 1, 32},
        {RHIFormat::ASTC_6x6_UNORM, 10, 10, 64},   {RHIFormat::ASTC_8x8_SRGB, 9, 8, 32},
        {RHIFormat::ETC2_RGBA8_UNORM, 1, 1, 16},   {RHIFormat::RGBA8_UNORM, 4, 4, 0},
        {RHIFormat::ASTC_4x4_UNORM, 0xFFFFFFFFu, 0xFFFFFFFFu, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockCompressedSize(c.format, c.w, c.h), c.bytes) << int(c.format) << " " << c.w << "x" << c.h;
}

TEST(ParseDDS, ReadsBc7LevelsFromTheFileBytes) {
    const auto bytes = test::BuildDds(8, 4, 4, 4, kWhiteBlock, 99);
    const CookedTexture tex = Dds(bytes, /*srgb=*/false);
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.format, RHIFormat::BC7_UNORM); // the caller's colour space wins over DXGI 99
    EXPECT_EQ(tex.width, 8u);
    EXPECT_EQ(tex.height, 4u);
    // Has to be an ASSERT, because the loop below indexes four levels.
    ASSERT_EQ(tex.levels.size(), 4u);
    const uint32_t sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
    // Level data starts right after the 148 header bytes. The levels take 32, 16, 16 and 16 bytes,
    // so they begin at 148, 180, 196 and 212.
    const uint8_t* expected = bytes.data() + 148;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tex.levels[i].width, sizes[i][0]);
        EXPECT_EQ(tex.levels[i].height, sizes[i][1]);
        // Comparing addresses rather than contents proves that the reader refers to the caller's
        // buffer and makes no copy.
        EXPECT_EQ(tex.levels[i].data, expected);
        EXPECT_EQ(0, std::memcmp(tex.levels[i].data, kWhiteBlock.data(), 16));
        expected += tex.levels[i].size;
    }
    EXPECT_EQ(tex.levels[0].size, 32u);
    EXPECT_EQ(Dds(bytes, /*srgb=*/true).format, RHIFormat::BC7_SRGB);
}

TEST(ParseDDS, MipCountZeroMeansOneLevel) {
    // A 16x16 texture could have five levels, but the file holds data for just the first, so
    // treating 0 as "full chain" would fail as truncated.
    const auto tex = Dds(test::BuildDds(16, 16, 0, 1, kWhiteBlock));
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.levels.size(), 1u);
}

TEST(ParseDDS, CapsTheMipCountAtTheFullChain) {
    test::LogCapture log;
    // 4x4 halves to 2x2 and 1x1, giving three levels, and the file carries exactly those. An
    // excessive count is logged but doesn't make the file invalid.
    const auto tex = Dds(test::BuildDds(4, 4, 0xFFFFFFFFu, 3, kWhiteBlock));
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.levels.size(), 3u);
    EXPECT_TRUE(log.Contains("[Rendering] ParseDDS: 4294967295 mip levels declared for 4x4; using the 3 it can have"));
}

TEST(ParseDDS, TruncatedAtEveryHeaderBoundaryIsRefusedSilently) {
    const auto full = test::BuildDds(4, 4, 1, 1, kWhiteBlock);
    // The cuts fall inside the magic, right after it, at field boundaries and, with 147, one byte
    // short of the full header.
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(8), size_t(76), size_t(84), size_t(128), size_t(147)}) {
        test::LogCapture log;
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
        EXPECT_FALSE(ParseDDS(bytes.data(), bytes.size(), false).valid) << cut;
        EXPECT_TRUE(log.Lines().empty()) << cut;
    }
    // The claimed size would pass a length check, so the null pointer has to be caught separately.
    EXPECT_FALSE(ParseDDS(nullptr, 1000, false).valid);
}

TEST(ParseDDS, TruncatedLevelDataIsRefusedWithTheMipNamed) {
    // The levels take 64, 16, 16 and 16 bytes, so dropping one byte leaves mips 0 to 2 intact and
    // hits mip 3. The level list must still come back empty, not partly filled.
    auto bytes = test::BuildDds(8, 8, 4, 4, kWhiteBlock);
    bytes.resize(bytes.size() - 1);
    test::LogCapture log;
    const auto tex = Dds(bytes);
    EXPECT_FALSE(tex.valid);
    EXPECT_TRUE(tex.levels.empty());
    EXPECT_TRUE(log.Contains("[Rendering] ParseDDS: truncated file (mip 3 of 4)"));
}

TEST(ParseDDS, RefusesWhatItCannotUpload) {
    struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> edit; const char* line; };
    // Each edit breaks one header field of a valid 4x4 file; offsets count from the start of the
    // file, magic included. In the zero-width message, "0x4" reads as width 0 by height 4, not as
    // a hex number.
    const Case cases[] = {
        {"no fourcc flag", [](auto& b) { test::PutU32(b, 80, 0x40); }, "ParseDDS: only DX10-header DDS (BC7) is supported"},
        {"DXT1", [](auto& b) { std::memcpy(b.data() + 84, "DXT1", 4); }, "ParseDDS: only DX10-header DDS (BC7) is supported"},
        {"BC1", [](auto& b) { test::PutU32(b, 128, 71); }, "ParseDDS: unsupported DXGI format 71 (BC7 only)"},
        {"1D", [](auto& b) { test::PutU32(b, 132, 2); }, "ParseDDS: only single 2D textures are supported"},
        {"array", [](auto& b) { test::PutU32(b, 140, 6); }, "ParseDDS: only single 2D textures are supported"},
        {"volume", [](auto& b) { test::PutU32(b, 24, 4); }, "ParseDDS: only single 2D textures are supported"},
        {"zero width", [](auto& b) { test::PutU32(b, 16, 0); }, "ParseDDS: extent 0x4 outside 1..16384"},
        {"huge", [](auto& b) { test::PutU32(b, 12, 0x80000000u); }, "ParseDDS: extent 4x2147483648 outside 1..16384"},
    };
    for (const Case& c : cases) {
        auto bytes = test::BuildDds(4, 4, 1, 1, kWhiteBlock);
        c.edit(bytes);
        test::LogCapture log;
        EXPECT_FALSE(Dds(bytes).valid) << c.name;
        // Exactly one line means the reader stops at the first problem it reports.
        EXPECT_EQ(log.Lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.Contains(std::string("[Rendering] ") + c.line)) << c.name;
    }
}

TEST(ParseDDS, HonoursTheDeviceExtentLimit) {
    const auto bytes = test::BuildDds(64, 64, 1, 1, kWhiteBlock);
    // The limit is inclusive: 64 accepts a 64-texel side. Without the argument, the limit is the
    // 16384 seen in the refusal messages.
    EXPECT_TRUE(ParseDDS(bytes.data(), bytes.size(), false, 64).valid);
    EXPECT_FALSE(ParseDDS(bytes.data(), bytes.size(), false, 32).valid);
}

TEST(ParseKTX2, ReadsSeveralLevels) {
    // Extents run 10, 5, 2, so the levels need 4, 1 and 1 blocks. The chain could go on to 1x1,
    // which shows that a shorter one is accepted.
    const auto bytes = test::BuildKtx2(166, 10, 10, 3, 3, 6);
    const CookedTexture tex = Ktx(bytes, /*srgb=*/false);
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.format, RHIFormat::ASTC_6x6_UNORM);
    ASSERT_EQ(tex.levels.size(), 3u);
    EXPECT_EQ(tex.levels[0].size, 64u);
    EXPECT_EQ(tex.levels[1].size, 16u);
    EXPECT_EQ(tex.levels[2].width, 2u);
    // 80 header bytes, three 24-byte index entries, then levels 0 and 1.
    EXPECT_EQ(tex.levels[2].data, bytes.data() + 80 + 72 + 64 + 16);
}

TEST(ParseKTX2, MapsFormatsByTheCallersColourSpace) {
    struct Case { uint32_t vk; uint32_t block; RHIFormat linear, srgb; };
    // 151 and 152 expect the same pair, as the file's own colour space is ignored. `block` must
    // match the format's block side, or the level length would be refused: 16x16 in 6x6 blocks is
    // 9 blocks, 144 bytes.
    const Case cases[] = {
        {151, 4, RHIFormat::ETC2_RGBA8_UNORM, RHIFormat::ETC2_RGBA8_SRGB},
        {152, 4, RHIFormat::ETC2_RGBA8_UNORM, RHIFormat::ETC2_RGBA8_SRGB},
        {157, 4, RHIFormat::ASTC_4x4_UNORM, RHIFormat::ASTC_4x4_SRGB},
        {165, 6, RHIFormat::ASTC_6x6_UNORM, RHIFormat::ASTC_6x6_SRGB},
        {172, 8, RHIFormat::ASTC_8x8_UNORM, RHIFormat::ASTC_8x8_SRGB},
    };
    for (const Case& c : cases) {
        const auto bytes = test::BuildKtx2(c.vk, 16, 16, 1, 1, c.block);
        EXPECT_EQ(Ktx(bytes, false).format, c.linear) << c.vk;
        EXPECT_EQ(Ktx(bytes, true).format, c.srgb) << c.vk;
    }
}

TEST(ParseKTX2, LevelCountZeroMeansOneLevel) {
    const auto tex = Ktx(test::BuildKtx2(157, 8, 8, 0, 1, 4));
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.levels.size(), 1u);
}

TEST(ParseKTX2, TruncatedAtEveryHeaderBoundaryIsRefusedSilently) {
    const auto full = test::BuildKtx2(157, 8, 8, 3, 3, 4);
    // Cuts up to 79 end inside the header; from 80 on they end inside the index, which three
    // levels stretch to byte 152.
    const size_t cuts[] = {0, 11, 12, 40, 48, 79, 80, 80 + 24, 80 + 48, 80 + 72 - 1};
    for (size_t cut : cuts) {
        test::LogCapture log;
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
        EXPECT_FALSE(ParseKTX2(bytes.data(), bytes.size(), false).valid) << cut;
        EXPECT_TRUE(log.Lines().empty()) << cut;
    }
}

TEST(ParseKTX2, RefusesLevelsOutsideTheFileOrOfTheWrongSize) {
    struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> edit; const char* line; };
    // Intact, the levels sit at 152, 408 and 472 with 256, 64 and 16 bytes, ending at 488. In the
    // wrap case, offset 2^64 - 5 plus 16 overflows to 11, which a plain "offset + length <= size"
    // test would accept. Messages with two equal sizes mean that the position is at fault, not the
    // length.
    const Case cases[] = {
        {"level 1 one byte short", [](auto& b) { test::PutU64(b, 80 + 24 + 8, 63); },
         "ParseKTX2: level 1 of 3 is truncated or mis-sized (63 bytes, expected 64)"},
        {"offset past the end", [](auto& b) { test::PutU64(b, 80, 1ull << 40); },
         "ParseKTX2: level 0 of 3 is truncated or mis-sized (256 bytes, expected 256)"},
        {"offset plus length wraps", [](auto& b) { test::PutU64(b, 80 + 48, ~0ull - 4); },
         "ParseKTX2: level 2 of 3 is truncated or mis-sized (16 bytes, expected 16)"},
        {"data cut", [](auto& b) { b.resize(b.size() - 1); },
         "ParseKTX2: level 2 of 3 is truncated or mis-sized (16 bytes, expected 16)"},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case so that edits don't pile up.
        auto bytes = test::BuildKtx2(157, 16, 16, 3, 3, 4);
        c.edit(bytes);
        test::LogCapture log;
        const auto tex = Ktx(bytes);
        EXPECT_FALSE(tex.valid) << c.name;
        EXPECT_TRUE(tex.levels.empty()) << c.name;
        EXPECT_TRUE(log.Contains(std::string("[Rendering] ") + c.line)) << c.name;
    }
}

TEST(ParseKTX2, RefusesWhatItCannotUpload) {
    struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> edit; const char* line; };
    // Zero height is reported as not being a 2D texture, whereas the DDS reader reports a zero
    // side as a bad extent. The "huge" file still holds data for 8x8 only, so the extent has to be
    // checked before the level sizes for its message to appear.
    const Case cases[] = {
        {"BC7", [](auto& b) { test::PutU32(b, 12, 145); },
         "ParseKTX2: unsupported vkFormat 145 (ASTC 4x4/6x6/8x8 LDR and ETC2 RGBA8 only)"},
        {"basis", [](auto& b) { test::PutU32(b, 44, 1); }, "ParseKTX2: supercompressed files (scheme 1) are not supported"},
        {"cube", [](auto& b) { test::PutU32(b, 36, 6); }, "ParseKTX2: only single 2D textures are supported"},
        {"array", [](auto& b) { test::PutU32(b, 32, 2); }, "ParseKTX2: only single 2D textures are supported"},
        {"volume", [](auto& b) { test::PutU32(b, 28, 2); }, "ParseKTX2: only single 2D textures are supported"},
        {"zero height", [](auto& b) { test::PutU32(b, 24, 0); }, "ParseKTX2: only single 2D textures are supported"},
        {"huge", [](auto& b) { test::PutU32(b, 20, 1u << 20); },
         "ParseKTX2: 1048576x8 is larger than the device allows (16384)"},
    };
    for (const Case& c : cases) {
        auto bytes = test::BuildKtx2(157, 8, 8, 1, 1, 4);
        c.edit(bytes);
        test::LogCapture log;
        EXPECT_FALSE(Ktx(bytes).valid) << c.name;
        EXPECT_EQ(log.Lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.Contains(std::string("[Rendering] ") + c.line)) << c.name;
    }
}

TEST(ParseKTX2, CapsTheLevelCountBeforeReadingTheIndex) {
    // A level count near 2^32 must not make the index size wrap or the loop run long.
    auto bytes = test::BuildKtx2(157, 4, 4, 0xFFFFFFFFu, 3, 4);
    // The file has just three index entries, so sizing the index from the declared count would
    // refuse it as truncated; success depends on capping first.
    test::LogCapture log;
    const auto tex = Ktx(bytes);
    ASSERT_TRUE(tex.valid);
    EXPECT_EQ(tex.levels.size(), 3u);
    EXPECT_TRUE(log.Contains("ParseKTX2: 4294967295 mip levels declared for 4x4; using the 3 it can have"));
}
