/*
 * Cooks small generated images and checks what lands beside the copied source: a BC7 DDS, an ASTC
 * KTX2 and an ETC2 KTX2, as the format mask asks. Results are read back through the engine's own
 * parsers and, for some files, through a separate Python script. The format mask and mobile tier
 * are global settings, so each test that cooks sets them through a scoped object that puts the old
 * values back. The rule running through the tests is that CookTexture succeeds once the source is
 * copied, while a sibling that fails only costs itself and a log line.
 */
#include "asset/TextureCooker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "CookFixtures.h"
#include "TestSupport.h"
#include "asset/BlockCompressor.h"
#include "asset/CookPipeline.h"
#include "asset/ProductionCookers.h"
#include "core/JobSystem.h"
#include "core/Files.h"
#include "rhi/TextureFile.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace nyra;
namespace fs = std::filesystem;

namespace {

// Sets the cook's format mask and tier for one test.
class ScopedCookSettings {
public:
    // The old settings are copied in the initializer list, before the body overwrites the shared
    // object.
    ScopedCookSettings(uint32_t formats, asset::CookMobileTier tier) : m_Saved(asset::GetCookTextureSettings()) {
        asset::GetCookTextureSettings().formats = formats;
        asset::GetCookTextureSettings().tier = tier;
    }
    // Runs on an early return from a failed ASSERT as well, so one test's settings do not reach
    // the next.
    ~ScopedCookSettings() { asset::GetCookTextureSettings() = m_Saved; }

private:
    asset::CookTextureSettings m_Saved;
};

// The string is built from a range, so zero bytes inside the image survive the trip through the
// text helper.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    test::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// The image writer opens the path as it is and creates no folders, so the parent has to be made
// first. The last argument is the row stride: 4 bytes for each pixel, no padding.
void WritePng(const std::string& path, const test::RgbaImage& image) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(stbi_write_png(path.c_str(), int(image.width), int(image.height), 4, image.pixels.data(),
                               int(image.width * 4)));
}

// The defaults describe a file that is missing or does not parse. Sizes hold one width and height
// for each mip, largest first.
struct Ktx2Info {
    bool valid = false;
    rhi::RHIFormat format = rhi::RHIFormat::Undefined;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

Ktx2Info ReadKtx2(const std::string& path) {
    Ktx2Info info;
    const auto bytes = core::ReadWholeFileBytes(path);
    if (!bytes) return info;
    const rhi::CookedTexture cooked = rhi::ParseKTX2(bytes->data(), bytes->size(), false);
    info.valid = cooked.valid;
    info.format = cooked.format;
    for (const auto& level : cooked.levels) info.sizes.emplace_back(level.width, level.height);
    return info;
}

struct DdsInfo {
    bool valid = false;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

DdsInfo ReadDds(const std::string& path) {
    DdsInfo info;
    const auto bytes = core::ReadWholeFileBytes(path);
    if (!bytes) return info;
    const rhi::CookedTexture cooked = rhi::ParseDDS(bytes->data(), bytes->size(), false);
    // Unlike the KTX2 reader, which hands the format to the caller, this one folds the format
    // check into valid: a readable DDS in another format counts as invalid.
    info.valid = cooked.valid && cooked.format == rhi::RHIFormat::BC7_UNORM;
    for (const auto& level : cooked.levels) info.sizes.emplace_back(level.width, level.height);
    return info;
}

// The job system's workers for one test.
struct JobPool {
    JobPool() { core::JobSystem::Get().Start(0); }
    // Stopping in the destructor also covers tests that leave early through an ASSERT.
    ~JobPool() { core::JobSystem::Get().Stop(); }
};

// The independent reader's verdict on a file: its JSON line, or "invalid: ...".
std::string PythonInfo(const std::string& path) {
    std::string output;
    // The exit status is not looked at; the printed line carries the verdict. Tests search it for
    // exact fragments, so key order and spacing in the script's output matter.
    test::RunCommand("/usr/bin/python3 " + test::Quoted(test::AssetTestDir() + "/tools/cooked_texture_info.py") + " " +
                         test::Quoted(path),
                     output);
    return output;
}

} // namespace

TEST(CookTextureNames, NormalMapsByName) {
    struct Case {
        const char* path;
        bool normal;
    };
    // Case does not matter, and "normal" may stand anywhere in the file name before its first dot,
    // which is why abnormality.png counts and wood.normal.png does not. The short endings _n and
    // _norm must close that part and have something in front of them: rock_n passes, while _n, n
    // and rock_n2 fail. Folder names are ignored.
    const Case cases[] = {
        {"brick_normal.png", true},  {"Textures/Normal.tga", true}, {"rock_n.png", true},
        {"_n.png", false},           {"wood.normal.png", false},    {"abnormality.png", true},
        {"Rock_NRM.PNG", true},      {"x_norm.jpg", true},          {"_norm.png", false},
        {"normals", true},           {"norma.png", false},          {"C:\\tex\\wall_n.bmp", true},
        {"dir.normal/albedo.png", false}, {"n.png", false},         {"rock_n2.png", false},
    };
    for (const Case& c : cases) EXPECT_EQ(asset::IsNormalMapName(c.path), c.normal) << c.path;
}

TEST(CookTexture, CopiesTheImageAndWritesTheAstcSiblingOfTheChain) {
    test::TempDir dir;
    test::LogCapture log;
    const ScopedCookSettings settings(asset::kDefaultCookTextureFormats, asset::CookMobileTier::Medium);
    const test::RgbaImage image = test::GradientImage(64, 40);
    WritePng(dir / "src/albedo.png", image);
    // CookTexture does not create the output folder; without it the copy fails.
    fs::create_directories(dir / "out");

    ASSERT_TRUE(asset::CookTexture(dir / "src/albedo.png", dir / "out/albedo.png"));
    // The source is copied byte for byte, not encoded again.
    EXPECT_EQ(core::ReadWholeFile(dir / "out/albedo.png"), core::ReadWholeFile(dir / "src/albedo.png"));
    const Ktx2Info ktx = ReadKtx2(dir / "out/albedo.png.astc.ktx2");
    ASSERT_TRUE(ktx.valid);
    EXPECT_EQ(ktx.format, rhi::RHIFormat::ASTC_6x6_UNORM);
    // Each level halves both sides, rounding down but never below 1, so 5 becomes 2 and then 1.
    // The longer side sets the length: 64 is 2 to the 6th, which gives 7 levels.
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{64, 40}, {32, 20}, {16, 10}, {8, 5},
                                                              {4, 2},   {2, 1},   {1, 1}};
    EXPECT_EQ(ktx.sizes, sizes);
    const std::string python = PythonInfo(dir / "out/albedo.png.astc.ktx2");
    EXPECT_NE(python.find("\"format\": \"ASTC 6x6\", \"width\": 64, \"height\": 40"), std::string::npos) << python;
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + (dir / "src/albedo.png") + "' -> ASTC 6x6 KTX2 (64x40, 7 mips, "));
    // The default formats are BC7 and ASTC.
    EXPECT_TRUE(fs::exists(dir / "out/albedo.png.dds"));
    EXPECT_FALSE(fs::exists(dir / "out/albedo.png.etc2.ktx2"));
}

TEST(CookTexture, BlockSizeFollowsTheTierAndNormalMapsGetTheFinerOne) {
    using F = rhi::RHIFormat;
    using T = asset::CookMobileTier;
    struct Case {
        T tier;
        const char* name;
        F format;
    };
    // An ASTC block takes 16 bytes whatever its footprint, so a smaller block spends more bits on
    // each pixel. Normal maps move one step finer than the tier's choice, from 8x8 to 6x6 or from
    // 6x6 to 4x4. At High both already use 4x4, the finest there is.
    const Case cases[] = {
        {T::Low, "wall.tga", F::ASTC_8x8_UNORM},      {T::Low, "wall_n.tga", F::ASTC_6x6_UNORM},
        {T::Medium, "wall.tga", F::ASTC_6x6_UNORM},   {T::Medium, "wall_normal.tga", F::ASTC_4x4_UNORM},
        {T::High, "wall.tga", F::ASTC_4x4_UNORM},     {T::High, "wall_nrm.tga", F::ASTC_4x4_UNORM},
    };
    test::TempDir dir;
    const std::vector<uint8_t> tga = test::TgaFile(test::GradientImage(24, 24));
    for (const Case& c : cases) {
        // Lives for one round of the loop, so the settings are restored before the next case saves
        // them.
        const ScopedCookSettings settings(asset::kCookAstc, c.tier);
        WriteBytes(dir / c.name, tga);
        const std::string out = dir / (std::string("out-") + c.name);
        ASSERT_TRUE(asset::CookTexture(dir / c.name, out));
        const Ktx2Info ktx = ReadKtx2(out + ".astc.ktx2");
        EXPECT_TRUE(ktx.valid) << c.name;
        EXPECT_EQ(ktx.format, c.format) << c.name << " tier " << int(c.tier);
    }
}

TEST(CookTexture, TierLowOnA2048SourceStartsTheMobileChainAt1024) {
    test::TempDir dir;
    const JobPool pool;
    const ScopedCookSettings settings(asset::kCookTextureFormatBits, asset::CookMobileTier::Low);
    WriteBytes(dir / "big.tga", test::TgaFile(test::FlatImage(2048, 2048, 90, 140, 200, 255)));
    ASSERT_TRUE(asset::CookTexture(dir / "big.tga", dir / "big-out.tga"));
    for (const char* suffix : {".astc.ktx2", ".etc2.ktx2"}) {
        const Ktx2Info ktx = ReadKtx2(dir / (std::string("big-out.tga") + suffix));
        ASSERT_TRUE(ktx.valid) << suffix;
        // Character 0 of the suffix is the dot, so character 1 tells .astc from .etc2. The tier
        // changes the ASTC block size, while ETC2 keeps its one format.
        EXPECT_EQ(ktx.format, suffix[1] == 'a' ? rhi::RHIFormat::ASTC_8x8_UNORM : rhi::RHIFormat::ETC2_RGBA8_UNORM);
        // 1024 is 2 to the 10th, so the chain has 11 levels. An ASSERT, because front and back
        // below need a level to read.
        ASSERT_EQ(ktx.sizes.size(), 11u) << suffix;
        EXPECT_EQ(ktx.sizes.front(), std::make_pair(1024u, 1024u));
        EXPECT_EQ(ktx.sizes.back(), std::make_pair(1u, 1u));
        EXPECT_NE(PythonInfo(dir / (std::string("big-out.tga") + suffix)).find("\"width\": 1024, \"height\": 1024"),
                  std::string::npos)
            << suffix;
    }
    // The desktop sibling keeps the whole chain.
    const DdsInfo dds = ReadDds(dir / "big-out.tga.dds");
    ASSERT_TRUE(dds.valid);
    // One level more than the mobile files: the tier's size limit does not apply to the BC7 file.
    ASSERT_EQ(dds.sizes.size(), 12u);
    EXPECT_EQ(dds.sizes.front(), std::make_pair(2048u, 2048u));
    EXPECT_NE(PythonInfo(dir / "big-out.tga.dds").find("{\"container\": \"dds\", \"format\": \"BC7\", \"width\": 2048"),
              std::string::npos);
}

TEST(CookTexture, EveryFormatWritesItsSiblingWithItsLine) {
    test::TempDir dir;
    test::LogCapture log;
    const JobPool pool;
    const ScopedCookSettings settings(asset::kCookTextureFormatBits, asset::CookMobileTier::Medium);
    const test::RgbaImage image = test::GradientImage(64, 40);
    WritePng(dir / "a.png", image);
    ASSERT_TRUE(asset::CookTexture(dir / "a.png", dir / "out.png"));
    const DdsInfo dds = ReadDds(dir / "out.png.dds");
    ASSERT_TRUE(dds.valid);
    // All three siblings come from the same 64x40 image, so each chain has the 7 levels that the
    // log lines below also name.
    EXPECT_EQ(dds.sizes.size(), 7u);
    const Ktx2Info etc2 = ReadKtx2(dir / "out.png.etc2.ktx2");
    ASSERT_TRUE(etc2.valid);
    EXPECT_EQ(etc2.format, rhi::RHIFormat::ETC2_RGBA8_UNORM);
    EXPECT_EQ(etc2.sizes.size(), 7u);
    EXPECT_TRUE(ReadKtx2(dir / "out.png.astc.ktx2").valid);
    EXPECT_NE(PythonInfo(dir / "out.png.etc2.ktx2").find("\"format\": \"ETC2 RGBA\", \"width\": 64, \"height\": 40"),
              std::string::npos);
    const std::string source = dir / "a.png";
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + source + "' -> BC7 DDS (64x40, 7 mips, "));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + source + "' -> ETC2 RGBA KTX2 (64x40, 7 mips, "));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + source + "' -> ASTC 6x6 KTX2 (64x40, 7 mips, "));
}

TEST(CookTexture, AnEncoderThatCannotAllocateCostsOnlyItsOwnSibling) {
    test::TempDir dir;
    test::LogCapture log;
    const ScopedCookSettings settings(asset::kCookTextureFormatBits, asset::CookMobileTier::Medium);
    WriteBytes(dir / "a.tga", test::TgaFile(test::GradientImage(16, 16)));
    // A global switch that makes block allocation fail for the BC7 and ETC2 encoders. The ASTC
    // encoder is not affected by it.
    asset::detail::g_FailBlockAllocation = true;
    const bool cooked = asset::CookTexture(dir / "a.tga", dir / "out.tga");
    // Cleared before any check, with the result kept in a local, so that later cooks can allocate
    // again.
    asset::detail::g_FailBlockAllocation = false;
    EXPECT_TRUE(cooked);
    const std::string source = dir / "a.tga";
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: BC7 encode failed for '" + source + "' (hr=0x1) — no BC7 sibling"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: ETC2 encode failed for '" + source + "': out of memory — no ETC2 sibling"));
    // A failed encode leaves no file at all, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "out.tga.dds"));
    EXPECT_FALSE(fs::exists(dir / "out.tga.etc2.ktx2"));
    EXPECT_TRUE(fs::exists(dir / "out.tga"));
    EXPECT_TRUE(ReadKtx2(dir / "out.tga.astc.ktx2").valid) << "the ASTC sibling still stands";
}

TEST(CookTexture, SidecarLimitsSizeAndMips) {
    struct Case {
        const char* sidecar;
        std::pair<uint32_t, uint32_t> first;
        size_t levels;
    };
    // maxSize limits the longer side and keeps the proportions: 1024x64 is divided by 4 to 256x16.
    // A full chain then has 9 levels for 256 and 11 for 1024, and generateMips false leaves just
    // the first. The last case sets neither and gets the full size and chain.
    const Case cases[] = {
        {R"({"maxSize": 256})", {256, 16}, 9},
        {R"({"maxSize": 256, "generateMips": false})", {256, 16}, 1},
        {R"({"generateMips": false})", {1024, 64}, 1},
        {R"({"compression": "default"})", {1024, 64}, 11},
    };
    test::TempDir dir;
    const ScopedCookSettings settings(asset::kCookAstc, asset::CookMobileTier::Medium);
    const std::vector<uint8_t> tga = test::TgaFile(test::FlatImage(1024, 64, 1, 2, 3, 4));
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own source name, so no case picks up the sidecar of another.
        const std::string name = "t" + std::to_string(n++) + ".tga";
        WriteBytes(dir / name, tga);
        // The sidecar's name is the whole image name, extension included, plus .texsettings.
        test::WriteTextFile(dir / (name + ".texsettings"), c.sidecar);
        ASSERT_TRUE(asset::CookTexture(dir / name, dir / ("out-" + name)));
        const Ktx2Info ktx = ReadKtx2(dir / ("out-" + name + ".astc.ktx2"));
        ASSERT_TRUE(ktx.valid) << c.sidecar;
        EXPECT_EQ(ktx.sizes.front(), c.first) << c.sidecar;
        EXPECT_EQ(ktx.sizes.size(), c.levels) << c.sidecar;
    }
}

TEST(CookTexture, UncompressedSidecarOrEmptyMaskCopiesOnly) {
    test::TempDir dir;
    test::LogCapture log;
    const std::vector<uint8_t> tga = test::TgaFile(test::GradientImage(8, 8));
    WriteBytes(dir / "ui.tga", tga);
    test::WriteTextFile(dir / "ui.tga.texsettings", R"({"compression": "uncompressed"})");
    {
        // The mask asks for ASTC, so the missing sibling is the sidecar's doing alone.
        const ScopedCookSettings settings(asset::kCookAstc, asset::CookMobileTier::Medium);
        EXPECT_TRUE(asset::CookTexture(dir / "ui.tga", dir / "ui-out.tga"));
    }
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + (dir / "ui.tga") + "' is set Uncompressed - source only"));
    EXPECT_TRUE(fs::exists(dir / "ui-out.tga"));
    EXPECT_FALSE(fs::exists(dir / "ui-out.tga.astc.ktx2"));

    WriteBytes(dir / "plain.tga", tga);
    {
        // An empty mask asks for no sibling. This image has no sidecar, so here the mask alone
        // decides.
        const ScopedCookSettings settings(0, asset::CookMobileTier::Medium);
        EXPECT_TRUE(asset::CookTexture(dir / "plain.tga", dir / "plain-out.tga"));
    }
    EXPECT_EQ(core::ReadWholeFileBytes(dir / "plain-out.tga"), tga);
    EXPECT_FALSE(fs::exists(dir / "plain-out.tga.astc.ktx2"));
}

TEST(CookTexture, BadSourcesAsDocumented) {
    test::TempDir dir;
    test::LogCapture log;
    const ScopedCookSettings settings(asset::kCookAstc, asset::CookMobileTier::Medium);
    // A correct PNG signature followed by text: it looks like a PNG from its first bytes, but
    // decoding fails.
    test::WriteTextFile(dir / "broken.png", "\x89PNG\r\n\x1a\nthis is no image");
    EXPECT_TRUE(asset::CookTexture(dir / "broken.png", dir / "broken-out.png"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + (dir / "broken.png") + "' not decodable — copied uncooked"));
    EXPECT_TRUE(fs::exists(dir / "broken-out.png"));
    EXPECT_FALSE(fs::exists(dir / "broken-out.png.astc.ktx2"));

    // A header naming an image past the decode budget is copied without being decoded.
    test::WriteTextFile(dir / "huge.png", "P6\n9000 9000\n255\n");
    // The content is a PPM header in spite of the .png name, so the format is told by content. At
    // 4 bytes a pixel, 9000 * 9000 * 4 = 324000000 bytes, or 309 MiB.
    EXPECT_TRUE(asset::CookTexture(dir / "huge.png", dir / "huge-out.png"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: '" + (dir / "huge.png") +
                             "' too large to decode here (9000x9000 would decode to 309 MiB, above the 256 MiB budget) "
                             "— copied uncooked"));
    EXPECT_TRUE(fs::exists(dir / "huge-out.png"));

    // The result is false only when the copy itself fails, here for want of a source.
    EXPECT_FALSE(asset::CookTexture(dir / "missing.png", dir / "missing-out.png"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: failed to copy '" + (dir / "missing.png") + "'"));
    // This source was copied without trouble above, so it is the missing output folder that makes
    // the call fail.
    EXPECT_FALSE(asset::CookTexture(dir / "broken.png", dir / "no/such/folder/out.png"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: failed to copy '" + (dir / "broken.png") + "'"));
}

TEST(CookTexture, ASiblingThatCannotBeWrittenCostsOnlyItself) {
    test::TempDir dir;
    test::LogCapture log;
    const ScopedCookSettings settings(asset::kCookAstc, asset::CookMobileTier::Medium);
    WriteBytes(dir / "a.tga", test::TgaFile(test::GradientImage(8, 8)));
    fs::create_directories(dir / "a-out.tga.astc.ktx2"); // a folder where the sibling goes
    EXPECT_TRUE(asset::CookTexture(dir / "a.tga", dir / "a-out.tga"));
    // The copy stands although its sibling could not be written.
    EXPECT_TRUE(fs::is_regular_file(dir / "a-out.tga"));
    EXPECT_TRUE(log.Contains("[Asset] CookTexture: failed to write '" + (dir / "a-out.tga.astc.ktx2") + "'"));
}

TEST(CookTexture, SidecarIsReadOnlyFromInsideTheSourceFolder) {
    test::TempDir dir;
    test::LogCapture log;
    const ScopedCookSettings settings(asset::kCookAstc, asset::CookMobileTier::Medium);
    test::WriteTextFile(dir / "elsewhere/settings", R"({"compression": "uncompressed"})");
    WriteBytes(dir / "src/a.tga", test::TgaFile(test::GradientImage(8, 8)));
    // The link has the right name and place, but what counts is where it leads, and that is
    // outside src.
    fs::create_symlink(dir / "elsewhere/settings", dir / "src/a.tga.texsettings");
    fs::create_directories(dir / "out");
    EXPECT_TRUE(asset::CookTexture(dir / "src/a.tga", dir / "out/a.tga"));
    // Had the settings been read, "uncompressed" would have left out the ASTC file. Its presence
    // shows that the image was cooked as if it had no sidecar.
    EXPECT_TRUE(fs::exists(dir / "out/a.tga.astc.ktx2")) << "the outside sidecar is not obeyed";
    EXPECT_TRUE(log.Contains("lies outside the source folder"));
}

TEST(CookTexture, ProductionCookerTakesImagesByTheirExactExtension) {
    test::TempDir dir;
    const ScopedCookSettings settings(asset::kDefaultCookTextureFormats, asset::CookMobileTier::Medium);
    // Has to come before the pipeline runs, since it makes the texture cooker known to it.
    asset::RegisterProductionCookers();
    WritePng(dir / "src/a.png", test::GradientImage(16, 16));
    WritePng(dir / "src/Logo.PNG", test::GradientImage(16, 16));
    asset::CookPipeline pipeline;
    const asset::CookResult result = pipeline.CookDirectory(dir / "src", dir / "out");
    // Both files count as cooked, though the one with the upper-case extension is merely copied.
    EXPECT_EQ(result.cooked, 2u);
    std::set<std::string> files;
    // A set, because directory iteration has no defined order.
    for (const auto& entry : fs::directory_iterator(dir / "out")) files.insert(entry.path().filename().string());
    // Only the exact extension .png reaches the texture cooker, so Logo.PNG has no siblings.
    EXPECT_EQ(files, (std::set<std::string>{"a.png", "a.png.dds", "a.png.astc.ktx2", "Logo.PNG"}));
}
