// The SDF global-illumination commands on a renderer without a device: defaults, the switch
// words, the clamps and replies of the value commands, and the queued surface-cache bake.
#include <memory>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// Stands in for the host the command registration takes: no swapchain, no rotation, an identity
// view-projection and a resize that does nothing, so the tests need no window or device.
struct FakeHost final : RendererCommandHost {
    bool HasSwapchain() const override { return false; }
    uint32_t SwapchainRotation() const override { return 0; }
    void ResizeToDisplay() override {}
    bool SupportsAttachmentVRS() const override { return false; }
    glm::mat4 LastViewProjection() const override { return glm::mat4(1.0f); }
};

class DfgiCommands : public ::testing::Test {
protected:
    // The console is a process-wide singleton, so registered commands outlive a test. Each test
    // builds a new renderer and host and registers again, which makes the handlers act on this
    // test's objects.
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<FakeHost>();
        RegisterDfgiCommands(*renderer, host);
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    // Members are destroyed in reverse order, so the host goes before the renderer. Keep this
    // order: commands left in the console detect a missing host, and must not find one whose
    // renderer is already freed.
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<FakeHost> host;
};

TEST_F(DfgiCommands, QueriesReportTheDefaults) {
    const std::pair<const char*, const char*> cases[] = {
        {"r.dfgi.global", "r.dfgi.global = 1"},
        {"r.dfgi.probes", "r.dfgi.probes = 1"},
        {"r.dfgi.probe.temporal", "r.dfgi.probe.temporal = 1"},
        {"r.dfgi.probe.alpha", "r.dfgi.probe.alpha = 0.100"},
        {"r.dfgi.indirect", "r.dfgi.indirect = 0"},
        {"r.dfgi.indirect.intensity", "r.dfgi.indirect.intensity = 1.000"},
        {"r.dfgi.surfacecache.enabled", "r.dfgi.surfacecache.enabled = 1"},
        {"r.dfgi.upsample", "r.dfgi.upsample = 1"},
        {"r.dfgi.upsample.sigma", "r.dfgi.upsample.sigma = 1.000 m"},
        {"r.dfgi.sdf.viz", "r.dfgi.sdf.viz = 0"},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(Run(line), reply) << line;
    EXPECT_TRUE(renderer->surfaceCacheBakePending); // the first frame bakes
}

TEST_F(DfgiCommands, SwitchesTurnOffOnlyForTheTextZero) {
    EXPECT_EQ(Run("r.dfgi.probes 0"), "r.dfgi.probes = 0");
    EXPECT_FALSE(renderer->dfgiProbes);
    // The line before left the switch off, so a reply of 1 proves that "false" turns it on instead
    // of being ignored.
    EXPECT_EQ(Run("r.dfgi.probes false"), "r.dfgi.probes = 1");
    EXPECT_TRUE(renderer->dfgiProbes);
    // This switch starts at 0, so the reply shows that the first word decides and the trailing 0
    // is ignored.
    EXPECT_EQ(Run("r.dfgi.indirect 1 0"), "r.dfgi.indirect = 1");
    EXPECT_TRUE(renderer->dfgiIndirect);
    EXPECT_EQ(Run("r.dfgi.global 0"), "r.dfgi.global = 0");
    EXPECT_FALSE(renderer->dfgiGlobalSDF);
    EXPECT_EQ(Run("r.dfgi.surfacecache.enabled 0"), "r.dfgi.surfacecache.enabled = 0");
    EXPECT_FALSE(renderer->dfgiSurfaceCacheEnabled);
    // Numerically zero, but not the exact text "0", so the switch stays on.
    EXPECT_EQ(Run("r.dfgi.upsample 00"), "r.dfgi.upsample = 1");
    EXPECT_EQ(Run("r.dfgi.probe.temporal 0"), "r.dfgi.probe.temporal = 0");
    EXPECT_FALSE(renderer->dfgiProbeTemporal);
}

TEST_F(DfgiCommands, ValueCommandsClampAndReadLeadingNumbers) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Alpha is held to 0..1, sigma to at least 0.001 and intensity to at least 0. Text without a
    // leading number reads as 0, and nan ends at the lower bound.
    const Case cases[] = {
        {"r.dfgi.probe.alpha 2", "r.dfgi.probe.alpha = 1.000"},
        {"r.dfgi.probe.alpha -1", "r.dfgi.probe.alpha = 0.000"},
        {"r.dfgi.probe.alpha 0.25x", "r.dfgi.probe.alpha = 0.250"},
        {"r.dfgi.upsample.sigma 0", "r.dfgi.upsample.sigma = 0.001 m"},
        {"r.dfgi.upsample.sigma 2.5", "r.dfgi.upsample.sigma = 2.500 m"},
        {"r.dfgi.indirect.intensity 3", "r.dfgi.indirect.intensity = 3.000"},
        {"r.dfgi.indirect.intensity bright", "r.dfgi.indirect.intensity = 0.000"},
        {"r.dfgi.indirect.intensity -2", "r.dfgi.indirect.intensity = 0.000"},
        {"r.dfgi.probe.alpha nan", "r.dfgi.probe.alpha = 0.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The rows share one renderer, so these fields hold the last sigma row (2.5) and the last
    // intensity row (-2, clamped to 0).
    EXPECT_FLOAT_EQ(renderer->dfgiUpsampleSigma, 2.5f);
    EXPECT_FLOAT_EQ(renderer->dfgiIndirectIntensity, 0.0f);
    // The reply is cut at 64 bytes.
    EXPECT_LE(Run("r.dfgi.indirect.intensity 1e30").size(), 63u);
}

TEST_F(DfgiCommands, VizModeClampsTo575AndRefusesWords) {
    struct Case {
        const char* line;
        const char* reply;
        int32_t stored;
    };
    // Order matters: the valid 7 comes just before the refused rows, so their stored 7 shows that
    // a refusal leaves the value alone. 1000 is clamped, but 99999999999 does not fit in int32_t
    // and is refused.
    const Case cases[] = {
        {"r.dfgi.sdf.viz -4", "r.dfgi.sdf.viz = 0", 0},
        {"r.dfgi.sdf.viz 12", "r.dfgi.sdf.viz = 12", 12},
        {"r.dfgi.sdf.viz 1000", "r.dfgi.sdf.viz = 575", 575},
        {"r.dfgi.sdf.viz 7", "r.dfgi.sdf.viz = 7", 7},
        {"r.dfgi.sdf.viz seven", "usage: r.dfgi.sdf.viz <0..10>", 7},
        {"r.dfgi.sdf.viz 99999999999", "usage: r.dfgi.sdf.viz <0..10>", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_EQ(renderer->dfgiSdfViz, c.stored) << c.line;
    }
}

TEST_F(DfgiCommands, RefreshQueuesOneBakeWhateverItsArguments) {
    // The flag starts true, so it must be cleared first for the check to prove that the command
    // set it.
    renderer->surfaceCacheBakePending = false;
    EXPECT_EQ(Run("r.surfacecache.refresh now please"), "r.surfacecache.refresh queued");
    EXPECT_TRUE(renderer->surfaceCacheBakePending);
    // Cleared again so that only the temporal reset can account for the second request.
    renderer->surfaceCacheBakePending = false;
    renderer->ResetTemporalAccumulation();
    EXPECT_TRUE(renderer->surfaceCacheBakePending);
}

TEST_F(DfgiCommands, HandlersAnswerNoRendererOnceItIsGone) {
    // Drops the fixture's reference while the renderer itself lives on. The expected reply
    // therefore requires that the handlers keep no owning reference to the host.
    host.reset();
    EXPECT_EQ(Run("r.dfgi.global 0"), "r.dfgi.global: no renderer");
}

} // namespace
} // namespace nyra::rhi
