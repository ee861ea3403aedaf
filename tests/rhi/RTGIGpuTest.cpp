// The GI image at environment binding 7 on lavapipe at 64 x 36 with validation on: without ray
// tracing (--apple-caps) it exists at the render size, is black and bound, the stub line is
// logged once, and neither the trace nor DDGI records anything; the output switches rebind
// binding 7 only at the start of the next frame; a resize makes a black image of the new
// render size.
#include "rhi/Renderer.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// The log line expected in FailedImageLeavesTheBlackStubBound spells out 64x36, so a change here
// has to be made there too.
constexpr uint32_t kWidth = 64, kHeight = 36;

// The comparison is exact and a NaN counts as non-zero. An empty vector passes, so callers first
// assert that the read succeeded.
bool AllZero(const std::vector<float>& values) {
    for (float v : values)
        if (v != 0.0f) return false;
    return true;
}

// One renderer, opened in SetUpTestSuite, serves every test here, while the camera is set again
// for each. Console switches, render scale and a failed image would therefore leak into the next
// test, so each test puts back what it changed before it ends.
class RTGIStubGpuTest : public test::RendererSuiteTest<RTGIStubGpuTest> {
protected:
    // The switch must be on the command line before OpenSuite creates the renderer, because it
    // decides which capabilities are seen at startup.
    static void SetUpTestSuite() {
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", "--apple-caps"});
        OpenSuite("RT GI stub", kWidth, kHeight, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
        // Parsing the bare program name afterwards keeps the switch from reaching suites that run
        // later in the same process.
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
        // Counted right after opening, so that the "once" check covers startup alone and not lines
        // logged by later resizes.
        if (s_Log) s_StartupLines = s_Log->Count("RT GI: hardware not available — env-set stub only");
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it is
        // checked here before s_Renderer is dereferenced.
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        r.viewMatrix = glm::lookAtLH(glm::vec3(0, 2, -6), glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / kHeight, 0.1f, 100.0f);
        // glm builds the projection with y up, while Vulkan's clip space has y down.
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void Frame() {
        Renderer& r = *s_Renderer;
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 2, -6), kNullEntity);
        r.EndFrame();
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    core::World world;
    static inline size_t s_StartupLines = 0;
};

TEST_F(RTGIStubGpuTest, BlackImageOfTheRenderSizeIsBoundAndTheStubIsLoggedOnce) {
    EXPECT_EQ(s_StartupLines, 1u);
    Renderer& r = *s_Renderer;
    const Renderer::GIStats stats = r.GetGIStats();
    // The image and the stub are different things: here a real black image is bound, and the stub
    // is just the fallback for when that image cannot be made.
    EXPECT_TRUE(stats.imageExists);
    EXPECT_FALSE(stats.stubBound);
    EXPECT_EQ(stats.width, r.GetRenderWidth());
    EXPECT_EQ(stats.height, r.GetRenderHeight());
    EXPECT_FALSE(stats.traceReady);
    EXPECT_FALSE(stats.ddgiReady);
    for (int i = 0; i < 2; ++i) Frame();
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadGIOutput(rgba, w, h));
    EXPECT_EQ(w, r.GetRenderWidth());
    EXPECT_EQ(h, r.GetRenderHeight());
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
    EXPECT_TRUE(AllZero(rgba));
    // Still 0 after two frames, which shows that the trace was not recorded; a black image alone
    // would not prove it.
    EXPECT_EQ(r.GetGIStats().frameCounter, 0u);
}

TEST_F(RTGIStubGpuTest, DDGIRecordsNothingWithoutRayTracing) {
    Renderer& r = *s_Renderer;
    // Switching DDGI on must not be enough by itself: without ray tracing its frame counter stays
    // at 0 and the image stays black.
    EXPECT_EQ(Run("r.ddgi 1"), "r.ddgi = 1");
    for (int i = 0; i < 2; ++i) Frame();
    const Renderer::GIStats stats = r.GetGIStats();
    EXPECT_EQ(stats.ddgiFrameCounter, 0u);
    EXPECT_EQ(stats.frameCounter, 0u);
    EXPECT_FALSE(stats.denoisedBound);
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadGIOutput(rgba, w, h));
    EXPECT_TRUE(AllZero(rgba));
    // The scene constants say GI is off, so the scene shades from the sky's ambient.
    EXPECT_EQ(Run("r.ddgi 0"), "r.ddgi = 0");
}

// The switch only sets giOutputRebindPending, and the next BeginFrame does the rebind and clears
// the flag. Changing the descriptor set earlier could invalidate commands that already use it.
TEST_F(RTGIStubGpuTest, OutputSwitchRebindsOnlyAtTheNextFrameStart) {
    Renderer& r = *s_Renderer;
    r.BeginFrame();
    ASSERT_TRUE(r.IsFrameInProgress());
    r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 2, -6), kNullEntity);
    // Mid-frame: the set is bound in the command buffer being recorded.
    EXPECT_EQ(Run("r.rt.gi.denoise 0"), "r.rt.gi.denoise = 0");
    EXPECT_TRUE(r.giOutputRebindPending);
    r.EndFrame();
    // EndFrame leaves the rebind pending, as the commands just submitted may still read the set.
    EXPECT_TRUE(r.giOutputRebindPending);
    r.BeginFrame();
    EXPECT_FALSE(r.giOutputRebindPending);
    r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 2, -6), kNullEntity);
    r.EndFrame();
    EXPECT_EQ(Run("r.rt.gi.denoise 1"), "r.rt.gi.denoise = 1");
    Frame();
    EXPECT_FALSE(r.giOutputRebindPending);
    EXPECT_FALSE(r.GetGIStats().stubBound);
}

TEST_F(RTGIStubGpuTest, ResizeMakesABlackImageOfTheNewRenderSize) {
    Renderer& r = *s_Renderer;
    const float scale = r.renderScale;
    r.renderScale = 0.5f;
    // The display size is unchanged; Resize is called so that the new renderScale takes effect and
    // the image is made again.
    r.Resize(r.GetDisplayWidth(), r.GetDisplayHeight());
    Frame();
    Renderer::GIStats stats = r.GetGIStats();
    EXPECT_EQ(stats.width, r.GetRenderWidth());
    EXPECT_EQ(stats.height, r.GetRenderHeight());
    EXPECT_LT(stats.width, kWidth);
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r.ReadGIOutput(rgba, w, h));
    EXPECT_EQ(w, stats.width);
    EXPECT_TRUE(AllZero(rgba));
    r.renderScale = scale;
    r.Resize(r.GetDisplayWidth(), r.GetDisplayHeight());
    Frame();
    EXPECT_EQ(r.GetGIStats().width, r.GetRenderWidth());
}

TEST_F(RTGIStubGpuTest, FailedImageLeavesTheBlackStubBound) {
    Renderer& r = *s_Renderer;
    // Makes the image step fail during the next Resize. It is cleared straight after, or the
    // recovering Resize at the end would fail as well.
    detail::g_FailLightingStep = "rtgi.image";
    r.Resize(r.GetDisplayWidth(), r.GetDisplayHeight());
    detail::g_FailLightingStep.clear();
    EXPECT_TRUE(s_Log->Contains("RT GI: GI image (64x36) could not be made — binding 7 reads black"));
    Renderer::GIStats stats = r.GetGIStats();
    EXPECT_FALSE(stats.imageExists);
    EXPECT_TRUE(stats.stubBound);
    // Frames still draw with binding 7 valid (validation would report a destroyed view).
    for (int i = 0; i < 2; ++i) Frame();
    std::vector<float> rgba;
    uint32_t w = 0, h = 0;
    // With no image there is nothing to read back, so the call reports failure instead of
    // returning the stub's black.
    EXPECT_FALSE(r.ReadGIOutput(rgba, w, h));
    // A failure is not permanent: the next Resize makes the image and binds it in place of the
    // stub, which also leaves the shared renderer whole.
    r.Resize(r.GetDisplayWidth(), r.GetDisplayHeight());
    stats = r.GetGIStats();
    EXPECT_TRUE(stats.imageExists);
    EXPECT_FALSE(stats.stubBound);
    Frame();
}

} // namespace
} // namespace nyra::rhi
