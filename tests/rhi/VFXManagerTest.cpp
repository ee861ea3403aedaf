// The VFX simulation on the CPU: spawning (burst, rate, full pools, lifetimes), the modules'
// maths, collisions with their sub-emitters, ribbon trails, keyed curves, curl noise and the
// determinism of instances.
#include "rhi/VFXManager.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// Rates, speeds and lifetimes in the tests are chosen against this step: 30 particles a second
// make half a particle a step, and a speed of 6 moves a particle 6 / 60 = 0.1 a step.
constexpr float kStep = 1.0f / 60.0f;

VFXModule Module(VFXModuleType type) {
    VFXModule m;
    m.type = static_cast<uint8_t>(type);
    return m;
}

// One emitter that spawns nothing unless asked; its particles live long.
VFXSystem OneEmitter(float burst, float rate, uint32_t maxParticles = 64) {
    VFXSystem s;
    VFXEmitterDesc e;
    e.spawnBurst = burst;
    e.spawnRate = rate;
    e.maxParticles = maxParticles;
    e.defaultLifetime = 10.0f;
    // The emitter has no modules yet; tests that need some append them to emitters[0] before an
    // Instance copies the system.
    s.emitters.push_back(e);
    return s;
}

// Counts the alive flags slot by slot, independently of liveCount, so that a test can hold the
// pool's own counter against it.
uint32_t Alive(const ParticlePool& pool) {
    uint32_t n = 0;
    for (const Particle& p : pool.particles) n += p.alive ? 1u : 0u;
    return n;
}

// An instance of the system with its own pools.
struct Instance {
    VFXSystem system;
    std::vector<ParticlePool> pools;
    VFXInstanceState state;
    // Update is given neither the system nor the pools, so the state works through the two
    // pointers passed here. They point at this object's own members: an Instance must stay where
    // it is, because a copy's state would still refer to the first one. The system is taken by
    // value, so later edits to the caller's system don't reach a running instance.
    explicit Instance(VFXSystem s) : system(std::move(s)) { state.Reset(&system, &pools); }
    void Step(int steps = 1, glm::vec3 position = glm::vec3(0.0f)) {
        for (int i = 0; i < steps; ++i) state.Update(kStep, position);
    }
};

TEST(VFXSpawn, BurstTruncatesOnceAndMarksItselfDone) {
    Instance a(OneEmitter(2.9f, 0.0f));
    a.Step();
    EXPECT_EQ(Alive(a.pools[0]), 2u);
    EXPECT_EQ(a.pools[0].liveCount, 2u);
    a.Step(5);
    EXPECT_EQ(Alive(a.pools[0]), 2u) << "the burst fires once";

    // A burst below one particle truncates to 0 and still counts as fired, so the half particle
    // isn't tried again in later steps.
    Instance b(OneEmitter(0.5f, 0.0f));
    b.Step();
    EXPECT_EQ(Alive(b.pools[0]), 0u);
    EXPECT_TRUE(b.state.emitters[0].burstDone);
}

TEST(VFXSpawn, RateThirtyAtSixtyHertzSpawnsEverySecondStep) {
    Instance a(OneEmitter(0.0f, 30.0f));
    // Each step adds 30 / 60 = 0.5 to the emitter's fraction, and a whole particle comes out at
    // every second step. The ten-second lifetime keeps all of them alive, so the live count equals
    // the number spawned so far.
    const uint32_t expected[] = {0, 1, 1, 2, 2, 3};
    for (uint32_t want : expected) {
        a.Step();
        EXPECT_EQ(Alive(a.pools[0]), want);
    }
}

TEST(VFXSpawn, FullPoolDropsSpawnsAndCountsOnlyLiveParticles) {
    // Ten particles are asked of four slots: six are dropped, and liveCount must say 4, not 10.
    Instance a(OneEmitter(10.0f, 0.0f, 4));
    a.Step();
    EXPECT_EQ(Alive(a.pools[0]), 4u);
    EXPECT_EQ(a.pools[0].liveCount, 4u);
}

TEST(VFXSpawn, SlotsFreedByDeadParticlesAreSpawnedIntoAgain) {
    VFXSystem s = OneEmitter(0.0f, 60.0f, 4);
    VFXModule lifetime = Module(VFXModuleType::SpawnLifetime);
    // Ages run through 1, 2 and 3 steps, so a limit of 2.5 steps is crossed clearly in the third.
    // A whole number of steps would leave the result to float rounding.
    lifetime.scalarA = 2.5f * kStep;
    s.emitters[0].modules.push_back(lifetime);
    Instance a(s);
    a.Step(100);
    // One spawn a step, each dying in its third step: three slots are reused all along.
    EXPECT_EQ(Alive(a.pools[0]), 2u);
    EXPECT_EQ(a.pools[0].liveCount, 2u);
    EXPECT_FALSE(a.pools[0].particles[3].alive) << "the lowest free slot is taken first";
}

TEST(VFXSpawn, SpawnedParticleIsUpdatedInItsOwnStep) {
    VFXSystem s = OneEmitter(1.0f, 0.0f);
    VFXModule velocity = Module(VFXModuleType::SpawnVelocityBox);
    // Equal corners leave no random spread, so the velocity is exactly (0, 6, 0) and the expected
    // position can be computed by hand.
    velocity.vecA = velocity.vecB = glm::vec3(0.0f, 6.0f, 0.0f);
    s.emitters[0].modules.push_back(velocity);
    Instance a(s);
    a.Step(1, glm::vec3(1.0f, 0.0f, 0.0f));
    const Particle& p = a.pools[0].particles[0];
    // The height is 0.1 only if the update pass follows the spawn pass within one step; in the
    // other order both height and age would still be 0.
    EXPECT_FLOAT_EQ(p.position.y, 6.0f * kStep);
    EXPECT_FLOAT_EQ(p.position.x, 1.0f);
    EXPECT_FLOAT_EQ(p.age, kStep);
}

TEST(VFXSpawn, ZeroLifetimeBecomesOneMillisecondAndDiesAtOnce) {
    VFXSystem s = OneEmitter(1.0f, 0.0f);
    VFXModule lifetime = Module(VFXModuleType::SpawnLifetime);
    lifetime.scalarA = 0.0f;
    s.emitters[0].modules.push_back(lifetime);
    // The spawn modules are called directly here because the limit has to be read before a step
    // kills the particle. One millisecond is shorter than the step of about 16.7 ms, so the
    // instance below loses its particle in the step that spawned it.
    std::mt19937 random(kVFXRandomSeed);
    Particle p;
    EvaluateSpawnModules(s.emitters[0], p, glm::vec3(0.0f), random);
    EXPECT_FLOAT_EQ(p.lifetime, 0.001f);
    Instance a(s);
    a.Step();
    EXPECT_EQ(Alive(a.pools[0]), 0u);
    EXPECT_EQ(a.pools[0].liveCount, 0u);
}

TEST(VFXSpawn, EqualBoxCornersDrawNoNumbersAndPlaceAtTheOrigin) {
    // Two generators with one seed stay in step only while neither is used alone. Comparing their
    // next numbers therefore shows whether RandomInBox drew any for a box without volume; a draw
    // would shift every later random value.
    std::mt19937 random(kVFXRandomSeed), reference(kVFXRandomSeed);
    EXPECT_EQ(RandomInBox(random, glm::vec3(1, 2, 3), glm::vec3(1, 2, 3)), glm::vec3(1, 2, 3));
    EXPECT_EQ(random(), reference()) << "nothing was drawn";
    const glm::vec3 spread = RandomInBox(random, glm::vec3(0.0f), glm::vec3(1.0f));
    EXPECT_NE(spread, glm::vec3(0.0f));

    VFXEmitterDesc e;
    e.modules.push_back(VFXModule{}); // a module read without "type": a zero box
    Particle p;
    EvaluateSpawnModules(e, p, glm::vec3(4, 5, 6), random);
    // The box is relative to the origin passed in, so a zero box gives the origin exactly.
    EXPECT_EQ(p.position, glm::vec3(4, 5, 6));
}

TEST(VFXSpawn, SphereAndDiscStayInsideTheirShapes) {
    VFXEmitterDesc e;
    VFXModule sphere = Module(VFXModuleType::SpawnSphere);
    sphere.scalarA = 3.0f; // swapped with the outer radius
    sphere.scalarB = 2.0f;
    e.modules = {sphere};
    std::mt19937 random(kVFXRandomSeed);
    VFXEmitterDesc disc;
    VFXModule d = Module(VFXModuleType::SpawnDisc);
    d.scalarA = 1.5f;
    disc.modules = {d};
    // The positions are random, so many samples are checked against the bounds. The small
    // tolerances allow for float rounding in the radius.
    for (int i = 0; i < 200; ++i) {
        Particle p;
        EvaluateSpawnModules(e, p, glm::vec3(10, 0, 0), random);
        const float r = glm::length(p.position - glm::vec3(10, 0, 0));
        EXPECT_GE(r, 2.0f - 1e-4f);
        EXPECT_LE(r, 3.0f + 1e-4f);
        // The same particle is used again: the sphere left it at least 7 away from zero, so the
        // limit of 1.5 also shows that the disc replaces the position instead of adding to it. The
        // disc lies flat in the XZ plane.
        EvaluateSpawnModules(disc, p, glm::vec3(0.0f), random);
        EXPECT_EQ(p.position.y, 0.0f);
        EXPECT_LE(glm::length(p.position), 1.5f + 1e-5f);
    }
}

TEST(VFXUpdate, ModulesActInOrder) {
    VFXEmitterDesc e;
    VFXModule gravity = Module(VFXModuleType::Gravity);
    gravity.scalarA = -6.0f;
    VFXModule drag = Module(VFXModuleType::Drag);
    drag.scalarA = 30.0f;
    VFXModule size = Module(VFXModuleType::SizeOverLife);
    size.scalarA = 1.0f;
    size.scalarB = 0.0f;
    VFXModule spin = Module(VFXModuleType::Spin);
    spin.scalarA = 6.0f;
    e.modules = {gravity, drag, size, spin};
    Particle p;
    p.alive = true;
    p.velocity = glm::vec3(1.0f, 0.0f, 0.0f);
    p.lifetime = 2.0f;
    p.age = 0.5f;
    UpdateParticle(e, p, 0.1f);
    // Gravity first, then a drag of clamp(1 - 3) = 0 stops everything.
    EXPECT_EQ(p.velocity, glm::vec3(0.0f));
    // The position is moved with the velocity the modules leave behind. Had it moved first, x
    // would be 1 * 0.1 = 0.1.
    EXPECT_EQ(p.position, glm::vec3(0.0f));
    // The age still has its old value while the modules run: 0.5 / 2 = 0.25 of the life gives 1 -
    // 0.25 = 0.75. With the new age of 0.6 it would be 0.7.
    EXPECT_FLOAT_EQ(p.size, 0.75f);
    EXPECT_FLOAT_EQ(p.rotation, 0.6f);
    EXPECT_FLOAT_EQ(p.age, 0.6f);

    // Drag now scales a velocity of zero, and the gravity added after it, -6 * 0.1 = -0.6, stays
    // undamped. Reordering an emitter's modules therefore changes its motion.
    std::swap(e.modules[0], e.modules[1]);
    Particle q;
    q.alive = true;
    q.lifetime = 2.0f;
    UpdateParticle(e, q, 0.1f);
    EXPECT_FLOAT_EQ(q.velocity.y, -0.6f) << "drag first, then gravity";
}

TEST(VFXUpdate, AttractorAndVortexFalloff) {
    VFXEmitterDesc e;
    VFXModule attractor = Module(VFXModuleType::PointAttractor);
    attractor.vecA = glm::vec3(2, 0, 0);
    attractor.scalarA = 10.0f;
    attractor.scalarB = 4.0f;
    e.modules = {attractor};
    Particle p;
    p.alive = true;
    p.lifetime = 10.0f;
    UpdateParticle(e, p, 0.1f);
    // The pull falls off linearly with distance: 2 away in a radius of 4 leaves 1 - 2 / 4 = 0.5 of
    // the strength 10, over 0.1 s.
    EXPECT_NEAR(p.velocity.x, 0.1f * 0.5f * 10.0f, 1e-5f);
    Particle far;
    far.alive = true;
    far.lifetime = 10.0f;
    // This is 5 away from the attractor at x = 2, past its radius of 4.
    far.position = glm::vec3(-3, 0, 0);
    UpdateParticle(e, far, 0.1f);
    EXPECT_EQ(far.velocity, glm::vec3(0.0f)) << "outside the radius";

    VFXModule vortex = Module(VFXModuleType::Vortex);
    // The axis has length 2 on purpose: the expected speed of 1 * 0.5 = 0.5 holds only if the axis
    // is normalised first, otherwise it would be 1.
    vortex.vecA = glm::vec3(0, 2, 0);
    vortex.scalarA = 1.0f;
    e.modules = {vortex};
    Particle v;
    v.alive = true;
    v.lifetime = 10.0f;
    v.position = glm::vec3(1, 0, 0);
    UpdateParticle(e, v, 0.5f);
    EXPECT_NEAR(v.velocity.z, -0.5f, 1e-5f) << "cross(+Y, +X) is -Z";
}

TEST(VFXCollision, GroundBouncesOrKillsAndFiresBothSubEmitters) {
    VFXSystem s;
    VFXEmitterDesc falling;
    falling.spawnRate = 0.0f;
    falling.spawnBurst = 1.0f;
    falling.defaultLifetime = 10.0f;
    VFXModule down = Module(VFXModuleType::SpawnVelocityBox);
    down.vecA = down.vecB = glm::vec3(0.0f, -6.0f, 0.0f);
    VFXModule ground = Module(VFXModuleType::GroundCollision);
    ground.scalarA = 0.0f;
    ground.scalarB = 0.5f;
    falling.modules = {down, ground};
    s.emitters.push_back(falling);

    Instance bounce(s);
    // The particle starts at 0.05 and falls 6 / 60 = 0.1, which ends below the plane at 0. It is
    // set back onto the plane, and its speed of -6 is reversed and scaled by the restitution 0.5
    // to 3.
    bounce.Step(1, glm::vec3(0.0f, 0.05f, 0.0f));
    const Particle& b = bounce.pools[0].particles[0];
    EXPECT_TRUE(b.alive);
    EXPECT_TRUE(b.collided);
    EXPECT_FLOAT_EQ(b.position.y, 0.0f);
    EXPECT_FLOAT_EQ(b.velocity.y, 3.0f);

    // Restitution 0 kills: both sub-emitter kinds fire into emitter 1, which inherits colour.
    s.emitters[0].modules[1].scalarB = 0.0f;
    VFXModule onDeath = Module(VFXModuleType::SubEmitterOnDeath);
    onDeath.intA = 1;
    onDeath.scalarA = 2.0f;
    // An x of 1 turns colour inheritance on for the particles spawned on death. The collision
    // module leaves vecA at its default, so its particles keep their own colour.
    onDeath.vecA = glm::vec3(1.0f, 0.0f, 0.0f);
    VFXModule onHit = Module(VFXModuleType::SubEmitterOnCollision);
    onHit.intA = 1;
    onHit.scalarA = 3.0f;
    VFXModule self = onHit;
    self.intA = 0; // its own emitter: skipped
    VFXModule colour = Module(VFXModuleType::SpawnColor);
    colour.colorA = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    // Inserting at the front moves the ground module from index 1 to 2, so its restitution has to
    // be changed above, before this line.
    s.emitters[0].modules.insert(s.emitters[0].modules.begin(), colour);
    s.emitters[0].modules.push_back(onDeath);
    s.emitters[0].modules.push_back(onHit);
    s.emitters[0].modules.push_back(self);
    VFXEmitterDesc debris;
    // With no rate and no burst of its own, this emitter only gets particles from the other one's
    // sub-emitter modules, and its 16 slots hold all five.
    debris.spawnRate = 0.0f;
    debris.maxParticles = 16;
    debris.defaultLifetime = 10.0f;
    s.emitters.push_back(debris);

    Instance kill(s);
    kill.Step(1, glm::vec3(0.0f, 0.05f, 0.0f));
    const Particle& k = kill.pools[0].particles[0];
    EXPECT_FALSE(k.alive);
    EXPECT_LT(k.position.y, 0.0f) << "a killed particle is not clamped";
    EXPECT_EQ(kill.pools[0].liveCount, 0u);
    EXPECT_EQ(Alive(kill.pools[0]), 0u);
    EXPECT_EQ(Alive(kill.pools[1]), 5u) << "3 on collision + 2 on death";
    uint32_t green = 0;
    for (const Particle& p : kill.pools[1].particles)
        if (p.alive && p.color == glm::vec4(0, 1, 0, 1)) ++green;
    EXPECT_EQ(green, 2u) << "only the death spawns inherit the colour";
    for (const Particle& p : kill.pools[1].particles) {
        if (p.alive) {
            EXPECT_EQ(p.age, 0.0f) << "sub-emitter particles are first updated in the next step";
        }
    }
}

TEST(VFXCollision, SphereKeepsParticlesOutside) {
    VFXEmitterDesc e;
    VFXModule sphere = Module(VFXModuleType::SphereCollision);
    sphere.scalarA = 1.0f;
    sphere.scalarB = 1.0f;
    e.modules = {sphere};
    Particle p;
    p.alive = true;
    p.lifetime = 10.0f;
    // One step of 0.1 s at -6 would end at x = 0.45, inside the unit sphere. The particle is put
    // back on the surface, and a restitution of 1 turns the velocity round without loss.
    p.position = glm::vec3(1.05f, 0, 0);
    p.velocity = glm::vec3(-6.0f, 0, 0);
    UpdateParticle(e, p, 0.1f);
    EXPECT_TRUE(p.collided);
    EXPECT_FLOAT_EQ(p.position.x, 1.0f);
    EXPECT_FLOAT_EQ(p.velocity.x, 6.0f);
}

TEST(VFXVelocityInheritance, SubEmitterAddsTheScaledParentVelocity) {
    VFXSystem s;
    VFXEmitterDesc parent;
    parent.spawnRate = 0.0f;
    parent.spawnBurst = 1.0f;
    VFXModule life = Module(VFXModuleType::SpawnLifetime);
    life.scalarA = kStep * 0.5f; // dies in its first step
    VFXModule velocity = Module(VFXModuleType::SpawnVelocityBox);
    velocity.vecA = velocity.vecB = glm::vec3(2.0f, 0.0f, 0.0f);
    VFXModule onDeath = Module(VFXModuleType::SubEmitterOnDeath);
    onDeath.intA = 1;
    onDeath.scalarA = 1.0f;
    // The y component scales the parent's velocity for the child: 2 * 0.5 = 1 along x. The x
    // component of 0 leaves colour inheritance off.
    onDeath.vecA = glm::vec3(0.0f, 0.5f, 0.0f);
    parent.modules = {life, velocity, onDeath};
    VFXEmitterDesc child;
    child.spawnRate = 0.0f;
    s.emitters = {parent, child};
    Instance a(s);
    a.Step();
    ASSERT_EQ(Alive(a.pools[1]), 1u);
    EXPECT_EQ(a.pools[1].particles[0].velocity, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(a.pools[1].particles[0].color, glm::vec4(1.0f)) << "no colour inheritance";
}

TEST(VFXRibbon, TrailHoldsOneToSixtyFourPoints) {
    // One length below the allowed range, one inside it and one above: they end up as 1, 3 and 64.
    for (uint32_t length : {0u, 3u, 200u}) {
        VFXSystem s = OneEmitter(1.0f, 0.0f);
        s.emitters[0].renderer = static_cast<uint8_t>(VFXRendererType::Ribbon);
        s.emitters[0].ribbonTrailLength = length;
        Instance a(s);
        a.Step();
        ASSERT_EQ(a.state.trails[0][0].size(), 1u) << length;
        // Together with the first step this makes 101 updates, enough to fill the longest trail
        // and to show that old points are dropped.
        a.Step(100);
        const size_t expected = length == 0 ? 1 : (length > 64 ? 64 : length);
        EXPECT_EQ(a.state.trails[0][0].size(), expected) << length;
    }
}

TEST(VFXCurve, KeyedCurveInterpolatesAndHoldsItsEnds) {
    const std::vector<float> times = {0.0f, 1.0f};
    const std::vector<glm::vec4> values = {glm::vec4(0, 0, 0, 1), glm::vec4(1.0f)};
    EXPECT_EQ(EvaluateKeyedCurve(times, values, 0.5f), glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(EvaluateKeyedCurve(times, values, 1.5f), glm::vec4(1.0f));
    EXPECT_EQ(EvaluateKeyedCurve(times, values, -1.0f), values[0]);
    // Without keys the curve is white, so multiplying by it changes nothing.
    EXPECT_EQ(EvaluateKeyedCurve({}, {}, 0.5f), glm::vec4(1.0f));
    // The third time has no value and is ignored. 0.25 lies halfway between the keys at 0 and 0.5,
    // which gives 0.5.
    EXPECT_EQ(EvaluateKeyedCurve({0.0f, 0.5f, 1.0f}, {glm::vec4(0.0f), glm::vec4(1.0f)}, 0.25f), glm::vec4(0.5f))
        << "only min(times, values) keys";
    // The keys are used in the order given, not sorted: 0.3 falls between the first two, at 0 and
    // 1. Sorting by time would put the value 2 at 0.5 and give 1.2.
    EXPECT_EQ(EvaluateKeyedCurve({0.0f, 1.0f, 0.5f}, {glm::vec4(0.0f), glm::vec4(1.0f), glm::vec4(2.0f)}, 0.3f),
              glm::vec4(0.3f));
}

TEST(VFXCurlNoise, ComponentsStayWithinOneAndChangeWithPosition) {
    glm::vec3 previous(0.0f);
    int changed = 0;
    for (int i = 0; i < 500; ++i) {
        const glm::vec3 p(i * 0.37f, i * -1.1f, 3.0f + i * 0.01f);
        // Every third sample passes a frequency of 0, so the bound is also checked for the value
        // that is replaced by 1.
        const glm::vec3 c = CurlNoise(p, i % 3 == 0 ? 0.0f : 2.0f);
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(c[k]), 1.0f) << i;
        changed += c != previous ? 1 : 0;
        previous = c;
    }
    // A few equal neighbours are tolerated, but noise that is constant or mostly flat fails.
    EXPECT_GT(changed, 450);
    EXPECT_EQ(CurlNoise(glm::vec3(1, 2, 3), 1.0f), CurlNoise(glm::vec3(1, 2, 3), -5.0f)) << "f <= 0 reads as 1";
}

TEST(VFXDeterminism, TwoInstancesOfOneSystemAreBitIdentical) {
    VFXManager vfx;
    VFXSystem s = MakeSparksVFXSystem();
    // Curl noise is added so that the comparison covers a module whose result depends on the
    // particle's position.
    VFXModule curl = Module(VFXModuleType::CurlNoise);
    curl.scalarA = 2.0f;
    s.emitters[0].modules.push_back(curl);
    const uint32_t system = vfx.AddSystem(s);
    // Both instances need the same position: another origin would round differently and break the
    // exact comparison even with equal random numbers.
    const uint32_t a = vfx.SpawnInstance(system, glm::vec3(1, 2, 3));
    const uint32_t b = vfx.SpawnInstance(system, glm::vec3(1, 2, 3));
    ASSERT_NE(a, b);
    for (int i = 0; i < 90; ++i) vfx.UpdateAll(kStep);
    const ParticlePool& pa = (*vfx.Instances()[a].pools)[0];
    const ParticlePool& pb = (*vfx.Instances()[b].pools)[0];
    // Ensures that the loop below compares moving particles and not two pools of empty slots. At
    // 30 a second, 90 steps spawn about 45.
    EXPECT_GT(pa.liveCount, 20u);
    ASSERT_EQ(pa.particles.size(), pb.particles.size());
    for (size_t i = 0; i < pa.particles.size(); ++i) {
        const Particle& x = pa.particles[i];
        const Particle& y = pb.particles[i];
        ASSERT_EQ(x.alive, y.alive) << i;
        // Bit-identical, not merely close.
        EXPECT_EQ(x.position, y.position) << i;
        EXPECT_EQ(x.velocity, y.velocity) << i;
        EXPECT_EQ(x.color, y.color) << i;
        EXPECT_EQ(x.size, y.size) << i;
        EXPECT_EQ(x.age, y.age) << i;
    }
}

TEST(VFXInstances, IdsAreReusedLowestFirstAndUnknownIdsAreRefused) {
    VFXManager vfx;
    // No system has been added yet, so even index 0 is unknown.
    EXPECT_EQ(vfx.SpawnInstance(0, glm::vec3(0.0f)), kInvalidVFXIndex);
    const uint32_t system = vfx.AddSystem(MakeSparksVFXSystem());
    EXPECT_EQ(vfx.SpawnInstance(system, glm::vec3(0.0f)), 0u);
    EXPECT_EQ(vfx.SpawnInstance(system, glm::vec3(0.0f)), 1u);
    vfx.DestroyInstance(0);
    EXPECT_EQ(vfx.GetInstance(0), nullptr);
    EXPECT_EQ(vfx.SpawnInstance(system, glm::vec3(0.0f)), 0u);
    // Neither call may disturb the live instances; an id that was never given out is ignored.
    vfx.DestroyInstance(99);
    vfx.SetInstancePosition(99, glm::vec3(1.0f));
    // Adding systems later keeps the running instances' systems where they are.
    const VFXSystem* before = vfx.GetInstance(1)->system;
    // Instances hold a plain pointer to their system. Sixty-four additions would make a simple
    // growing array move its elements and leave that pointer dangling, so the manager must keep
    // each system at a fixed address.
    for (int i = 0; i < 64; ++i) vfx.AddSystem(VFXSystem{});
    EXPECT_EQ(vfx.GetInstance(1)->system, before);
    EXPECT_EQ(before, vfx.GetSystem(system));
}

} // namespace
} // namespace nyra::rhi
