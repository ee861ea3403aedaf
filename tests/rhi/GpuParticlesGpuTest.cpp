// The GPU particle pool, decals and the fluid pipelines on lavapipe at 160 x 120 with
// validation on: the pool read back after a few frames matches a CPU run of the simulation's
// hash-driven respawns, curl noise and attractor, seeded particles show as quads (stretched
// along their motion when asked), a decal box is drawn until it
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

// The simulation shader's steps, written again here.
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

// Trilinear value noise over hashed lattice corners, and its curl from three offset copies.
float ValueNoise(const glm::vec3& p) {
    const glm::ivec3 cell(glm::floor(p));
    const glm::vec3 f = p - glm::vec3(cell);
    const glm::vec3 w = f * f * (3.0f - 2.0f * f);
    float c[8];
    for (int k = 0; k < 8; ++k) {
        const glm::ivec3 q = cell + glm::ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        c[k] = Hash((uint32_t(q.x) * 73856093u) ^ (uint32_t(q.y) * 19349663u) ^ (uint32_t(q.z) * 83492791u));
    }
    const float x00 = glm::mix(c[0], c[1], w.x), x10 = glm::mix(c[2], c[3], w.x);
    const float x01 = glm::mix(c[4], c[5], w.x), x11 = glm::mix(c[6], c[7], w.x);
    return glm::mix(glm::mix(x00, x10, w.y), glm::mix(x01, x11, w.y), w.z);
}
float NoiseSlope(const glm::vec3& p, const glm::vec3& axis) {
    return (ValueNoise(p + axis * 0.35f) - ValueNoise(p - axis * 0.35f)) / 0.7f;
}
glm::vec3 Curl(const glm::vec3& p) {
    const glm::vec3 py = p + glm::vec3(31.4f, 17.7f, 9.2f), pz = p + glm::vec3(-8.3f, 21.1f, -44.6f);
    const glm::vec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
    return {NoiseSlope(pz, Y) - NoiseSlope(py, Z), NoiseSlope(p, Z) - NoiseSlope(pz, X), NoiseSlope(py, X) - NoiseSlope(p, Y)};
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
        if (e.curlStrength > 0.0f)
            vel += Curl(pos * 0.6f + glm::vec3(0.0f, float(seed) * dt * 0.5f, 0.0f)) * e.curlStrength * dt;
        if (e.attractorStrength != 0.0f) {
            const glm::vec3 d = e.attractorPos - pos;
            const float d2 = glm::dot(d, d);
            vel += d / std::sqrt(std::max(d2, 1e-4f)) * e.attractorStrength / (d2 + 0.5f) * dt;
        }
        vel *= 1.0f - e.drag * dt;
        pos += vel * dt;
        p.positionAge = glm::vec4(pos, age);
        p.velocityLife = glm::vec4(vel, life);
    }
}

class GpuParticlesGpuTest : public test::RendererSuiteTest<GpuParticlesGpuTest> {
protected:
    static void SetUpTestSuite() {
        // This program lives away from the executable's folder: it names the build's folder.
        SetFluidShaderDeveloperDirectory(NYRA_FLUID_SHADER_BUILD_DIR);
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

// Plain, under curl noise, and pulled by an attractor: the pool after five frames is the CPU
// run of the same steps, and each force moves the particles off the plain run.
TEST_F(GpuParticlesGpuTest, PoolMatchesTheCpuSimulationAfterRespawns) {
    Renderer& r = *s_Renderer;
    ASSERT_TRUE(r.gpuParticlesReady);
    struct Case {
        const char* name;
        float curl, attractor;
    };
    std::vector<GPUParticle> plain;
    for (const Case& c : {Case{"plain", 0.0f, 0.0f}, Case{"curl noise", 3.0f, 0.0f}, Case{"attractor", 0.0f, 8.0f}}) {
        r.gpuParticleLifetime = 0.04f; // respawns on the third frame
        r.gpuParticleSpeedMin = 2.0f;
        r.gpuParticleSpeedMax = 4.0f;
        r.gpuParticleConeAngle = 0.8f;
        r.gpuParticleGravity = -6.0f;
        r.gpuParticleCurlStrength = c.curl;
        r.gpuParticleAttractorStrength = c.attractor;
        r.gpuParticleAttractorPos = glm::vec3(0.5f, 1.5f, -1.0f);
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
            for (int k = 0; k < 4; ++k) {
                ASSERT_NEAR(actual[i].positionAge[k], expected[i].positionAge[k], 2e-3f) << c.name << " particle " << i << " axis " << k;
                ASSERT_NEAR(actual[i].velocityLife[k], expected[i].velocityLife[k], 2e-3f) << c.name << " particle " << i << " axis " << k;
            }
        }
        EXPECT_EQ(actual[300].sizeRotAlive.z, 0.0f) << "past the simulated range nothing was written";
        if (plain.empty()) {
            plain = actual;
            continue;
        }
        float moved = 0.0f;
        for (uint32_t i = 0; i < 300; ++i)
            moved = std::max(moved, glm::length(glm::vec3(actual[i].velocityLife) - glm::vec3(plain[i].velocityLife)));
        EXPECT_GT(moved, 0.05f) << c.name << " changes the velocities";
    }
    r.gpuParticleCurlStrength = 0.0f;
    r.gpuParticleAttractorStrength = 0.0f;
    r.gpuParticleAttractorPos = glm::vec3(0.0f, 2.0f, -1.0f);
}

// Particles flying along +x at 3 m/s: with stretch each quad reaches speed x stretch further
// along the motion, so the bright streak is wide and flat; without, a square.
TEST_F(GpuParticlesGpuTest, StretchDrawsQuadsLongAlongTheirScreenMotion) {
    Renderer& r = *s_Renderer;
    r.gpuParticleDrag = 0.0f;
    const std::vector<float> empty = Frame();
    // Twenty particles at one point, newborn, 0.1 m in size.
    std::vector<GPUParticle> flying(20);
    for (GPUParticle& p : flying) {
        p.positionAge = glm::vec4(-0.5f, 1.0f, -1.0f, 0.0f);
        p.velocityLife = glm::vec4(3.0f, 0.0f, 0.0f, 100.0f);
        p.color = glm::vec4(1.5f, 0.8f, 0.3f, 1.0f);
        p.sizeRotAlive = glm::vec4(0.1f, 0.0f, 1.0f, 0.1f);
    }
    // The bright pixels' extent in x over their extent in y.
    auto aspect = [&](const std::vector<float>& frame) {
        glm::ivec2 lo(1 << 20), hi(-1);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const size_t i = (size_t(y) * kWidth + x) * 4;
                if (frame[i] - empty[i] <= 0.05f && frame[i + 1] - empty[i + 1] <= 0.05f) continue;
                lo = glm::min(lo, glm::ivec2(x, y));
                hi = glm::max(hi, glm::ivec2(x, y));
            }
        return hi.x < 0 ? 0.0f : float(hi.x - lo.x + 1) / float(hi.y - lo.y + 1);
    };
    float square = 0.0f, streak = 0.0f;
    for (const float stretch : {0.0f, 0.4f}) {
        r.gpuParticleStretch = stretch;
        core::ConsoleSystem::Get().Execute("r.particles.gpu 20");
        ASSERT_TRUE(r.UploadGPUParticles(flying));
        (stretch == 0.0f ? square : streak) = aspect(Frame());
    }
    r.gpuParticleStretch = 0.0f;
    r.gpuParticleDrag = 0.1f;
    EXPECT_GT(square, 0.5f);
    EXPECT_LT(square, 2.0f);
    EXPECT_GT(streak, 4.0f * square);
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
