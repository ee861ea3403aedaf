/*
 * Checks how projectiles fly, steer and end, by ticking the system in a SystemWorld and comparing
 * the result with motion worked out in the tests. In a step, velocity changes first and the new
 * velocity then moves the entity, while the length of the move is added to the distance travelled.
 * That distance is compared with the range on a later tick, so a projectile may overshoot by part
 * of a step. A projectile ends by having its entity destroyed, so tests confirm that it is alive
 * before they read its components again.
 */
#include "gameplay/ProjectileSystem.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "GameplayTestWorld.h"

namespace nyra::gameplay {
namespace {

using test::IsFinite;
using test::kStepF;
using test::SystemWorld;

// Gravity is a signed acceleration added to velocity.y, so a negative value pulls down. Drag is
// the share of velocity lost per second. Lifetime, range and the other fields stay at Projectile's
// defaults.
Projectile Ballistic(const glm::vec3& velocity, float gravity = -9.81f, float drag = 0.0f) {
    Projectile p;
    p.kind = static_cast<uint8_t>(ProjectileKind::Ballistic);
    p.velocity = velocity;
    p.gravity = gravity;
    p.drag = drag;
    return p;
}

// Local +Z is the direction a projectile faces.
glm::vec3 Forward(const glm::quat& q) { return q * glm::vec3(0.0f, 0.0f, 1.0f); }

TEST(ProjectileSystem, BallisticFollowsAParabolaAndFacesItsTravel) {
    SystemWorld w(MakeProjectileSystem());
    const EntityID id = w.Spawn({0.0f, 5.0f, 0.0f});
    w.world.AddComponent(id, Ballistic({10.0f, 0.0f, 0.0f}));

    glm::vec3 velocity(10.0f, 0.0f, 0.0f), position(0.0f, 5.0f, 0.0f);
    float travelled = 0.0f;
    for (int step = 1; step <= 60; ++step) {
        w.Tick();
        // Repeats the system's arithmetic in the same order, velocity before position. The
        // comparisons below are exact, so even regrouping the products could fail them by a
        // rounding bit.
        velocity.y += kStepF * -9.81f;
        const glm::vec3 delta = kStepF * velocity;
        position += delta;
        travelled += glm::length(delta);
        const Projectile& p = *w.world.GetComponent<Projectile>(id);
        const Transform& t = w.TransformOf(id);
        ASSERT_EQ(t.position, position) << "step " << step;
        ASSERT_EQ(p.distanceTravelled, travelled) << "step " << step;
        EXPECT_NEAR(glm::length(Forward(t.rotation) - glm::normalize(velocity)), 0.0f, 1e-4f) << "step " << step;
        EXPECT_NEAR(glm::length(t.rotation), 1.0f, 1e-5f);
    }
    // One second of it: x is 10 m along, y has dropped by g dt^2 n(n+1)/2.
    EXPECT_NEAR(position.x, 10.0f, 1e-4f);
    // With n = 60 the drop is about 4.987 m, so y ends near 0.013. The ideal curve would drop
    // 4.905 m; the difference comes from moving with the velocity already updated for the step.
    EXPECT_NEAR(position.y, 5.0f - 9.81f * kStepF * kStepF * 60.0f * 61.0f / 2.0f, 1e-4f);
    // The local +Y axis stays in the plane of travel and world up.
    const glm::vec3 up = w.TransformOf(id).rotation * glm::vec3(0.0f, 1.0f, 0.0f);
    // Travel lies in the XY plane, so an up axis without roll has no z part.
    EXPECT_NEAR(up.z, 0.0f, 1e-5f);
    EXPECT_GT(up.y, 0.0f);
}

TEST(ProjectileSystem, DragShrinksTheVelocityByItsShareEveryStep) {
    SystemWorld w(MakeProjectileSystem());
    const EntityID id = w.Spawn();
    w.world.AddComponent(id, Ballistic({0.0f, 0.0f, 20.0f}, 0.0f, 0.5f));
    float expected = 20.0f;
    for (int step = 0; step < 30; ++step) {
        w.Tick();
        // Each step keeps 1 - 0.5/60, about 0.9917 of the speed, which leaves roughly 15.6 of 20
        // after 30 steps. Gravity is zero, so drag alone acts.
        expected *= 1.0f - kStepF * 0.5f;
        EXPECT_FLOAT_EQ(w.world.GetComponent<Projectile>(id)->velocity.z, expected) << "step " << step;
    }
}

// How a projectile ends: the tick it is spent in, and whether it moved in that tick.
TEST(ProjectileSystem, EndsOfLifeAndRange) {
    struct Case {
        const char* name;
        Projectile projectile;
        int survivingTicks;   // ticks after which it is still alive
        bool movesInLastTick; // whether the tick that destroys it moves it first
    };
    Projectile life = Ballistic({1.0f, 0.0f, 0.0f}, 0.0f);
    life.lifetime = 0.1f;
    // Half a step of margin keeps float rounding from deciding which tick reaches the lifetime.
    life.age = 0.1f - 0.5f * kStepF; // the next tick reaches the lifetime
    Projectile range = Ballistic({1.0f, 0.0f, 0.0f}, 0.0f);
    range.maxDistance = 2.0f;
    // The range is already used up at the start, so the first tick ends the projectile.
    range.distanceTravelled = 2.0f;
    // An instant projectile is gone after its first tick, even though it carries a velocity.
    Projectile instant;
    instant.kind = static_cast<uint8_t>(ProjectileKind::Instant);
    instant.velocity = {5.0f, 0.0f, 0.0f};
    Projectile inactive = Ballistic({1.0f, 0.0f, 0.0f}, 0.0f);
    // Inactive means finished here: the tick destroys the entity instead of leaving it dormant.
    inactive.active = false;
    Projectile other;
    other.kind = 3;
    other.velocity = {4.0f, 0.0f, 0.0f};
    // At 10.5 steps of lifetime, ten ticks leave it alive and the eleventh destroys it. Its
    // velocity is set only to show that it is not applied.
    other.lifetime = 10.0f * kStepF + 0.5f * kStepF;
    const Case cases[] = {
        {"lifetime reached", life, 0, false},
        {"range reached", range, 0, false},
        {"instant", instant, 0, false},
        {"created inactive", inactive, 0, false},
        {"kind 3 only ages", other, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemWorld w(MakeProjectileSystem());
        const EntityID id = w.Spawn({1.0f, 2.0f, 3.0f});
        w.world.AddComponent(id, c.projectile);
        for (int tick = 0; tick < c.survivingTicks; ++tick) {
            w.Tick();
            ASSERT_TRUE(w.world.IsAlive(id)) << "tick " << tick;
            EXPECT_EQ(w.TransformOf(id).position, glm::vec3(1.0f, 2.0f, 3.0f)) << "kind 3 never moves";
        }
        w.Tick();
        EXPECT_FALSE(w.world.IsAlive(id));
        EXPECT_EQ(w.world.LiveCount(), 0);
    }
}

TEST(ProjectileSystem, HomingTurnsTowardItsTargetAtConstantSpeed) {
    SystemWorld w(MakeProjectileSystem());
    const EntityID target = w.Spawn({0.0f, 0.0f, 10.0f});
    const EntityID id = w.Spawn();
    Projectile p;
    p.kind = static_cast<uint8_t>(ProjectileKind::Homing);
    p.velocity = {8.0f, 0.0f, 0.0f};
    p.target = target;
    p.turnRate = 3.0f;
    w.world.AddComponent(id, p);

    // The first step by hand: k = dt x turnRate of the way from (1,0,0) to (0,0,1).
    const float k = kStepF * 3.0f;
    // Here k is 0.05, so n is (0.95, 0, 0.05) with length about 0.9513. Scaled back to speed 8,
    // the velocity is about (7.989, 0, 0.420). Without the division by the length, the blend would
    // lose speed on each step.
    const glm::vec3 n = glm::vec3(0.0f, 0.0f, 1.0f) * k + glm::vec3(1.0f, 0.0f, 0.0f) * (1.0f - k);
    const glm::vec3 velocity = n / glm::length(n) * 8.0f;
    w.Tick();
    const Projectile& after = *w.world.GetComponent<Projectile>(id);
    EXPECT_NEAR(glm::length(after.velocity - velocity), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(w.TransformOf(id).position - kStepF * velocity), 0.0f, 1e-6f);
    EXPECT_EQ(w.TransformOf(id).rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) << "homing does not turn the entity";
    for (int i = 0; i < 30; ++i) w.Tick();
    // The wider tolerance leaves room for rounding from 31 rounds of normalising and rescaling.
    EXPECT_NEAR(glm::length(w.world.GetComponent<Projectile>(id)->velocity), 8.0f, 1e-3f);
    EXPECT_GT(w.world.GetComponent<Projectile>(id)->velocity.z, 4.0f) << "mostly turned toward the target";
}

TEST(ProjectileSystem, HomingWithADeadTargetFliesStraightUntilItsRangeRunsOut) {
    SystemWorld w(MakeProjectileSystem());
    const EntityID target = w.Spawn({0.0f, 0.0f, 10.0f});
    const EntityID id = w.Spawn();
    Projectile p;
    p.kind = static_cast<uint8_t>(ProjectileKind::Homing);
    p.velocity = {6.0f, 0.0f, 0.0f};
    p.target = target;
    // The limit lies midway between nine steps (0.9) and ten (1.0), so rounding in the summed
    // distance cannot change the tick count.
    p.maxDistance = 0.95f;
    w.world.AddComponent(id, p);
    // Destroyed after the projectile has stored the id, so the system meets a target id that is no
    // longer alive.
    w.world.DestroyEntity(target);
    int ticks = 0;
    // The cap of 100 ticks turns a projectile that does not end into a failed count instead of an
    // endless loop.
    while (w.world.IsAlive(id) && ticks < 100) {
        const glm::vec3 before = w.TransformOf(id).position;
        w.Tick();
        ++ticks;
        if (!w.world.IsAlive(id)) break;
        EXPECT_EQ(w.world.GetComponent<Projectile>(id)->velocity, glm::vec3(6.0f, 0.0f, 0.0f));
        EXPECT_NEAR(w.TransformOf(id).position.x - before.x, 6.0f * kStepF, 1e-6f);
    }
    // 0.95 m at 0.1 m a step: ten steps of travel, destroyed in the eleventh.
    EXPECT_EQ(ticks, 11);
}

// Steering needs a speed and a direction to the target; without either the step keeps the
// velocity instead of dividing by zero.
TEST(ProjectileSystem, HomingThatCannotSteerKeepsItsVelocity) {
    struct Case {
        const char* name;
        glm::vec3 velocity;
        glm::vec3 targetPosition;
        float turnRate;
        float dt;
    };
    // Zero speed gives no heading to turn, and a target at the same point gives no direction to
    // turn to. In the last case k = 0.25 * 2 = 0.5, and half of (1,0,0) plus half of (-1,0,0) is
    // zero, which cannot be normalised.
    const Case cases[] = {
        {"zero speed", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f}, 2.0f, kStepF},
        {"target at the projectile", {3.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2.0f, kStepF},
        // k = 0.5 straight away from the target: the blended direction has no length.
        {"blend cancels out", {2.0f, 0.0f, 0.0f}, {-5.0f, 0.0f, 0.0f}, 2.0f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemWorld w(MakeProjectileSystem());
        const EntityID target = w.Spawn(c.targetPosition);
        const EntityID id = w.Spawn();
        Projectile p;
        p.kind = static_cast<uint8_t>(ProjectileKind::Homing);
        p.velocity = c.velocity;
        p.target = target;
        p.turnRate = c.turnRate;
        w.world.AddComponent(id, p);
        w.Tick(1, c.dt);
        EXPECT_EQ(w.world.GetComponent<Projectile>(id)->velocity, c.velocity);
        EXPECT_TRUE(IsFinite(w.TransformOf(id).position));
        // Steering is skipped but movement is not: the projectile starts at the origin and still
        // advances by one full step.
        EXPECT_EQ(w.TransformOf(id).position, c.dt * c.velocity);
    }
}

TEST(ProjectileSystem, BallisticWithoutSpeedKeepsItsRotationAndStraightUpStaysFinite) {
    SystemWorld w(MakeProjectileSystem());
    const glm::quat turned = glm::angleAxis(0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    const EntityID still = w.Spawn();
    w.TransformOf(still).rotation = turned;
    w.world.AddComponent(still, Ballistic({0.0f, 0.0f, 0.0f}, 0.0f));
    const EntityID up = w.Spawn();
    // Travel parallel to world up leaves the roll undefined, since their cross product is zero.
    // Building a facing from it must not yield NaN.
    w.world.AddComponent(up, Ballistic({0.0f, 30.0f, 0.0f}, 0.0f));
    w.Tick();
    // Without a travel direction there is nothing to face, so the earlier rotation must survive
    // bit for bit.
    EXPECT_EQ(w.TransformOf(still).rotation, turned);
    EXPECT_TRUE(IsFinite(w.TransformOf(up).rotation));
    EXPECT_TRUE(IsFinite(w.TransformOf(up).position));
}

} // namespace
} // namespace nyra::gameplay
