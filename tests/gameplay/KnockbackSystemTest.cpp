/*
 * Checks how a knockback moves an entity, slows down and finally removes itself. A tick moves the
 * Transform by the current velocity before it lowers that velocity. Removal needs both an elapsed
 * duration and a push that has stopped, so either one can be the last to hold. The tests attach a
 * push to a spawned entity, tick, and read the Transform and the remaining component.
 */
#include "gameplay/KnockbackSystem.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "GameplayTestWorld.h"

namespace nyra::gameplay {
namespace {

using test::kStepF;
using test::SystemWorld;

// Leaves the other fields, such as active, at their defaults.
Knockback Push(glm::vec3 velocity, float deceleration, float duration) {
    Knockback k;
    k.velocity = velocity;
    k.deceleration = deceleration;
    k.duration = duration;
    return k;
}

TEST(KnockbackSystem, PushSlowsToAStopAndIsRemovedInTheFirstStepThatStartsStopped) {
    SystemWorld w(MakeKnockbackSystem());
    const EntityID id = w.Spawn();
    w.world.AddComponent(id, Push({10.0f, 0.0f, 0.0f}, 20.0f, 0.2f));
    w.Tick();
    // The first step travels at the full 10 m/s, about 0.167 m, and only then is the speed cut to
    // about 9.67 m/s.
    EXPECT_FLOAT_EQ(w.TransformOf(id).position.x, 10.0f * kStepF);
    EXPECT_FLOAT_EQ(w.world.GetComponent<Knockback>(id)->velocity.x, 10.0f - 20.0f * kStepF);

    int steps = 1;
    float startSpeed = 0.0f;
    while (w.world.HasComponent<Knockback>(id) && steps < 200) {
        // Read before the tick, so after the loop it holds the speed at the start of the step that
        // removed the component.
        startSpeed = glm::length(w.world.GetComponent<Knockback>(id)->velocity);
        w.Tick();
        ++steps;
    }
    EXPECT_LE(startSpeed, 0.1f) << "removed in a step that started at 0.1 m/s or less";
    // Each step takes off 20/60 = 1/3 m/s, so 10 m/s lasts 30 steps. The duration of 0.2 s is over
    // after about 12 of them, yet the push goes on until it has stopped.
    EXPECT_NEAR(steps * kStepF, 0.5f, 3.0f * kStepF) << "about half a second";
    // Distance of a uniform stop from 10 m/s at 20 m/s²: 2.5 m, within a step's travel.
    EXPECT_NEAR(w.TransformOf(id).position.x, 2.5f, 0.2f);
    EXPECT_EQ(w.TransformOf(id).position.y, 0.0f) << "the push never turns";
}

TEST(KnockbackSystem, NeverReversesAndAStoppedPushStaysWhileActive) {
    SystemWorld w(MakeKnockbackSystem());
    const EntityID id = w.Spawn();
    // Slows by far more than its speed in one step: it stops, it does not turn back.
    w.world.AddComponent(id, Push({0.0f, 0.0f, -3.0f}, 1000.0f, 1.0f));
    w.Tick();
    EXPECT_EQ(w.world.GetComponent<Knockback>(id)->velocity, glm::vec3(0.0f));
    // With the first tick this makes 59 steps, one short of the 60 in the duration of 1 s.
    w.Tick(58);
    ASSERT_TRUE(w.world.HasComponent<Knockback>(id)) << "stopped, but active until its duration";
    EXPECT_TRUE(w.world.GetComponent<Knockback>(id)->active);
    const float z = w.TransformOf(id).position.z;
    EXPECT_FLOAT_EQ(z, -3.0f * kStepF);
    // Now 62 steps, past the duration with room for rounding. Only the component goes; the entity
    // lives on where it stopped.
    w.Tick(3);
    EXPECT_FALSE(w.world.HasComponent<Knockback>(id));
    EXPECT_TRUE(w.world.IsAlive(id));
    EXPECT_EQ(w.TransformOf(id).position.z, z);
}

TEST(KnockbackSystem, BelowTheStopSpeedTheVelocityIsZeroed) {
    SystemWorld w(MakeKnockbackSystem());
    const EntityID id = w.Spawn();
    // With no deceleration, only the stop threshold can bring this push to rest, and with no
    // duration nothing keeps it active.
    w.world.AddComponent(id, Push({0.05f, 0.0f, 0.0f}, 0.0f, 0.0f));
    w.Tick();
    // Moved by its small speed in that step, then stopped and, inactive, removed.
    EXPECT_FLOAT_EQ(w.TransformOf(id).position.x, 0.05f * kStepF);
    EXPECT_FALSE(w.world.HasComponent<Knockback>(id));
}

} // namespace
} // namespace nyra::gameplay
