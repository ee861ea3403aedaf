/*
 * Checks how the interaction system ages an Interactable: each tick lowers a running cooldown,
 * stops it at exactly zero and clears the trigger flag. The tests set the component's fields by
 * hand, tick a small world at a fixed step and read the component back from the world.
 */
#include "gameplay/InteractionSystem.h"

#include <gtest/gtest.h>

#include "GameplayTestWorld.h"
#include "world/Components.h"

namespace nyra::gameplay {
namespace {

using test::kStepF;
using test::SystemWorld;

TEST(InteractionSystem, CooldownRunsDownToExactlyZeroAndTriggersClear) {
    struct Case {
        float cooldownRemaining;
        float expected;
    };
    // Compared exactly, without a tolerance, so the clamp has to give a true 0. For 0.01 a plain
    // subtraction of 1/60 would leave about -0.0067.
    const Case cases[] = {
        {0.01f, 0.0f},               // ends at exactly 0, not below
        {1.0f, 1.0f - kStepF},       // one step off
        {kStepF, 0.0f},              // exactly one step
        {0.0f, 0.0f},                // nothing to run down
        {-0.5f, -0.5f},              // not above 0: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cooldownRemaining);
        SystemWorld w(MakeInteractionSystem());
        const EntityID id = w.world.CreateEntity(); // no Transform needed
        Interactable i;
        i.cooldownRemaining = c.cooldownRemaining;
        // Set in every case, so the flag has to clear whether or not a cooldown is running.
        i.triggered = true;
        w.world.AddComponent(id, i);
        w.Tick();
        const Interactable& after = *w.world.GetComponent<Interactable>(id);
        EXPECT_EQ(after.cooldownRemaining, c.expected);
        EXPECT_FALSE(after.triggered) << "a trigger is visible until the system runs next";
    }
}

TEST(InteractionSystem, ACooldownTakesItsLengthInSteps) {
    SystemWorld w(MakeInteractionSystem());
    const EntityID id = w.world.CreateEntity();
    Interactable i;
    i.cooldownRemaining = 0.5f;
    w.world.AddComponent(id, i);
    int steps = 0;
    // The cap of 100 ends the loop if the cooldown never reaches 0.
    while (w.world.GetComponent<Interactable>(id)->cooldownRemaining > 0.0f && steps < 100) {
        w.Tick();
        ++steps;
    }
    // 0.5 s at 60 steps per second is 30 steps.
    EXPECT_EQ(steps, 30);
    EXPECT_EQ(w.world.GetComponent<Interactable>(id)->cooldownRemaining, 0.0f);
}

} // namespace
} // namespace nyra::gameplay
