// The GPU particle pool, decals and the fluid pipelines on lavapipe at 160 x 120 with
// validation on: the pool read back after a few frames matches a CPU run of the simulation's
// hash-driven respawns, seeded particles show as quads, a decal box is drawn until it
// expires, and the seven fluid pipelines come from the build's shaders folder. One renderer
// for the suite; any validation error fails the test.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/DecalManager.h"
#include "rhi/FluidSurface.h"
#include "rhi/GpuParticles.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;

// The simulation shader's steps for settings without curl or attractor, written again here.
float Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<float>(x) / 4294967296.0f;
}

glm::vec3 SpawnOffset(const GPUEmitterParams& e, uint32_t idx, uint32_t seed) {
    const glm::vec3 r = 2.0f * glm::vec3(Hash(idx * 19349663u + seed), Hash(idx * 83492791u + seed * 7u + 11u),
                                         Hash(idx * 2654435761u + seed * 13u + 23u)) - 1.0f;
    return r * e.emitterSize; // box
}

glm::vec3 LaunchVelocity(const GPUEmitterParams& e, uint32_t idx, uint32_t seed) {
    const float h0 = Hash(idx * 2654435761u + seed), h1 = Hash(idx * 40503u + seed * 19349663u + 7u);
    const float h2 = Hash(idx * 83492791u + seed * 13u + 23u);
    const float cosT = std::cos(e.coneAngle) + (1.0f - std::cos(e.coneAngle)) * h0;
    const float sinT = std::sqrt(std::max(1.0f - cosT * cosT, 0.0f));
    const float phi = 6.28319f * h1;
    const glm::vec3 axis = glm::normalize(e.coneAxis);
    const glm::vec3 up = std::fabs(axis.y) < 0.99f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 t = glm::normalize(glm::cross(up, axis)), b = glm::cross(axis, t);
    const glm::vec3 dir = t * sinT * std::cos(phi) + axis * cosT + b * sinT * std::sin(phi);
    return dir * (e.speedMin + (e.speedMax - e.speedMin) * h2);
}

void ReferenceStep(std::vector<GPUParticle>& particles, const GPUEmitterParams& e, uint32_t seed) {
    const float dt = 1.0f / 60.0f;
    for (uint32_t idx = 0; idx < e.particleCount; ++idx) {
        GPUParticle& p = particles[idx];
        glm::vec3 pos(p.positionAge), vel(p.velocityLife);
        float age = p.positionAge.w + dt;
        const float life = p.velocityLife.w;
        if (age >= life) {
            pos = e.emitterOrigin + SpawnOffset(e, idx, seed);
            age -= life;
            vel = LaunchVelocity(e, idx, seed);
        }
        vel.y += e.gravity * dt;
        vel *= 1.0f - e.drag * dt;
        pos += vel * dt;
        p.positionAge = glm::vec4(pos, age);
        p.velocityLife = glm::vec4(vel, life);
    }
}

class GpuParticlesGpuTest : public test::RendererSuiteTest<GpuParticlesGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine GPU particle test", kWidth, kHeight, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        r.taaEnabled = false;
        r.skyEnabled = false;
        r.groundPlaneEnabled = false;
        r.viewMatrix = glm::lookAtLH(m_Eye, glm::vec3(0.0f, 1.0f, -1.0f), glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 500.0f);
        r.projectionMatrix[1][1] *= -1.0f;
        // A still, long-lived box of particles in front of the camera.
        r.gpuParticleShape = 2;
        r.gpuParticleEmitterSize = glm::vec3(1.0f, 0.6f, 0.1f);
        r.gpuParticleSpeedMin = r.gpuParticleSpeedMax = 0.0f;
        r.gpuParticleGravity = 0.0f;
        r.gpuParticleLifetime = 100.0f;
    }
    void TearDown() override {
        if (!s_Renderer) return RendererSuiteTest::TearDown();
        core::ConsoleSystem::Get().Execute("r.particles.gpu 0");
        Renderer& r = *s_Renderer;
        r.gpuParticleShape = 0;
        r.gpuParticleEmitterSize = glm::vec3(0.5f);
        r.gpuParticleSpeedMin = 3.3f;
        r.gpuParticleSpeedMax = 6.4f;
        r.gpuParticleGravity = -6.0f;
        r.gpuParticleLifetime = 0.0f;
        r.groundPlaneEnabled = true;
        RendererSuiteTest::TearDown();
    }

    // One frame of an empty world; the HDR target it ends with.
    std::vector<float> Frame() {
        Renderer& r = *s_Renderer;
        r.BeginFrame();
        EXPECT_TRUE(r.IsFrameInProgress());
        r.DrawScene(m_World, r.projectionMatrix * r.viewMatrix, m_Eye, kNullEntity);
        r.EndFrame();
        std::vector<float> hdr;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(r.ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h));
        return hdr;
    }
    static int Brighter(const std::vector<float>& with, const std::vector<float>& without) {
        int n = 0;
        for (size_t i = 0; i + 3 < with.size() && i + 3 < without.size(); i += 4)
            if (with[i] - without[i] > 0.05f || with[i + 1] - without[i + 1] > 0.05f) ++n;
        return n;
    }

    core::World m_World;
    glm::vec3 m_Eye{0.0f, 1.0f, -4.0f};
};

TEST_F(GpuParticlesGpuTest, PoolMatchesTheCpuSimulationAfterRespawns) {
    Renderer& r = *s_Renderer;
    ASSERT_TRUE(r.gpuParticlesReady);
    r.gpuParticleLifetime = 0.04f; // respawns on the third frame
    r.gpuParticleSpeedMin = 2.0f;
    r.gpuParticleSpeedMax = 4.0f;
    r.gpuParticleConeAngle = 0.8f;
    r.gpuParticleGravity = -6.0f;
    ASSERT_EQ(core::ConsoleSystem::Get().Execute("r.particles.gpu 300"), "r.particles.gpu: 300 particle(s)");
    const GPUEmitterParams emitter = r.BuildGPUEmitterParams();
    std::vector<GPUParticle> expected(300);
    Renderer::SeedGPUParticles(expected, emitter);
    constexpr uint32_t kFrames = 5;
    for (uint32_t f = 0; f < kFrames; ++f) {
        Frame();
        ReferenceStep(expected, emitter, f);
    }
    EXPECT_EQ(r.GetGPUParticleStats().simulated, 300u);
    EXPECT_EQ(r.gpuParticleFrame, kFrames);
    std::vector<GPUParticle> actual;
    ASSERT_TRUE(r.ReadGPUParticles(actual));
    for (uint32_t i = 0; i < 300; ++i) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_NEAR(actual[i].positionAge[c], expected[i].positionAge[c], 2e-3f) << "particle " << i << " axis " << c;
            ASSERT_NEAR(actual[i].velocityLife[c], expected[i].velocityLife[c], 2e-3f) << "particle " << i << " axis " << c;
        }
    }
    EXPECT_EQ(actual[300].sizeRotAlive.z, 0.0f) << "past the simulated range nothing was written";
}

TEST_F(GpuParticlesGpuTest, SeededParticlesShowAsQuadsUntilCleared) {
    Renderer& r = *s_Renderer;
    const std::vector<float> empty = Frame();
    ASSERT_EQ(core::ConsoleSystem::Get().Execute("r.particles.gpu 400"), "r.particles.gpu: 400 particle(s)");
    const std::vector<float> with = Frame();
    EXPECT_EQ(r.GetGPUParticleStats().drawn, 400u);
    EXPECT_GT(Brighter(with, empty), 200);
    ASSERT_EQ(core::ConsoleSystem::Get().Execute("r.particles.gpu 0"), "r.particles.gpu: 0 particle(s)");
    const std::vector<float> cleared = Frame();
    EXPECT_EQ(r.GetGPUParticleStats().simulated, 0u);
    EXPECT_EQ(r.GetGPUParticleStats().drawn, 0u);
    EXPECT_EQ(Brighter(cleared, empty), 0);
}

TEST_F(GpuParticlesGpuTest, SoftFadeDimsParticlesNearTheScene) {
    Renderer& r = *s_Renderer;
    r.groundPlaneEnabled = true;
    r.gpuParticleEmitterOrigin = glm::vec3(0.0f, 0.05f, -1.0f); // on the ground
    r.gpuParticleEmitterSize = glm::vec3(1.0f, 0.02f, 1.0f);
    Frame();
    const std::vector<float> ground = Frame();
    EXPECT_EQ(Brighter(Frame(), ground), 0) << "the ground alone is steady";
    // The light the particles add to the frame.
    auto added = [&ground](const std::vector<float>& frame) {
        double sum = 0.0;
        for (size_t i = 0; i < frame.size() && i < ground.size(); i += 4) sum += std::max(0.0f, frame[i] - ground[i]);
        return sum;
    };
    core::ConsoleSystem::Get().Execute("r.particles.gpu 400");
    const double hard = added(Frame());
    core::ConsoleSystem::Get().Execute("r.particles.soft 5");
    const double soft = added(Frame());
    core::ConsoleSystem::Get().Execute("r.particles.soft 0");
    r.gpuParticleEmitterOrigin = glm::vec3(0.0f, 1.0f, -1.0f);
    EXPECT_GT(hard, 50.0);
    EXPECT_LT(soft, hard * 0.5);
    EXPECT_GT(soft, 0.0);
}

TEST_F(GpuParticlesGpuTest, DepthBindingFollowsAResize) {
    Renderer& r = *s_Renderer;
    core::ConsoleSystem::Get().Execute("r.particles.soft 1");
    core::ConsoleSystem::Get().Execute("r.particles.gpu 200");
    Frame();
    // The depth buffer is made anew; a set still naming the old view fails validation.
    r.Resize(kWidth, kHeight);
    const std::vector<float> after = Frame();
    core::ConsoleSystem::Get().Execute("r.particles.soft 0");
    EXPECT_EQ(r.GetGPUParticleStats().drawn, 200u);
    EXPECT_FALSE(after.empty());
}

TEST_F(GpuParticlesGpuTest, DecalBoxIsDrawnUntilItExpires) {
    Renderer& r = *s_Renderer;
    const std::vector<float> empty = Frame();
    DecalManager decals;
    decals.AddDecal(glm::vec3(0.0f, 1.0f, -1.0f), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1, 1, 1, 1), 10.0f);
    decals.Update(0.0f);
    r.SetDecalInstances(&decals.instances);
    EXPECT_GT(Brighter(Frame(), empty), 200);
    // Without a new hand-over the next frame draws no decal.
    EXPECT_EQ(Brighter(Frame(), empty), 0);
    decals.Update(10.0f);
    r.SetDecalInstances(&decals.instances);
    EXPECT_EQ(Brighter(Frame(), empty), 0);
}

// A decal is blended by its colour's alpha: over its last fifth of life it fades out (drawn
// opaque, it stayed at full strength and then popped out).
TEST_F(GpuParticlesGpuTest, DecalFadesOutOverItsLastFifthOfLife) {
    Renderer& r = *s_Renderer;
    const std::vector<float> empty = Frame();
    auto added = [&](float age) {
        DecalManager decals;
        decals.AddDecal(glm::vec3(0.0f, 1.0f, -1.0f), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1, 1, 1, 1), 10.0f);
        decals.Update(age);
        r.SetDecalInstances(&decals.instances);
        const std::vector<float> with = Frame();
        double sum = 0.0;
        for (size_t i = 0; i + 3 < with.size() && i + 3 < empty.size(); i += 4)
            for (int c = 0; c < 3; ++c) sum += std::max(0.0f, with[i + c] - empty[i + c]);
        return sum;
    };
    const double full = added(0.0f), half = added(9.0f), nearlyGone = added(9.8f);
    EXPECT_GT(full, 50.0);
    EXPECT_NEAR(half / full, 0.5, 0.15) << "half its alpha at 90% of its life";
    EXPECT_LT(nearlyGone / full, 0.2);
}

TEST_F(GpuParticlesGpuTest, FluidPipelinesLoadFromTheShadersFolder) {
    const FluidSurface& fluid = s_Renderer->GetFluidSurface();
    EXPECT_TRUE(fluid.IsInitialized());
    EXPECT_TRUE(fluid.Pipelines().ready);
    EXPECT_NE(fluid.ShaderDirectory().find("shaders"), std::string::npos);
    for (const auto& p : fluid.Pipelines().pipelines) EXPECT_NE(p, nullptr);
}

} // namespace
} // namespace nyra::rhi
