// Frames drawn by the Renderer on lavapipe in a real window (run under xvfb-run), with the
// validation layer on: any validation error fails the test. Images are 64 x 64.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "SceneReference.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "core/PlatformWindow.h"
#include "rhi/private/renderer/SceneUniforms.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// The size asked of the window. SetUp and the tests read the real pixel size back from the window,
// the renderer or the captured image instead of relying on this value.
constexpr uint32_t kSize = 64;

using namespace reference;

// Each test gets its own log capture, window and renderer. SetUp switches off the effects that
// would disturb an exact pixel comparison, the test body draws and captures, and TearDown shuts
// everything down before it searches the log for validation errors. A test can therefore fail in
// TearDown although its own checks passed.
class RendererGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp at once, and googletest still calls TearDown. That is why
        // TearDown tests both renderer and log for null.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        // The first driver manifest that exists wins. The variable must be set before Initialize,
        // because the Vulkan loader reads it when it looks for drivers. If neither file exists,
        // the environment stays as it was.
        for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
            if (std::filesystem::exists(icd)) {
                setenv("VK_ICD_FILENAMES", icd, 1);
                break;
            }
        // Capturing starts before the window and the renderer exist, so that messages from
        // start-up are in the log too.
        log = std::make_unique<test::LogCapture>();
        core::WindowDesc desc;
        desc.title = "NyraEngine renderer test";
        desc.width = kSize;
        desc.height = kSize;
        desc.resizable = false;
        // A failed ASSERT in SetUp skips the test body, so the tests can use the window and the
        // renderer without checking them.
        ASSERT_TRUE(window.Create(desc));
        renderer = std::make_unique<Renderer>();
        renderer->SetValidation(true);
        // Nothing is traced: the shading is the raster one the CPU reference computes.
        renderer->DisableRayTracing();
        // The shading is compared pixel by pixel: no sub-pixel jitter.
        renderer->taaEnabled = false;
        // The swap chain is sized in the window's pixels, which need not equal the width and
        // height requested in desc.
        ASSERT_TRUE(renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()),
                                         static_cast<uint32_t>(window.GetPixelHeight())));
        // Exact comparisons: no dither, no vignette, no ground plane of the renderer's own.
        renderer->ditherStrength = 0.0f;
        renderer->vignetteIntensity = 0.0f;
        renderer->groundPlaneEnabled = false;
        test::DisableDefaultPostEffects(*renderer);
    }

    // The order matters: the renderer goes first, while the window it presents to still exists,
    // and the log is read last, so that validation messages raised by the shutdown itself also
    // count.
    void TearDown() override {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
        if (log) {
            // Only lines that both carry the validation prefix and have level 4 or more fail the
            // test; lower levels pass. The whole line is printed on failure.
            for (const auto& line : log->Lines())
                EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
        }
    }

    // Sets the matrices that RenderAndCapture multiplies and that the tests invert to rebuild
    // pixel rays. It needs an initialised renderer, since the aspect ratio comes from the render
    // size. The eye is kept because DrawScene and the CPU reference both take it.
    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        camera = eye;
        renderer->viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        const float aspect = static_cast<float>(renderer->GetRenderWidth()) / static_cast<float>(renderer->GetRenderHeight());
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, 100.0f);
        // Vulkan's clip space has Y pointing down, so the Y scale is negated. Image row 0 then
        // matches y = -1, and the tests can turn rows into clip coordinates without a flip of
        // their own.
        renderer->projectionMatrix[1][1] *= -1.0f;
    }

    // Draws `frames` frames and captures the last one.
    std::optional<Image> RenderAndCapture(core::World& world, int frames = 2, const std::function<void()>& extra = {}) {
        const std::string path = dir / "frame.png";
        // Each capture starts from a fresh temporal history, so that two captures compare
        // only what they render.
        renderer->ResetTemporalAccumulation();
        // The capture has two halves: the request is made inside the last frame, before EndFrame,
        // and the PNG is written after the loop. An empty result means that a frame did not begin,
        // or that the request or the write failed, so callers assert on it before using the image.
        for (int i = 0; i < frames; ++i) {
            renderer->BeginFrame();
            if (!renderer->IsFrameInProgress()) return std::nullopt;
            renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, camera, kNullEntity);
            // The callback runs after DrawScene and before EndFrame, in every frame, so what it
            // draws is part of the captured image as well.
            if (extra) extra();
            if (i == frames - 1 && !renderer->RequestSwapchainCapture(path)) return std::nullopt;
            renderer->EndFrame();
        }
        if (!renderer->CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }

    // Members are destroyed in reverse order, so the renderer goes before the window, and the log
    // and the directory holding frame.png outlive both.
    test::TempDir dir;
    std::unique_ptr<test::LogCapture> log;
    core::PlatformWindow window;
    std::unique_ptr<Renderer> renderer;
    // The eye position last given to SetCamera, in world space.
    glm::vec3 camera{0.0f};
};

TEST_F(RendererGpuTest, EmptySceneCapturesTheClearedFrame) {
    core::World world;
    renderer->skyEnabled = false; // the sky pass would cover the cleared background
    SetCamera({0, 1, -5}, {0, 0, 0});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);
    // The capture has the display size. Checking it first also makes sure that the loop below has
    // pixels to visit.
    ASSERT_EQ(img->w, static_cast<int>(renderer->GetDisplayWidth()));
    ASSERT_EQ(img->h, static_cast<int>(renderer->GetDisplayHeight()));
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) ASSERT_EQ(img->At(x, y), glm::ivec4(0, 0, 0, 255)) << x << "," << y;
    EXPECT_TRUE(log->Contains("Captured swapchain to"));
}

// r.gpumem names the call site that made each renderer image, not the helper that allocated
// its memory: the probe image, the shadow cascades and the HDR target each have their own key.
TEST_F(RendererGpuTest, GpuMemoryReportNamesEachImagesOwnCallSite) {
    const std::string report = core::ConsoleSystem::Get().ExecuteCommand("r.gpumem 1000");
    // rfind with position 0 tests for a prefix: it returns 0 only if the report starts with this
    // text.
    ASSERT_EQ(report.rfind("GPU memory (vkAllocateMemory): ", 0), 0u) << report;
    // The space in front of the name stops a longer file name with the same ending from matching,
    // which matters most for Renderer.cpp below.
    EXPECT_EQ(report.find(" GpuImage.cpp:"), std::string::npos) << report;
    for (const char* file : {" ReflectionProbes.cpp:", " ShadowMaps.cpp:", " Renderer.cpp:"})
        EXPECT_NE(report.find(file), std::string::npos) << file << "\n" << report;
}

// Every pipeline gives its vertex shader only the attributes it reads: the validation layer
// warns of none that nothing consumes, at start-up and after the lite scene shader rebuilt the
// scene's pipelines.
TEST_F(RendererGpuTest, NoPipelineFeedsAVertexAttributeItsShaderDoesNotRead) {
    core::World world;
    SetCamera({0, 1, -5}, {0, 0, 0});
    ASSERT_TRUE(RenderAndCapture(world));
    // Execute answers with the new value, so the prefix check proves that the variable was
    // accepted before the second capture relies on it.
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("r.scene.lite 1").rfind("r.scene.lite = 1", 0), 0u);
    ASSERT_TRUE(RenderAndCapture(world));
    // The console is reached through a global accessor and not owned by the fixture, so the value
    // is put back for the tests that follow.
    core::ConsoleSystem::Get().Execute("r.scene.lite 0");
    // Guards the next check: a count of zero warnings means something only if the pipeline
    // messages were captured at all.
    EXPECT_GT(log->Count("Graphics pipeline created successfully"), 0u);
    EXPECT_EQ(log->Count("Shader-OutputNotConsumed"), 0u);
}

TEST_F(RendererGpuTest, CaptureWithoutRequestFailsWithItsLine) {
    // SetUp has drawn nothing, so no frame has made a capture request.
    EXPECT_FALSE(renderer->CaptureSwapchainToPNG(dir / "none.png"));
    EXPECT_TRUE(log->Contains("no capture was recorded"));
}

// Without a window there is no swap chain: Initialize fails with its line, and the failed
// renderer shuts down silently and is destroyed without validation errors.
TEST(RendererStartup, NoWindowFailsWithTheSwapChainLine) {
    // This test does not use the fixture, so it picks the driver itself. It needs no display
    // check, because no window is opened.
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd)) {
            setenv("VK_ICD_FILENAMES", icd, 1);
            break;
        }
    // Declared outside the inner block so that it also records what the renderer's destructor
    // logs.
    test::LogCapture log;
    {
        core::PlatformWindow window; // never opened
        Renderer renderer;
        renderer.SetValidation(true);
        EXPECT_FALSE(renderer.Initialize(window, 64, 64));
        EXPECT_FALSE(renderer.IsInitialized());
        // The line count is taken after the failed Initialize. Comparing it again after Shutdown
        // shows that the shutdown added no line of any kind.
        const size_t before = log.Lines().size();
        renderer.Shutdown();
        EXPECT_EQ(log.Lines().size(), before);
        // Calling BeginFrame on a renderer that failed to start must be harmless and leave no
        // frame open. RenderAndCapture uses the same query to detect that a frame did not begin.
        renderer.BeginFrame();
        EXPECT_FALSE(renderer.IsFrameInProgress());
    }
    EXPECT_TRUE(log.Contains("Failed to create swap chain"));
    EXPECT_FALSE(log.Contains("Renderer shut down"));
    for (const auto& line : log.Lines())
        EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
}

// Compares the rendered image with a CPU reference. Each sampled pixel is turned into a ray, the
// ray is intersected with the same plane, cube and sphere, and the nearest hit is shaded by Shade
// from the renderer's own light settings. Positions and sizes are therefore written twice, in the
// Spawn calls and in the Hit calls, and must be changed together.
TEST_F(RendererGpuTest, LitCubeSphereAndPlaneMatchTheCpuShading) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});   // plane
    Spawn(world, 0, {-1.1f, 0.5f, 0.5f});     // cube
    Spawn(world, 2, {1.1f, 0.5f, 0.3f});      // sphere, radius 0.5
    PointLight point;
    point.color = {1.0f, 0.6f, 0.3f};
    point.intensity = 6.0f;
    point.radius = 8.0f;
    const EntityID pl = world.CreateEntity();
    world.AddComponent(pl, point);
    Transform plT;
    plT.position = {0.0f, 1.2f, -1.0f};
    world.AddComponent(pl, plT);
    SpotLight spot;
    spot.position = {0.0f, 4.0f, 0.5f};
    spot.direction = {0.0f, -1.0f, 0.0f};
    spot.color = {0.3f, 0.5f, 1.0f};
    spot.intensity = 20.0f;
    spot.innerConeAngle = 20.0f;
    spot.outerConeAngle = 35.0f;
    spot.range = 20.0f;
    world.AddComponent(world.CreateEntity(), spot);
    DirectionalLight sun;
    sun.direction = {0.4f, 1.0f, -0.3f};
    sun.intensity = 1.5f;
    sun.castShadows = false; // unshadowed lighting; the shadow tests cover the rest
    world.AddComponent(world.CreateEntity(), sun);

    // Copies the lights from the world into the renderer. It must run before the frame and before
    // Shade, which both take their lights from the renderer.
    GatherSceneLights(world, *renderer);
    ASSERT_EQ(renderer->pointLights.size(), 1u);
    ASSERT_EQ(renderer->spotLights.size(), 1u);
    renderer->skyEnabled = false; // a black background; the sky still lights the specular
    SetCamera({0.0f, 2.2f, -3.5f}, {0.0f, 0.4f, 0.4f});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);
    // The reference uses the sky table the renderer produced, read back after the frame, so the
    // comparison covers the surface shading and not the making of the table.
    Table skyView;
    ASSERT_TRUE(renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, skyView.rgba, skyView.w, skyView.h, skyView.d));

    const glm::mat4 invVP = glm::inverse(renderer->projectionMatrix * renderer->viewMatrix);
    // Pixels compared for the plane, the cube and the sphere, in that order, indexed by which.
    int checked[3] = {0, 0, 0};
    // Sampling starts at 1 so that the one-pixel neighbours tested below stay inside the image. At
    // a width of 64 the columns are 1, 4, up to 61.
    for (int y = 1; y < img->h; y += 3) {
        for (int x = 1; x < img->w; x += 3) {
            // The pixel centre in clip coordinates: with a width of 64, x = 1 gives 1.5 / 64 * 2 -
            // 1 = -0.953125.
            const float nx = (x + 0.5f) / img->w * 2 - 1, ny = (y + 0.5f) / img->h * 2 - 1;
            // Depth 0 is the near plane and depth 1 the far plane. Both points need the division
            // by w, and the ray then starts on the near plane, not at the eye.
            glm::vec4 a = invVP * glm::vec4(nx, ny, 0, 1), b = invVP * glm::vec4(nx, ny, 1, 1);
            const glm::vec3 o = glm::vec3(a) / a.w, d = glm::normalize(glm::vec3(b) / b.w - o);
            Hit plane, cube, sphere, nearest;
            // The plane's 4.0 is half of its scale of 8, and the 0.5 values are the half size of
            // the cube and the radius of the sphere.
            HitPlane(o, d, 4.0f, plane);
            HitBox(o, d, {-1.1f, 0.5f, 0.5f}, 0.5f, cube);
            HitSphere(o, d, {1.1f, 0.5f, 0.3f}, 0.5f, sphere);
            int which = -1;
            for (int k = 0; k < 3; ++k) {
                const Hit& h = k == 0 ? plane : (k == 1 ? cube : sphere);
                if (h.hit && h.t < nearest.t) nearest = h, which = k;
            }
            if (which < 0) {
                EXPECT_EQ(img->At(x, y), glm::ivec4(0, 0, 0, 255)) << "background at " << x << "," << y;
                continue;
            }
            // Stay off silhouettes and edges, where a pixel mixes surfaces.
            bool edge = false;
            for (float ex : {-1.0f, 1.0f})
                for (float ey : {-1.0f, 1.0f}) {
                    const float mx = (x + 0.5f + ex) / img->w * 2 - 1, my = (y + 0.5f + ey) / img->h * 2 - 1;
                    glm::vec4 a2 = invVP * glm::vec4(mx, my, 0, 1), b2 = invVP * glm::vec4(mx, my, 1, 1);
                    const glm::vec3 o2 = glm::vec3(a2) / a2.w, d2 = glm::normalize(glm::vec3(b2) / b2.w - o2);
                    Hit p2, c2, s2, n2;
                    HitPlane(o2, d2, 4.0f, p2);
                    HitBox(o2, d2, {-1.1f, 0.5f, 0.5f}, 0.5f, c2);
                    HitSphere(o2, d2, {1.1f, 0.5f, 0.3f}, 0.5f, s2);
                    int w2 = -1;
                    for (int k = 0; k < 3; ++k) {
                        const Hit& h = k == 0 ? p2 : (k == 1 ? c2 : s2);
                        if (h.hit && h.t < n2.t) n2 = h, w2 = k;
                    }
                    // Another surface, or a normal turned by more than about 26 degrees (cosine
                    // 0.9), marks an edge. Two faces of the cube have a dot product of 0, so its
                    // inner edges are skipped as well as its outline.
                    if (w2 != which || glm::dot(n2.n, nearest.n) < 0.9f) edge = true;
                }
            if (edge) continue;
            const glm::vec3 P = o + d * nearest.t;
            const glm::ivec3 want = Display(Shade(*renderer, P, nearest.n, camera, &skyView));
            const glm::ivec4 got = img->At(x, y);
            // The reference intersects a perfect sphere while the mesh has flat facets, so its
            // colours may differ by more.
            const int tolerance = which == 2 ? 10 : 3; // the sphere is a 32 x 16 tessellation
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], tolerance) << "surface " << which << " at " << x << "," << y << " channel " << c;
            ++checked[which];
        }
    }
    // Without these minimum counts the test would pass if the edge rule skipped every pixel or an
    // object were out of view.
    EXPECT_GT(checked[0], 10);
    EXPECT_GT(checked[1], 3);
    EXPECT_GT(checked[2], 3);
}

TEST_F(RendererGpuTest, MultiDrawAndPerSlotDrawsGiveTheSameImage) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    // Slots run 0, 2, 0, 0, 2, so three cubes and two spheres stand in a row from x = -1.6 to 1.6.
    // With the plane that makes six instances in three slots.
    for (int i = 0; i < 5; ++i) Spawn(world, static_cast<uint32_t>(i % 3 == 1 ? 2 : 0), {-1.6f + 0.8f * i, 0.4f, 0.2f * i}, glm::vec3(0.5f));
    GatherSceneLights(world, *renderer);
    SetCamera({0.0f, 2.0f, -3.5f}, {0.0f, 0.3f, 0.5f});
    renderer->multiDrawEnabled = true;
    const std::optional<Image> multi = RenderAndCapture(world);
    // The statistics are copied right after each capture, before the other path draws its own
    // frames.
    const Renderer::StaticDrawStats multiStats = renderer->GetStaticDrawStats();
    renderer->multiDrawEnabled = false;
    const std::optional<Image> perSlot = RenderAndCapture(world);
    const Renderer::StaticDrawStats perSlotStats = renderer->GetStaticDrawStats();
    ASSERT_TRUE(multi && perSlot);
    EXPECT_EQ(multi->px, perSlot->px);
    // Lavapipe has multi-draw indirect: one call for every slot, against one per used slot
    // (the plane, the cube and the sphere).
    EXPECT_EQ(multiStats.instances, 6u);
    EXPECT_EQ(multiStats.multiDrawCalls, 1u);
    EXPECT_EQ(multiStats.perSlotDrawCalls, 0u);
    EXPECT_EQ(perSlotStats.multiDrawCalls, 0u);
    EXPECT_EQ(perSlotStats.perSlotDrawCalls, 3u);
    // The scene is really there: some pixels are lit.
    int lit = 0;
    // Two black images would also be equal, so at least a quarter of the pixels must have some
    // red.
    for (int y = 0; y < multi->h; ++y)
        for (int x = 0; x < multi->w; ++x) lit += multi->At(x, y).r > 0;
    EXPECT_GT(lit, multi->w * multi->h / 4);
}

// A point light that casts shadows lights the scene exactly as one that does not wherever its
// light reaches, and leaves dark only what the cube hides from it.
TEST_F(RendererGpuTest, ShadowCastingPointLightDarkensOnlyWhatItsCasterHides) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    const glm::vec3 cube(0, 0.5f, 0.5f);
    Spawn(world, 0, cube);
    PointLight point;
    point.color = {1.0f, 0.8f, 0.5f};
    point.intensity = 8.0f;
    point.radius = 6.0f;
    const EntityID light = world.CreateEntity();
    world.AddComponent(light, point);
    Transform at;
    at.position = {0.5f, 1.5f, -0.5f};
    world.AddComponent(light, at);
    SetCamera({0.0f, 2.5f, -3.0f}, {0.0f, 0.3f, 0.3f});
    // The flag is changed on the component, so the lights must be gathered again for the renderer
    // to see it. The sun is set to zero after the gathering, which leaves the point light as the
    // direct light under test.
    auto render = [&](bool castShadows) {
        world.GetComponent<PointLight>(light)->castShadows = castShadows;
        GatherSceneLights(world, *renderer);
        renderer->sunIntensity = 0.0f;
        return RenderAndCapture(world);
    };
    const std::optional<Image> plain = render(false);
    // The casting frame must come second: the face count and the lights that Shade reads below are
    // those of the last render.
    const std::optional<Image> casting = render(true);
    ASSERT_TRUE(plain && casting);
    EXPECT_GT(plain->At(plain->w / 2, plain->h * 3 / 4).r, 40) << "the light reaches the ground";
    // One face for each side of the cube around the light.
    EXPECT_EQ(renderer->GetLightingStats().pointFacesRendered, 6u);
    Table skyView;
    ASSERT_TRUE(renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, skyView.rgba, skyView.w, skyView.h, skyView.d));
    // A visibility of 0 for point light 0 makes Shade leave out that light's share, which gives
    // the expected colour in full shadow.
    Visibility dark;
    dark.points = {0.0f};

    // Ground pixels: reached (also a little to each side) or hidden (likewise) from the light.
    const glm::mat4 invVP = glm::inverse(renderer->projectionMatrix * renderer->viewMatrix);
    int lit = 0, hidden = 0, darkened = 0;
    for (int y = 0; y < plain->h; ++y)
        for (int x = 0; x < plain->w; ++x) {
            const float nx = (x + 0.5f) / plain->w * 2 - 1, ny = (y + 0.5f) / plain->h * 2 - 1;
            const glm::vec4 a = invVP * glm::vec4(nx, ny, 0, 1), b = invVP * glm::vec4(nx, ny, 1, 1);
            const glm::vec3 o = glm::vec3(a) / a.w, d = glm::normalize(glm::vec3(b) / b.w - o);
            Hit ground, box;
            HitPlane(o, d, 4.0f, ground);
            HitBox(o, d, cube, 0.5f, box);
            // Keeps just the pixels that show the ground: the ray must hit the plane, and the cube
            // must not lie in front of it.
            if (!ground.hit || (box.hit && box.t < ground.t)) continue;
            // Raised by a millimetre so that the segment to the light starts above the ground
            // surface.
            const glm::vec3 P = o + d * ground.t + glm::vec3(0, 0.001f, 0);
            // Counts how many of five segments to the light hit the cube, from the point and from
            // 0.12 to each side. 0 is clearly lit and 5 clearly hidden; 1 to 4 lie near the
            // shadow's edge, where filtering blends both, and are not compared.
            int blocked = 0;
            for (const glm::vec3 offset : {glm::vec3(0), glm::vec3(0.12f, 0, 0), glm::vec3(-0.12f, 0, 0), glm::vec3(0, 0, 0.12f),
                                           glm::vec3(0, 0, -0.12f)})
                blocked += SegmentHitsBox(P + offset, at.position, cube, glm::vec3(0.5f));
            if (blocked == 0) {
                ++lit;
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(casting->At(x, y)[c], plain->At(x, y)[c], 1) << x << "," << y;
            } else if (blocked == 5) {
                // In the cube's shadow: the frame without this light's share.
                ++hidden;
                const glm::ivec3 want = Display(Shade(*renderer, P, glm::vec3(0, 1, 0), camera, &skyView, &dark));
                const glm::ivec3 reached = Display(Shade(*renderer, P, glm::vec3(0, 1, 0), camera, &skyView));
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(casting->At(x, y)[c], want[c], 3) << x << "," << y;
                // The drop is tested where the light would add at least 6 levels of red, because a
                // smaller share would vanish in the tolerance. A plain value of 60 then needs a
                // shadowed value of 56 or less.
                if (reached.r - want.r >= 6) {
                    ++darkened;
                    EXPECT_LT(casting->At(x, y).r + 3, plain->At(x, y).r) << x << "," << y;
                }
            }
        }
    EXPECT_GT(lit, 100);
    EXPECT_GT(hidden, 20);
    EXPECT_GT(darkened, 10) << "the shadow lies where the light would show";
}

TEST_F(RendererGpuTest, MaterialTextureReachesTheShader) {
    ASSERT_GE(renderer->checkerTextureId, 1);
    core::World world;
    const EntityID plane = Spawn(world, 1, {0, 0, 0}, {4, 1, 4});
    MaterialParams mat;
    mat.albedoTexture = static_cast<uint32_t>(renderer->checkerTextureId);
    world.AddComponent(plane, mat);
    // The eye is moved slightly off the vertical. Looking straight down would make the view
    // direction parallel to the up vector, and the look-at matrix would be undefined.
    SetCamera({0.0f, 2.5f, -0.01f}, {0.0f, 0.0f, 0.0f});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);
    // The 4 x 4 board of 70 and 235 grey squares: dark and bright squares both show.
    int dark = 255, bright = 0;
    // Searches the middle half of the image in both directions for the darkest and the brightest
    // green value.
    for (int y = img->h / 4; y < img->h * 3 / 4; ++y)
        for (int x = img->w / 4; x < img->w * 3 / 4; ++x) {
            dark = std::min(dark, img->At(x, y).g);
            bright = std::max(bright, img->At(x, y).g);
        }
    // A surface of one even colour cannot pass: with a darkest value of 30, the brightest must be
    // above 100.
    EXPECT_GT(bright, 2 * dark + 40);
}

TEST_F(RendererGpuTest, SingleMeshDrawWithAnUnknownTextureUsesWhite) {
    core::World world;
    SetCamera({0.0f, 2.0f, -3.0f}, {0.0f, 0.3f, 0.0f});
    // The sphere is drawn through the callback and not as an entity, so the world stays empty and
    // the texture id is the one thing that differs between the captures.
    auto drawWith = [&](int32_t texture) {
        return RenderAndCapture(world, 2, [&] {
            renderer->DrawMeshSlot(2, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.5f, 0)), glm::vec4(0.8f, 0.5f, 0.3f, 1.0f), texture);
        });
    };
    const std::optional<Image> white = drawWith(-1);
    const std::optional<Image> unknown = drawWith(12345);
    const std::optional<Image> checker = drawWith(renderer->checkerTextureId);
    ASSERT_TRUE(white && unknown && checker);
    EXPECT_EQ(white->px, unknown->px);
    // Shows that the texture argument does have an effect. Without this check, the equality above
    // would also hold if the id were ignored.
    EXPECT_NE(white->px, checker->px);
    EXPECT_GT(white->At(white->w / 2, white->h / 2).r, 0);
}

TEST_F(RendererGpuTest, ResizeRebuildsTheTargetsAndFramesGoOn) {
    core::World world;
    Spawn(world, 0, {0, 0.5f, 0});
    SetCamera({0, 1.5f, -3}, {0, 0.5f, 0});
    // A zero width must be ignored as a whole: the height of 600 is not taken either, and the
    // display keeps the window's size.
    renderer->Resize(0, 600); // a minimised window keeps everything
    EXPECT_EQ(renderer->GetDisplayWidth(), static_cast<uint32_t>(window.GetPixelWidth()));
    renderer->Resize(renderer->GetDisplayWidth(), renderer->GetDisplayHeight());
    const std::optional<Image> img = RenderAndCapture(world, 3);
    ASSERT_TRUE(img);
    EXPECT_GT(img->At(img->w / 2, img->h / 2).r, 0); // the cube in the middle is lit
}

} // namespace
} // namespace nyra::rhi
