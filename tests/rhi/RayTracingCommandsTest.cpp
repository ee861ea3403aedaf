// The r.rt.* commands on a renderer without a device: toggles, float minimums and usage
// replies, and the GI denoise switch that rebinds only on a change.
#include "rhi/private/renderer/commands/RayTracingCommands.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// Checks the r.rt.* console commands by their replies and by the renderer fields they write, with
// no GPU involved. This host gives fixed answers to the queries the commands may make and counts
// the waits for an idle device. The fixture registers the commands on a fresh Renderer with it and
// replaces the GI output binding with a counter, so a test can see whether a command waited and
// rebound.
struct WaitCountingHost final : RendererCommandHost {
    int waits = 0;
    bool HasSwapchain() const override { return false; }
    uint32_t SwapchainRotation() const override { return 0; }
    void ResizeToDisplay() override {}
    bool SupportsAttachmentVRS() const override { return false; }
    glm::mat4 LastViewProjection() const override { return glm::mat4(1.0f); }
    void WaitDeviceIdle() override { ++waits; }
};

class RayTracingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<WaitCountingHost>();
        // The fixture keeps its own reference to the host, so it can read the wait count after
        // handing the host over.
        RegisterRayTracingCommands(*renderer, host);
        // Installed after registration and still called, so the denoise command looks the hook up
        // when it runs.
        renderer->bindRTGIOutput = [this] { ++rebinds; };
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<WaitCountingHost> host;
    int rebinds = 0;
};

TEST_F(RayTracingCommandsTest, DefaultsAndToggles) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // The rows run in order on one renderer, and the checks after the loop see what the last
    // writes left. Only "0" switches off: "off" still replies 1, and the row after it does the
    // switching.
    const Case cases[] = {
        {"r.rt.ao", "r.rt.ao = 1"},
        {"r.rt.ao.viz", "r.rt.ao.viz = 0"},
        {"r.rt.reflections off", "r.rt.reflections = 1"},
        {"r.rt.reflections 0", "r.rt.reflections = 0"},
        {"r.rt.refraction", "r.rt.refraction = 0"},
        {"r.rt.refraction yes", "r.rt.refraction = 1"},
        {"r.rt.shadows 0", "r.rt.shadows = 0"},
        {"r.rt.gi", "r.rt.gi = 1"},
        {"r.rt.ao.radius", "r.rt.ao.radius = 0.500000"},
        {"r.rt.reflections.maxdist", "r.rt.reflections.maxdist = 100.000000"},
        {"r.rt.refraction.ior", "r.rt.refraction.ior = 1.500000"},
        {"r.rt.shadows.maxdist", "r.rt.shadows.maxdist = 1000.000000"},
        {"r.rt.gi.maxdist", "r.rt.gi.maxdist = 100.000000"},
        {"r.rt.gi.denoise", "r.rt.gi.denoise = 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    EXPECT_FALSE(renderer->rtReflectionsEnabled);
    EXPECT_TRUE(renderer->rtRefractionEnabled);
    EXPECT_FALSE(renderer->rtShadowsEnabled);
}

TEST_F(RayTracingCommandsTest, FloatsStoreTheirMinimum) {
    struct Case {
        const char* line;
        const char* reply;
        // Points at the live field, so it is read after the command has run and shows the stored
        // value, not just the printed one.
        const float* value;
        float expected;
    };
    const Renderer& r = *renderer;
    // Order matters here too. Numbers below the minimum and NaN store the minimum, as an index of
    // refraction of 1 becomes 1.01. Text that is not a number changes nothing: the shadow distance
    // keeps its 1000, and the last row still finds the radius of 2 set by the fourth.
    const Case cases[] = {
        {"r.rt.ao.radius 0", "r.rt.ao.radius = 0.010000", &r.rtAORadius, 0.01f},
        {"r.rt.ao.radius -5", "r.rt.ao.radius = 0.010000", &r.rtAORadius, 0.01f},
        {"r.rt.ao.radius nan", "r.rt.ao.radius = 0.010000", &r.rtAORadius, 0.01f},
        {"r.rt.ao.radius 2", "r.rt.ao.radius = 2.000000", &r.rtAORadius, 2.0f},
        {"r.rt.refraction.ior 1", "r.rt.refraction.ior = 1.010000", &r.rtRefractionIor, 1.01f},
        {"r.rt.refraction.ior nan", "r.rt.refraction.ior = 1.010000", &r.rtRefractionIor, 1.01f},
        {"r.rt.reflections.maxdist 0", "r.rt.reflections.maxdist = 0.100000", &r.rtReflectionsMaxDistance, 0.1f},
        {"r.rt.gi.maxdist 0.05", "r.rt.gi.maxdist = 0.100000", &r.rtGIMaxDistance, 0.1f},
        {"r.rt.shadows.maxdist abc", "usage: r.rt.shadows.maxdist <float>", &r.rtShadowsMaxDistance, 1000.0f},
        {"r.rt.ao.radius x", "usage: r.rt.ao.radius <float>", &r.rtAORadius, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_FLOAT_EQ(*c.value, c.expected) << c.line;
    }
}

TEST_F(RayTracingCommandsTest, DenoiseRebindsOnlyOnAChange) {
    // Denoising is on by default, so setting it to 1 changes nothing and must not stall the
    // device.
    EXPECT_EQ(Run("r.rt.gi.denoise 1"), "r.rt.gi.denoise = 1");
    EXPECT_EQ(host->waits, 0);
    EXPECT_EQ(rebinds, 0);
    // A real change costs one wait and one rebind; repeating the same value below adds no rebind.
    EXPECT_EQ(Run("r.rt.gi.denoise 0"), "r.rt.gi.denoise = 0");
    EXPECT_EQ(host->waits, 1);
    EXPECT_EQ(rebinds, 1);
    EXPECT_EQ(Run("r.rt.gi.denoise 0"), "r.rt.gi.denoise = 0");
    EXPECT_EQ(rebinds, 1);
    // "on" counts as 1, which is a change from 0, so both counters move to 2.
    EXPECT_EQ(Run("r.rt.gi.denoise on"), "r.rt.gi.denoise = 1");
    EXPECT_EQ(host->waits, 2);
    EXPECT_EQ(rebinds, 2);
}

} // namespace
} // namespace nyra::rhi
