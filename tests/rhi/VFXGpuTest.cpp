// VFX drawing on lavapipe at 160 x 120 with validation on: the built-in Sparks on an entity
// shows sprites, two instances drawn in one frame both appear, beam, ribbon and mesh emitters
// draw their geometry, and a Light emitter brightens the ground. Each frame is compared with the same frame drawn without particles. One
// renderer and window for the suite; any validation error fails the test.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "rhi/ParticleManager.h"
#include "rhi/VFXDraw.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using reference::Image;

constexpr uint32_t kWidth = 160, kHeight = 120;

class VFXGpuTest : public test::RendererSuiteTest<VFXGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine VFX test", kWidth, kHeight, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        r.taaEnabled = false;
        r.ditherStrength = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.skyEnabled = false;
        r.viewMatrix = glm::lookAtLH(m_Eye, glm::vec3(0.0f), glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f);
        r.projectionMatrix[1][1] *= -1.0f;
    }

    // One frame of the world, with the VFX instances' lights and draws when `particles` is
    // set; captured when `capture` is set.
    std::optional<Image> Frame(core::World& world, const VFXManager& vfx, bool particles, bool capture = true,
                               float sun = 3.0f) {
        Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        // Before BeginFrame too: it recomputes the sky tables from the sun.
        r.sunIntensity = sun;
        r.BeginFrame();
        if (!r.IsFrameInProgress()) return std::nullopt;
        GatherSceneLights(world, r);
        r.sunIntensity = sun;
        r.ambientIntensity = sun > 0.0f ? 0.15f : 0.0f;
        if (particles) AppendVFXLights(vfx, r.pointLights);
        const glm::mat4 viewProjection = r.projectionMatrix * r.viewMatrix;
        r.DrawScene(world, viewProjection, m_Eye, kNullEntity);
        if (particles) DrawVFXInstances(r, vfx, r.viewMatrix, viewProjection);
        if (capture && !r.RequestSwapchainCapture(path)) return std::nullopt;
        r.EndFrame();
        if (!capture) return Image{};
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return reference::LoadPng(path);
    }

    // Pixels of columns [x0, x1) brighter than in the reference by more than 12 in a channel.
    static int Brighter(const Image& with, const Image& without, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < with.h; ++y)
            for (int x = x0; x < x1; ++x) {
                const glm::ivec4 a = with.At(x, y), b = without.At(x, y);
                if (a.r - b.r > 12 || a.g - b.g > 12 || a.b - b.b > 12) ++n;
            }
        return n;
    }
    // The 3 x 3 pixels around p (clamped to the frame).
    static Image Window(const Image& img, glm::ivec2 p) {
        Image out;
        out.w = out.h = 3;
        out.px.resize(3 * 3 * 4);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const int sx = std::clamp(p.x + x - 1, 0, img.w - 1), sy = std::clamp(p.y + y - 1, 0, img.h - 1);
                std::memcpy(&out.px[size_t(y * 3 + x) * 4], &img.px[(size_t(sy) * img.w + sx) * 4], 4);
            }
        return out;
    }
    test::TempDir m_Dir;
    glm::vec3 m_Eye{0.0f, 3.0f, -6.0f};
};

// A cloud of still, bright sprites that lives for good.
VFXSystem StillCloud() {
    VFXSystem s;
    VFXEmitterDesc e;
    e.spawnRate = 0.0f;
    e.spawnBurst = 40.0f;
    e.defaultLifetime = 1000.0f;
    VFXModule box;
    box.vecA = glm::vec3(-0.4f, 0.2f, -0.4f);
    box.vecB = glm::vec3(0.4f, 1.0f, 0.4f);
    VFXModule size;
    size.type = static_cast<uint8_t>(VFXModuleType::SpawnSize);
    size.scalarA = 0.3f;
    VFXModule colour;
    colour.type = static_cast<uint8_t>(VFXModuleType::SpawnColor);
    colour.colorA = glm::vec4(4.0f, 3.0f, 1.0f, 1.0f);
    e.modules = {box, size, colour};
    s.emitters.push_back(e);
    return s;
}

TEST_F(VFXGpuTest, SparksOnAnEntityShowSpritesAfterThirtyFrames) {
    EXPECT_TRUE(s_Log->Contains("[Rendering] Particle pipeline created"));
    core::World world;
    VFXManager vfx;
    vfx_component_system::Register(world, vfx);
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    VFX component;
    std::strncpy(component.path, kSparksVFXPath, sizeof component.path - 1);
    world.AddComponent(e, component);
    for (int i = 0; i < 30; ++i) {
        world.RunSystems(1.0 / 60.0);
        vfx.UpdateAll(1.0f / 60.0f);
        ASSERT_TRUE(Frame(world, vfx, true, false));
    }
    const std::optional<Image> with = Frame(world, vfx, true);
    const std::optional<Image> without = Frame(world, vfx, false);
    ASSERT_TRUE(with && without);
    EXPECT_GT(Brighter(*with, *without, 0, with->w), 40);
}

TEST_F(VFXGpuTest, TwoInstancesDrawnInOneFrameBothAppear) {
    core::World world;
    VFXManager vfx;
    const uint32_t system = vfx.AddSystem(StillCloud());
    vfx.SpawnInstance(system, glm::vec3(-2.5f, 0.0f, 0.0f));
    vfx.SpawnInstance(system, glm::vec3(2.5f, 0.0f, 0.0f));
    vfx.UpdateAll(1.0f / 60.0f);
    // Twice: the second frame slot's region is used as well.
    for (int frame = 0; frame < 2; ++frame) {
        const std::optional<Image> with = Frame(world, vfx, true);
        const std::optional<Image> without = Frame(world, vfx, false);
        ASSERT_TRUE(with && without);
        // The view looks along +Z from -Z: world -X is on the left of the image.
        const int left = Brighter(*with, *without, 0, with->w / 2);
        const int right = Brighter(*with, *without, with->w / 2, with->w);
        EXPECT_GT(left, 30) << frame;
        EXPECT_GT(right, 30) << frame;
    }
}

// Beams from the instance to its particle, a ribbon along the particle's path and a cube per
// particle: each draws where its geometry projects, and nowhere far from it.
TEST_F(VFXGpuTest, BeamRibbonAndMeshEmittersDrawTheirGeometry) {
    const glm::vec3 origin(-2.0f, 0.5f, 0.0f), offset(3.0f, 1.0f, 0.0f);
    struct Case {
        const char* name;
        VFXRendererType renderer;
        glm::vec3 velocity;
        // World segment whose points must show the emitter (a point for the mesh).
        glm::vec3 from, to;
    };
    const glm::vec3 particle = origin + offset;
    // The ribbon's particle moves 2 m/s along +x; after 30 steps of 1/60 s its trail reaches
    // back a metre to where it was born.
    const Case cases[] = {
        {"beam", VFXRendererType::Beam, glm::vec3(0.0f), origin, particle},
        {"ribbon", VFXRendererType::Ribbon, glm::vec3(2.0f, 0.0f, 0.0f), particle + glm::vec3(0.1f, 0, 0), particle + glm::vec3(0.9f, 0, 0)},
        {"mesh", VFXRendererType::Mesh, glm::vec3(0.0f), particle, particle},
    };
    const glm::mat4 viewProjection = s_Renderer->projectionMatrix * s_Renderer->viewMatrix;
    auto pixelOf = [&](const glm::vec3& p) {
        const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
        return glm::ivec2((glm::vec2(clip) / clip.w * 0.5f + 0.5f) * glm::vec2(kWidth, kHeight));
    };
    // Over a black frame (no sky, no ground) anything drawn is brighter.
    s_Renderer->groundPlaneEnabled = false;
    for (const Case& c : cases) {
        core::World world;
        VFXManager vfx;
        VFXSystem s;
        VFXEmitterDesc e;
        e.renderer = static_cast<uint8_t>(c.renderer);
        e.spawnRate = 0.0f;
        e.spawnBurst = 1.0f;
        e.defaultLifetime = 1000.0f;
        e.ribbonTrailLength = 64;
        e.meshHandle = 0;
        VFXModule at;
        at.vecA = at.vecB = offset;
        VFXModule velocity;
        velocity.type = static_cast<uint8_t>(VFXModuleType::SpawnVelocityBox);
        velocity.vecA = velocity.vecB = c.velocity;
        VFXModule size;
        size.type = static_cast<uint8_t>(VFXModuleType::SpawnSize);
        size.scalarA = 0.5f;
        VFXModule colour;
        colour.type = static_cast<uint8_t>(VFXModuleType::SpawnColor);
        colour.colorA = glm::vec4(4.0f, 3.0f, 1.0f, 1.0f);
        e.modules = {at, velocity, size, colour};
        s.emitters.push_back(e);
        vfx.SpawnInstance(vfx.AddSystem(s), origin);
        for (int i = 0; i < 30; ++i) vfx.UpdateAll(1.0f / 60.0f);
        const std::optional<Image> with = Frame(world, vfx, true);
        const std::optional<Image> without = Frame(world, vfx, false);
        ASSERT_TRUE(with && without) << c.name;
        // Five points along the segment, each with a brighter pixel within a pixel of it.
        for (int k = 0; k <= 4; ++k) {
            const glm::ivec2 p = pixelOf(glm::mix(c.from, c.to, float(k) / 4.0f));
            EXPECT_GT(Brighter(Window(*with, p), Window(*without, p), 0, 3), 0) << c.name << " at point " << k << " (" << p.x << "," << p.y << ")";
        }
        // Nothing in the lower left, on the ground before the camera.
        const glm::ivec2 away = pixelOf(glm::vec3(-3.5f, 0.0f, -3.0f));
        EXPECT_EQ(Brighter(Window(*with, away), Window(*without, away), 0, 3), 0) << c.name;
    }
    s_Renderer->groundPlaneEnabled = true;
}

TEST_F(VFXGpuTest, LightEmitterBrightensTheGround) {
    core::World world;
    VFXManager vfx;
    VFXSystem s;
    VFXEmitterDesc e;
    e.renderer = static_cast<uint8_t>(VFXRendererType::Light);
    e.spawnRate = 0.0f;
    e.spawnBurst = 1.0f;
    e.defaultLifetime = 1000.0f;
    e.lightIntensity = 6.0f;
    VFXModule size;
    size.type = static_cast<uint8_t>(VFXModuleType::SpawnSize);
    size.scalarA = 2.0f;
    e.modules = {size};
    s.emitters.push_back(e);
    vfx.SpawnInstance(vfx.AddSystem(s), glm::vec3(0.0f, 0.5f, 0.0f));
    vfx.UpdateAll(1.0f / 60.0f);
    // One frame without the sun first, so that both compared frames see the same sky.
    ASSERT_TRUE(Frame(world, vfx, false, false, 0.0f));
    const std::optional<Image> with = Frame(world, vfx, true, true, 0.0f);
    const std::optional<Image> without = Frame(world, vfx, false, true, 0.0f);
    ASSERT_TRUE(with && without);
    EXPECT_GT(Brighter(*with, *without, 0, with->w), 200);
}

} // namespace
} // namespace nyra::rhi
