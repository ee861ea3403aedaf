// Image-based lighting on lavapipe at 160 x 120: the BRDF table against the CPU integration.
// One renderer and window for the suite (the bake is paid once); validation is on and any
// validation error fails the test.
#include "rhi/Renderer.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "BrdfReference.h"
#include "SceneReference.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "core/PlatformWindow.h"
#include "rhi/SceneLighting.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

class ReflectionGpuTest : public test::RendererSuiteTest<ReflectionGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine reflection test", 160, 120, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        s_Renderer->pointLights.clear();
    }
    void TearDown() override {
        if (!s_Log) return;
        test::ExpectNoValidationErrors(*s_Log);
    }

    // Face `face` of probe `probe` as the dump writes it.
    std::optional<reference::Image> Face(uint32_t probe, uint32_t face) {
        const std::string path = (std::filesystem::path(m_Dir.Path()) / ("face" + std::to_string(face) + ".png")).string();
        if (!s_Renderer->CaptureProbeFaceToPNG(probe, face, path)) return std::nullopt;
        return reference::LoadPng(path);
    }
    // One frame of `world`, so that the renderer sees its probes.
    void Frame(core::World& world) {
        Renderer& r = *s_Renderer;
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 2, -5), kNullEntity);
        r.EndFrame();
    }

    // An empty world that outlives the suite's frames: the renderer keeps the last drawn
    // world for its next probe sync.
    static core::World& LastingEmptyWorld() {
        static core::World empty;
        return empty;
    }

    test::TempDir m_Dir;
};

TEST_F(ReflectionGpuTest, BrdfTableMatchesTheCpuIntegration) {
    EXPECT_GE(s_Log->IndexOf("BRDF integration LUT ready (512x512 RG16F)"), 0);
    std::vector<float> rg;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(s_Renderer->ReadBRDFLUT(rg, w, h));
    ASSERT_EQ(w, 512u);
    ASSERT_EQ(h, 512u);
    ASSERT_EQ(rg.size(), size_t{512} * 512 * 2);
    const uint32_t texels[][2] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}, {255, 255}, {40, 300}, {400, 80}, {128, 480}};
    for (const auto& t : texels) {
        const float noV = (static_cast<float>(t[0]) + 0.5f) / 512.0f;
        const float roughness = (static_cast<float>(t[1]) + 0.5f) / 512.0f;
        const glm::vec2 want = reference::IntegrateBrdf(noV, roughness);
        const size_t at = (static_cast<size_t>(t[1]) * 512 + t[0]) * 2;
        EXPECT_NEAR(rg[at], want.x, 1e-2f) << t[0] << "," << t[1];
        EXPECT_NEAR(rg[at + 1], want.y, 1e-2f) << t[0] << "," << t[1];
    }
    // Smooth and head-on, the whole of F0 is reflected.
    const size_t corner = (size_t{0} * 512 + 511) * 2;
    EXPECT_NEAR(rg[corner], 1.0f, 1e-2f);
    EXPECT_NEAR(rg[corner + 1], 0.0f, 1e-2f);
}

// The Sample's probe at (0, 2, 0) above its crate, lit by a sun in +X: the renderer leaves its
// first capture to the frame start after a frame that drew the world and the sun's shadow maps,
// and each face then holds what cube sampling reads there. The side faces hold the sky in their
// top rows and the lit grey ground in their bottom rows; the zenith is blue; the -Y face shows
// the crate's top, lighter than the ground plane around it.
TEST_F(ReflectionGpuTest, DefaultProbeSeesSkyAboveGroundBelowAndTheCrate) {
    EXPECT_GE(s_Log->IndexOf("Reflection probes ready (256x256 R16G16B16A16, 4 probes × 6 faces × 7 mips)"), 0);
    Renderer& r = *s_Renderer;
    core::World world;
    const EntityID crate = world.CreateEntity();
    Transform t;
    t.position = {0.0f, 0.5f, 0.0f};
    t.scale = glm::vec3(0.6f);
    world.AddComponent(crate, t);
    world.AddComponent(crate, MeshComponent{});
    DirectionalLight sun;
    sun.direction = glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f));
    sun.intensity = 10.0f;
    sun.castShadows = true;
    world.AddComponent(world.CreateEntity(), sun);
    const glm::vec3 sunDirection = r.sunDirection, sunColor = r.sunColor;
    const float sunIntensity = r.sunIntensity;
    const bool sunCastsShadows = r.sunCastsShadows;
    r.viewMatrix = glm::lookAtLH(glm::vec3(0, 3, -5), glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0));
    r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 160.0f / 120.0f, 0.1f, 100.0f);
    r.projectionMatrix[1][1] *= -1.0f;

    // The suite's first frames: start-up captured nothing yet.
    EXPECT_TRUE(r.probeCaptureRequested);
    EXPECT_LT(s_Log->IndexOf("Reflection probes captured"), 0);
    s_Log->Clear();
    for (int i = 0; i < 3; ++i) {
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        GatherSceneLights(world, r);
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0, 3, -5), kNullEntity);
        r.EndFrame();
    }
    EXPECT_EQ(s_Log->Count("Reflection probes captured (1 probes × 6 faces, drawing ground)"), 1u);
    EXPECT_FALSE(r.probeCaptureRequested);

    auto luma = [](const glm::ivec4& p) { return 0.299f * p.r + 0.587f * p.g + 0.114f * p.b; };
    auto grey = [](const glm::ivec4& p) { return std::abs(p.r - p.g) < 30 && std::abs(p.b - p.g) < 30; };
    for (uint32_t face : {0u, 1u, 4u, 5u}) {
        const auto img = Face(0, face);
        ASSERT_TRUE(img) << face;
        const glm::ivec4 sky = img->At(128, 12), ground = img->At(128, 244);
        EXPECT_GT(sky.b, sky.r + 10) << "face " << face << ": the sky above";
        EXPECT_TRUE(grey(ground)) << "face " << face << ": the ground below";
        EXPECT_GT(luma(ground), 40.0f) << "face " << face << ": the lit ground below";
    }
    const auto up = Face(0, 2), down = Face(0, 3);
    ASSERT_TRUE(up && down);
    EXPECT_GT(up->At(128, 128).b, up->At(128, 128).r + 10) << "the zenith is blue";
    const glm::ivec4 top = down->At(128, 128);
    EXPECT_TRUE(grey(top));
    EXPECT_GT(luma(top), 60.0f) << "the crate's lit top";
    for (const glm::ivec2 at : {glm::ivec2(128, 60), glm::ivec2(128, 196), glm::ivec2(60, 128)}) {
        const glm::ivec4 ground = down->At(at.x, at.y);
        EXPECT_TRUE(grey(ground)) << at.x << "," << at.y;
        EXPECT_GT(luma(ground), 40.0f) << at.x << "," << at.y << ": the lit ground";
        EXPECT_GT(luma(top), luma(ground) + 8.0f) << at.x << "," << at.y << ": the crate, not the ground";
    }
    r.viewMatrix = glm::mat4(1.0f);
    r.projectionMatrix = glm::mat4(1.0f);
    r.sunDirection = sunDirection;
    r.sunColor = sunColor;
    r.sunIntensity = sunIntensity;
    r.sunCastsShadows = sunCastsShadows;
    Frame(LastingEmptyWorld());
    r.CaptureReflectionProbes();
}

TEST_F(ReflectionGpuTest, DumpRefusesWhatIsNotThere) {
    const std::string path = (std::filesystem::path(m_Dir.Path()) / "x.png").string();
    EXPECT_FALSE(s_Renderer->CaptureProbeFaceToPNG(0, 6, path));
    EXPECT_GE(s_Log->IndexOf("CaptureProbeFaceToPNG: index out of range"), 0);
    EXPECT_FALSE(s_Renderer->CaptureProbeFaceToPNG(4, 0, path));
    EXPECT_FALSE(s_Renderer->CaptureProbeFaceToPNG(0, 0, (std::filesystem::path(m_Dir.Path()) / "missing" / "x.png").string()));
    EXPECT_GE(s_Log->IndexOf("CaptureProbeFaceToPNG: stbi_write_png failed for "), 0);
    // Any probe below four is written, whatever its layer holds.
    EXPECT_TRUE(s_Renderer->CaptureProbeFaceToPNG(3, 0, path));
}

TEST_F(ReflectionGpuTest, PointLightAppearsInTheCapture) {
    Renderer& r = *s_Renderer;
    r.CaptureReflectionProbes();
    const auto before = Face(0, 3);
    PointLight red;
    red.position = {0.0f, 0.5f, 0.0f};
    red.color = {1.0f, 0.0f, 0.0f};
    red.intensity = 20.0f;
    red.radius = 10.0f;
    r.pointLights.push_back(red);
    r.CaptureReflectionProbes();
    const auto after = Face(0, 3);
    r.pointLights.clear();
    r.CaptureReflectionProbes();
    ASSERT_TRUE(before && after);
    const glm::ivec4 a = before->At(128, 128), b = after->At(128, 128);
    EXPECT_GT(b.r, a.r + 20) << "the light's pool on the ground";
    EXPECT_LE(std::abs(b.g - a.g), 2);
}

TEST_F(ReflectionGpuTest, ProbeEntitiesReplaceTheDefaultAndCaptureOnChange) {
    Renderer& r = *s_Renderer;
    core::World world;
    const glm::vec3 spots[6] = {{1, 1, 1}, {9, 9, 9}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}};
    std::vector<EntityID> ids;
    for (int i = 0; i < 6; ++i) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = spots[i];
        world.AddComponent(e, t);
        ReflectionProbe probe;
        probe.enabled = i != 1; // the second one is off
        probe.influenceRadius = 10.0f + static_cast<float>(i);
        world.AddComponent(e, probe);
        ids.push_back(e);
    }
    s_Log->Clear();
    Frame(world);
    EXPECT_TRUE(r.probeCaptureRequested);
    EXPECT_EQ(r.reflectionProbeCount, 4u);
    const glm::vec3 want[4] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.reflectionProbePositions[i], want[i]) << i;
    EXPECT_EQ(r.reflectionProbeRadii[1], 12.0f);
    Frame(world); // this frame's BeginFrame captures
    EXPECT_GE(s_Log->IndexOf("Reflection probes captured (4 probes × 6 faces, drawing ground)"), 0);
    EXPECT_FALSE(r.probeCaptureRequested);
    Frame(world);
    EXPECT_FALSE(r.probeCaptureRequested) << "an unchanged world requests none";

    // Removing every probe asks for one capture and keeps the last set.
    for (EntityID e : ids) world.DestroyEntity(e);
    Frame(world);
    EXPECT_TRUE(r.probeCaptureRequested);
    EXPECT_EQ(r.reflectionProbeCount, 4u);
    EXPECT_EQ(r.reflectionProbePositions[3], glm::vec3(4, 4, 4));
    Frame(world);
    // Back to the default probe for the suite.
    r.reflectionProbeCount = 1;
    r.reflectionProbePositions[0] = glm::vec3(0, 2, 0);
    r.reflectionProbeRadii[0] = 500.0f;
    Frame(LastingEmptyWorld());
    r.CaptureReflectionProbes();
}

} // namespace
} // namespace nyra::rhi
