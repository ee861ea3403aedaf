/*
 * Checks how the asset pipeline picks texture formats: lists of names are parsed into bit masks,
 * masks are turned back into names, and each mobile tier maps to its sizes and block formats. In a
 * mask, 1 stands for BC7, 2 for ASTC and 4 for ETC2. The registration tests work on process-wide
 * state, namely the settings, the override of available formats and the record that registration
 * took place. They therefore forget the earlier registration first, set their inputs, register,
 * and put the defaults back before checking.
 */
#include "asset/CookTextureSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "asset/CookPipeline.h"
#include "asset/ProductionCookers.h"

using namespace nyra;

TEST(CookTextureFormats, ListsParseToMasks) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t mask;
    };
    // Masks are joined by OR, so "bc7,,etc2" gives 1 | 4 = 5, a repeated name changes nothing, and
    // "none" adds no bits instead of clearing the others. Spaces are dropped even inside a name.
    // One unknown name fails the whole list, and a semicolon does not separate names.
    const Case cases[] = {
        {"BC7 , astc", true, 3}, {"bc7,,etc2", true, 5},   {"none", true, 0},     {"all,none", true, 7},
        {"default", true, 3},    {" E T C 2 ", true, 4},    {"", true, 0},         {",", true, 0},
        {"astc,ASTC", true, 2},  {"bc6", false, 0},         {"bc7,foo", false, 0}, {"bc7;astc", false, 0},
    };
    for (const Case& c : cases) {
        // 0xA5 matches none of the expected masks, so an output left alone can be told from one
        // that was written.
        uint32_t mask = 0xA5;
        EXPECT_EQ(asset::ParseCookTextureFormats(c.text, mask), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(mask, c.ok ? c.mask : 0xA5u) << "'" << c.text << "': a failed parse keeps the mask";
    }
}

TEST(CookTextureFormats, NamesOfMasks) {
    struct Case {
        uint32_t mask;
        const char* names;
    };
    // Bits above the three known ones are ignored: 8 alone reads like an empty mask, and 0xD = 8 +
    // 4 + 1 names just BC7 and ETC2.
    const Case cases[] = {
        {0, "verbatim copy only"}, {1, "BC7 DDS"}, {2, "ASTC KTX2"}, {3, "BC7 DDS,ASTC KTX2"},
        {4, "ETC2 KTX2"},          {7, "BC7 DDS,ASTC KTX2,ETC2 KTX2"}, {8, "verbatim copy only"}, {0xD, "BC7 DDS,ETC2 KTX2"},
    };
    for (const Case& c : cases) EXPECT_EQ(asset::CookTextureFormatNames(c.mask), c.names) << c.mask;
}

TEST(CookTextureFormats, CompressionFormatNamesAndTierProfiles) {
    const char* names[] = {"Uncompressed (RGBA8)", "BC1", "BC3", "BC7", "ETC2 RGB", "ETC2 RGBA", "ASTC 4x4", "ASTC 6x6", "ASTC 8x8"};
    // This fixes the numeric order of the formats, so reordering the enum breaks the test.
    for (uint8_t i = 0; i < 9; ++i) EXPECT_STREQ(asset::TextureCompressionFormatName(i), names[i]);
    EXPECT_STREQ(asset::TextureCompressionFormatName(9), "?");
    EXPECT_STREQ(asset::TextureCompressionFormatName(255), "?");

    using F = asset::TextureCompressionFormat;
    struct Case {
        asset::CookMobileTier tier;
        uint32_t size;
        F colour, normal;
    };
    // An ASTC block takes 16 bytes whatever its footprint, so smaller blocks mean more bits per
    // texel: 2 for 8x8, 8 for 4x4. Normal maps get blocks no larger than those for colour.
    const Case cases[] = {{asset::CookMobileTier::Low, 1024, F::Astc8x8, F::Astc6x6},
                          {asset::CookMobileTier::Medium, 2048, F::Astc6x6, F::Astc4x4},
                          {asset::CookMobileTier::High, 4096, F::Astc4x4, F::Astc4x4}};
    for (const Case& c : cases) {
        const asset::CookMobileTierProfile profile = asset::MobileTierProfile(c.tier);
        EXPECT_EQ(profile.maxTextureSize, c.size);
        EXPECT_EQ(profile.astcColourFormat, c.colour);
        EXPECT_EQ(profile.astcNormalFormat, c.normal);
    }
    const asset::CookTextureSettings defaults;
    EXPECT_EQ(defaults.formats, 3u);
    EXPECT_EQ(defaults.tier, asset::CookMobileTier::Medium);
}

TEST(ProductionCookers, RegisterOnceAndNameUnavailableFormats) {
    test::LogCapture log;
    asset::detail::ForgetProductionCookers();
    // Asking for 7 with just ASTC (2) available leaves 5, which is the BC7 and ETC2 pair in the
    // expected warning, whatever encoders the host has.
    asset::detail::g_AvailableFormatsOverride = asset::kCookAstc;
    asset::GetCookTextureSettings().formats = 7;
    asset::RegisterProductionCookers();
    asset::RegisterProductionCookers();
    asset::detail::g_AvailableFormatsOverride = asset::detail::kNoFormatsOverride;
    asset::GetCookTextureSettings().formats = asset::kDefaultCookTextureFormats;

    EXPECT_TRUE(asset::ProductionCookersRegistered());
    const std::vector<std::string> expected = {
        "[Asset] Registered global importer for extension '.png'",
        "[Asset] Registered global importer for extension '.jpg'",
        "[Asset] Registered global importer for extension '.tga'",
        "[Asset] Registered global importer for extension '.bmp'",
        "[Asset] Texture cook formats unavailable on this host and skipped: BC7 DDS,ETC2 KTX2 (BC7 and ETC2 need the "
        "engine's own encoders, ASTC needs libastcenc)",
        "[Asset] Registered global importer for extension '.gltf'",
        "[Asset] Registered global importer for extension '.glb'",
        "[Asset] Registered global importer for extension '.fbx'",
        "[Asset] Registered global importer for extension '.obj'",
        "[Asset] Production cookers registered (textures: ASTC KTX2, models: NMSH)",
    };
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) lines.push_back(line.Line());
    // The comparison is exact, so order counts too: the warning falls between the image and the
    // model importers.
    EXPECT_EQ(lines, expected) << "the second call registers and logs nothing";
    for (const char* extension : {".png", ".jpg", ".tga", ".bmp", ".gltf", ".glb", ".fbx", ".obj"})
        EXPECT_TRUE(asset::GetGlobalImporters().count(extension)) << extension;
    // Extensions are stored in lower case and the map lookup is case-sensitive.
    EXPECT_FALSE(asset::GetGlobalImporters().count(".PNG"));
}

TEST(ProductionCookers, NoWarningWhenEveryAskedFormatIsAvailable) {
    test::LogCapture log;
    asset::detail::ForgetProductionCookers();
    // Mask 0 asks for no format, so none can be missing and no override is needed.
    asset::GetCookTextureSettings().formats = 0;
    asset::RegisterProductionCookers();
    asset::GetCookTextureSettings().formats = asset::kDefaultCookTextureFormats;
    EXPECT_FALSE(log.Contains("unavailable"));
    EXPECT_TRUE(log.Contains("[Asset] Production cookers registered (textures: verbatim copy only, models: NMSH)"));
}
