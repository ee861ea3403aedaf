// The r.* commands on a renderer without a device, through a host whose answers the tests
// set: argument conventions, each command's edge cases and the sample rate map of r.vrs.
#include "rhi/private/renderer/commands/RendererCommands.h"

#include <chrono>
#include <cmath>
#include <memory>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/VrsImagePlan.h"
#include "rhi/private/renderer/commands/GICommands.h"
#include "rhi/private/renderer/commands/RayTracingCommands.h"
#include "rhi/private/renderer/commands/ShadowMaterialCommands.h"
#include "rhi/private/renderer/terrain/RVTCommands.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi {
namespace {

// Sends r.* lines to the console and checks the reply text, then the Renderer fields behind it.
// The fixture registers command groups on a fresh Renderer and this host, which stands in for the
// swap chain, the device's VRS support and the last camera matrix, and counts resize requests.
// Many tests run a table of lines in order on one renderer, so a row sees the values left by the
// rows before it and the checks after the loop depend on the row order. A few tests skip the
// fixture and call the argument readers or the VRS image planner directly.
struct FakeHost final : RendererCommandHost {
    bool swapchain = true;
    // Appears in the reply of r.prerotate only while swapchain is true; without a swap chain the
    // reply says 0.
    uint32_t rotation = 0;
    bool vrs = false;
    // Counts the requests without resizing anything, so a test can tell whether a command asked
    // for it.
    int resizes = 0;
    glm::mat4 viewProjection{1.0f};
    bool HasSwapchain() const override { return swapchain; }
    uint32_t SwapchainRotation() const override { return rotation; }
    void ResizeToDisplay() override { ++resizes; }
    bool SupportsAttachmentVRS() const override { return vrs; }
    glm::mat4 LastViewProjection() const override { return viewProjection; }
};

// The test and the commands work with the same host object, so a test can change the host's
// answers after registration and the next line sees them. The console is reached through a global
// Get(), so each SetUp registers the commands again for the new renderer.
class RendererCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<Renderer>();
        host = std::make_shared<FakeHost>();
        RegisterCullPipelineCommands(*renderer, host);
        RegisterFrameCommands(*renderer, host);
        RegisterPostCommands(*renderer, host);
        RegisterReflectionProbeCommands(*renderer, host);
        // This switch is a global and not part of the renderer, so a value set by one test would
        // otherwise carry over into the next.
        vulkan::preRotationEnabled = true;
    }
    // TearDown runs even after a fatal assertion, so the global is restored for whatever runs next
    // in the process.
    void TearDown() override { vulkan::preRotationEnabled = true; }
    // Executes one console line and hands back the reply, which the tables compare word for word.
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<FakeHost> host;
};

TEST(RendererCommandArgs, SwitchWordsRealsAndIntegersFollowTheConventions) {
    // The word is compared as text and not by value, so "00" and "0.0" count as on, and so do
    // "off" and "false".
    for (const char* word : {"1", "on", "off", "false", "00", "0.0", "abc"}) EXPECT_TRUE(SwitchWordIsOn(word)) << word;
    EXPECT_FALSE(SwitchWordIsOn("0"));

    struct Real {
        const char* word;
        bool ok;
        float value;
    };
    // A number may have blanks before it and text after it, and hexadecimal floats are read too:
    // 0x1p3 is 1 * 2^3 = 8. A word with no number in front gives nothing, and neither does 1e99,
    // which does not fit a float.
    for (const Real& c : {Real{"1.5x", true, 1.5f}, Real{"  2", true, 2.0f}, Real{"0x1p3", true, 8.0f}, Real{"-3", true, -3.0f},
                          Real{"abc", false, 0.0f}, Real{"", false, 0.0f}, Real{"1e99", false, 0.0f}}) {
        const std::optional<float> v = ReadReal(c.word);
        ASSERT_EQ(v.has_value(), c.ok) << c.word;
        if (c.ok) EXPECT_FLOAT_EQ(*v, c.value) << c.word;
    }
    // Infinity and numbers beyond +-1e6 are refused like unreadable words; NaN is left to the
    // handler's lower bound.
    EXPECT_FALSE(ReadReal("inf"));
    EXPECT_FALSE(ReadReal("-infinity"));
    EXPECT_FALSE(ReadReal("2e6"));
    // The limit itself is still accepted; only values beyond it are refused.
    EXPECT_EQ(ReadReal("-1e6"), -1.0e6f);
    EXPECT_TRUE(std::isnan(*ReadReal("nan")));

    EXPECT_EQ(ReadStrictInt("3x"), 3);
    EXPECT_EQ(ReadStrictInt("-7"), -7);
    // This is 2^33, whose low 32 bits are all zero, so cutting it down to an int would give a
    // believable 0. The strict reader has to notice the overflow.
    EXPECT_FALSE(ReadStrictInt("8589934592")); // 33 bits
    EXPECT_FALSE(ReadStrictInt("two"));
    // The lenient reader always finds a value for the words tried here: 0 for a word without a
    // number, and the largest int for one that is too big.
    EXPECT_EQ(ReadLenientInt("normals"), 0);
    EXPECT_EQ(ReadLenientInt("2x"), 2);
    EXPECT_EQ(ReadLenientInt("99999999999"), INT32_MAX);
    EXPECT_EQ(ReadUnsignedLong("abc"), std::nullopt);
    EXPECT_EQ(FormatReal(0.01f), "0.010000");
}

TEST_F(RendererCommandsTest, GenericSwitchAndNumberHandlersKeepTheirContract) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Switches answer with 1 or 0, numbers with six decimals. A word without a readable number
    // brings the usage text, infinity is refused with its own message, and zero or NaN ends at the
    // lower bound of 0.01.
    const Case cases[] = {
        {"r.ssao", "r.ssao = 1"},
        {"r.ssao 0", "r.ssao = 0"},
        {"r.ssao off", "r.ssao = 1"},
        {"r.dof 1 extra words", "r.dof = 1"},
        {"r.motionblur 00", "r.motionblur = 1"},
        {"r.ca 0.0", "r.ca = 1"},
        {"r.contactshadows", "r.contactshadows = 0"},
        {"r.dof.focus", "r.dof.focus = 10.000000"},
        {"r.dof.focus 0", "r.dof.focus = 0.010000"},
        {"r.dof.focus abc", "usage: r.dof.focus <float>"},
        {"r.dof.focus 7m", "r.dof.focus = 7.000000"},
        {"r.dof.focus 1.5x", "r.dof.focus = 1.500000"},
        {"r.dof.focus 0x1p4", "r.dof.focus = 16.000000"},
        {"r.dof.focus inf", "r.dof.focus: inf is not a finite number"},
        {"r.dof.range nan", "r.dof.range = 0.010000"},
        {"r.dof.range 1e99", "usage: r.dof.range <float>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The last r.ssao line was "off", which counts as on because it is not "0".
    EXPECT_TRUE(renderer->ssaoEnabled);
    EXPECT_TRUE(renderer->dofEnabled);
    // 0x1p4 is 1 * 2^4 = 16, the last value accepted before the refused infinity.
    EXPECT_FLOAT_EQ(renderer->dofFocusDistance, 16.0f) << "infinity changes nothing";
    // Left by the NaN row; the unreadable 1e99 after it must not overwrite it.
    EXPECT_FLOAT_EQ(renderer->dofFocusRange, 0.01f);
}

TEST_F(RendererCommandsTest, TemporalAntiAliasingCommands) {
    struct Case {
        const char* line;
        const char* reply;
        // What taaHistoryValid must be once the line has run. The sharpness rows all expect true,
        // since changing the sharpness does not invalidate the history.
        bool historyValidAfter;
    };
    // Each line starts with a valid history: r.taa with a value clears it, a query does not.
    const Case cases[] = {
        {"r.taa", "r.taa = 1", true},
        {"r.taa 0", "r.taa = 0", false},
        {"r.taa 1", "r.taa = 1", false},
        {"r.taa.sharp", "r.taa.sharp = 0.300000", true},
        {"r.taa.sharp -1", "r.taa.sharp = 0.000000", true},
        {"r.taa.sharp nan", "r.taa.sharp = 0.000000", true},
        {"r.taa.sharp soft", "usage: r.taa.sharp <float>", true},
        {"r.taa.sharp 0.6", "r.taa.sharp = 0.600000", true},
    };
    // Sharpness has a lower bound of 0, which both -1 and NaN end at. An unreadable word gets the
    // usage text and leaves the value alone.
    for (const Case& c : cases) {
        renderer->taaHistoryValid = true;
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_EQ(renderer->taaHistoryValid, c.historyValidAfter) << c.line;
    }
    EXPECT_TRUE(renderer->taaEnabled);
    EXPECT_FLOAT_EQ(renderer->taaSharpness, 0.6f);
}

TEST_F(RendererCommandsTest, SceneCommandsClampAndAnswerWithTheirUsage) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // The numeric commands treat bad input differently. The cascade count is clamped to 1..4, so 0
    // becomes 1 and 7 becomes 4, and the skipped slot is clamped to -1..568. The view mode falls
    // back to 0 for 3 or -1 instead of the nearest valid mode, and it reads a plain word as 0
    // where the other two answer with their usage.
    const Case cases[] = {
        {"r.shadow.cascades", "r.shadow.cascades = 4"},
        {"r.shadow.cascades 0", "r.shadow.cascades = 1"},
        {"r.shadow.cascades 7", "r.shadow.cascades = 4"},
        {"r.shadow.cascades 3x", "r.shadow.cascades = 3"},
        {"r.shadow.cascades two", "usage: r.shadow.cascades <1..4>"},
        {"r.shadow.cascades 8589934592", "usage: r.shadow.cascades <1..4>"},
        {"r.scene.skipslot", "r.scene.skipslot = -1"},
        {"r.scene.skipslot 600", "r.scene.skipslot = 568"},
        {"r.scene.skipslot -5", "r.scene.skipslot = -1"},
        {"r.scene.skipslot 5", "r.scene.skipslot = 5"},
        {"r.scene.skipslot x", "usage: r.scene.skipslot <-1..568>"},
        {"r.viewmode 3", "r.viewmode = 0"},
        {"r.viewmode 2x", "r.viewmode = 2"},
        {"r.viewmode -1", "r.viewmode = 0"},
        {"r.viewmode 1", "r.viewmode = 1"},
        {"r.viewmode normals", "r.viewmode = 0"},
        {"r.cull", "r.cull = 0"},
        {"r.cull 1", "r.cull = 1"},
        {"r.mdi 0", "r.mdi = 0"},
        {"r.sky 0", "r.sky = 0"},
        {"r.composite.easu", "r.composite.easu = 1"},
        {"r.wireframe 1", "r.wireframe = 1"},
        {"r.scene.draws 0", "r.scene.draws = 0"},
        {"r.cullstats on", "r.cullstats = 1"},
        {"r.debug.ground 1", "r.debug.ground = 1"},
        {"r.ground.plane 0", "r.ground.plane = 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // Set by "3x"; the two refused lines after it change nothing.
    EXPECT_EQ(renderer->shadowCascadeCount, 3u);
    EXPECT_EQ(renderer->skippedMeshSlot, 5);
    // "normals" came last and was read as 0, so it replaced the 1 from the row before.
    EXPECT_EQ(renderer->viewMode, 0u);
    EXPECT_TRUE(renderer->gpuCullEnabled);
    EXPECT_FALSE(renderer->multiDrawEnabled);
    EXPECT_FALSE(renderer->skyEnabled);
    EXPECT_TRUE(renderer->wireframeOverlay);
    EXPECT_FALSE(renderer->sceneDrawsEnabled);
    EXPECT_TRUE(renderer->cullStatsEnabled);
    EXPECT_TRUE(renderer->debugGroundEnabled);
    EXPECT_FALSE(renderer->groundPlaneEnabled);
}

TEST_F(RendererCommandsTest, ReflectionProbeCommandsReplyAndStore) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // The count is clamped, but a probe index outside 0..3 is refused, since clamping it would
    // change a different probe. Replies for positions and radii repeat the words as typed, such as
    // 3e1 or 25.50. In faces/../../up.png the first ".." only cancels "faces" and the second
    // climbs out, so a path that merely starts inside the folder is refused as well.
    const Case cases[] = {
        {"r.reflection.probe", "r.reflection.probe = 0"},
        {"r.reflection.probe 1", "r.reflection.probe = 1"},
        {"r.reflection.probe.gizmo on", "r.reflection.probe.gizmo = 1"},
        {"r.reflection.probe.refresh extra", "Reflection probe refresh requested"},
        {"r.reflection.probe.count", "r.reflection.probe.count = 1"},
        {"r.reflection.probe.count 0", "r.reflection.probe.count = 1"},
        {"r.reflection.probe.count 9", "r.reflection.probe.count = 4"},
        {"r.reflection.probe.count abc", "usage: r.reflection.probe.count <1..4>"},
        {"r.reflection.probe.radius 1", "usage: r.reflection.probe.radius <i> <r>"},
        {"r.reflection.probe.radius 4 10", "probe index out of range [0..3]"},
        {"r.reflection.probe.radius -1 10", "probe index out of range [0..3]"},
        {"r.reflection.probe.radius x 10", "usage: r.reflection.probe.radius <i> <r>"},
        {"r.reflection.probe.radius 2 far", "usage: r.reflection.probe.radius <i> <r>"},
        {"r.reflection.probe.radius 1 0", "r.reflection.probe.radius[1] = 0"},
        {"r.reflection.probe.radius 3 25.50", "r.reflection.probe.radius[3] = 25.50"},
        {"r.reflection.probe.pos 2 1 2", "usage: r.reflection.probe.pos <i> <x> <y> <z>"},
        {"r.reflection.probe.pos 2 1 2 x", "usage: r.reflection.probe.pos <i> <x> <y> <z>"},
        {"r.reflection.probe.pos 5 1 2 3", "probe index out of range [0..3]"},
        {"r.reflection.probe.pos 1 1.0 -2 3e1", "r.reflection.probe.pos[1] = (1.0, -2, 3e1)"},
        {"r.reflection.probe.dumpface 0", "usage: r.reflection.probe.dumpface <probe> <face=0..5> [path]"},
        {"r.reflection.probe.dumpface a 1", "usage: r.reflection.probe.dumpface <probe> <face=0..5> [path]"},
        {"r.reflection.probe.dumpface 0 6", "dump failed (see log)"},
        {"r.reflection.probe.dumpface 0 3", "dump failed (see log)"}, // no probe image without a device
        {"r.reflection.probe.dumpface 0 1 ../up.png", "r.reflection.probe.dumpface: ../up.png is outside the working folder"},
        {"r.reflection.probe.dumpface 0 1 /tmp/abs.png", "r.reflection.probe.dumpface: /tmp/abs.png is outside the working folder"},
        {"r.reflection.probe.dumpface 0 1 faces/../../up.png", "r.reflection.probe.dumpface: faces/../../up.png is outside the working folder"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    EXPECT_TRUE(renderer->reflectionProbesEnabled);
    EXPECT_TRUE(renderer->reflectionProbeGizmo);
    EXPECT_TRUE(renderer->probeCaptureRequested);
    EXPECT_EQ(renderer->reflectionProbeCount, 4u);
    // The reply repeated the typed 0, but the stored radius is held at a minimum of 0.001. Only
    // the field shows the value in use.
    EXPECT_FLOAT_EQ(renderer->reflectionProbeRadii[1], 0.001f);
    // The one radius line for probe 2 had an unreadable number, so the probe keeps its default of
    // 500.
    EXPECT_FLOAT_EQ(renderer->reflectionProbeRadii[2], 500.0f);
    EXPECT_FLOAT_EQ(renderer->reflectionProbeRadii[3], 25.5f);
    // The third coordinate was typed as 3e1, which is 30.
    EXPECT_EQ(renderer->reflectionProbePositions[1], glm::vec3(1.0f, -2.0f, 30.0f));
    // Both position lines for this probe were refused, one of them only at its last word. The
    // first two coordinates were readable, so nothing may be stored until all three have been
    // read.
    EXPECT_EQ(renderer->reflectionProbePositions[2], glm::vec3(0.0f, 2.0f, 0.0f));
}

TEST_F(RendererCommandsTest, LiteSceneShaderBeforeStartUpIsOnlyStored) {
    // No device yet: nothing is rebuilt, and without bindless texturing the reply says so.
    EXPECT_EQ(Run("r.scene.lite"), "r.scene.lite = 0 (no bindless texturing: full shader in use)");
    EXPECT_EQ(Run("r.scene.lite 1"), "r.scene.lite = 1 (no bindless texturing: full shader in use)");
    // This reports the stored switch and not the shader in use, so it is true even while the reply
    // speaks of the full shader.
    EXPECT_TRUE(renderer->SceneUsesLiteShader());
    EXPECT_FALSE(renderer->HasScenePipeline());
    EXPECT_EQ(Run("r.scene.lite 0"), "r.scene.lite = 0 (no bindless texturing: full shader in use)");
    EXPECT_FALSE(renderer->SceneUsesLiteShader());
}

TEST_F(RendererCommandsTest, DumpfaceKeepsItsFileInsideTheWorkingFolder) {
    test::LogCapture log;
    for (const std::string path : {"../up.png", "/tmp/abs.png"}) {
        // Cleared for each path, so a message from the previous round cannot satisfy the checks
        // below.
        log.Clear();
        const std::string refusal = "r.reflection.probe.dumpface: " + path + " is outside the working folder";
        EXPECT_EQ(Run("r.reflection.probe.dumpface 0 1 " + path), refusal);
        EXPECT_GE(log.IndexOf(refusal), 0) << path;
        // A negative index means the text is absent. The refusal must come before the capture is
        // tried, so the capture's own message may not appear.
        EXPECT_LT(log.IndexOf("CaptureProbeFaceToPNG"), 0) << path;
    }
    log.Clear();
    EXPECT_EQ(Run("r.reflection.probe.dumpface 0 1 faces/one.png"), "dump failed (see log)");
    // A path inside the folder gets as far as the capture, which then fails for want of a probe
    // image. This shows that the refusals above were due to the path.
    EXPECT_GE(log.IndexOf("CaptureProbeFaceToPNG: no probe image"), 0);
}

TEST_F(RendererCommandsTest, PrerotateResizesOnlyOnAChange) {
    host->rotation = 0;
    EXPECT_EQ(Run("r.prerotate"), "r.prerotate = 1 (swap chain rotation 0)");
    // The switch is already on, so setting it to 1 is no change and asks for no resize.
    EXPECT_EQ(Run("r.prerotate 1"), "r.prerotate = 1 (swap chain rotation 0)");
    EXPECT_EQ(host->resizes, 0);
    EXPECT_EQ(Run("r.prerotate 0"), "r.prerotate = 0 (swap chain rotation 0)");
    EXPECT_EQ(host->resizes, 1);
    EXPECT_FALSE(vulkan::preRotationEnabled);
    // With no swap chain there is nothing to resize. The switch still changes from off to on, but
    // the count stays at 1, and the reply gives rotation 0 although the host would answer 3.
    host->swapchain = false;
    host->rotation = 3;
    EXPECT_EQ(Run("r.prerotate on"), "r.prerotate = 1 (swap chain rotation 0)");
    EXPECT_EQ(host->resizes, 1);
}

TEST_F(RendererCommandsTest, DebugFrustumKeepsItsFirstCapture) {
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6));
    host->viewProjection = first;
    EXPECT_EQ(Run("r.debug.frustum 1"), "r.debug.frustum = 1");
    // The host now offers another matrix. The frustum is already on, so the second "1" is no
    // change and the first matrix has to stay.
    host->viewProjection = second;
    EXPECT_EQ(Run("r.debug.frustum 1"), "r.debug.frustum = 1");
    EXPECT_EQ(renderer->debugFrustumViewProj, first);
    EXPECT_EQ(Run("r.debug.frustum 0"), "r.debug.frustum = 0");
    // Switching off leaves the stored matrix in place; going from off to on again is what replaces
    // it.
    EXPECT_EQ(renderer->debugFrustumViewProj, first);
    EXPECT_EQ(Run("r.debug.frustum 1"), "r.debug.frustum = 1");
    EXPECT_EQ(renderer->debugFrustumViewProj, second);
}

TEST_F(RendererCommandsTest, VariableRateShadingRepliesAndRates) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // These rows run while the host denies support. Levels 0, 1 and 2 give the rate bytes 0, 5 and
    // 10, and 7, -1 and an unreadable word all end at level 2. The rate can be set without
    // support, but switching on is refused; switching off still works.
    const Case unsupported[] = {
        {"r.vrs.rate", "r.vrs.rate byte = 10"},
        {"r.vrs.rate 1", "r.vrs.rate = 1 (rate byte 5)"},
        {"r.vrs.rate 7", "r.vrs.rate = 2 (rate byte 10)"},
        {"r.vrs.rate -1", "r.vrs.rate = 2 (rate byte 10)"},
        {"r.vrs.rate abc", "r.vrs.rate = 2 (rate byte 10)"},
        {"r.vrs.rate 0", "r.vrs.rate = 0 (rate byte 0)"},
        {"r.vrs.enable 1", "r.vrs.enable: device does not support attachment VRS"},
        {"r.vrs.enable on", "r.vrs.enable: device does not support attachment VRS"},
        {"r.vrs.enable 0", "r.vrs.enable = 0"},
        {"r.vrs", "r.vrs: device VRS=unsupported, sample map 4x3, coarse tiles=8/12"},
    };
    for (const Case& c : unsupported) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    EXPECT_FALSE(renderer->vrsEnabled);
    // The last r.vrs.rate row set level 0, and the refused enable lines did not touch it.
    EXPECT_EQ(renderer->vrsRate, 0u);
    // The handler asks the host each time it runs, so changing the answer is enough and the
    // command need not be registered again.
    host->vrs = true;
    EXPECT_EQ(Run("r.vrs.enable 1"), "r.vrs.enable = 1");
    // The sample map has 4 * 3 = 12 tiles. Its 8 coarse ones are the same with or without support
    // and although the rate is now 0, so this part of the reply does not describe the current
    // setting.
    EXPECT_EQ(Run("r.vrs"), "r.vrs: device VRS=supported, sample map 4x3, coarse tiles=8/12");
    EXPECT_TRUE(renderer->vrsEnabled);
}

TEST(VrsImagePlan, GridAndRebuildRulesFollowTheCapabilities) {
    const VrsCaps caps{true, 16, 16};
    // Each tile covers 16 by 16 pixels, and the grid is rounded up: 1920 / 16 is exactly 120,
    // while 1080 / 16 is 67.5 and becomes 68, so the last partial row is covered too.
    VrsImagePlan plan = PlanVrsImage(caps, 1920, 1080, 10, {});
    EXPECT_TRUE(plan.build);
    EXPECT_EQ(plan.tilesX, 120u);
    EXPECT_EQ(plan.tilesY, 68u);
    // Describes an image that matches the plan above in grid and rate byte. While both agree, it
    // is kept and not built again.
    const VrsImageState built{true, 120, 68, 10};
    EXPECT_FALSE(PlanVrsImage(caps, 1920, 1080, 10, built).build);
    EXPECT_TRUE(PlanVrsImage(caps, 1920, 1080, 0, built).build);  // rate changed
    EXPECT_TRUE(PlanVrsImage(caps, 1280, 720, 10, built).build);  // render size changed
    // No image is planned without support, with a tile size of 0, which could not serve as a
    // divisor, or with a render width of 0.
    EXPECT_FALSE(PlanVrsImage({false, 16, 16}, 1920, 1080, 10, {}).build);
    EXPECT_FALSE(PlanVrsImage({true, 0, 16}, 1920, 1080, 10, {}).build);
    EXPECT_FALSE(PlanVrsImage(caps, 0, 1080, 10, {}).build);
}

TEST_F(RendererCommandsTest, CommandsOfADestroyedRendererTouchNothing) {
    // The console keeps the commands after the renderer is gone. A handler has to find that out
    // and answer "no renderer" instead of using a stale reference.
    renderer.reset();
    host.reset();
    EXPECT_EQ(Run("r.cull 1"), "r.cull: no renderer");
    EXPECT_EQ(Run("r.dof.focus 3"), "r.dof.focus: no renderer");
}

// Every renderer command checks its arguments at registration: none stores infinity, and a
// NaN reaches only a handler that bounds it. The lines first, then every command.
TEST_F(RendererCommandsTest, NonFiniteArgumentsNeverReachASetting) {
    // The fixture registers only four groups. The others are added here so that the lines below
    // and the loop over the registry reach their commands too.
    RegisterMeshShaderDemoCommand(*renderer, host);
    RegisterMeshletCommands(*renderer, host);
    RegisterGPUParticleCommands(*renderer, host);
    RegisterDfgiCommands(*renderer, host);
    RegisterDDGICommands(*renderer, host);
    RegisterRayTracingCommands(*renderer, host);
    RegisterVSMCommands(*renderer, host);
    RegisterMaterialOverrideCommands(*renderer, host);
    InitializeRVT(*renderer, host);
    Renderer& r = *renderer;
    // Values from before the lines are run. A refused line must leave them untouched, so the
    // comparisons further down are exact.
    const glm::vec3 origin = r.ddgiOrigin, spacing = r.ddgiSpacing, probe = r.reflectionProbePositions[0];
    const float aperture = r.pathTracer.dofAperture, pom = r.pomScale, radius = r.reflectionProbeRadii[0];
    const float exposure = r.exposureStops;
    test::LogCapture log;
    struct Case {
        const char* line;
        const char* reply;
    };
    // Infinity is refused by name, and so is NaN where a setting has no lower bound, such as an
    // origin or a position. 1e30 is finite but beyond the limit of 1e6, so it counts as unreadable
    // and brings the usage text. A negative radius does so too, whereas a radius of 0 is raised to
    // the minimum.
    const Case cases[] = {
        {"r.ddgi.origin nan nan nan", "r.ddgi.origin: nan is not a finite number"},
        {"r.ddgi.spacing inf", "r.ddgi.spacing: inf is not a finite number"},
        {"r.pt.dof.aperture inf", "r.pt.dof.aperture: inf is not a finite number"},
        {"r.pom inf", "r.pom: inf is not a finite number"},
        {"r.reflection.probe.pos 0 nan 2 3", "r.reflection.probe.pos: nan is not a finite number"},
        {"r.reflection.probe.radius 0 -5", "usage: r.reflection.probe.radius <i> <r>"},
        {"r.exposure -inf", "r.exposure: -inf is not a finite number"},
        {"r.ddgi.origin 1e30 0 0", "usage: r.ddgi.origin <x> <y> <z>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The refusal also goes to the log, once for the line and not once for each of its three NaN
    // words.
    EXPECT_EQ(log.Count("[Rendering] r.ddgi.origin: nan is not a finite number; nothing changed"), 1u);
    EXPECT_EQ(r.ddgiOrigin, origin);
    EXPECT_EQ(r.ddgiSpacing, spacing);
    EXPECT_EQ(r.reflectionProbePositions[0], probe);
    EXPECT_EQ(r.pathTracer.dofAperture, aperture);
    EXPECT_EQ(r.pomScale, pom);
    EXPECT_EQ(r.reflectionProbeRadii[0], radius);
    EXPECT_EQ(r.exposureStops, exposure);
    // "nan" keeps the lower-bound rule where a command has a bound.
    EXPECT_EQ(Run("r.ddgi.spacing nan"), "r.ddgi.spacing = 0.010000 0.010000 0.010000");
    // The bound of this command is 0, so NaN is stored as 0 here, where r.ddgi.spacing stores
    // 0.01.
    EXPECT_EQ(Run("r.pt.dof.aperture nan"), "r.pt.dof.aperture = 0.000000");

    int commands = 0;
    // Walking the registry covers commands that nobody listed by hand, including those added later
    // to a registered group.
    for (const auto& [name, command] : core::ConsoleSystem::Get().Commands()) {
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test.
        if (name.rfind("r.", 0) != 0) continue;
        ++commands;
        // Nine words are more than enough for commands with several arguments, so a missing
        // argument cannot bring the usage text first. Even switches must refuse the word, though
        // they take other non-zero words as on.
        EXPECT_EQ(Run(name + " inf inf inf inf inf inf inf inf inf"), name + ": inf is not a finite number");
    }
    // Without this the loop would pass on an empty registry or a prefix that matched nothing.
    EXPECT_GT(commands, 150);
}

} // namespace
} // namespace nyra::rhi

namespace nyra::rhi {
namespace {

TEST_F(RendererCommandsTest, ImageCommandsStoreAndAnswerAsSpecified) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Exposure has no lower bound, so -3 is kept and NaN is refused, while the bloom threshold
    // turns NaN into its bound of 0. The tone curve can be given by name or by number. Names are
    // matched with their case, so ACES is refused, and pbr-neutral is accepted as another spelling
    // of pbrneutral.
    const Case cases[] = {
        {"r.bloom", "r.bloom = 1"},
        {"r.bloom 0", "r.bloom = 0"},
        {"r.bloom.intensity", "r.bloom.intensity = 0.600000"},
        {"r.bloom.intensity -2", "r.bloom.intensity = 0.000000"},
        {"r.bloom.threshold nan", "r.bloom.threshold = 0.000000"},
        {"r.bloom.radius big", "usage: r.bloom.radius <float>"},
        {"r.fxaa 0", "r.fxaa = 0"},
        {"r.lensflare", "r.lensflare = 0.450000"},
        {"r.ssr", "r.ssr = 1"},
        {"r.ssr.distance 20", "r.ssr.distance = 20.000000"},
        {"r.exposure -3", "r.exposure = -3.000000"},
        {"r.exposure nan", "r.exposure: nan is not a finite number"},
        {"r.exposure up", "usage: r.exposure <stops>"},
        {"r.exposure 0", "r.exposure = 0.000000"},
        {"r.grade.saturation x", "usage: r.grade.saturation <scale>"},
        {"r.grade.contrast -1", "r.grade.contrast = 0.000000"},
        {"r.vignette -1", "r.vignette = 0.000000"},
        {"r.dither", "r.dither = 0.003922"},
        {"r.tonemap", "r.tonemap = aces"},
        {"r.tonemap pbr-neutral", "r.tonemap = pbrneutral"},
        {"r.tonemap ACES", "usage: r.tonemap aces|reinhard|agx|pbrneutral|linear"},
        {"r.tonemap 2", "r.tonemap = agx"},
        {"r.tonemap linear", "r.tonemap = linear"},
        {"r.tonemap reinhard", "r.tonemap = reinhard"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    // The last row chose reinhard, the second name in the usage text. Counting from 0 gives 1, in
    // line with the row where 2 selects agx.
    EXPECT_EQ(renderer->tonemapMode, 1u);
    EXPECT_FALSE(renderer->bloomEnabled);
    EXPECT_FALSE(renderer->fxaaEnabled);
    EXPECT_FLOAT_EQ(renderer->ssrMaxDistance, 20.0f);
    EXPECT_FLOAT_EQ(renderer->vignetteIntensity, 0.0f);
}

TEST_F(RendererCommandsTest, RenderScaleClampsAndResizesOnlyOnAChange) {
    struct Case {
        const char* line;
        const char* reply;
        int resizes; // total after the line
    };
    // The scale is clamped first and then compared with the current one: 2 becomes 1.0, which is
    // no change, while 0.1 becomes 0.25 and resizes. A step of 0.00001 from 0.5 is too small to
    // count. NaN keeps the current scale here and does not fall to the lower bound.
    const Case cases[] = {
        {"r.renderScale", "r.renderScale = 1.000000", 0},
        {"r.renderScale 2", "r.renderScale = 1.000000", 0},
        {"r.renderScale 0.1", "r.renderScale = 0.250000", 1},
        {"r.renderScale 0.5", "r.renderScale = 0.500000", 2},
        {"r.renderScale 0.50001", "r.renderScale = 0.500000", 2},
        {"r.renderScale nan", "r.renderScale = 0.500000", 2},
        {"r.renderScale half", "usage: r.renderScale <0.25..1.0>", 2},
    };
    for (const Case& c : cases) {
        // Cleared for each row, otherwise the flag raised by the first resize would still be set
        // on later rows that change nothing.
        renderer->upscaleHistoryReset = false;
        const int before = host->resizes;
        EXPECT_EQ(Run(c.line), c.reply) << c.line;
        EXPECT_EQ(host->resizes, c.resizes) << c.line;
        // The flag must go up on exactly those rows that ask for a resize, because history kept at
        // the old resolution no longer fits.
        EXPECT_EQ(renderer->upscaleHistoryReset, host->resizes != before) << c.line;
    }
    EXPECT_FLOAT_EQ(renderer->renderScale, 0.5f);
}

TEST_F(RendererCommandsTest, UpscaleSwitchResetsItsHistoryOnlyWhenItChanges) {
    renderer->upscaleHistoryReset = false;
    // Upscaling starts switched on, so this line is no change and may not drop the history.
    EXPECT_EQ(Run("r.upscale 1"), "r.upscale = 1");
    EXPECT_FALSE(renderer->upscaleHistoryReset);
    EXPECT_EQ(Run("r.upscale 0"), "r.upscale = 0");
    EXPECT_TRUE(renderer->upscaleHistoryReset);
}

TEST_F(RendererCommandsTest, PrimaryModeFallsBackToRasterWithoutPathTracing) {
    renderer->pathTracedPrimary = true; // as if path tracing had been on
    renderer->pathTraceAccumulatedFrames = 12;
    // The request fails, yet the mode still changes from path-traced to raster. The accumulated
    // frames belong to the mode that was left, so they are dropped.
    EXPECT_EQ(Run("r.primary.mode 1"),
              "r.primary.mode = 0 (raster) (requested path-traced; fell back to raster - RT caps unavailable)");
    EXPECT_FALSE(renderer->pathTracedPrimary);
    EXPECT_EQ(renderer->pathTraceAccumulatedFrames, 0u);
    // Any number other than 0 serves here; it only has to survive a line that does not change the
    // mode.
    renderer->pathTraceAccumulatedFrames = 5;
    EXPECT_EQ(Run("r.primary.mode 0"), "r.primary.mode = 0 (raster)");
    EXPECT_EQ(renderer->pathTraceAccumulatedFrames, 5u) << "raster while raster keeps the accumulation";
    EXPECT_EQ(Run("r.primary.mode"), "r.primary.mode = 0 (raster)");
}

TEST_F(RendererCommandsTest, AtmosphereCommandsStoreAndAnswerAsSpecified) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Cloud coverage is also limited at the top, so 1.5 becomes 1. Only the lower-case word "off"
    // is known; OFF is neither that word nor a number. The ambient colour takes one value for all
    // channels, or three with an optional intensity, and two are refused. One or three non-zero
    // values leave the intensity at 1, and a negative intensity is raised to 0.
    const Case cases[] = {
        {"r.fog", "r.fog = 1"},
        {"r.fog.density", "r.fog.density = 0.008000"},
        {"r.fog.height -1", "r.fog.height = 0.000000"},
        {"r.fog.godrays 0.5", "r.fog.godrays = 0.500000"},
        {"r.aerial 0", "r.aerial = 0"},
        {"r.aerial.maxdist 5", "r.aerial.maxdist = 100.000000"},
        {"r.aerial.density thick", "usage: r.aerial.density <float>"},
        {"r.clouds 1.5", "r.clouds = 1.000000"},
        {"r.clouds off", "r.clouds = off"},
        {"r.clouds OFF", "usage: r.clouds <coverage|off>"},
        {"r.ibl.specular -1", "r.ibl.specular = 0.000000"},
        {"r.ibl.diffuse x", "usage: r.ibl.diffuse <scale>"},
        {"r.ambient.mesh", "r.ambient.mesh = 0.000000 0.000000 0.000000 (x0.000000)"},
        {"r.ambient.mesh 0.2", "r.ambient.mesh = 0.200000 0.200000 0.200000 (x1.000000)"},
        {"r.ambient.mesh 1 0.5", "usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]"},
        {"r.ambient.mesh 1 0.5 0.2", "r.ambient.mesh = 1.000000 0.500000 0.200000 (x1.000000)"},
        {"r.ambient.mesh 1 2 3 -4", "r.ambient.mesh = 1.000000 2.000000 3.000000 (x0.000000)"},
        {"r.ambient.mesh 1 2 x", "usage: r.ambient.mesh <v> | <r> <g> <b> [intensity]"},
        {"r.ambient.mesh 0", "r.ambient.mesh = 0.000000 0.000000 0.000000 (x0.000000)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
    EXPECT_FLOAT_EQ(renderer->fogGodRayIntensity, 0.5f);
    // The distance has a lower bound of 100, so the 5 from the table is raised to it.
    EXPECT_FLOAT_EQ(renderer->aerialMaxDistance, 100.0f);
    EXPECT_FALSE(renderer->aerialEnabled);
}

TEST_F(RendererCommandsTest, SunCommandsPinTheSunAndTheSpinFollowsTheClock) {
    // The sun is stored as a direction, and a query turns it back into degrees. These two angles
    // describe the default direction.
    EXPECT_EQ(Run("r.sun.elevation"), "r.sun.elevation = 59.753744");
    EXPECT_EQ(Run("r.sun.azimuth"), "r.sun.azimuth = 59.036243");
    // Reading an angle must not pin the sun; setting one does.
    EXPECT_FALSE(renderer->sunOverride);
    EXPECT_EQ(Run("r.sun.elevation 30"), "r.sun.elevation = 30.000000");
    EXPECT_TRUE(renderer->sunOverride);
    // Only the first 23 characters are compared, which is four decimals of the angle. Rebuilding
    // the direction from its angles can change the digits after that.
    EXPECT_EQ(Run("r.sun.azimuth").substr(0, 23), "r.sun.azimuth = 59.0362") << "the elevation keeps the azimuth";
    // Also sets the starting angle for the spin below, so the expected azimuth is simply the angle
    // turned.
    EXPECT_EQ(Run("r.sun.azimuth 0"), "r.sun.azimuth = 0.000000");
    EXPECT_EQ(Run("r.sun.elevation"), "r.sun.elevation = 30.000000");
    EXPECT_EQ(Run("r.sun.spin fast"), "usage: r.sun.spin <deg/sec>");

    EXPECT_EQ(Run("r.sun.spin 30"), "r.sun.spin = 30.000000");
    // The time is passed in by the caller, so the test can jump ahead by seconds without waiting.
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The first frame only starts the clock; three more seconds turn the sun by 90 degrees.
    renderer->AdvanceSunSpin(start);
    // 1.5 seconds at 30 degrees per second turn the sun by 45 degrees, and the next call adds the
    // same again.
    renderer->AdvanceSunSpin(start + std::chrono::milliseconds(1500));
    renderer->AdvanceSunSpin(start + std::chrono::seconds(3));
    // Recovers the angles from the direction: the azimuth runs from +X towards +Z and the
    // elevation is measured from the horizontal plane. 57.29578 is 180 / pi, and asin needs the
    // normalised vector.
    auto degrees = [&](bool azimuth) {
        const glm::vec3 n = glm::normalize(renderer->sunDirection);
        return (azimuth ? std::atan2(n.z, n.x) : std::asin(n.y)) * 57.29578f;
    };
    EXPECT_NEAR(degrees(true), 90.0f, 0.01f);
    EXPECT_NEAR(degrees(false), 30.0f, 0.01f);
    EXPECT_EQ(Run("r.sun.spin 0"), "r.sun.spin = 0.000000");
    // Seven seconds have passed since the last step, which would add 210 degrees if the spin were
    // still running.
    renderer->AdvanceSunSpin(start + std::chrono::seconds(10));
    EXPECT_NEAR(degrees(true), 90.0f, 0.01f);
    EXPECT_TRUE(renderer->sunOverride) << "a stopped spin keeps the pin";
    EXPECT_EQ(Run("r.sun.reset"), "r.sun.reset = ok (TimeOfDay back in control)");
    EXPECT_FALSE(renderer->sunOverride);
}

} // namespace
} // namespace nyra::rhi
