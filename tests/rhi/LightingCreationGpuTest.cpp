// A lighting feature whose Vulkan set-up fails on lavapipe: the renderer still starts, the
// feature releases everything it made (the live device memory after start-up is the same
// whichever of its steps failed), its passes skip and the frame is drawn with the sets'
// placeholders (no shadows, no sky), without a validation message. One renderer at a time,
// made again for each failing step.
#include "rhi/Renderer.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "SceneReference.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/PlatformWindow.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

constexpr uint32_t kSize = 64;

class LightingCreationGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
            if (std::filesystem::exists(icd)) {
                setenv("VK_ICD_FILENAMES", icd, 1);
                break;
            }
        core::WindowDesc desc;
        desc.title = "NyraEngine lighting creation test";
        desc.width = kSize;
        desc.height = kSize;
        desc.resizable = false;
        ASSERT_TRUE(m_Window.Create(desc));
    }
    void TearDown() override {
        detail::g_FailLightingStep.clear();
        m_Window.Destroy();
    }

    // A renderer started with `step` failing; the device memory it holds once started.
    std::unique_ptr<Renderer> Start(const std::string& step, uint64_t& liveBytes) {
        detail::g_FailLightingStep = step;
        auto r = std::make_unique<Renderer>();
        r->SetValidation(true);
        // Raster shading against the CPU's: no ray-traced GI in the diffuse term.
        r->DisableRayTracing();
        // The shading is compared pixel by pixel: no sub-pixel jitter.
        r->taaEnabled = false;
        r->SetShadowMapResolution(256);
        r->SetLocalShadowResolutions(64, 64);
        const bool ok = r->Initialize(m_Window, static_cast<uint32_t>(m_Window.GetPixelWidth()),
                                      static_cast<uint32_t>(m_Window.GetPixelHeight()));
        detail::g_FailLightingStep.clear();
        EXPECT_TRUE(ok) << step;
        if (!ok) return nullptr;
        liveBytes = vulkan::SnapshotGpuMemory().totalBytes;
        test::DisableDefaultPostEffects(*r);
        r->ditherStrength = 0.0f;
        r->vignetteIntensity = 0.0f;
        r->groundPlaneEnabled = false;
        r->viewMatrix = glm::lookAtLH(glm::vec3(0, 4, -5), glm::vec3(0, 1.5f, 0), glm::vec3(0, 1, 0));
        r->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
        r->projectionMatrix[1][1] *= -1.0f;
        return r;
    }
    std::optional<Image> Render(Renderer& r, core::World& world) {
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < 2; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            GatherSceneLights(world, r);
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 4, -5), kNullEntity);
            if (i == 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }
    static void Stop(std::unique_ptr<Renderer>& r) {
        if (r) r->Shutdown();
        r.reset();
    }
    static void ExpectNoValidationMessage(const test::LogCapture& log) {
        for (const auto& line : log.Lines())
            EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
    }

    core::PlatformWindow m_Window;
    test::TempDir m_Dir;
};

// A cube over a plane under a shadow-casting sun, a spot and a point light that cast shadows.
void FillShadowScene(core::World& world) {
    Spawn(world, 1, {0, 0, 0}, {10, 1, 10});
    Spawn(world, 0, {0, 1.5f, 0});
    DirectionalLight sun;
    sun.direction = {0.4f, 1.0f, 0.3f};
    sun.intensity = 3.0f;
    world.AddComponent(world.CreateEntity(), sun);
    SpotLight spot;
    spot.position = {1, 5, 1};
    spot.direction = {-0.2f, -1, -0.2f};
    spot.intensity = 30.0f;
    spot.outerConeAngle = 40.0f;
    spot.castShadows = true;
    world.AddComponent(world.CreateEntity(), spot);
    PointLight point;
    point.intensity = 10.0f;
    point.radius = 8.0f;
    point.castShadows = true;
    const EntityID lamp = world.CreateEntity();
    world.AddComponent(lamp, point);
    Transform at;
    at.position = {-1.5f, 3.5f, 0.5f};
    world.AddComponent(lamp, at);
}

void SetCasting(core::World& world, bool cast) {
    world.Each<DirectionalLight>([&](EntityID, DirectionalLight& l) { l.castShadows = cast; });
    world.Each<SpotLight>([&](EntityID, SpotLight& l) { l.castShadows = cast; });
    world.Each<PointLight>([&](EntityID, PointLight& l) { l.castShadows = cast; });
}

TEST_F(LightingCreationGpuTest, FailedShadowMapsReleaseWhatTheyMadeAndTheSceneIsUnshadowed) {
    test::LogCapture log;
    std::optional<uint64_t> bytesWithout;
    // From the first image to the one-shot clear at the end, each step of the set-up.
    for (const char* step : {"shadow.cascades", "shadow.spotAtlas", "shadow.pointFaces", "shadow.init"}) {
        SCOPED_TRACE(step);
        log.Clear();
        uint64_t bytes = 0;
        std::unique_ptr<Renderer> r = Start(step, bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(log.Count("Failed to create shadow maps — rendering without shadows"), 1u);
        EXPECT_FALSE(log.Contains("Shadow maps created"));
        if (!bytesWithout) bytesWithout = bytes;
        EXPECT_EQ(bytes, *bytesWithout) << "what the failed set-up made is released";

        core::World world;
        FillShadowScene(world);
        const std::optional<Image> casting = Render(*r, world);
        ASSERT_TRUE(casting);
        EXPECT_EQ(r->GetLightingStats().cascadesRendered, 0u);
        EXPECT_EQ(r->GetLightingStats().spotTilesRendered, 0u);
        EXPECT_EQ(r->GetLightingStats().pointFacesRendered, 0u);
        SetCasting(world, false);
        const std::optional<Image> plain = Render(*r, world);
        ASSERT_TRUE(plain);
        EXPECT_EQ(casting->px, plain->px) << "the placeholders read as unshadowed";
        Stop(r);
        ExpectNoValidationMessage(log);
    }
    // The same renderer with its shadow maps holds more memory and draws the shadows.
    uint64_t bytes = 0;
    std::unique_ptr<Renderer> r = Start("", bytes);
    ASSERT_TRUE(r);
    EXPECT_GT(bytes, *bytesWithout);
    core::World world;
    FillShadowScene(world);
    const std::optional<Image> casting = Render(*r, world);
    SetCasting(world, false);
    const std::optional<Image> plain = Render(*r, world);
    ASSERT_TRUE(casting && plain);
    EXPECT_NE(casting->px, plain->px);
    Stop(r);
}

TEST_F(LightingCreationGpuTest, FailedAtmosphereReleasesWhatItMadeAndDrawsNoSky) {
    test::LogCapture log;
    std::optional<uint64_t> bytesWithout;
    for (const char* step : {"atmosphere.images", "atmosphere.multiScattering", "atmosphere.bake", "atmosphere.aerial",
                             "atmosphere.skySet"}) {
        SCOPED_TRACE(step);
        log.Clear();
        uint64_t bytes = 0;
        std::unique_ptr<Renderer> r = Start(step, bytes);
        ASSERT_TRUE(r);
        EXPECT_FALSE(log.Contains("Atmosphere LUTs ready"));
        EXPECT_FALSE(log.Contains("Sky pipeline created successfully")) << "no sky pipeline without the sky set";
        if (!bytesWithout) bytesWithout = bytes;
        EXPECT_EQ(bytes, *bytesWithout) << "what the failed set-up made is released";
        std::vector<float> texels;
        uint32_t w = 0, h = 0, d = 0;
        EXPECT_FALSE(r->ReadAtmosphereTable(Renderer::AtmosphereTable::Transmittance, texels, w, h, d));

        // The scene is still lit and shaded; the sky behind it stays the clear colour.
        core::World world;
        FillShadowScene(world);
        const std::optional<Image> img = Render(*r, world);
        ASSERT_TRUE(img);
        EXPECT_EQ(r->GetLightingStats().skyViewUpdates, 0u);
        EXPECT_EQ(r->GetLightingStats().aerialUpdates, 0u);
        EXPECT_EQ(img->At(kSize / 2, 0), glm::ivec4(0, 0, 0, 255));
        EXPECT_GT(img->At(kSize / 2, kSize / 2).g, 40) << "the cube is drawn";
        Stop(r);
        ExpectNoValidationMessage(log);
    }
    uint64_t bytes = 0;
    std::unique_ptr<Renderer> r = Start("", bytes);
    ASSERT_TRUE(r);
    EXPECT_GT(bytes, *bytesWithout);
    core::World world;
    FillShadowScene(world);
    const std::optional<Image> img = Render(*r, world);
    ASSERT_TRUE(img);
    EXPECT_GT(img->At(kSize / 2, 0).b, 40) << "the sky shows";
    Stop(r);
}

} // namespace
} // namespace nyra::rhi
