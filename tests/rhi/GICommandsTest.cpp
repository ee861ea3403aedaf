// The DDGI commands and the GI switches on a renderer without a device: replies, bounds,
// usage texts, and which changes wait for the device and ask for binding 7 to be rewritten
// (by the next BeginFrame, not at once).
#include "rhi/private/renderer/commands/GICommands.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RayTracingCommands.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// Stands in for the real host and answers as if there were no window or device. WaitDeviceIdle is
// the one method with an effect, so a test can tell which commands asked for a wait.
struct CountingHost final : RendererCommandHost {
    int idleWaits = 0;
    bool HasSwapchain() const override { return false; }
    uint32_t SwapchainRotation() const override { return 0; }
    void ResizeToDisplay() override {}
    bool SupportsAttachmentVRS() const override { return false; }
    glm::mat4 LastViewProjection() const override { return glm::mat4(1.0f); }
    void WaitDeviceIdle() override { ++idleWaits; }
};

// Every test gets a new renderer and host, so values start from the defaults. The console outlives
// them, and SetUp registers the commands again so that they act on the new renderer.
class GICommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<CountingHost>();
        RegisterRayTracingCommands(*renderer, host);
        RegisterDDGICommands(*renderer, host);
    }
    // Static and independent of the members, so it still works after a test has destroyed the
    // renderer.
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    // Held by pointer so that a test can destroy it early, while its commands are still
    // registered.
    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<CountingHost> host;
};

TEST_F(GICommandsTest, FreshRendererReportsTheDefaults) {
    EXPECT_EQ(Run("r.ddgi"), "r.ddgi = 0");
    EXPECT_EQ(Run("r.ddgi.blend"), "r.ddgi.blend = 0.300000");
    EXPECT_EQ(Run("r.ddgi.origin"), "r.ddgi.origin = -9.000000 0.500000 -9.000000");
    // The default spacing spreads the 8 x 4 x 8 probes over 18 x 4 x 18 units: 18 / 7 gaps =
    // 2.571429 and 4 / 3 gaps = 1.333333. From the origin above, x and z run from -9 to 9 and y
    // from 0.5 to 4.5.
    EXPECT_EQ(Run("r.ddgi.spacing"), "r.ddgi.spacing = 2.571429 1.333333 2.571429");
    EXPECT_EQ(Run("r.ddgi.relocate"), "r.ddgi.relocate = 1");
    EXPECT_EQ(Run("r.ddgi.glossy"), "r.ddgi.glossy = 0");
    EXPECT_EQ(Run("r.rt.gi"), "r.rt.gi = 1");
    EXPECT_EQ(Run("r.rt.gi.maxdist"), "r.rt.gi.maxdist = 100.000000");
    EXPECT_EQ(Run("r.rt.gi.denoise"), "r.rt.gi.denoise = 1");
    // None of the reads above may wait for the device or ask for a rebind.
    EXPECT_FALSE(renderer->giOutputRebindPending);
    EXPECT_EQ(host->idleWaits, 0);
}

TEST_F(GICommandsTest, OutputSwitchesWaitAndAskForARebindOnlyWhenTheyChange) {
    struct Step {
        const char* line;
        const char* reply;
        int waits;    // idle waits so far
        bool pending; // a rebind asked for since the last reset of the flag
    };
    // The steps run in order on one renderer, so each starts from the value the last one left.
    // Text other than 0 counts as on: "yes" keeps r.ddgi at 1 and costs nothing, while "off" turns
    // the denoiser from 0 back to 1 and so waits. In "0 1" the second word is ignored.
    const Step steps[] = {
        {"r.ddgi 0", "r.ddgi = 0", 0, false},
        {"r.ddgi 1", "r.ddgi = 1", 1, true},
        {"r.ddgi yes", "r.ddgi = 1", 0, false},
        {"r.ddgi 0 1", "r.ddgi = 0", 1, true},
        {"r.rt.gi.denoise 1", "r.rt.gi.denoise = 1", 0, false},
        {"r.rt.gi.denoise 0", "r.rt.gi.denoise = 0", 1, true},
        {"r.rt.gi.denoise off", "r.rt.gi.denoise = 1", 1, true},
        {"r.rt.gi.denoise", "r.rt.gi.denoise = 1", 0, false},
    };
    for (const Step& s : steps) {
        // Both are cleared before each step, so the expected values describe that step alone.
        host->idleWaits = 0;
        renderer->giOutputRebindPending = false;
        EXPECT_EQ(Run(s.line), s.reply) << s.line;
        EXPECT_EQ(host->idleWaits, s.waits) << s.line;
        EXPECT_EQ(renderer->giOutputRebindPending, s.pending) << s.line;
    }
    // r.rt.gi is a plain switch: it neither waits nor rebinds.
    host->idleWaits = 0;
    renderer->giOutputRebindPending = false;
    EXPECT_EQ(Run("r.rt.gi 0"), "r.rt.gi = 0");
    EXPECT_FALSE(renderer->rtGIEnabled);
    EXPECT_EQ(host->idleWaits, 0);
    EXPECT_FALSE(renderer->giOutputRebindPending);
}

TEST_F(GICommandsTest, NumbersAreBoundedAndBadOnesChangeNothing) {
    struct Step {
        const char* line;
        const char* reply;
    };
    // Order matters here too, since a rejected line must leave the earlier value. The leading
    // number counts, so "0.5x" stores 0.5, which still stands after "half" and "nan". An origin
    // with two numbers is only reported. A spacing with two numbers reuses the first for z: "2 3"
    // gives 2, 3, 2.
    const Step steps[] = {
        {"r.ddgi.blend 1.5", "r.ddgi.blend = 1.000000"},
        {"r.ddgi.blend -0.2", "r.ddgi.blend = 0.000000"},
        {"r.ddgi.blend 0.5x", "r.ddgi.blend = 0.500000"},
        {"r.ddgi.blend half", "usage: r.ddgi.blend <0..1>"},
        {"r.ddgi.blend nan", "usage: r.ddgi.blend <0..1>"},
        {"r.ddgi.blend", "r.ddgi.blend = 0.500000"},
        {"r.ddgi.origin 1 2", "r.ddgi.origin = -9.000000 0.500000 -9.000000"},
        {"r.ddgi.origin 1 2 abc", "usage: r.ddgi.origin <x> <y> <z>"},
        {"r.ddgi.origin", "r.ddgi.origin = -9.000000 0.500000 -9.000000"},
        {"r.ddgi.origin 1 2 3 junk", "r.ddgi.origin = 1.000000 2.000000 3.000000"},
        {"r.ddgi.spacing 0", "r.ddgi.spacing = 0.010000 0.010000 0.010000"},
        {"r.ddgi.spacing 2 3", "r.ddgi.spacing = 2.000000 3.000000 2.000000"},
        {"r.ddgi.spacing 1 -4 5 6", "r.ddgi.spacing = 1.000000 0.010000 5.000000"},
        {"r.ddgi.spacing nan", "r.ddgi.spacing = 0.010000 0.010000 0.010000"},
        {"r.ddgi.spacing 4 x 4", "usage: r.ddgi.spacing <s>|<x> <y> <z>"},
        {"r.ddgi.spacing", "r.ddgi.spacing = 0.010000 0.010000 0.010000"},
        {"r.rt.gi.maxdist 0", "r.rt.gi.maxdist = 0.100000"},
        {"r.rt.gi.maxdist far", "usage: r.rt.gi.maxdist <float>"},
        {"r.rt.gi.maxdist 25", "r.rt.gi.maxdist = 25.000000"},
        {"r.ddgi.relocate off", "r.ddgi.relocate = 1"},
        {"r.ddgi.relocate 0", "r.ddgi.relocate = 0"},
        {"r.ddgi.glossy 1", "r.ddgi.glossy = 1"},
    };
    for (const Step& s : steps) EXPECT_EQ(Run(s.line), s.reply) << s.line;
    // The last spacing line to take effect was "nan", which lands on the lower bound of 0.01 on
    // each axis; "4 x 4" after it was rejected whole.
    EXPECT_EQ(renderer->ddgiSpacing, glm::vec3(0.01f));
    EXPECT_FLOAT_EQ(renderer->rtGIMaxDistance, 25.0f);
    // Cleared by the "0" line; the "off" before it had left the switch on.
    EXPECT_FALSE(renderer->ddgiRelocate);
    EXPECT_TRUE(renderer->ddgiGlossy);
    // Unlike the output switches, none of these settings waits for the device.
    EXPECT_EQ(host->idleWaits, 0);
}

TEST_F(GICommandsTest, ResetTemporalAccumulationRestartsBothGICounters) {
    // Both counters start away from zero, so the zeros below can only come from the reset.
    renderer->rtGIFrameCounter = 7;
    renderer->ddgiFrameCounter = 9;
    renderer->ResetTemporalAccumulation();
    EXPECT_EQ(renderer->rtGIFrameCounter, 0u);
    EXPECT_EQ(renderer->ddgiFrameCounter, 0u);
}

TEST_F(GICommandsTest, HandlersStopWithTheirRenderer) {
    host.reset();
    // The handlers stay registered in the console after this, so they have to notice that their
    // renderer is gone and say so instead of using it.
    renderer.reset();
    EXPECT_EQ(Run("r.ddgi 1"), "r.ddgi: no renderer");
}

} // namespace
} // namespace nyra::rhi
