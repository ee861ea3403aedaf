/*
 * Checks how a status effect drains a character's health over time and when it removes itself.
 * Each test builds a SystemWorld around the status effect system, attaches an effect to an entity,
 * ticks in fixed steps and reads back health, the tick timer or the presence of the component. One
 * tick of damage is interval x magnitude, and the effect expires by its duration whether or not it
 * dealt damage.
 */
#include "gameplay/StatusEffectSystem.h"

#include <gtest/gtest.h>

#include <limits>

#include "GameplayTestWorld.h"
#include "world/Components.h"

namespace nyra::gameplay {
namespace {

using test::SystemWorld;

StatusEffect Effect(float magnitude, float duration, float interval) {
    StatusEffect e;
    e.magnitude = magnitude;
    e.duration = duration;
    e.interval = interval;
    return e;
}

EntityID SpawnCharacter(SystemWorld& w, float health = 100.0f) {
    const EntityID id = w.world.CreateEntity();
    Character c;
    c.health = health;
    w.world.AddComponent(id, c);
    return id;
}

float Health(SystemWorld& w, EntityID id) { return w.world.GetComponent<Character>(id)->health; }

// The effect expires at 3 s, exactly when its third tick would fall due. Expiry wins: health goes
// 95, 90 and stays at 90.
TEST(StatusEffectSystem, DamageAtEachIntervalAndNoneInTheTickThatExpires) {
    SystemWorld w(MakeStatusEffectSystem());
    const EntityID id = SpawnCharacter(w);
    w.world.AddComponent(id, Effect(5.0f, 3.0f, 1.0f));
    const float expected[] = {95.0f, 90.0f, 90.0f};
    for (int second = 0; second < 3; ++second) {
        w.Tick(1, 1.0);
        EXPECT_EQ(Health(w, id), expected[second]) << "after " << second + 1 << " s";
        EXPECT_EQ(w.world.HasComponent<StatusEffect>(id), second < 2);
    }
    EXPECT_TRUE(w.world.IsAlive(id));
}

// At 60 Hz with an interval of 0.25 s: one tick of interval x magnitude every 15 steps.
TEST(StatusEffectSystem, QuarterSecondTicksEveryFifteenSteps) {
    SystemWorld w(MakeStatusEffectSystem());
    const EntityID id = SpawnCharacter(w, 1000.0f);
    w.world.AddComponent(id, Effect(8.0f, 100.0f, 0.25f));
    int ticks = 0;
    float last = Health(w, id);
    for (int step = 1; step <= 600; ++step) {
        w.Tick();
        const float health = Health(w, id);
        if (health != last) {
            ++ticks;
            EXPECT_FLOAT_EQ(last - health, 2.0f) << "one tick is interval x magnitude";
            // Fifteen float additions of 1/60 may land just short of 0.25, so a tick may come one
            // step early or late.
            EXPECT_NEAR(step, 15 * ticks, 1) << "tick " << ticks;
        }
        last = health;
    }
    // 600 steps are 10 s, or 40 intervals of 0.25 s; rounding may push the last tick just past the
    // end.
    EXPECT_GE(ticks, 39);
    EXPECT_LE(ticks, 40);
    EXPECT_NEAR(Health(w, id), 1000.0f - 2.0f * static_cast<float>(ticks), 1e-3f);
}

TEST(StatusEffectSystem, AStepPastTwoIntervalsDealsTwoTicks) {
    SystemWorld w(MakeStatusEffectSystem());
    const EntityID id = SpawnCharacter(w);
    w.world.AddComponent(id, Effect(4.0f, 10.0f, 0.25f));
    // 0.6 s holds two intervals of 0.25 s. The remaining 0.1 s stays in tickTimer and counts
    // towards the next tick.
    w.Tick(1, 0.6);
    EXPECT_FLOAT_EQ(Health(w, id), 100.0f - 2.0f * 0.25f * 4.0f);
    EXPECT_NEAR(w.world.GetComponent<StatusEffect>(id)->tickTimer, 0.1f, 1e-6f);
}

TEST(StatusEffectSystem, AnEffectWithoutCharacterStillExpires) {
    SystemWorld w(MakeStatusEffectSystem());
    const EntityID id = w.world.CreateEntity();
    w.world.AddComponent(id, Effect(5.0f, 0.5f, 0.1f));
    // 29 steps are 0.483 s, short of the 0.5 s duration, and 31 are 0.517 s. Step 30 is skipped
    // because rounding decides it.
    w.Tick(29);
    EXPECT_TRUE(w.world.HasComponent<StatusEffect>(id));
    w.Tick(2);
    EXPECT_FALSE(w.world.HasComponent<StatusEffect>(id));
    EXPECT_TRUE(w.world.IsAlive(id)) << "only the effect goes";
}

// An interval of 0 or less has no ticks to count (it used to loop forever in one step): no
// damage, and the effect still expires. A tiny interval ends too, dealing the whole damage.
TEST(StatusEffectSystem, IntervalsThatCannotCountDoNoHarm) {
    struct Case {
        float interval;
        float expectedHealth;
    };
    const Case cases[] = {
        {0.0f, 100.0f},
        {-1.0f, 100.0f},
        {std::numeric_limits<float>::quiet_NaN(), 100.0f},
        {1e-30f, 100.0f - 10.0f * 0.5f}, // magnitude 10 for half a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        SystemWorld w(MakeStatusEffectSystem());
        const EntityID id = SpawnCharacter(w);
        // A duration of 0.51 s ends between step 30 (0.5 s) and step 31 (0.517 s), so health is
        // read just before the expiring step.
        w.world.AddComponent(id, Effect(10.0f, 0.51f, c.interval));
        w.Tick(30);
        EXPECT_NEAR(Health(w, id), c.expectedHealth, 1e-2f);
        w.Tick(1);
        EXPECT_FALSE(w.world.HasComponent<StatusEffect>(id));
    }
}

TEST(StatusEffectSystem, NoMagnitudeNoDamage) {
    SystemWorld w(MakeStatusEffectSystem());
    const EntityID id = SpawnCharacter(w);
    w.world.AddComponent(id, Effect(0.0f, 2.0f, 0.1f));
    w.Tick(60);
    EXPECT_EQ(Health(w, id), 100.0f);
    // The timer has not moved after a second of steps: without magnitude, intervals are not
    // counted.
    EXPECT_EQ(w.world.GetComponent<StatusEffect>(id)->tickTimer, 0.0f);
}

} // namespace
} // namespace nyra::gameplay
