// The SDF global-illumination commands on a renderer without a device: defaults, the switch
// words, the clamps and replies of the value commands, and the queued surface-cache bake.
#include <memory>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// The least a host can answer: no swapchain, no attachment VRS and an identity matrix, so the
// commands can be registered without a window or a device.
struct FakeHost final : RendererCommandHost {
    bool HasSwapchain() const override { return false; }
    uint32_t SwapchainRotation() const override { return 0; }
    void ResizeToDisplay() override {}
    bool SupportsAttachmentVRS() const override { return false; }
    glm::mat4 LastViewProjection() const override { return glm::mat4(1.0f); }
};

// The renderer is constructed but not initialised, so the tests reach only its plain settings. The
// console is one object for the whole process, so each test registers the commands again for its
// own renderer and host.
class LumenCommands : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<FakeHost>();
        RegisterLumenCommands(*renderer, host);
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    std::unique_ptr<Renderer> renderer;
    // The handlers take the end of this object as the end of the renderer. Being declared last, it
    // is destroyed first, so they stop answering before the renderer goes.
    std::shared_ptr<FakeHost> host;
};

TEST_F(LumenCommands, QueriesReportTheDefaults) {
    // A command without an argument reports its value and changes nothing. Switches print as 0 or
    // 1, values with three decimals, and sigma with its unit.
    const std::pair<const char*, const char*> cases[] = {
        {"r.lumen.global", "r.lumen.global = 1"},
        {"r.lumen.probes", "r.lumen.probes = 1"},
        {"r.lumen.probe.temporal", "r.lumen.probe.temporal = 1"},
        {"r.lumen.probe.alpha", "r.lumen.probe.alpha = 0.100"},
        {"r.lumen.indirect", "r.lumen.indirect = 0"},
        {"r.lumen.indirect.intensity", "r.lumen.indirect.intensity = 1.000"},
        {"r.lumen.surfacecache.enabled", "r.lumen.surfacecache.enabled = 1"},
        {"r.lumen.upsample", "r.lumen.upsample = 1"},
        {"r.lumen.upsample.sigma", "r.lumen.upsample.sigma = 1.000 m"},
        {"r.lumen.sdf.viz", "r.lumen.sdf.viz = 0"},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(Run(line), reply) << line;
    EXPECT_TRUE(renderer->surfaceCacheBakePending); // the first frame bakes
}

// The first argument is compared as text, not read as a number: "0" turns a switch off, while
// "false" and "00" turn it on. Further words are ignored, so "1 0" means on.
TEST_F(LumenCommands, SwitchesTurnOffOnlyForTheTextZero) {
    EXPECT_EQ(Run("r.lumen.probes 0"), "r.lumen.probes = 0");
    EXPECT_FALSE(renderer->lumenProbes);
    EXPECT_EQ(Run("r.lumen.probes false"), "r.lumen.probes = 1");
    EXPECT_TRUE(renderer->lumenProbes);
    EXPECT_EQ(Run("r.lumen.indirect 1 0"), "r.lumen.indirect = 1");
    EXPECT_TRUE(renderer->lumenIndirect);
    EXPECT_EQ(Run("r.lumen.global 0"), "r.lumen.global = 0");
    EXPECT_FALSE(renderer->lumenGlobalSDF);
    EXPECT_EQ(Run("r.lumen.surfacecache.enabled 0"), "r.lumen.surfacecache.enabled = 0");
    EXPECT_FALSE(renderer->lumenSurfaceCacheEnabled);
    EXPECT_EQ(Run("r.lumen.upsample 00"), "r.lumen.upsample = 1");
    EXPECT_EQ(Run("r.lumen.probe.temporal 0"), "r.lumen.probe.temporal = 0");
    EXPECT_FALSE(renderer->lumenProbeTemporal);
}

TEST_F(LumenCommands, ValueCommandsClampAndReadLeadingNumbers) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Alpha is held in 0..1, sigma at 0.001 or more and intensity at 0 or more. Text after a
    // leading number is dropped, so 0.25x is 0.25, and a word without a number reads as 0. A nan
    // must also end at 0, since it would slip through a plain comparison.
    const Case cases[] = {
        {"r.lumen.probe.alpha 2", "r.lumen.probe.alpha = 1.000"},
        {"r.lumen.probe.alpha -1", "r.lumen.probe.alpha = 0.000"},
        {"r.lumen.probe.alpha 0.25x", "r.lumen.probe.alpha = 0.250"},
        {"r.lumen.upsample.sigma 0", "r.lumen.upsample.sigma = 0.001 m"},
        {"r.lumen.upsample.sigma 2.5", "r.lumen.upsample.sigma = 2.500 m"},
        {"r.lumen.indirect.intensity 3", "r.lumen.indirect.intensity = 3.000"},
        {"r.lumen.indirect.intensity bright", "r.lumen.indirect.intensity = 0.000"},
        {"r.lumen.indirect.intensity -2", "r.lumen.indirect.intensity = 0.000"},
        {"r.lumen.probe.alpha nan", "r.lumen.probe.alpha = 0.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The stored values are those of the last line for each command in the table: 2.5 for sigma,
    // and -2 clamped to 0 for the intensity.
    EXPECT_FLOAT_EQ(renderer->lumenUpsampleSigma, 2.5f);
    EXPECT_FLOAT_EQ(renderer->lumenIndirectIntensity, 0.0f);
    // The reply is cut at 64 bytes.
    EXPECT_LE(Run("r.lumen.indirect.intensity 1e30").size(), 63u);
}

TEST_F(LumenCommands, VizModeClampsTo575AndRefusesWords) {
    struct Case {
        const char* line;
        const char* reply;
        int32_t stored;
    };
    // The order matters: the 7 is stored just before the two refused lines, which must leave it
    // alone. 1000 fits an integer and is clamped, but 99999999999 does not fit 32 bits and is
    // refused like a word.
    const Case cases[] = {
        {"r.lumen.sdf.viz -4", "r.lumen.sdf.viz = 0", 0},
        {"r.lumen.sdf.viz 12", "r.lumen.sdf.viz = 12", 12},
        {"r.lumen.sdf.viz 1000", "r.lumen.sdf.viz = 575", 575},
        {"r.lumen.sdf.viz 7", "r.lumen.sdf.viz = 7", 7},
        {"r.lumen.sdf.viz seven", "usage: r.lumen.sdf.viz <0..10>", 7},
        {"r.lumen.sdf.viz 99999999999", "usage: r.lumen.sdf.viz <0..10>", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_EQ(renderer->lumenSdfViz, c.stored) << c.line;
    }
}

TEST_F(LumenCommands, RefreshQueuesOneBakeWhateverItsArguments) {
    // The flag starts out true, so it is cleared first; otherwise the check could not tell whether
    // the command set it.
    renderer->surfaceCacheBakePending = false;
    EXPECT_EQ(Run("r.surfacecache.refresh now please"), "r.surfacecache.refresh queued");
    EXPECT_TRUE(renderer->surfaceCacheBakePending);
    renderer->surfaceCacheBakePending = false;
    // Resetting the temporal history asks for a new bake as well, without the console.
    renderer->ResetTemporalAccumulation();
    EXPECT_TRUE(renderer->surfaceCacheBakePending);
}

TEST_F(LumenCommands, HandlersAnswerNoRendererOnceItIsGone) {
    // The renderer itself still exists here; losing the host is enough for the handler to refuse,
    // and this shows that the console does not keep the host alive.
    host.reset();
    EXPECT_EQ(Run("r.lumen.global 0"), "r.lumen.global: no renderer");
}

} // namespace
} // namespace nyra::rhi
