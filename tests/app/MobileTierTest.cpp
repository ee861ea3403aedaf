// Mobile render tiers: the command-line choice and each tier's console lines.
#include <gtest/gtest.h>

#include "app/MobileTier.h"
#include "core/CommandLine.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::core::CommandLine;

namespace {
// Parses `args` as the process command line for one test, then restores an empty one.
struct CommandLineScope {
    explicit CommandLineScope(std::vector<std::string> args) {
        args.insert(args.begin(), "NyraEngine");
        CommandLine::Get().Parse(args);
    }
    ~CommandLineScope() { CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"}); }
};
} // namespace

TEST(MobileTier, CommandLineChoice) {
    struct Case {
        const char* arg;  // null: no option
        std::optional<MobileTier> tier;
        bool warns;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, false},           {"--mobile-tier=", std::nullopt, false},
        {"--mobile-tier=low", MobileTier::Low, false}, {"--mobile-tier=MED", MobileTier::Medium, false},
        {"--mobile-tier=Medium", MobileTier::Medium, false}, {"--mobile-tier=HIGH", MobileTier::High, false},
        {"--mobile-tier=Off", std::nullopt, false}, {"--mobile-tier=none", std::nullopt, false},
        {"--mobile-tier=0", std::nullopt, false},   {"--mobile-tier=2", std::nullopt, true},
        {"--mobile-tier=ultra", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "(none)");
        CommandLineScope scope(c.arg ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
        nyra::test::LogCapture log;
        EXPECT_EQ(ApplyMobileTier(), c.tier);
        if (c.warns) {
            const std::string value = std::string(c.arg).substr(std::string("--mobile-tier=").size());
            EXPECT_TRUE(log.Contains("[App] --mobile-tier=" + value + ": expected low|medium|high|off — ignored"));
        } else {
            EXPECT_FALSE(log.Contains("--mobile-tier"));
        }
    }
}

TEST(MobileTier, ConsoleLinesPerTier) {
    const std::vector<std::string> lumen = {"r.lumen.global 0", "r.lumen.probes 0", "r.lumen.surfacecache.enabled 0",
                                            "r.lumen.indirect 0"};
    auto join = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), lumen.begin(), lumen.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::Low)),
              join({"r.renderScale 0.50", "r.upscale 0"},
                   {"r.vsm 0", "r.ddgi 0", "r.cull 0", "r.taa 0", "r.bloom 0", "r.ssr 0", "r.fog.godrays 0",
                    "r.aerial 0", "r.lensflare 0", "r.vignette 0", "r.dither 0"}));
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::Medium)),
              join({"r.renderScale 0.67", "r.upscale 0"},
                   {"r.vsm 0", "r.ddgi 0", "r.cull 0", "r.taa 0", "r.ssr 0", "r.fog.godrays 0", "r.lensflare 0",
                    "r.vignette 0", "r.dither 0"}));
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::High)),
              join({}, {"r.vsm 0", "r.ddgi 0", "r.cull 0", "r.ssr 0"}));
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::Low)).size(), 17u);
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::Medium)).size(), 15u);
    EXPECT_EQ(BuildMobileTierCommands(MobileTierSettings(MobileTier::High)).size(), 8u);
}

TEST(MobileTier, SettingsAndNames) {
    const MobileTierSettings low(MobileTier::Low), high(MobileTier::High);
    EXPECT_TRUE(low.liteSceneShader);
    EXPECT_EQ(low.shadowMapResolution, 512u);
    EXPECT_EQ(low.targetFps, 30u);
    EXPECT_FALSE(high.liteSceneShader);
    EXPECT_EQ(high.shadowMapResolution, 2048u);
    EXPECT_EQ(high.targetFps, 60u);
    EXPECT_STREQ(MobileTierName(1), "Medium");
    EXPECT_STREQ(MobileTierName(-1), "?");
    EXPECT_STREQ(MobileTierName(3), "?");
}
