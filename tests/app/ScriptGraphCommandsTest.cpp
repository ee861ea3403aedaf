// The script-graph debugger from the console: breakpoints on the sample walker's graph while
// the engine runs it, the stop report, stepping and continuing, and the replies to bad lines.
#include "app/ScriptGraphCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "EngineStart.h"
#include "app/Engine.h"
#include "core/Console.h"
#include "scripting/VisualScriptRuntime.h"
#include "support/TestSupport.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using ScriptGraphCommands = test::SampleFromSourceRoot;

constexpr const char* kWalker = "Scripts/Walker.graph.json"; // as the sample scene names it

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

TEST_F(ScriptGraphCommands, ABreakpointStopsTheRunningWalkerUntilSteppedAndContinued) {
    test::LogCapture log;
    Engine engine;
    ASSERT_TRUE(test::StartEngine(engine, {"--headless", "--project=samples/Sample/Sample.nyraproj",
                                           "--scene=samples/Sample/Scenes/ScriptGraph.json"}));
    core::World& world = *engine.GetWorld();
    const EntityID walker = test::FindByName(world, "Walker");
    ASSERT_TRUE(world.IsAlive(walker));
    auto step = [&] { world.RunSystems(engine.GetFixedDt()); };
    auto x = [&] { return world.GetComponent<Transform>(walker)->position.x; };

    EXPECT_EQ(Console("scriptgraph.break"), "no breakpoints");
    EXPECT_EQ(Console("scriptgraph.continue"), "nothing is stopped");
    // Node 6 is the "Set Variable" of "steps", after the walker's push.
    EXPECT_EQ(Console(std::string("scriptgraph.break ") + kWalker + " 6"), std::string("breakpoint set: ") + kWalker + " node 6");
    step();
    ASSERT_TRUE(engine.GetVisualScripts()->StopRecord().stopped);
    EXPECT_EQ(log.Count(std::string("[Scripting] ScriptGraph ") + kWalker + " stopped at node 6 (Set Variable)"), 1u);
    const std::string entity = std::to_string(walker.index) + ":" + std::to_string(walker.generation);
    EXPECT_EQ(Console("scriptgraph.status"), std::string("breakpoints:\n  ") + kWalker + " node 6 (Set Variable)\nstopped at node 6 (Set Variable) of " +
                                             kWalker + ", entity " + entity + ", instance 0\n  (no variables)");
    // While stopped every graph is frozen: the walker does not move.
    const float stoppedAt = x();
    step();
    step();
    EXPECT_EQ(x(), stoppedAt);

    // Step: the variable is set and the graph stops before the next node, the Branch.
    EXPECT_EQ(Console("scriptgraph.step"), std::string("stopped at node 10 (Branch) of ") + kWalker + ", entity " + entity +
                                           ", instance 0\n  steps = 1");
    // Continue: the chain runs to its end; the next step stops at the breakpoint again.
    EXPECT_EQ(Console("scriptgraph.continue"), "running");
    step();
    EXPECT_TRUE(engine.GetVisualScripts()->StopRecord().stopped);
    EXPECT_EQ(Console("scriptgraph.step"), std::string("stopped at node 10 (Branch) of ") + kWalker + ", entity " + entity +
                                               ", instance 0\n  steps = 2");
    // A step past the chain's last node: it ends, and nothing stops until a breakpoint does.
    EXPECT_EQ(Console("scriptgraph.step"), "running");
    EXPECT_EQ(Console(std::string("scriptgraph.unbreak ") + kWalker + " 6"), std::string("breakpoint removed: ") + kWalker + " node 6");
    step();
    step();
    EXPECT_FALSE(engine.GetVisualScripts()->StopRecord().stopped);
    EXPECT_GT(x(), stoppedAt) << "walking on";

    struct Case {
        const char* line;
        std::string reply;
    };
    const Case cases[] = {
        {"scriptgraph.break Walker.graph.json", "usage: scriptgraph.break <graph path> <node index>"},
        {"scriptgraph.break Walker.graph.json -1", "usage: scriptgraph.break <graph path> <node index>"},
        {"scriptgraph.break Walker.graph.json two", "usage: scriptgraph.break <graph path> <node index>"},
        {"scriptgraph.unbreak Walker.graph.json 3", "no breakpoint at Walker.graph.json node 3"},
        {"scriptgraph.unbreak", "usage: scriptgraph.unbreak <graph path> <node index> | all"},
        {"scriptgraph.break Other.graph.json 3", "breakpoint set: Other.graph.json node 3"},
        {"scriptgraph.break Other.graph.json 3", "breakpoint already set: Other.graph.json node 3"},
        {"scriptgraph.step", "nothing is stopped"},
        {"scriptgraph.unbreak all", "1 breakpoints removed"},
        {"scriptgraph.status", "no breakpoints\nrunning"},
    };
    for (const Case& c : cases) EXPECT_EQ(Console(c.line), c.reply) << c.line;
    engine.Shutdown();
    EXPECT_EQ(Console("scriptgraph.status"), "no script graph runtime (the engine is not running)");
}

} // namespace
} // namespace nyra::app
