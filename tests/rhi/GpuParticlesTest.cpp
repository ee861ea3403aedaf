// The CPU side of the GPU particle pool: colour packing, the seeded burst, the VFX
// conversion, and the nine r.particles.* commands on a renderer without a device.
#include "rhi/GpuParticles.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/VFXSystem.h"

namespace nyra::rhi {
namespace {

TEST(GpuParticles, PackUnorm4x8ClampsRoundsAndPutsRedLow) {
    struct Case {
        glm::vec4 rgba;
        uint32_t packed;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, 0x000000FFu},        {{0, 0, 0, 1}, 0xFF000000u},
        {{2, -1, 0.5f, 1}, 0xFF8000FFu},    {{0.001f, 0.003f, 0, 0}, 0x00000100u},
    };
    for (const Case& c : cases) EXPECT_EQ(PackUnorm4x8(c.rgba), c.packed) << c.rgba.x << " " << c.rgba.y;
}

TEST(GpuParticles, SeedingSpreadsAgesOverEachLife) {
    GPUEmitterParams e;
    e.particleCount = 10;
    e.particleStart = 3;
    e.coneAngle = 1.2f;
    e.speedMin = 3.3f;
    e.speedMax = 6.4f;
    // A lifetime of 0 asks the seeding to pick a life per particle, checked below to fall within 4
    // seconds plus or minus 10 percent. A positive lifetime is taken as it is.
    e.lifetime = 0.0f;
    // Thirteen records are just enough for the range 3..12, so indices 0 to 2 must keep their
    // initial zeros.
    std::vector<GPUParticle> particles(13);
    SeedGPUParticleRange(particles.data(), e);
    EXPECT_EQ(particles[2].sizeRotAlive.z, 0.0f) << "a record before the range is left alone";
    for (uint32_t i = 0; i < 10; ++i) {
        const GPUParticle& p = particles[3 + i];
        const float life = p.velocityLife.w;
        EXPECT_GE(life, 3.6f);
        EXPECT_LE(life, 4.4f);
        // Particle i starts in the middle of its tenth of its own life: 5 percent for i = 0, 95
        // percent for i = 9. The burst therefore looks as if it had been running for a while, and
        // the particles do not all expire together.
        EXPECT_NEAR(p.positionAge.w, (i + 0.5f) / 10.0f * life, 1e-5f) << i;
        EXPECT_EQ(p.sizeRotAlive.z, 1.0f);
    }
    e.lifetime = 2.0f;
    SeedGPUParticleRange(particles.data(), e);
    EXPECT_FLOAT_EQ(particles[3].velocityLife.w, 2.0f);
    // Index 12 is the tenth particle (3 + 9), so its age is 9.5 / 10 of 2 seconds, or 1.9. Seeding
    // again overwrites the range from the first call.
    EXPECT_NEAR(particles[12].positionAge.w, 1.9f, 1e-5f);
}

TEST(GpuParticles, SeedingLaunchesInsideTheConeAtTheSpeedRange) {
    GPUEmitterParams e;
    e.particleCount = 64;
    // The axis has length 2 on purpose. If that length leaked into the velocity, speeds would
    // leave the 2..3 range checked below.
    e.coneAxis = {0.0f, 0.0f, 2.0f};
    e.coneAngle = 0.3f;
    e.speedMin = 2.0f;
    e.speedMax = 3.0f;
    std::vector<GPUParticle> particles(64);
    SeedGPUParticleRange(particles.data(), e); // gravity 0: the launch velocity is kept
    for (const GPUParticle& p : particles) {
        const glm::vec3 v(p.velocityLife);
        const float speed = glm::length(v);
        EXPECT_GE(speed, 2.0f - 1e-4f);
        EXPECT_LE(speed, 3.0f + 1e-4f);
        // With the axis along +Z, v.z / speed is the cosine of the angle to the axis. A wider
        // angle has a smaller cosine, so staying inside the cone means at least cos(0.3), about
        // 0.955.
        EXPECT_GE(v.z / speed, std::cos(0.3f) - 1e-4f);
    }
}

// The emitters carry no modules and keep their defaults apart from maxParticles, so a test adds
// just the modules it wants to see converted.
VFXSystem SystemOf(uint32_t emitters, uint32_t maxParticles) {
    VFXSystem s;
    for (uint32_t i = 0; i < emitters; ++i) {
        VFXEmitterDesc e;
        e.maxParticles = maxParticles;
        s.emitters.push_back(e);
    }
    return s;
}

// Ranges are handed out in emitter order until the pool of 4096 is used up. Three emitters ask for
// 6144, so the first two take 2048 each and the third keeps its place in the set with a count of
// 0, starting at the end of the pool.
TEST(GpuParticles, VfxEmittersTakeConsecutiveRangesOfThePool) {
    const GPUEmitterSet set = ConvertVFXSystemToGPUEmitters(SystemOf(3, 2048), glm::vec3(0.0f));
    ASSERT_EQ(set.emitterCount, 3u);
    EXPECT_EQ(set.particleCount, 4096u);
    EXPECT_EQ(set.emitters[0].particleStart, 0u);
    EXPECT_EQ(set.emitters[0].particleCount, 2048u);
    EXPECT_EQ(set.emitters[1].particleStart, 2048u);
    EXPECT_EQ(set.emitters[1].particleCount, 2048u);
    EXPECT_EQ(set.emitters[2].particleStart, 4096u);
    EXPECT_EQ(set.emitters[2].particleCount, 0u);
    // Emitters past the eighth are dropped, even though ten particles would easily fit the pool.
    EXPECT_EQ(ConvertVFXSystemToGPUEmitters(SystemOf(10, 1), glm::vec3(0.0f)).emitterCount, 8u);
}

TEST(GpuParticles, VelocityBoxBecomesACone) {
    VFXSystem s = SystemOf(1, 16);
    VFXModule box;
    box.type = static_cast<uint8_t>(VFXModuleType::SpawnVelocityBox);
    box.vecA = {-1.0f, 3.0f, -1.0f};
    box.vecB = {1.0f, 5.0f, 1.0f};
    VFXModule spawn;
    spawn.type = static_cast<uint8_t>(VFXModuleType::SpawnPositionBox);
    spawn.vecA = {1.0f, 0.0f, 0.0f};
    spawn.vecB = {3.0f, 2.0f, 4.0f};
    s.emitters[0].modules = {box, spawn};
    const GPUEmitterParams e = ConvertVFXSystemToGPUEmitters(s, glm::vec3(0.0f, 1.0f, -1.0f)).emitters[0];
    // Centre (0, 4, 0), half extents (1, 1, 1): axis +Y, H = 1, spread sqrt(3 - 1).
    EXPECT_NEAR(e.coneAxis.y, 1.0f, 1e-6f);
    // Speeds are the centre's length minus and plus H, the half extent along the axis: 4 - 1 = 3
    // and 4 + 1 = 5.
    EXPECT_NEAR(e.speedMin, 3.0f, 1e-5f);
    EXPECT_NEAR(e.speedMax, 5.0f, 1e-5f);
    // The half extents have a squared length of 3. Taking away H squared leaves 2 across the axis,
    // so the cone opens by atan2(1.414, 4), about 0.34 radians.
    EXPECT_NEAR(e.coneAngle, std::atan2(std::sqrt(2.0f), 4.0f), 1e-5f);
    EXPECT_EQ(e.emitterShape, 2u);
    // The spawn box has its centre at (2, 1, 2), and the system origin (0, 1, -1) is added to give
    // (2, 2, 1). The size holds half extents, so z is (4 - 0) / 2 = 2.
    EXPECT_NEAR(e.emitterOrigin.x, 2.0f, 1e-6f);
    EXPECT_NEAR(e.emitterOrigin.y, 2.0f, 1e-6f);
    EXPECT_NEAR(e.emitterOrigin.z, 1.0f, 1e-6f);
    EXPECT_NEAR(e.emitterSize.z, 2.0f, 1e-6f);

    // Without a velocity module the particles stay at rest, yet the axis is still a valid unit
    // vector, +Y, rather than zero.
    const GPUEmitterParams still = ConvertVFXSystemToGPUEmitters(SystemOf(1, 16), glm::vec3(0.0f)).emitters[0];
    EXPECT_EQ(still.speedMin, 0.0f);
    EXPECT_EQ(still.speedMax, 0.0f);
    EXPECT_EQ(still.coneAngle, 0.0f);
    EXPECT_EQ(still.coneAxis, glm::vec3(0.0f, 1.0f, 0.0f));
}

// A new fixture, and with it a new renderer, is made for each test. The console is shared, so
// SetUp registers the commands again to bind them to the current renderer.
class GpuParticleCommands : public ::testing::Test {
protected:
    void SetUp() override { renderer.RegisterCommandsWithoutDevice(); }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    Renderer renderer;
};

TEST_F(GpuParticleCommands, BurstCountIsClampedAndNeedsAReadyPool) {
    // The argument is parsed before the pool is checked, so a bad number gets the usage text even
    // though the pool is not ready.
    EXPECT_EQ(Run("r.particles.gpu abc"), "usage: r.particles.gpu <n>");
    EXPECT_EQ(Run("r.particles.gpu 5"), "r.particles.gpu: GPU particles unavailable");
    EXPECT_EQ(renderer.gpuParticleCount, 0);
    EXPECT_EQ(Run("r.particles.gpu.vfx"), "GPU particles not available");
    // No device exists to create the pool, so the flag is raised by hand to reach the code behind
    // the readiness check.
    renderer.gpuParticlesReady = true;
    EXPECT_EQ(Run("r.particles.gpu 5000"), "r.particles.gpu: 4096 particle(s)");
    EXPECT_EQ(renderer.gpuParticleCount, 4096);
    EXPECT_EQ(Run("r.particles.gpu"), "r.particles.gpu = 4096 particle(s)");
    EXPECT_EQ(Run("r.particles.gpu.vfx.multi"), "GPU particles: 2-emitter VFX system applied (800 particles)");
    EXPECT_TRUE(renderer.gpuParticleVfxMode);
    EXPECT_EQ(renderer.gpuEmitterCount, 2);
    EXPECT_EQ(Run("r.particles.gpu.vfx"), "GPU particles: VFX system applied (256 particles)");
    // A negative count is clamped to 0 and is still a valid command. It also leaves the VFX mode
    // that the previous commands switched on.
    EXPECT_EQ(Run("r.particles.gpu -3"), "r.particles.gpu: 0 particle(s)");
    EXPECT_FALSE(renderer.gpuParticleVfxMode);
}

TEST_F(GpuParticleCommands, ShapeStoresWhatItReadBeforeAFailure) {
    // Shape 7 is clamped to 2. Two sizes are not enough for a vector, so they are ignored without
    // an error and the size keeps its default of 0.5.
    EXPECT_EQ(Run("r.particles.shape 7 1 2"), "r.particles.shape = 2");
    EXPECT_EQ(renderer.gpuParticleEmitterSize, glm::vec3(0.5f));
    EXPECT_EQ(Run("r.particles.shape 1 2 3 4"), "r.particles.shape = 1");
    EXPECT_EQ(renderer.gpuParticleEmitterSize, glm::vec3(2.0f, 3.0f, 4.0f));
    // The shape is stored before the sizes are parsed, so the command fails on x but has already
    // changed the shape from 1 to 2.
    EXPECT_EQ(Run("r.particles.shape 2 2 x 4"), "usage: r.particles.shape <0|1|2> [sx sy sz]");
    EXPECT_EQ(renderer.gpuParticleShape, 2);
    EXPECT_EQ(renderer.gpuParticleEmitterSize, glm::vec3(2.0f, 3.0f, 4.0f));
}

TEST_F(GpuParticleCommands, AttractorAndConeStoreStepByStep) {
    EXPECT_EQ(Run("r.particles.attractor 1 2"), "usage: r.particles.attractor <x y z> <strength>");
    EXPECT_EQ(renderer.gpuParticleAttractorPos, glm::vec3(0.0f, 2.0f, -1.0f));
    // The position is complete and stored by the time the strength fails to parse. With two
    // numbers, as above, nothing is stored.
    EXPECT_EQ(Run("r.particles.attractor 1 2 3 oops"), "usage: r.particles.attractor <x y z> <strength>");
    EXPECT_EQ(renderer.gpuParticleAttractorPos, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(renderer.gpuParticleAttractorStrength, 0.0f);
    EXPECT_EQ(Run("r.particles.attractor 0 0 0 -2.5"), "r.particles.attractor set (strength -2.500000)");
    EXPECT_EQ(Run("r.particles.attractor"), "r.particles.attractor strength = -2.500000");

    EXPECT_EQ(Run("r.particles.cone 0 1 0"), "usage: r.particles.cone <ax ay az> <angleDeg> <speedMin> <speedMax>");
    // The angle is limited to 180 degrees, so 270 is stored as pi. A maximum speed below the
    // minimum is raised to it, which turns 5 and 2 into 5 and 5.
    EXPECT_EQ(Run("r.particles.cone 0 1 0 270 5 2"), "r.particles.cone set");
    EXPECT_FLOAT_EQ(renderer.gpuParticleConeAngle, 3.14159265f);
    EXPECT_EQ(renderer.gpuParticleSpeedMin, 5.0f);
    EXPECT_EQ(renderer.gpuParticleSpeedMax, 5.0f);
    // Everything before the bad last argument is kept: the axis, stored with its length of 2, and
    // the minimum speed of 1. The maximum stays at 5 from the previous command.
    EXPECT_EQ(Run("r.particles.cone 0 0 2 90 1 x"), "usage: r.particles.cone <ax ay az> <angleDeg> <speedMin> <speedMax>");
    EXPECT_EQ(renderer.gpuParticleConeAxis, glm::vec3(0.0f, 0.0f, 2.0f));
    EXPECT_EQ(renderer.gpuParticleSpeedMin, 1.0f);
    EXPECT_EQ(renderer.gpuParticleSpeedMax, 5.0f);
}

TEST_F(GpuParticleCommands, StretchSoftAndCurlNeverGoNegative) {
    EXPECT_EQ(Run("r.particles.stretch"), "usage: r.particles.stretch <factor>");
    EXPECT_EQ(Run("r.particles.soft"), "usage: r.particles.soft <range>");
    // Starting from 3 proves that the zeros below were written by the commands and are not just
    // defaults.
    renderer.gpuParticleStretch = renderer.gpuParticleSoftRange = 3.0f;
    EXPECT_EQ(Run("r.particles.stretch -1"), "r.particles.stretch set");
    EXPECT_EQ(Run("r.particles.soft -1"), "r.particles.soft set");
    EXPECT_EQ(renderer.gpuParticleStretch, 0.0f);
    EXPECT_EQ(renderer.gpuParticleSoftRange, 0.0f);
    EXPECT_EQ(Run("r.particles.curl 0.5"), "r.particles.curl = 0.500000");
    // Unlike stretch and soft without an argument, unreadable text here gives no usage message. It
    // replaces the 0.5 with 0.
    EXPECT_EQ(Run("r.particles.curl nope"), "r.particles.curl = 0.000000");
}

} // namespace
} // namespace nyra::rhi
