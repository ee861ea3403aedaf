/*
 * Runs LoadTextureFile on small files written to a temporary folder and checks which one it picks,
 * what it asks the device for and what it logs. No GPU is involved: the fixture's createTexture
 * callback records each request and hands out an id. Content paths resolve against the working
 * folder, so the fixture moves the process there in SetUp and back in TearDown. A LogCapture has
 * to exist before the load whose lines it checks.
 */
#include "rhi/TextureLoader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TextureFileFixtures.h"
#include "core/Files.h"

using namespace nyra;
using namespace nyra::rhi;
namespace fs = std::filesystem;

namespace {

// One createTexture request. The descriptor refers to mips and pixels through pointers that need
// not outlive the call, so the level sizes and bytes are copied out and tests read those copies.
struct Created {
    TextureDesc desc;
    std::vector<uint32_t> levelSizes;
    std::vector<uint8_t> pixels;
};

// Texture paths are content paths, relative to the working folder.
struct TextureLoading : ::testing::Test {
    test::TempDir dir;
    fs::path saved;
    std::vector<Created> created;
    // Starts above 0 so that a created texture cannot be mistaken for the white fallback, which is
    // id 0.
    uint32_t nextId = 5;
    bool failCreate = false;
    TextureLoadContext context;

    void SetUp() override {
        saved = fs::current_path();
        fs::current_path(dir.Path());
        // The flag is process-wide. Without the reset, an earlier test that logged the message
        // would leave the once-only test with a count of 0.
        detail::g_LoggedMissingBc = false;
        // Every compressed family starts out supported, so a test switches off just the ones it
        // wants to be missing.
        context.hasDevice = true;
        context.bcSupported = true;
        context.astcSupported = true;
        context.etc2Supported = true;
        context.createTexture = [this](const TextureDesc& desc) {
            // Returns before recording, so a refused request leaves both created and nextId
            // unchanged.
            if (failCreate) return kInvalidTextureId;
            Created c{desc, {}, {}};
            for (uint32_t i = 0; desc.mips && i < desc.mipCount; ++i) c.levelSizes.push_back(uint32_t(desc.mips[i].size));
            // RGBA8 takes four bytes per pixel: a 4x2 image copies 32 bytes.
            if (desc.pixels) c.pixels.assign(desc.pixels, desc.pixels + size_t(desc.width) * desc.height * 4);
            created.push_back(c);
            return nextId++;
        };
    }
    // TearDown runs before the fixture's members are destroyed, so the process has already left
    // the folder when dir goes away.
    void TearDown() override { fs::current_path(saved); }

    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        // A failed ASSERT in a helper returns from the helper alone; the test body carries on with
        // its next statement.
        ASSERT_TRUE(core::WriteFileAtomic(dir / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    // A binary PPM: decodable by the image decoder, no encoder needed.
    void WritePpm(const std::string& name, uint32_t w, uint32_t h, uint8_t value) {
        std::string text = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        // Three bytes per pixel, with no alpha in the file. The tests give these files a .png
        // name, so loading them relies on the decoder going by content, not by extension.
        text.append(size_t(w) * h * 3, char(value));
        test::WriteTextFile(dir / name, text);
    }
};

const std::vector<uint8_t> kBlock = test::Bc7SolidBlock(0x7F, 0, 0, 0x7F, true);

} // namespace

TEST_F(TextureLoading, PrefersAValidDdsSibling) {
    WriteBytes("rock.png.dds", test::BuildDds(8, 8, 4, 4, kBlock));
    // The source is 2x2 while the DDS is 8x8, so taking the wrong file would show in the logged
    // size as well as the format.
    WritePpm("rock.png", 2, 2, 9);
    test::LogCapture log;
    EXPECT_EQ(LoadTextureFile(context, "rock.png", true), 5u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].desc.format, RHIFormat::BC7_SRGB);
    EXPECT_FALSE(created[0].desc.generateMips);
    // BC7 stores 16 bytes per 4x4 block. The 8x8 level has four blocks, 64 bytes; the 4x4, 2x2 and
    // 1x1 levels each round up to one block.
    EXPECT_EQ(created[0].levelSizes, (std::vector<uint32_t>{64, 16, 16, 16}));
    EXPECT_TRUE(log.Contains("[Rendering] Loaded cooked texture: rock.png.dds (8x8, BC7, 4 mips) -> ID 5"));
}

TEST_F(TextureLoading, UnusableDdsFallsBackToAstc) {
    auto dds = test::BuildDds(8, 8, 1, 1, kBlock);
    // Dropping the last byte leaves the file too short for its pixel data. No rock.png is written,
    // so the load can succeed only through the ASTC sibling.
    dds.resize(dds.size() - 1);
    WriteBytes("rock.png.dds", dds);
    WriteBytes("rock.png.astc.ktx2", test::BuildKtx2(157, 8, 8, 2, 2, 4));
    test::LogCapture log;
    EXPECT_EQ(LoadTextureFile(context, "rock.png", false), 5u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].desc.format, RHIFormat::ASTC_4x4_UNORM);
    EXPECT_TRUE(log.Contains("[Rendering] Cooked texture 'rock.png.dds' unusable; falling back"));
    EXPECT_TRUE(log.Contains("[Rendering] Loaded cooked texture: rock.png.astc.ktx2 (8x8, ASTC, 2 mips) -> ID 5"));
}

TEST_F(TextureLoading, MissingBcIsReportedOncePerProcess) {
    // With BC and ASTC both off, the .dds is skipped and the ETC2 file is the one left to use.
    context.bcSupported = false;
    context.astcSupported = false;
    WriteBytes("a.png.dds", test::BuildDds(4, 4, 1, 1, kBlock));
    WriteBytes("a.png.etc2.ktx2", test::BuildKtx2(152, 4, 4, 1, 1, 4));
    test::LogCapture log;
    EXPECT_EQ(LoadTextureFile(context, "a.png", true), 5u);
    EXPECT_EQ(created.back().desc.format, RHIFormat::ETC2_RGBA8_SRGB);
    // The second load meets the same .dds again but must add no second message.
    LoadTextureFile(context, "a.png", true);
    EXPECT_EQ(log.Count("Device lacks BC texture support; cooked .dds textures are skipped (ASTC=false ETC2=true"), 1u);
}

TEST_F(TextureLoading, SettingsDecideSiblingsColourSpaceAndSampler) {
    WriteBytes("t.png.dds", test::BuildDds(4, 4, 1, 1, kBlock));
    WritePpm("t.png", 4, 2, 200);
    context.loadSettings = [](const std::string&) {
        TextureLoadSettings s;
        // Makes the loader pass over the .dds sibling. The DDS is 4x4 and the source 4x2, so the
        // logged size also tells which was read.
        s.uncompressed = true;
        s.srgb = 2;
        s.filter = 0;
        s.wrap = 1;
        s.generateMips = false;
        return s;
    };
    test::LogCapture log;
    EXPECT_EQ(LoadTextureFile(context, "t.png", true), 5u);
    ASSERT_EQ(created.size(), 1u);
    const TextureDesc& desc = created[0].desc;
    EXPECT_EQ(desc.format, RHIFormat::RGBA8_UNORM);
    EXPECT_EQ(desc.width, 4u);
    EXPECT_EQ(desc.filter, 0);
    EXPECT_EQ(desc.addressMode, 1);
    EXPECT_FALSE(desc.generateMips);
    EXPECT_EQ(created[0].pixels[0], 200);
    // The PPM has no alpha channel; the decoder fills it in as opaque.
    EXPECT_EQ(created[0].pixels[3], 255);
    EXPECT_TRUE(log.Contains("[Rendering] Loaded texture: t.png (4x2) -> ID 5"));
}

// The settings' colour space wins over the caller's flag; "auto" keeps the flag.
TEST_F(TextureLoading, SrgbSettingOverridesTheCallersFlag) {
    WritePpm("c.png", 2, 2, 90);
    struct Case {
        uint8_t setting;
        bool callerSrgb;
        RHIFormat expected;
    };
    // Setting 0 keeps the caller's flag, 1 forces sRGB and 2 forces UNORM, whatever the caller
    // passes.
    const Case cases[] = {{0, true, RHIFormat::RGBA8_SRGB},
                          {0, false, RHIFormat::RGBA8_UNORM},
                          {1, false, RHIFormat::RGBA8_SRGB},
                          {1, true, RHIFormat::RGBA8_SRGB},
                          {2, true, RHIFormat::RGBA8_UNORM}};
    for (const Case& c : cases) {
        created.clear();
        // Capturing c by reference is enough because the callback is replaced on each pass and not
        // called after the loop.
        context.loadSettings = [&c](const std::string&) {
            TextureLoadSettings s;
            s.srgb = c.setting;
            return s;
        };
        // Ids keep counting up over the passes, so no fixed value is expected here.
        EXPECT_NE(LoadTextureFile(context, "c.png", c.callerSrgb), kInvalidTextureId);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].desc.format, c.expected) << "setting " << int(c.setting) << " caller " << c.callerSrgb;
    }
}

TEST_F(TextureLoading, SourceImageIsDownsampledToTheMaximumSize) {
    WritePpm("big.png", 8, 4, 10);
    context.loadSettings = [](const std::string&) {
        TextureLoadSettings s;
        // The longer side has to come down from 8 to 2, a factor of 4, and the same factor takes
        // the height from 4 to 1.
        s.maxSize = 2;
        return s;
    };
    EXPECT_EQ(LoadTextureFile(context, "big.png", true), 5u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].desc.width, 2u);
    EXPECT_EQ(created[0].desc.height, 1u);
    EXPECT_TRUE(created[0].desc.generateMips);
}

TEST_F(TextureLoading, FailuresGiveTheWhiteFallback) {
    struct Case { const char* path; const char* line; };
    const Case cases[] = {
        {"missing.png", "[Rendering] Failed to load image: missing.png (not found)"},
        {"../outside.png", "[Asset] VFS: refusing content path '../outside.png'"},
        {"garbage.png", "[Rendering] Failed to load image: garbage.png ("},
    };
    // This file exists, so its failure comes from decoding and not from the lookup. The expected
    // line stops at the bracket, leaving the decoder's own reason open.
    test::WriteTextFile(dir / "garbage.png", "not an image");
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(LoadTextureFile(context, c.path, true), 0u) << c.path;
        EXPECT_TRUE(log.Contains(c.line)) << c.path;
    }
    EXPECT_TRUE(created.empty());

    WritePpm("ok.png", 2, 2, 1);
    // Here the image decodes but the device refuses it. The loader must turn kInvalidTextureId
    // into the fallback id 0 and log no success.
    failCreate = true;
    test::LogCapture log;
    EXPECT_EQ(LoadTextureFile(context, "ok.png", true), 0u);
    EXPECT_FALSE(log.Contains("Loaded texture"));
}

TEST_F(TextureLoading, ImagesPastTheBudgetOrTheDeviceAreRefusedFromTheirHeader) {
    // Headers alone, which the decoder cannot decode: a 9000 x 9000 image is 309 MiB of RGBA8,
    // a 20000 x 4 one is wider than the device (16384 here).
    const auto be32 = [](uint32_t v) {
        // PNG stores its integers with the high byte first. The braced list keeps zero bytes,
        // which a C string would end at.
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const auto pngHeader = [&](uint32_t w, uint32_t h) {
        // The explicit lengths matter: the five bytes after the height contain zeros, and a plain
        // literal would be cut at the first. IHDR's 13 bytes are 4 for the width, 4 for the height
        // and these 5.
        return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
               std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
    };
    test::WriteTextFile(dir / "huge.png", pngHeader(9000, 9000));
    test::WriteTextFile(dir / "wide.png", pngHeader(20000, 4));
    // 9000 is below this limit, so huge.png can fail on the budget alone.
    context.maxExtent = 16384;
    struct Case {
        const char* path;
        uint32_t maxSize;
        const char* line;
    };
    // A maxSize of 1024 does not rescue huge.png, since the budget applies to the full decode that
    // comes before downsampling. wide.png needs just 320000 bytes, so it is the extent that rules
    // it out.
    const Case cases[] = {
        {"huge.png", 0, "[Rendering] Failed to load image: huge.png (9000x9000 would decode to 309 MiB, above the 256 MiB budget)"},
        {"huge.png", 1024, "[Rendering] Failed to load image: huge.png (9000x9000 would decode to 309 MiB, above the 256 MiB budget)"},
        {"wide.png", 0, "[Rendering] Failed to load image: wide.png (20000x4 is larger than the device allows)"},
    };
    for (const Case& c : cases) {
        context.loadSettings = [&c](const std::string&) {
            TextureLoadSettings settings;
            settings.maxSize = c.maxSize;
            return settings;
        };
        test::LogCapture log;
        EXPECT_EQ(LoadTextureFile(context, c.path, true), 0u) << c.path;
        // One line per failure: a refusal must not be followed by a second report from the
        // decoder.
        EXPECT_EQ(log.Count("Failed to load image"), 1u) << c.path;
        EXPECT_TRUE(log.Contains(c.line)) << c.path;
    }
    EXPECT_TRUE(created.empty());

    uint32_t w = 0, h = 0;
    std::string reason;
    const auto header = core::ReadWholeFile(dir / "huge.png");
    ASSERT_TRUE(header);
    const std::vector<uint8_t> bytes(header->begin(), header->end());
    EXPECT_TRUE(ReadImageExtent(bytes, w, h));
    EXPECT_EQ(w, 9000u);
    EXPECT_TRUE(DecodeImageRGBA8(bytes, w, h, &reason).empty());
    EXPECT_EQ(reason, "9000x9000 would decode to 309 MiB, above the 256 MiB budget");
    // 8192 x 8192 x 4 bytes is exactly 256 MiB and still allowed; one more row adds 32 KiB and is
    // refused.
    EXPECT_EQ(DecodeBudgetRefusal(8192, 8192), "");
    EXPECT_NE(DecodeBudgetRefusal(8192, 8193), "");
}

TEST_F(TextureLoading, LoadImageFileReadsOnlyThroughTheContentPath) {
    WritePpm("Textures/ok.png", 3, 2, 77);
    // Starting at -1 shows that the load really writes these outputs.
    int32_t w = -1, h = -1, channels = -1;
    const std::vector<uint8_t> pixels = LoadImageFile("Textures\\ok.png", w, h, channels);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(channels, 4);
    ASSERT_EQ(pixels.size(), 3u * 2 * 4);
    EXPECT_EQ(pixels[0], 77);
    EXPECT_EQ(pixels[3], 255);

    // By its absolute path inside the content root (the working folder) it is the same content.
    EXPECT_EQ(LoadImageFile(dir / "Textures/ok.png", w, h, channels), pixels);

    // A copy outside the roots by its absolute path, or the file by a path that climbs out of
    // the content root, is not read from the disk behind the file system's back.
    test::TempDir outside;
    // The copy is a real, readable image, so an empty result means the path was refused, not that
    // the file was missing.
    test::WriteTextFile(outside / "ok.png", *core::ReadWholeFile(dir / "Textures/ok.png"));
    // The second path leads back to the same file on disk, but only after leaving the content
    // root.
    for (const std::string& path : {outside / "ok.png", std::string("../") + fs::path(dir.Path()).filename().string() + "/Textures/ok.png"}) {
        test::LogCapture log;
        EXPECT_TRUE(LoadImageFile(path, w, h, channels).empty()) << path;
        // The size left over from the previous successful load must be reset on failure.
        EXPECT_EQ(w, 0);
        EXPECT_TRUE(log.Contains("[Asset] VFS: refusing content path")) << path;
        bool error = false;
        for (const test::CapturedLine& line : log.Lines())
            error = error || (line.level == 4 && line.Line() == "[Rendering] Failed to load image: " + path + " (not found)");
        EXPECT_TRUE(error) << path;
    }
}
