// The path tracer on lavapipe with validation at 64 x 36: its accumulation image follows the
// render size and restarts on a resize, it stays inert under --apple-caps (and without the
// ray-tracing scene), leaves frames and their count alone when it cannot trace, and
// r.primary.mode falls back to raster with its note.
#include <cmath>
#include <string>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <vector>

#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 36;
const char* const kFallback =
    "r.primary.mode = 0 (raster) (requested path-traced; fell back to raster - RT caps unavailable)";

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

// The start-up lines a suite's checks read after the per-test log has been cleared.
struct StartLines {
    bool inert = false, sceneMissing = false, rayTracing = false;
};

class PathTracerGpuTest : public test::RendererSuiteTest<PathTracerGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine path tracer test", kWidth, kHeight);
        if (!s_Log) return;
        s_Start.inert = s_Log->Contains("Path tracer: hardware not available — inert");
        s_Start.sceneMissing = s_Log->Contains("Path tracer: RT chit/material sets not ready — skipping");
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        s_Renderer->taaEnabled = false;
        s_Renderer->pathTracedPrimary = false;
    }
    void DrawFrames(int count) {
        core::World world;
        for (int i = 0; i < count; ++i) {
            s_Renderer->BeginFrame();
            s_Renderer->DrawScene(world, glm::mat4(1.0f), glm::vec3(0.0f), EntityID{});
            s_Renderer->EndFrame();
        }
    }
    static inline StartLines s_Start;
};

TEST_F(PathTracerGpuTest, AccumulationFollowsTheRenderSizeAndARebuildRestartsIt) {
    // One of the two lines that keep it off on this device names why.
    EXPECT_TRUE(s_Start.inert || s_Start.sceneMissing);
    Renderer::PathTracerStatus status = s_Renderer->GetPathTracerStatus();
    EXPECT_EQ(status.width, kWidth);
    EXPECT_EQ(status.height, kHeight);
    EXPECT_FALSE(status.ready);

    s_Renderer->pathTraceAccumulatedFrames = 5;
    s_Renderer->Resize(s_Renderer->GetDisplayWidth(), s_Renderer->GetDisplayHeight());
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 0u);
    status = s_Renderer->GetPathTracerStatus();
    EXPECT_EQ(status.width, s_Renderer->GetRenderWidth());
    EXPECT_EQ(status.height, s_Renderer->GetRenderHeight());
}

TEST_F(PathTracerGpuTest, WithoutATraceFramesKeepTheirCountAndPrimaryModeFallsBack) {
    EXPECT_EQ(Console("r.pt 1"), "r.pt = 1");
    s_Renderer->pathTraceAccumulatedFrames = 3;
    DrawFrames(3);
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 3u);
    EXPECT_EQ(Console("r.primary.mode 1"), kFallback);
    EXPECT_FALSE(s_Renderer->pathTracedPrimary);
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 0u); // switching the tracer off restarts it
    s_Renderer->pathTraceAccumulatedFrames = 4;
    s_Renderer->ResetTemporalAccumulation();
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 0u);
}

class PathTracerAppleCapsGpuTest : public test::RendererSuiteTest<PathTracerAppleCapsGpuTest> {
protected:
    static void SetUpTestSuite() {
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", "--apple-caps"});
        OpenSuite("NyraEngine path tracer apple-caps test", kWidth, kHeight);
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
        if (s_Log) s_Inert = s_Log->Contains("Path tracer: hardware not available — inert");
    }
    static inline bool s_Inert = false;
};

TEST_F(PathTracerAppleCapsGpuTest, IsInertAndPrimaryModeFallsBackWithItsNote) {
    EXPECT_TRUE(s_Inert);
    const Renderer::PathTracerStatus status = s_Renderer->GetPathTracerStatus();
    EXPECT_FALSE(status.ready);
    EXPECT_FALSE(status.envCdfReady);
    EXPECT_EQ(status.width, kWidth);
    EXPECT_EQ(Console("r.pt 1"), "r.pt = 1"); // r.pt itself never checks
    EXPECT_EQ(Console("r.primary.mode 1"), kFallback);
    EXPECT_EQ(Console("r.primary.mode"), "r.primary.mode = 0 (raster)");
}

// With ray tracing on, over one cube: the path tracer builds, traces and counts frames, an
// unchanged camera keeps averaging and any change of the view-projection restarts.
class PathTracerTraceGpuTest : public test::RendererSuiteTest<PathTracerTraceGpuTest> {
protected:
    static void SetUpTestSuite() { OpenSuite("NyraEngine path tracer trace test", kWidth, kHeight, {}, true); }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        s_Renderer->taaEnabled = false;
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = glm::vec3(0.0f, 0.5f, 0.0f);
        world.AddComponent(e, t);
        world.AddComponent(e, MeshComponent{});
    }
    void DrawFrames(int count, const glm::mat4& viewProjection) {
        for (int i = 0; i < count; ++i) {
            s_Renderer->BeginFrame();
            s_Renderer->DrawScene(world, viewProjection, glm::vec3(0.0f, 1.0f, -4.0f), EntityID{});
            s_Renderer->EndFrame();
        }
    }
    core::World world;
};

TEST_F(PathTracerTraceGpuTest, AnUnchangedCameraKeepsAveragingAndAMovedOneRestarts) {
    const Renderer::PathTracerStatus status = s_Renderer->GetPathTracerStatus();
    ASSERT_TRUE(status.ready);
    EXPECT_TRUE(status.envCdfReady);
    EXPECT_TRUE(status.denoiserReady);
    EXPECT_EQ(Console("r.pt 1"), "r.pt = 1");
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f, 1.0f, -4.0f), glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0, 1, 0));
    const glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / kHeight, 0.1f, 100.0f);
    DrawFrames(3, proj * view);
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 3u);
    glm::mat4 moved = proj * view;
    moved[3][0] = std::nextafter(moved[3][0], 1.0f);
    DrawFrames(1, moved);
    EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, 1u);
    Console("r.pt 0");
}

// With TAA or the upscale (the defaults) the HDR target is readable by shaders when the
// tracer copies over it: its barrier starts from that layout and returns to it, so the frame
// and the read-back of the HDR target stay valid (the suite fails on any validation error).
TEST_F(PathTracerTraceGpuTest, TracesUnderTaaAndUpscaleWithoutLayoutErrors) {
    ASSERT_TRUE(s_Renderer->GetPathTracerStatus().ready);
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f, 1.0f, -4.0f), glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0, 1, 0));
    const glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / kHeight, 0.1f, 100.0f);
    EXPECT_EQ(Console("r.pt 1"), "r.pt = 1");
    struct Case {
        const char* what;
        const char* taa;
        const char* scale;
    };
    for (const Case& c : {Case{"TAA", "r.taa 1", "r.renderScale 1"}, Case{"upscale", "r.taa 0", "r.renderScale 0.5"},
                          Case{"TAA and upscale", "r.taa 1", "r.renderScale 0.5"}}) {
        s_Log->Clear();
        Console(c.taa);
        Console(c.scale);
        DrawFrames(3, proj * view);
        std::vector<float> hdr;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(s_Renderer->ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h)) << c.what;
        EXPECT_GT(s_Renderer->pathTraceAccumulatedFrames, 0u) << c.what;
        EXPECT_EQ(s_Log->Count("Vulkan validation: Validation Error"), 0u) << c.what;
    }
    Console("r.renderScale 1");
    Console("r.taa 0");
    Console("r.pt 0");
}

// Under TAA or the upscaler the composite presents the raster frame while every frame is still
// traced: one line says so with the commands that show the traced image; it comes again only
// once the trace has stopped or been shown.
TEST_F(PathTracerTraceGpuTest, ATraceThePostChainHidesIsSaidOnceWithTheCommandThatShowsIt) {
    ASSERT_TRUE(s_Renderer->GetPathTracerStatus().ready);
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0.0f, 1.0f, -4.0f), glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0, 1, 0));
    const glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / kHeight, 0.1f, 100.0f);
    const std::string prefix = "Path tracer: every frame is traced, but ";
    struct Case {
        const char* taa;
        const char* scale;
        const char* line; // nullptr: the traced image is shown
    };
    const Case cases[] = {
        {"r.taa 1", "r.renderScale 1", "TAA presents the raster frame; r.taa 0 shows the traced image"},
        {"r.taa 0", "r.renderScale 0.5", "the upscaler presents the raster frame; r.upscale 0 shows the traced image"},
        {"r.taa 1", "r.renderScale 0.5",
         "TAA with the upscaler presents the raster frame; r.taa 0 with r.upscale 0 shows the traced image"},
        {"r.taa 0", "r.renderScale 1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.taa) + ", " + c.scale);
        Console(c.taa);
        Console(c.scale);
        Console("r.pt 0");
        DrawFrames(1, proj * view);
        s_Log->Clear();
        EXPECT_EQ(Console("r.pt 1"), "r.pt = 1");
        DrawFrames(3, proj * view);
        EXPECT_EQ(s_Log->Count(prefix), c.line ? 1u : 0u);
        if (c.line) EXPECT_GE(s_Log->IndexOf(prefix + c.line), 0);
    }
    // Switched from the shown trace to TAA, the line comes again.
    s_Log->Clear();
    Console("r.taa 1");
    DrawFrames(2, proj * view);
    EXPECT_EQ(s_Log->Count(prefix + "TAA presents the raster frame; r.taa 0 shows the traced image"), 1u);
    Console("r.taa 0");
    Console("r.pt 0");
}

} // namespace
} // namespace nyra::rhi
