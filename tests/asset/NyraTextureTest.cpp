/*
 * Checks the texture writer, parser, file opener and single-mip reader against one fixed layout: a
 * 32-byte header, one 16-byte record per mip, then the pixel data. The tests start from a 32x32
 * demo texture, either saved and read back or built in memory and then damaged one field at a
 * time. Malformed bytes go through the in-memory parser and through both file readers, which must
 * agree on refusing them. Many expected values follow from the demo's size, 5588 bytes, so
 * changing the demo means recomputing offsets, sizes and log lines.
 */
#include "asset/NyraTexture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"

using namespace nyra;
using namespace nyra::asset;

namespace {

// The low byte depends on the mip, so a reader that returns the wrong level shows up in the first
// pixel byte: mip 0 gives 40, mip 1 gives 70, mip 2 gives 100.
uint32_t DemoPixel(uint32_t mip) { return (40 + 30 * mip) | (80u << 8) | (200u << 16) | (255u << 24); }

StreamableTexture Demo() { return MakeStreamableTexture(32, 32, 1, &DemoPixel); }

// Stores the value low byte first, whatever the host's byte order. There is no bounds check, so
// the caller must keep at + 4 within the vector.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Truncation lets the loops reuse one path without bytes of a longer earlier case surviving. The
// stream closes on return, so the data is flushed before a reader opens the file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(NyraTexture, DemoTextureHasTheDocumentedLayout) {
    test::TempDir dir;
    // The "sub" directory is not created here, so the save has to create it.
    const std::string path = dir / "sub/demo.nyratex";
    ASSERT_TRUE(SaveStreamableTexture(path, Demo()));
    const auto file = core::ReadWholeFile(path);
    ASSERT_TRUE(file.has_value());
    // 32 header bytes + 6 records x 16 + 5460 pixel bytes = 5588.
    EXPECT_EQ(file->size(), 5588u);

    StreamableTextureHeader header;
    std::vector<StreamableMip> mips;
    uint32_t mipCount = 0;
    uint32_t dataSize = 0;
    std::ifstream stream;
    ASSERT_TRUE(OpenStreamableTexture(path, header, mips, mipCount, dataSize, stream));
    EXPECT_EQ(header.width, 32u);
    EXPECT_EQ(header.format, 1u);
    EXPECT_EQ(mipCount, 6u);
    EXPECT_EQ(dataSize, 5460u);
    // Opening leaves the stream at the first byte of the data section, 32 + 6 x 16 = 128, which is
    // the base for the mip offsets.
    EXPECT_EQ(stream.tellg(), 128);
    // Data is stored smallest mip first although the table lists the largest first. Each offset is
    // therefore the sum of all smaller mips: 8x8 starts at 4 + 16 + 64 = 84, and 32x32 at 1364,
    // ending at 1364 + 4096 = 5460.
    const StreamableMip expected[] = {{32, 32, 1364, 4096}, {16, 16, 340, 1024}, {8, 8, 84, 256},
                                      {4, 4, 20, 64},       {2, 2, 4, 16},       {1, 1, 0, 4}};
    ASSERT_EQ(mips.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(mips[i].width, expected[i].width);
        EXPECT_EQ(mips[i].offset, expected[i].offset);
        EXPECT_EQ(mips[i].size, expected[i].size);
    }

    std::vector<uint8_t> pixels;
    ASSERT_TRUE(ReadStreamableMip(path, 2, pixels));
    ASSERT_EQ(pixels.size(), 256u);
    // Mip 2 has the low byte 40 + 30 x 2 = 100; the last byte is the alpha of its final pixel.
    EXPECT_EQ(pixels[0], 100);
    EXPECT_EQ(pixels[255], 255);
    EXPECT_FALSE(ReadStreamableMip(path, 9, pixels));
}

TEST(NyraTexture, RejectsMalformedFiles) {
    const std::vector<uint8_t> good = BuildStreamableTextureImage(Demo());
    ASSERT_EQ(good.size(), 5588u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Patches a fresh copy, so each case differs from the good image in one field. Offsets below
    // 32 hit the header; 32 and up hit the records.
    auto with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        PutU32(b, at, v);
        return b;
    };
    // Claims one mip, but the file ends where its record should start.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 32);
    PutU32(headerOnly, 16, 1);
    // 4092 + 1028 equals 4096 + 1024, so the total still matches the data size and the refusal has
    // to come from comparing a record with its own dimensions.
    std::vector<uint8_t> sizeOff = with(32 + 12, 4096 - 4);  // mip 0 four bytes short
    PutU32(sizeOff, 32 + 16 + 12, 1024 + 4);                   // ... and mip 1 four bytes long
    // Several values sit just past a boundary. Seven mips move the data start to 144, and 144 +
    // 5460 = 5604 exceeds 5588. Offset 1365 + 4096 ends at 5461, one byte past the data. Offset
    // 0xFFFFFFF0 + 4096 would wrap to 4080 in 32 bits and look valid, as would 0x80000000 x 32 x
    // 4, which wraps to 0.
    const Case cases[] = {
        {"empty", {}},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
        {"header without table", headerOnly},
        {"bad magic", with(0, 0x5845544F)},
        {"version 2", with(4, 2)},
        {"width 0", with(8, 0)},
        {"height 0", with(12, 0)},
        {"mip count 0", with(16, 0)},
        {"format 0", with(20, 0)},
        {"format 5", with(20, 5)},
        {"mip count past the file", with(16, 7)},
        {"mip count near 2^32", with(16, 0xFFFFFFFF)},
        {"data size larger than the mips", with(28, 5464)},
        {"data size past the file and 4 GiB", with(28, 0xFFFFFFFF)},
        {"record size differs from its dimensions though the sum holds", sizeOff},
        {"record dimensions that overflow 32 bits", with(32 + 0, 0x80000000)},
        {"offset past the data section", with(32 + 8, 1365)},
        {"offset that wraps 32 bits", with(32 + 8, 0xFFFFFFF0)},
        {"truncated data section", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamableTexture texture;
        EXPECT_FALSE(ParseStreamableTexture(c.bytes.data(), c.bytes.size(), texture));
        EXPECT_FALSE(texture.valid);
        const std::string path = dir / "bad.nyratex";
        WriteBytes(path, c.bytes);
        StreamableTextureHeader header;
        std::vector<StreamableMip> mips;
        uint32_t mipCount = 0;
        uint32_t dataSize = 0;
        std::ifstream stream;
        EXPECT_FALSE(OpenStreamableTexture(path, header, mips, mipCount, dataSize, stream));
        std::vector<uint8_t> pixels;
        EXPECT_FALSE(ReadStreamableMip(path, 0, pixels));
    }
    // The undamaged image must still parse, otherwise the refusals above would prove nothing.
    StreamableTexture texture;
    EXPECT_TRUE(ParseStreamableTexture(good.data(), good.size(), texture));
    EXPECT_TRUE(texture.valid);
}

// A 166 KB file whose one mip claims 2147529989 x 2147437308 pixels: x 4 the product wraps 64
// bits to exactly the 166,832 bytes the file holds. The extents are checked against the device
// limit before anything is multiplied.
TEST(NyraTexture, ExtentsBeyondTheDeviceLimitAreRefusedBeforeTheyAreMultiplied) {
    // The factors are 2^31 + 46341 and 2^31 - 46340. Their product is 2^62 + 41708, and times 4
    // that is 2^64 + 166832, leaving 166832 after the wrap.
    constexpr uint32_t kWidth = 2147529989u, kHeight = 2147437308u, kWrapped = 166832u;
    auto forged = [](uint32_t headerWidth, uint32_t headerHeight) {
        std::vector<uint8_t> bytes(32 + 16 + kWrapped, 0);
        const uint32_t header[] = {kNyraTexMagic, 1, headerWidth, headerHeight, 1, 1, 0, kWrapped};
        for (size_t i = 0; i < 8; ++i) PutU32(bytes, i * 4, header[i]);
        const uint32_t record[] = {kWidth, kHeight, 0, kWrapped};
        for (size_t i = 0; i < 4; ++i) PutU32(bytes, 32 + i * 4, record[i]);
        return bytes;
    };
    test::TempDir dir;
    // The second file has a harmless 4x4 header, so the limit must be applied to the mip record as
    // well as to the header.
    for (const auto& bytes : {forged(kWidth, kHeight), forged(4, 4)}) {
        StreamableTexture texture;
        EXPECT_FALSE(ParseStreamableTexture(bytes.data(), bytes.size(), texture));
        WriteBytes(dir / "forged.nyratex", bytes);
        std::vector<uint8_t> pixels;
        EXPECT_FALSE(ReadStreamableMip(dir / "forged.nyratex", 0, pixels));
    }
    // A real texture is held to the limit it is read with.
    const std::vector<uint8_t> demo = BuildStreamableTextureImage(Demo());
    StreamableTexture texture;
    // The limit is inclusive: a 32x32 texture fails at 16 and passes at 32.
    EXPECT_FALSE(ParseStreamableTexture(demo.data(), demo.size(), texture, 16));
    EXPECT_TRUE(ParseStreamableTexture(demo.data(), demo.size(), texture, 32));
    uint64_t bytes = 0;
    // With the limit at its maximum the extents pass it, so the size calculation itself must
    // refuse the overflow.
    EXPECT_FALSE(StreamableMipBytes(kWidth, kHeight, UINT32_MAX, bytes));
    EXPECT_TRUE(StreamableMipBytes(16384, 16384, 16384, bytes));
    EXPECT_EQ(bytes, uint64_t{16384} * 16384 * 4);
}

TEST(NyraTexture, OverlappingMipsPassValidation) {
    // Two 1x1 mips both at offset 0 of an 8-byte data section: the sizes add up.
    std::vector<uint8_t> bytes(32 + 32 + 8, 0);
    const uint32_t header[] = {kNyraTexMagic, 1, 1, 1, 2, 1, 0, 8};
    for (size_t i = 0; i < 8; ++i) PutU32(bytes, i * 4, header[i]);
    // Both records cover bytes 0 to 3, and 4 + 4 matches the data size of 8. This pins that
    // validation compares sums and bounds but accepts shared ranges.
    const uint32_t table[] = {1, 1, 0, 4, 1, 1, 0, 4};
    for (size_t i = 0; i < 8; ++i) PutU32(bytes, 32 + i * 4, table[i]);
    StreamableTexture texture;
    EXPECT_TRUE(ParseStreamableTexture(bytes.data(), bytes.size(), texture));
    EXPECT_EQ(texture.mips.size(), 2u);
}

TEST(NyraTexture, WriterRefusesBadTexturesWithOneLine) {
    test::LogCapture log;
    test::TempDir dir;
    struct Case {
        const char* name;
        StreamableTexture texture;
        const char* line;
    };
    StreamableTexture badFormat = Demo();
    badFormat.format = 7;
    StreamableTexture shortPixels = Demo();
    // Drops one byte, giving the 5459 against 5460 in the expected message.
    shortPixels.pixels.pop_back();
    StreamableTexture noMips = Demo();
    noMips.mips.clear();
    const Case cases[] = {
        {"no mips", noMips, "[Core] SaveStreamableTexture: empty texture"},
        {"format", badFormat, "[Core] SaveStreamableTexture: unsupported format 7"},
        {"pixels", shortPixels, "[Core] SaveStreamableTexture: pixel buffer size (5459) doesn't match mip total (5460)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case lets the line count below prove that a refusal logs exactly one line.
        // The missing file shows that refusal leaves no output behind.
        log.Clear();
        const std::string path = dir / "out.nyratex";
        EXPECT_FALSE(SaveStreamableTexture(path, c.texture));
        EXPECT_EQ(log.Count(c.line), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_FALSE(core::FileExists(path));
    }
    // A parent that is a file cannot become a directory.
    WriteBytes(dir / "file", {1});
    log.Clear();
    EXPECT_FALSE(SaveStreamableTexture(dir / "file/demo.nyratex", Demo()));
    EXPECT_EQ(log.Count("SaveStreamableTexture: mkdir failed for"), 1u);
}

TEST(NyraTexture, ReadMipFromAFileThatShrankFails) {
    test::TempDir dir;
    const std::string path = dir / "demo.nyratex";
    ASSERT_TRUE(SaveStreamableTexture(path, Demo()));
    // Mip 0 is stored last, at file bytes 1492 to 5587, so cutting 10 bytes removes its tail. The
    // read must fail and hand back no partial pixels.
    std::filesystem::resize_file(path, 5588 - 10);
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(ReadStreamableMip(path, 0, pixels));
    EXPECT_TRUE(pixels.empty());
}
