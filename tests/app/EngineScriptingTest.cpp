// The engine's Lua scripting: the host and the script systems it starts, the sample's scripted
// entities in a headless run, "exec", the sandbox settings and the OnDestroy pass at shutdown.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <string>

#include "EngineStart.h"
#include "core/Console.h"
#include "core/VirtualPath.h"
#include "scripting/ScriptEngine.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::FindByName;
using test::StartEngine;
using test::TempDir;

// Runs from the repository root, which the sample's content paths are relative to.
using EngineScripting = test::SampleFromSourceRoot;

TEST_F(EngineScripting, TheSampleDrifterMovesUnderItsScriptAndPassesTheGate) {
    LogCapture capture;
    Engine engine;
    // The frame count is only a ceiling: the stopper below ends the run once the Drifter has left
    // the Gate. If it never does, the run ends at the ceiling and the counts below fail.
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=100000", "--project=samples/Sample/Sample.nyraproj",
                                     "--scene=samples/Sample/Scenes/Scripted.json"}));
    EXPECT_EQ(capture.Count("[Scripting] Lua scripting engine initialized"), 1u);
    EXPECT_EQ(capture.Count("[Scripting] Script system registered with ECS world"), 1u);
    ASSERT_NE(engine.GetScriptEngine(), nullptr);
    core::World& world = *engine.GetWorld();
    const EntityID drifter = FindByName(world, "Drifter");
    ASSERT_TRUE(world.IsAlive(drifter));

    core::SystemDescriptor stopper;
    stopper.name = "StopAfterTheGate";
    stopper.order = 90;
    stopper.tick = [&](core::World&, double) {
        if (capture.Contains("Drifter left Gate")) engine.RequestShutdown();
    };
    world.AddSystem(stopper);
    engine.Run();

    EXPECT_EQ(capture.Count("[Scripting] [Lua] Drifter starts at x=-4.00"), 1u);
    // Two units in the first second, from -4 to -2; at that pace x passes 0.75 about 2.4 s into
    // the run.
    EXPECT_EQ(capture.Count("[Scripting] [Lua] Drifter at x=-2.00 after 1 s"), 1u);
    EXPECT_EQ(capture.Count("[Scripting] [Lua] Drifter entered Gate"), 1u);
    EXPECT_EQ(capture.Count("[Scripting] [Lua] Drifter left Gate"), 1u);
    EXPECT_LT(capture.IndexOf("Drifter at x=-2.00 after 1 s"), capture.IndexOf("Drifter entered Gate"));
    EXPECT_GT(world.GetComponent<Transform>(drifter)->position.x, 0.75f);
    EXPECT_FALSE(capture.Contains("error in '"));
    engine.Shutdown();
    EXPECT_EQ(capture.Count("[Scripting] [Lua] Drifter stops"), 1u) << "OnDestroy before the state closes";
    EXPECT_LT(capture.IndexOf("Drifter stops"), capture.IndexOf("Engine shutdown complete"));
    // The host is gone after Shutdown, so a pointer fetched earlier must not be used past it.
    EXPECT_EQ(engine.GetScriptEngine(), nullptr);
}

TEST_F(EngineScripting, ExecRunsAFileInTheSameSandbox) {
    LogCapture capture;
    TempDir dir;
    // The script reports on itself: createEntity hands back a number, and io is nil because the
    // sandbox leaves that library out. The line 'exec sees number nil' checks both.
    test::WriteTextFile(dir / "tool.lua", "nyra.log('exec sees ' .. type(nyra.createEntity()) .. ' ' .. type(io))");
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    // The console is a singleton that outlives the engine, so its commands can still be called
    // after Shutdown at the end.
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    const int before = engine.GetWorld()->LiveCount();
    // A typed line is the user's: its path is opened as given.
    EXPECT_EQ(console.Execute("exec " + (dir / "tool.lua")), "Executed: " + (dir / "tool.lua"));
    EXPECT_EQ(capture.Count("[Scripting] [Lua] exec sees number nil"), 1u);
    EXPECT_EQ(engine.GetWorld()->LiveCount(), before + 1) << "the script acted on the engine's world";
    // A line from content may not run a file at all.
    EXPECT_EQ(console.Execute("exec " + (dir / "tool.lua"), core::FileOrigin::Content),
              "refused: 'exec' may not run from content (only the user's own lines may)");
    EXPECT_EQ(console.Execute("exec missing.lua"), "Failed to execute: missing.lua");
    EXPECT_EQ(capture.Count("[Scripting] Failed to read script: missing.lua"), 1u);
    engine.Shutdown();
    // The file still exists and ran before; only the host is missing, and exec answers with a
    // message instead of running it.
    EXPECT_EQ(console.Execute("exec " + (dir / "tool.lua")), "Cannot run '" + (dir / "tool.lua") + "': no script host");
}

TEST_F(EngineScripting, SandboxSettingsComeFromTheCommandLine) {
    LogCapture capture;
    TempDir dir;
    // Each pass of the loop costs at least one instruction, so 50000 passes overrun a budget of
    // 20000 but stay well within the default of 10000000.
    test::WriteTextFile(dir / "spin.lua", "for i = 1, 50000 do end nyra.log('spun')");
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--script-instruction-budget=20000"}));
        EXPECT_EQ(core::ConsoleSystem::Get().Execute("exec " + (dir / "spin.lua")), "Failed to execute: " + (dir / "spin.lua"));
        EXPECT_TRUE(capture.Contains("script exceeded its instruction budget"));
        engine.Shutdown();
    }
    // The counts below are about the second engine alone.
    capture.Clear();
    {
        Engine engine;
        // One value is not a number, the other is below its range of 1 to 1048576. Neither stops
        // start-up: each is reported and replaced by its default.
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--script-instruction-budget=lots", "--script-memory-mb=0"}));
        EXPECT_EQ(capture.Count("[Scripting] --script-instruction-budget=lots is not a count of at least 1000; using "
                                "10000000"),
                  1u);
        EXPECT_EQ(capture.Count("[Scripting] --script-memory-mb=0 is not a size of 1 to 1048576 MiB; using 256"), 1u);
        // The same file that failed above now runs to its end, which shows that the fallback
        // budget is in force and the first engine's 20000 is not.
        EXPECT_EQ(core::ConsoleSystem::Get().Execute("exec " + (dir / "spin.lua")), "Executed: " + (dir / "spin.lua"));
        EXPECT_EQ(capture.Count("[Lua] spun"), 1u);
        engine.Shutdown();
    }
}

} // namespace
} // namespace nyra::app
