/*
 * Checks the order in which a World ticks its systems and what each tick receives. Most tests
 * register systems that append their name to a local log, call RunSystems, then compare the log
 * with the expected sequence. Phase decides first, then the order number, then registration. The
 * last two tests add systems between steps and from inside a running tick.
 */
#include "world/World.h"

#include <gtest/gtest.h>

using namespace nyra;
using nyra::core::SystemDescriptor;
using nyra::core::SystemPhase;
using nyra::core::World;

namespace {

SystemDescriptor Recorder(std::vector<std::string>& log, std::string name, SystemPhase phase, int32_t order) {
    // The log is captured by reference, so it must outlive every RunSystems call; the name is
    // copied because the parameter is gone once this returns.
    return SystemDescriptor{name, phase, order, [&log, name](World&, double) { log.push_back(name); }};
}

} // namespace

TEST(WorldSystems, RunInPhaseThenOrderWithTiesInRegistrationOrder) {
    World world;
    std::vector<std::string> log;
    world.AddSystem(Recorder(log, "(1,0)", SystemPhase::Update, 0));
    world.AddSystem(Recorder(log, "(0,5) first", SystemPhase::PreUpdate, 5));
    world.AddSystem(Recorder(log, "(1,-3)", SystemPhase::Update, -3));
    world.AddSystem(Recorder(log, "(0,5) second", SystemPhase::PreUpdate, 5));
    // The lowest order of all still runs last, since order only counts within a phase.
    world.AddSystem(Recorder(log, "(2,-100)", SystemPhase::PostUpdate, -100));
    world.RunSystems(1.0 / 60.0);
    EXPECT_EQ(log, (std::vector<std::string>{"(0,5) first", "(0,5) second", "(1,-3)", "(1,0)", "(2,-100)"}));
}

TEST(WorldSystems, TiesKeepRegistrationOrderBeyondThirtyTwoSystems) {
    World world;
    std::vector<std::string> log;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        // Interleave two phases so that the sort has to move most entries.
        const SystemPhase phase = i % 2 ? SystemPhase::PreUpdate : SystemPhase::Update;
        // Every order is 7, so only phase and registration separate the entries: 1, 3, ... 99 in
        // PreUpdate, then 0, 2, ... 98 in Update.
        world.AddSystem(Recorder(log, std::to_string(i), phase, 7));
    }
    for (int i = 1; i < 100; i += 2) expected.push_back(std::to_string(i));
    for (int i = 0; i < 100; i += 2) expected.push_back(std::to_string(i));
    world.RunSystems(0.01);
    EXPECT_EQ(log, expected);
}

TEST(WorldSystems, TickGetsTheWorldAndTheStep) {
    World world;
    double seen = 0.0;
    World* seenWorld = nullptr;
    world.AddSystem(SystemDescriptor{"Probe", SystemPhase::Update, 0, [&](World& w, double step) {
                                         seenWorld = &w;
                                         seen = step;
                                     }});
    world.RunSystems(0.125);
    EXPECT_EQ(seenWorld, &world);
    EXPECT_EQ(seen, 0.125);
}

TEST(WorldSystems, SystemAddedLaterJoinsInItsPlaceFromTheNextStep) {
    World world;
    std::vector<std::string> log;
    world.AddSystem(Recorder(log, "late", SystemPhase::PostUpdate, 0));
    // Running once before the second add means the new system has to find its place among systems
    // that have already run.
    world.RunSystems(0.01);
    world.AddSystem(Recorder(log, "early", SystemPhase::PreUpdate, 0));
    log.clear();
    world.RunSystems(0.01);
    EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
}

TEST(WorldSystems, SystemAddedFromATickWaitsForTheNextStep) {
    World world;
    std::vector<std::string> log;
    bool added = false;
    world.AddSystem(SystemDescriptor{"Spawner", SystemPhase::Update, 0, [&](World& w, double) {
                                         log.push_back("Spawner");
                                         // Without this return, each later step would register
                                         // another 16 systems.
                                         if (added) return;
                                         added = true;
                                         // Enough to force the list to reallocate if it grew in place.
                                         for (int i = 0; i < 16; ++i)
                                             w.AddSystem(Recorder(log, "Spawned", SystemPhase::PreUpdate, i));
                                     }});
    world.RunSystems(0.01);
    EXPECT_EQ(log, (std::vector<std::string>{"Spawner"}));
    log.clear();
    world.RunSystems(0.01);
    // 16 spawned systems plus the spawner. Stopping here on a mismatch keeps back() from being
    // called on an empty log.
    ASSERT_EQ(log.size(), 17u);
    EXPECT_EQ(log.back(), "Spawner");
}
