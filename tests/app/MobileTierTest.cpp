/*
 * Pins down how --mobile-tier values are parsed and which console commands each tier becomes.
 * Option text goes through ParseMobileTier to an optional tier, MobileTierSettings turns a tier
 * into settings, and BuildMobileTierCommands writes those as command strings. Low and High are
 * compared as whole lists, so a changed order fails as well as a changed value.
 */
#include "app/MobileTier.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra::app {
namespace {

TEST(MobileTier, ParsesOptionValues) {
    struct Case {
        const char* value;
        std::optional<MobileTier> tier;
        // The tier alone can't tell "off" from a typo: "none" and "2" both give nullopt, and only
        // "2" logs the warning.
        bool warns;
    };
    const Case cases[] = {
        {"low", MobileTier::Low, false},   {"MED", MobileTier::Medium, false}, {"Medium", MobileTier::Medium, false},
        {"HIGH", MobileTier::High, false}, {"Off", std::nullopt, false},       {"none", std::nullopt, false},
        {"0", std::nullopt, false},        {"2", std::nullopt, true},          {"ultra", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        test::LogCapture log;
        EXPECT_EQ(ParseMobileTier(c.value), c.tier);
        EXPECT_EQ(log.Count(std::string("[App] --mobile-tier=") + c.value + ": expected low|medium|high|off — ignored"),
                  c.warns ? 1u : 0u);
    }
    EXPECT_STREQ(MobileTierName(1), "Medium");
    // An index outside the tiers yields a placeholder name instead of a null pointer.
    EXPECT_STREQ(MobileTierName(-1), "?");
}

TEST(MobileTier, CommandListsPerTier) {
    const std::vector<std::string> low = BuildMobileTierCommands(MobileTierSettings(MobileTier::Low));
    const std::vector<std::string> lowExpected = {
        "r.renderScale 0.50", "r.upscale 0", "r.dfgi.global 0", "r.dfgi.probes 0", "r.dfgi.surfacecache.enabled 0",
        "r.dfgi.indirect 0", "r.vsm 0", "r.ddgi 0", "r.cull 0", "r.taa 0", "r.bloom 0", "r.ssr 0", "r.fog.godrays 0",
        "r.aerial 0", "r.lensflare 0", "r.vignette 0", "r.dither 0"};
    EXPECT_EQ(low, lowExpected);
    const std::vector<std::string> medium = BuildMobileTierCommands(MobileTierSettings(MobileTier::Medium));
    // Two fewer than Low's 17 commands, which fits the missing bloom and aerial lines checked
    // below.
    ASSERT_EQ(medium.size(), 15u);
    EXPECT_EQ(medium[0], "r.renderScale 0.67");
    EXPECT_EQ(std::count(medium.begin(), medium.end(), "r.bloom 0"), 0);
    EXPECT_EQ(std::count(medium.begin(), medium.end(), "r.aerial 0"), 0);
    const std::vector<std::string> high = BuildMobileTierCommands(MobileTierSettings(MobileTier::High));
    // High has no r.renderScale or r.upscale entry, so applying it leaves both of those variables
    // as they were.
    const std::vector<std::string> highExpected = {"r.dfgi.global 0", "r.dfgi.probes 0", "r.dfgi.surfacecache.enabled 0",
                                                   "r.dfgi.indirect 0", "r.vsm 0", "r.ddgi 0", "r.cull 0", "r.ssr 0"};
    EXPECT_EQ(high, highExpected);
    EXPECT_EQ(MobileTierSettings(MobileTier::Low).targetFps, 30u);
    EXPECT_EQ(MobileTierSettings(MobileTier::High).shadowMapResolution, 2048u);
    EXPECT_FALSE(MobileTierSettings(MobileTier::High).liteSceneShader);
}

} // namespace
} // namespace nyra::app
