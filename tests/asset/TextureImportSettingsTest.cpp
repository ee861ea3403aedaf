/*
 * Checks how the JSON sidecar next to a texture becomes import settings, and how an image is
 * halved to meet a size limit. One test feeds text straight to the parser, one goes through files
 * up to the settings the loader receives, and one shrinks RGBA pixels in place. In the sidecar
 * tests whatever cannot be used ends as a default, so the output is fully set even when the call
 * returns false.
 */
#include "asset/TextureImportSettings.h"

#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "TestSupport.h"

using namespace nyra;
using asset::TextureImportSettings;

namespace {

// A maxSize of 0 means no limit: the downsample table below leaves 64 x 64 untouched at 0.
bool Defaults(const TextureImportSettings& s) {
    return s.srgb == 0 && s.filter == 2 && s.wrap == 0 && s.compression == 0 && s.generateMips && s.maxSize == 0;
}

} // namespace

TEST(TextureImportSettings, SidecarRules) {
    struct Case {
        const char* json;
        bool parsed;
        TextureImportSettings expected;
    };
    const TextureImportSettings d;
    // Starts from the defaults, so a row names just the fields its JSON changes.
    auto with = [&](auto change) {
        TextureImportSettings s;
        change(s);
        return s;
    };
    // A bad value costs its own field and the parse still succeeds: 99999999999, too big for 32
    // bits, leaves maxSize at 0. False is kept for text that is broken or empty, or whose root is
    // not an object.
    const Case cases[] = {
        {R"({})", true, d},
        {R"({"srgb": "off", "filter": "bilinear", "wrap": "clamp", "compression": "uncompressed",
             "generateMips": false, "maxSize": 512})",
         true, with([](TextureImportSettings& s) { s.srgb = 2; s.filter = 1; s.wrap = 1; s.compression = 1; s.generateMips = false; s.maxSize = 512; })},
        {R"({"srgb": "on", "filter": "nearest", "wrap": "mirror"})", true,
         with([](TextureImportSettings& s) { s.srgb = 1; s.filter = 0; s.wrap = 2; })},
        {R"({"filter": "Linear"})", true, d},
        {R"({"srgb": true, "wrap": 1, "compression": "bc7"})", true, d},
        {R"({"generateMips": 0})", true, d},
        {R"({"maxSize": 256.0})", true, d},
        {R"({"maxSize": -1})", true, d},
        {R"({"maxSize": 0})", true, d},
        {R"({"maxSize": 99999999999})", true, d},
        {R"([{"maxSize": 16}])", false, d},
        {R"({"maxSize": 16)", false, d},
        {"", false, d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TextureImportSettings out;
        out.filter = 0; // the parser starts from the defaults whatever it is given
        EXPECT_EQ(asset::ParseTextureSettings(c.json, out), c.parsed);
        EXPECT_EQ(out.srgb, c.expected.srgb);
        EXPECT_EQ(out.filter, c.expected.filter);
        EXPECT_EQ(out.wrap, c.expected.wrap);
        EXPECT_EQ(out.compression, c.expected.compression);
        EXPECT_EQ(out.generateMips, c.expected.generateMips);
        EXPECT_EQ(out.maxSize, c.expected.maxSize);
    }
}

TEST(TextureImportSettings, SidecarIsReadThroughTheFileSystemAndReachesTheLoaderHook) {
    test::TempDir dir;
    test::WorkingFolder folder(dir.Path());
    EXPECT_EQ(asset::TextureSettingsPath("Textures/rock.png"), "Textures/rock.png.texsettings");
    TextureImportSettings s;
    // A leftover value shows that a missing sidecar resets the settings instead of leaving them as
    // they were.
    s.maxSize = 9;
    EXPECT_FALSE(asset::LoadTextureSettings("Textures/rock.png", s));
    EXPECT_TRUE(Defaults(s));
    test::WriteTextFile(dir / "Textures/rock.png.texsettings", "");
    EXPECT_FALSE(asset::LoadTextureSettings("Textures/rock.png", s));

    test::WriteTextFile(dir / "Textures/rock.png.texsettings",
                        R"({"srgb": "off", "filter": "nearest", "wrap": "clamp", "compression": "uncompressed",
                            "generateMips": false, "maxSize": 64})");
    EXPECT_TRUE(asset::LoadTextureSettings("Textures/rock.png", s));
    EXPECT_EQ(s.maxSize, 64u);
    // Takes the path alone, so the values come from the sidecar and not from s; compression 1
    // arrives as the uncompressed flag.
    const rhi::TextureLoadSettings load = asset::TextureLoadSettingsOf("Textures/rock.png");
    EXPECT_EQ(load.srgb, 2);
    EXPECT_EQ(load.filter, 0);
    EXPECT_EQ(load.wrap, 1);
    EXPECT_TRUE(load.uncompressed);
    EXPECT_FALSE(load.generateMips);
    EXPECT_EQ(load.maxSize, 64u);
    const rhi::TextureLoadSettings none = asset::TextureLoadSettingsOf("Textures/other.png");
    EXPECT_EQ(none.filter, 2);
    EXPECT_FALSE(none.uncompressed);
}

// Both sides halve together, rounding down but never below 1, until the longer one fits: 5 x 7 at
// 2 goes to 2 x 3, then 1 x 1, so two halvings.
TEST(TextureImportSettings, DownsampleToMaxSizeHalvesUntilItFits) {
    struct Case { uint32_t w, h, maxSize, halvings, outW, outH; };
    const Case cases[] = {
        {1000, 300, 256, 2, 250, 75}, {3, 1, 1, 1, 1, 1}, {1, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 1, 1},
        {64, 64, 0, 0, 64, 64},       {64, 64, 64, 0, 64, 64}, {64, 2, 4, 4, 4, 1}, {5, 7, 2, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.maxSize);
        std::vector<uint8_t> rgba(size_t(c.w) * c.h * 4, 100);
        uint32_t w = c.w, h = c.h;
        EXPECT_EQ(asset::DownsampleToMaxSize(rgba, w, h, c.maxSize), c.halvings);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        EXPECT_EQ(rgba.size(), size_t(w) * h * 4);
    }
    // 3 x 1 at 1: the one texel averages (0,0), (1,0) and, with row 1 clamped to row 0, them again.
    std::vector<uint8_t> rgba = {10, 0, 0, 255, 21, 0, 0, 255, 200, 0, 0, 255};
    uint32_t w = 3, h = 1;
    asset::DownsampleToMaxSize(rgba, w, h, 1);
    // The added 2 rounds to nearest: 62 / 4 would give 15, 64 / 4 gives 16. The texel of 200 falls
    // off the odd edge.
    EXPECT_EQ(rgba[0], (10 + 21 + 10 + 21 + 2) / 4);
    EXPECT_EQ(rgba[3], 255);
}
