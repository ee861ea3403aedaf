// The particle world systems on the CPU: VFX components bound to instances (shared systems,
// following, freezing, removal) and ParticleEmitter pools under the global forces.
#include "rhi/ParticleManager.h"

#include <cstring>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// Drives the world systems on the CPU and checks what they leave in their managers. The VFX tests
// share a fixture that registers the component system and alternates the world's systems with the
// manager's own update; the emitter tests register the particle system on a local world and read
// its pools directly. Instance ids and pool indices are assigned while the systems run, so the
// tests step the world before reading them. Two force tests call ApplyParticleForce on bare
// vectors, and the last one sends a force through the force manager into an emitter's pool.
constexpr double kStep = 1.0 / 60.0;

EntityID AddVFX(core::World& world, const char* path, glm::vec3 position) {
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = position;
    world.AddComponent(e, t);
    VFX v;
    // Copies at most one byte less than the array holds, so a long path is cut short and the last
    // byte keeps the value VFX gave it.
    std::strncpy(v.path, path, sizeof v.path - 1);
    // This offset is added to the entity's position, which is why the position checks expect y = 1
    // for entities placed at y = 0.
    v.offset = glm::vec3(0.0f, 1.0f, 0.0f);
    world.AddComponent(e, v);
    return e;
}

struct VfxWorld : ::testing::Test {
    core::World world;
    VFXManager vfx;
    void SetUp() override { vfx_component_system::Register(world, vfx); }
    // The world systems run before UpdateAll, so a component change made by a test reaches the
    // manager before the effect is simulated in that same step. The freezing test depends on this
    // order: it allows no particle to move once active is cleared.
    void Tick(int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            world.RunSystems(kStep);
            vfx.UpdateAll(static_cast<float>(kStep));
        }
    }
};

TEST_F(VfxWorld, EntitiesShareOneSystemAndFollowTheirTransform) {
    const EntityID a = AddVFX(world, kSparksVFXPath, glm::vec3(0.0f));
    const EntityID b = AddVFX(world, kSparksVFXPath, glm::vec3(5.0f, 0.0f, 0.0f));
    Tick();
    const VFX& va = *world.GetComponent<VFX>(a);
    const VFX& vb = *world.GetComponent<VFX>(b);
    EXPECT_EQ(va.systemIndex, 0);
    EXPECT_EQ(vb.systemIndex, 0);
    EXPECT_EQ(vfx.Systems().size(), 1u);
    // -1 means no instance is bound. These checks are fatal because the id is cast to an unsigned
    // index further down.
    ASSERT_NE(va.instanceId, -1);
    ASSERT_NE(vb.instanceId, -1);
    EXPECT_NE(va.instanceId, vb.instanceId);
    EXPECT_EQ(vfx.Instances()[static_cast<size_t>(vb.instanceId)].position, glm::vec3(5.0f, 1.0f, 0.0f));
    world.GetComponent<Transform>(b)->position = glm::vec3(-2.0f, 0.0f, 0.0f);
    Tick();
    EXPECT_EQ(vfx.Instances()[static_cast<size_t>(vb.instanceId)].position, glm::vec3(-2.0f, 1.0f, 0.0f));
}

TEST_F(VfxWorld, InactiveComponentFreezesTheEffectUntilItIsActiveAgain) {
    const EntityID e = AddVFX(world, kSparksVFXPath, glm::vec3(0.0f));
    // Thirty steps are half a second of simulation, enough for the pool to hold live particles.
    Tick(30);
    const auto id = static_cast<uint32_t>(world.GetComponent<VFX>(e)->instanceId);
    const ParticlePool& pool = (*vfx.Instances()[id].pools)[0];
    const uint32_t live = pool.liveCount;
    // With an empty pool the comparisons below would prove nothing about freezing.
    ASSERT_GT(live, 0u);
    // This has to be a copy: pool is a reference to the live data that the following ticks work
    // on.
    const std::vector<Particle> before = pool.particles;
    world.GetComponent<VFX>(e)->active = false;
    Tick(10);
    EXPECT_TRUE(vfx.GetInstance(id)->stopped);
    EXPECT_EQ(pool.liveCount, live);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(pool.particles[i].position, before[i].position) << i;
    world.GetComponent<VFX>(e)->active = true;
    Tick();
    EXPECT_FALSE(vfx.GetInstance(id)->stopped);
    // One active step must move slot 0 again, which shows that the same instance resumed and was
    // not merely left unstopped.
    EXPECT_NE(pool.particles[0].position, before[0].position);
}

TEST_F(VfxWorld, RemovingTheComponentOrEntityDestroysTheInstanceNextTick) {
    const EntityID a = AddVFX(world, kSparksVFXPath, glm::vec3(0.0f));
    const EntityID b = AddVFX(world, kSparksVFXPath, glm::vec3(0.0f));
    Tick();
    const auto ia = static_cast<uint32_t>(world.GetComponent<VFX>(a)->instanceId);
    const auto ib = static_cast<uint32_t>(world.GetComponent<VFX>(b)->instanceId);
    world.RemoveComponent<VFX>(a);
    world.DestroyEntity(b);
    // Removal is deferred: both instances outlive their components until the next tick notices
    // that the components are gone.
    EXPECT_NE(vfx.GetInstance(ia), nullptr);
    Tick();
    EXPECT_EQ(vfx.GetInstance(ia), nullptr);
    EXPECT_EQ(vfx.GetInstance(ib), nullptr);
    const EntityID c = AddVFX(world, kSparksVFXPath, glm::vec3(0.0f));
    Tick();
    // Both ids were freed in the same tick and the lower one is handed out first, so with ids 0
    // and 1 the new entity gets 0.
    EXPECT_EQ(world.GetComponent<VFX>(c)->instanceId, static_cast<int32_t>(std::min(ia, ib))) << "the id is free again";
}

TEST_F(VfxWorld, MissingFileIsWarnedOnceForTwoEntities) {
    test::LogCapture log;
    const EntityID a = AddVFX(world, "Effects/none.json", glm::vec3(0.0f));
    AddVFX(world, "Effects/none.json", glm::vec3(0.0f));
    // Two entities over three ticks give six chances to log the missing file; one message means
    // the failure is remembered by path.
    Tick(3);
    EXPECT_EQ(log.Count("[Rendering] VFX Effects/none.json: not found"), 1u);
    EXPECT_EQ(world.GetComponent<VFX>(a)->instanceId, -1);
    EXPECT_TRUE(vfx.Instances().empty());
}

EntityID AddEmitter(core::World& world, const ParticleEmitter& emitter) {
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, Transform{});
    world.AddComponent(e, emitter);
    return e;
}

TEST(ParticleSystem, DragScalesVelocityEveryStepAfterGravity) {
    core::World world;
    ParticleManager particles;
    particle_system::Register(world, particles, nullptr);
    ParticleEmitter emitter;
    emitter.spawnRate = 60.0f; // one a step
    // Equal bounds take the randomness out of the spawn velocity, so exact results can be
    // expected.
    emitter.velocityMin = emitter.velocityMax = glm::vec3(1.0f, 2.0f, 0.0f);
    emitter.drag = 0.5f;
    emitter.gravity = -2.0f;
    const EntityID e = AddEmitter(world, emitter);
    world.RunSystems(kStep);
    const uint32_t pool = world.GetComponent<ParticleEmitter>(e)->poolIndex;
    ASSERT_LT(pool, particles.pools.size());
    // The reference is read again after the second step, so it relies on the pool's particle array
    // staying in place.
    const Particle& p = particles.pools[pool].particles[0];
    const float dt = static_cast<float>(kStep);
    const float scale = 1.0f - dt * 0.5f;
    EXPECT_FLOAT_EQ(p.velocity.x, 1.0f * scale);
    // The order shows in the numbers: gravity then drag gives (2 - 0.03333) * 0.99167 = 1.95028,
    // while drag first would give 1.95. It also shows that a particle is integrated in the step
    // that spawns it.
    EXPECT_FLOAT_EQ(p.velocity.y, (2.0f - 2.0f * dt) * scale);
    world.RunSystems(kStep);
    EXPECT_FLOAT_EQ(p.velocity.x, scale * scale);
    EXPECT_EQ(particles.pools[pool].liveCount, 2u);
}

TEST(ParticleSystem, EachEmitterGetsItsOwnPoolAndReturnsItWhenRemoved) {
    core::World world;
    ParticleManager particles;
    particle_system::Register(world, particles, nullptr);
    ParticleEmitter small;
    small.maxParticles = 8;
    const EntityID a = AddEmitter(world, small);
    const EntityID b = AddEmitter(world, ParticleEmitter{});
    world.RunSystems(kStep);
    const uint32_t pa = world.GetComponent<ParticleEmitter>(a)->poolIndex;
    const uint32_t pb = world.GetComponent<ParticleEmitter>(b)->poolIndex;
    EXPECT_NE(pa, pb);
    EXPECT_EQ(particles.pools[pa].particles.size(), 8u);
    world.DestroyEntity(a);
    // The pool is given back while the systems run, so this step must come before the new emitter
    // asks for one.
    world.RunSystems(kStep);
    const EntityID c = AddEmitter(world, ParticleEmitter{});
    world.RunSystems(kStep);
    EXPECT_EQ(world.GetComponent<ParticleEmitter>(c)->poolIndex, pa);
    EXPECT_EQ(particles.pools.size(), 2u);
}

TEST(ParticleForces, EachTypeMovesTheVelocityAsDefined) {
    const float dt = 0.1f;
    // No type is set, so this also checks that the default force pushes along its direction: 0.1 s
    // * 2 = 0.2 on z.
    ParticleForce wind;
    wind.direction = glm::vec3(0, 0, 1);
    wind.strength = 2.0f;
    glm::vec3 v(0.0f);
    ApplyParticleForce(wind, glm::vec3(0.0f), 0.0f, dt, v);
    EXPECT_EQ(v, glm::vec3(0.0f, 0.0f, 0.2f));

    ParticleForce vortex;
    vortex.type = static_cast<uint8_t>(ParticleForceType::Vortex);
    v = glm::vec3(1.0f, 2.0f, 3.0f);
    ApplyParticleForce(vortex, glm::vec3(0.0005f, 4.0f, 0.0f), 0.0f, dt, v);
    EXPECT_EQ(v, glm::vec3(1.0f, 2.0f, 3.0f)) << "within 0.001 of the axis nothing happens";
    ApplyParticleForce(vortex, glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f, dt, v);
    // r = (1, 0, 0): swirl along cross(+Y, +X) = -Z, pull along +X.
    EXPECT_NEAR(v.x, 1.0f + dt * 0.1f, 1e-6f);
    // The call inside the axis limit left v at (1, 2, 3), so z goes from 3 to 2.9.
    EXPECT_NEAR(v.z, 3.0f - dt, 1e-6f);

    ParticleForce attractor;
    attractor.type = static_cast<uint8_t>(ParticleForceType::PointAttractor);
    attractor.point = glm::vec3(5.0f, 0.0f, 0.0f);
    v = glm::vec3(0.0f);
    ApplyParticleForce(attractor, glm::vec3(0.0f), 0.0f, dt, v);
    EXPECT_NEAR(v.x, dt * 0.5f, 1e-6f);

    ParticleForce drag;
    drag.type = static_cast<uint8_t>(ParticleForceType::QuadraticDrag);
    drag.dragCoefficient = 0.5f;
    v = glm::vec3(0.0f, 10.0f, 0.0f);
    ApplyParticleForce(drag, glm::vec3(0.0f), 0.0f, dt, v);
    // The loss is coefficient * speed squared * dt = 0.5 * 100 * 0.1 = 5, half of the speed of 10.
    EXPECT_NEAR(v.y, 5.0f, 1e-5f);
    // Over 100 s the same formula would take away 1250 from a speed of 5, so the result has to be
    // clamped at zero.
    ApplyParticleForce(drag, glm::vec3(0.0f), 0.0f, 100.0f, v);
    EXPECT_NEAR(v.y, 0.0f, 1e-5f) << "never reverses";
}

TEST(ParticleForces, TurbulenceWithOneOctaveUsesTheBaseTermsOnly) {
    ParticleForce t;
    t.type = static_cast<uint8_t>(ParticleForceType::Turbulence);
    t.octaves = 1;
    t.frequency = 2.0f;
    const glm::vec3 p(0.3f, 0.7f, -0.2f);
    const float a = 0.5f;
    glm::vec3 v(0.0f);
    // With a time step of 1 and a zero start velocity, v comes out as the force itself.
    ApplyParticleForce(t, p, a, 1.0f, v);
    const float f = 2.0f;
    EXPECT_FLOAT_EQ(v.x, std::sin(2 * a + f * p.y) * std::cos(1.3f * f * p.z));
    EXPECT_FLOAT_EQ(v.y, std::sin(0.7f * f * p.z + 1.5f * a) * std::cos(1.1f * f * p.x));
    t.octaves = 2;
    glm::vec3 w(0.0f);
    ApplyParticleForce(t, p, a, 1.0f, w);
    // Subtracting the first result leaves the second octave's added term: half the amplitude at
    // double the frequency, 0.5 * sin(4 * 0.7), about 0.167.
    EXPECT_FLOAT_EQ(w.x - v.x, 0.5f * std::sin(4.0f * p.y));
}

TEST(ParticleForces, GlobalForcesReachTheEmitterParticles) {
    core::World world;
    ParticleManager particles;
    ParticleForceManager forces;
    ParticleForce wind;
    wind.direction = glm::vec3(0, 0, 1);
    wind.strength = 6.0f;
    EXPECT_EQ(forces.AddForce(wind), 0u);
    ParticleForce off = wind;
    // A disabled copy of the same wind: if it were applied, z would end at 0.2 instead of 6 / 60 =
    // 0.1.
    off.enabled = false;
    forces.AddForce(off);
    particle_system::Register(world, particles, &forces);
    ParticleEmitter emitter;
    emitter.spawnRate = 60.0f;
    // Start velocity, gravity and drag are all zero, so the wind is the only source of the
    // velocity checked below.
    emitter.velocityMin = emitter.velocityMax = glm::vec3(0.0f);
    emitter.gravity = 0.0f;
    emitter.drag = 0.0f;
    const EntityID e = AddEmitter(world, emitter);
    world.RunSystems(kStep);
    const Particle& p = particles.pools[world.GetComponent<ParticleEmitter>(e)->poolIndex].particles[0];
    EXPECT_FLOAT_EQ(p.velocity.z, static_cast<float>(kStep) * 6.0f);
}

} // namespace
} // namespace nyra::rhi
