/*
 * Runs the pickup animation system in a small test world and checks bobbing, spinning, the skip
 * for collected pickups, the running clock and the repair of non-finite settings. The tests build
 * a SystemWorld around the system, add Pickup components, tick, and then read back transforms, the
 * clock or captured log lines. PickupClock() is read without naming a world, so the tests compare
 * it before and after a tick instead of assuming a start value. Expected bobbing is integrated
 * again here with the same float step, so it depends on the order in which the system advances its
 * clock and moves the pickup.
 */
#include "gameplay/PickupVisualSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "GameplayTestWorld.h"
#include "TestSupport.h"
#include "world/Components.h"

namespace nyra::gameplay {
namespace {

using test::IsFinite;
using test::kStep;
using test::kStepF;
using test::SystemWorld;

// Sets four fields and leaves the rest of Pickup at its defaults. The first three parameters are
// all floats, so swapped arguments still compile.
Pickup MakePickup(float bobSpeed, float bobHeight, float spinSpeed, bool collected = false) {
    Pickup p;
    p.bobSpeed = bobSpeed;
    p.bobHeight = bobHeight;
    p.spinSpeed = spinSpeed;
    p.collected = collected;
    return p;
}

TEST(PickupVisualSystem, BobsByTheClockEveryTick) {
    SystemWorld w(MakePickupVisualSystem());
    const EntityID id = w.Spawn({0.0f, 1.0f, 0.0f});
    w.world.AddComponent(id, MakePickup(2.0f, 0.2f, 0.0f));
    float y = 1.0f;
    for (int step = 0; step < 120; ++step) {
        const double before = PickupClock();
        w.Tick();
        const double t = PickupClock();
        ASSERT_NEAR(t - before, kStep, 1e-9);
        // The sine takes the clock after the tick, so the system must advance the clock before it
        // moves pickups. bobHeight scales a speed, not an offset: with 0.2 and a sine of 1, one
        // tick adds 0.2/60, about 0.0033.
        y += static_cast<float>(std::sin(t * 2.0)) * 0.2f * kStepF;
        ASSERT_FLOAT_EQ(w.TransformOf(id).position.y, y) << "step " << step;
    }
    EXPECT_EQ(w.TransformOf(id).rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) << "spin speed 0 does not turn";
}

TEST(PickupVisualSystem, SpinsAboutWorldUpAfterItsOwnRotation) {
    SystemWorld w(MakePickupVisualSystem());
    const EntityID id = w.Spawn();
    const glm::quat tilted = glm::angleAxis(0.5f, glm::vec3(1.0f, 0.0f, 0.0f));
    w.TransformOf(id).rotation = tilted;
    w.world.AddComponent(id, MakePickup(0.0f, 0.2f, 90.0f));
    w.Tick(60);
    const glm::quat quarter = glm::angleAxis(90.0f * 3.14159f / 180.0f, glm::vec3(0.0f, 1.0f, 0.0f));
    // Multiplying from the left turns about the world axis. The other order would spin about the
    // pickup's own tilted Y axis.
    const glm::quat expected = quarter * tilted;
    const glm::quat q = w.TransformOf(id).rotation;
    // q and -q are the same rotation, so only the size of the dot product counts.
    EXPECT_NEAR(std::fabs(glm::dot(q, expected)), 1.0f, 1e-5f) << "90 degrees in one second, about world Y";
    EXPECT_EQ(w.TransformOf(id).position, glm::vec3(0.0f)) << "bob speed 0 never bobs";
}

// A day of spinning at 60 Hz: the products' rounding alone would grow the rotation by 11%, and
// with it the pickup's size.
TEST(PickupVisualSystem, ADayOfSpinningKeepsTheRotationsLength) {
    SystemWorld w(MakePickupVisualSystem());
    const EntityID id = w.Spawn();
    w.world.AddComponent(id, MakePickup(0.0f, 0.2f, 90.0f));
    // That is 5,184,000 ticks, which still fits an int.
    w.Tick(60 * 60 * 60 * 24);
    EXPECT_NEAR(glm::length(w.TransformOf(id).rotation), 1.0f, 1e-5f);
    EXPECT_TRUE(IsFinite(w.TransformOf(id).rotation));
}

TEST(PickupVisualSystem, CollectedPickupsStayAsTheyAre) {
    SystemWorld w(MakePickupVisualSystem());
    const EntityID id = w.Spawn({2.0f, 3.0f, 4.0f});
    // Speeds and height are all non-zero, so only the collected flag can hold the pickup still.
    w.world.AddComponent(id, MakePickup(2.0f, 0.5f, 90.0f, true));
    const double before = PickupClock();
    w.Tick(30);
    EXPECT_EQ(w.TransformOf(id).position, glm::vec3(2.0f, 3.0f, 4.0f));
    EXPECT_EQ(w.TransformOf(id).rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_GT(PickupClock(), before) << "the clock runs with or without pickups to move";
}

// The clock is a double: long after start-up a 1/60 s step still moves it by 1/60 s (a float
// clock stops advancing at this age).
TEST(PickupVisualSystem, TheClockKeepsAdvancingAfterDaysOfRunning) {
    SystemWorld w(MakePickupVisualSystem());
    // Eight steps of 131072 s make 1,048,576 s, where neighbouring floats lie 0.125 s apart and
    // adding 1/60 s would round away. The pickup is spawned afterwards, so these huge steps do not
    // move it.
    for (int i = 0; i < 8; ++i) w.Tick(1, 131072.0); // about 12 days
    const EntityID id = w.Spawn();
    w.world.AddComponent(id, MakePickup(2.0f, 0.2f, 90.0f));
    float lastY = 0.0f;
    int moved = 0;
    for (int step = 0; step < 60; ++step) {
        const double before = PickupClock();
        w.Tick();
        EXPECT_NEAR(PickupClock() - before, kStep, 1e-9);
        if (w.TransformOf(id).position.y != lastY) ++moved;
        lastY = w.TransformOf(id).position.y;
    }
    EXPECT_GT(moved, 50) << "the pickup keeps bobbing";
}

TEST(PickupVisualSystem, BadValuesAreRepairedWithOneWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Pickup pickup;
        const char* warning;
    };
    // Each case spoils one field and leaves the other two at the values the warnings name as
    // defaults. The entity is the first one in a fresh world, hence number 0. Infinity is repaired
    // just like NaN.
    const Case cases[] = {
        {MakePickup(nan, 0.2f, 90.0f), "[Gameplay] Pickup of entity 0: bobSpeed nan is not a number; using 2"},
        {MakePickup(2.0f, nan, 90.0f), "[Gameplay] Pickup of entity 0: bobHeight nan is not a number; using 0.2"},
        {MakePickup(2.0f, 0.2f, std::numeric_limits<float>::infinity()), "[Gameplay] Pickup of entity 0: spinSpeed inf is not a number; using 90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        nyra::test::LogCapture log;
        SystemWorld w(MakePickupVisualSystem());
        const EntityID id = w.Spawn();
        w.world.AddComponent(id, c.pickup);
        w.Tick(20);
        // One line after twenty ticks shows that the repair lasts and is not reported again on
        // every step.
        EXPECT_EQ(log.Count(c.warning), 1u);
        EXPECT_TRUE(IsFinite(w.TransformOf(id).position));
        EXPECT_TRUE(IsFinite(w.TransformOf(id).rotation));
        EXPECT_NEAR(glm::length(w.TransformOf(id).rotation), 1.0f, 1e-5f);
    }
}

TEST(PickupVisualSystem, ManyRepairsInOneStepEndInACount) {
    nyra::test::LogCapture log;
    SystemWorld w(MakePickupVisualSystem());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 18; ++i) w.world.AddComponent(w.Spawn(), MakePickup(nan, 0.2f, 90.0f));
    w.Tick(3);
    EXPECT_EQ(log.Count("bobSpeed nan is not a number; using 2"), 16u);
    EXPECT_EQ(log.Count("[Gameplay] 2 more pickup(s) repaired to their defaults this step"), 1u);
    // Sixteen single warnings plus one summary for the other two make 17 lines, so the second and
    // third ticks log nothing.
    EXPECT_EQ(log.Lines().size(), 17u);
}

} // namespace
} // namespace nyra::gameplay
