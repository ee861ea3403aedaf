// The engine's visual scripts: the runtime it owns, its "VisualScriptUpdate" system and the
// sample's ScriptGraph entity in a headless run.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "EngineStart.h"
#include "scripting/VisualScriptRuntime.h"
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
using EngineVisualScripts = test::SampleFromSourceRoot;

TEST_F(EngineVisualScripts, TheSampleWalkerRunsItsGraphFromTheFixedStep) {
    LogCapture capture;
    Engine engine;
    EXPECT_EQ(engine.GetVisualScripts(), nullptr);
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=100000", "--project=samples/Sample/Sample.nyraproj",
                                     "--scene=samples/Sample/Scenes/ScriptGraph.json"}));
    ASSERT_NE(engine.GetVisualScripts(), nullptr);
    EXPECT_TRUE(engine.GetVisualScripts()->actionActive && engine.GetVisualScripts()->playSound &&
                engine.GetVisualScripts()->addForce)
        << "the engine installs its three services";
    core::World& world = *engine.GetWorld();
    bool registered = false;
    for (const core::SystemDescriptor& system : world.Systems()) {
        if (system.name != "VisualScriptUpdate") continue;
        registered = true;
        EXPECT_EQ(system.phase, core::SystemPhase::Update);
        EXPECT_EQ(system.order, 80);
    }
    EXPECT_TRUE(registered);
    const EntityID walker = FindByName(world, "Walker");
    ASSERT_TRUE(world.IsAlive(walker));

    core::SystemDescriptor stopper;
    stopper.name = "StopAfterASecond";
    stopper.order = 90;
    // A loaded machine may run more fixed steps in the frame that asks for shutdown: the walker's
    // place is read in the step that printed.
    float walkedX = std::numeric_limits<float>::quiet_NaN();
    stopper.tick = [&](core::World& w, double) {
        if (!std::isnan(walkedX) || !capture.Contains("Walker walked for a second")) return;
        walkedX = w.GetComponent<Transform>(walker)->position.x;
        engine.RequestShutdown();
    };
    world.AddSystem(stopper);
    engine.Run();

    EXPECT_EQ(capture.Count("[Scripting] [VisualScript] Walker starts"), 1u);
    EXPECT_EQ(capture.Count("[Scripting] [VisualScript] Walker walked for a second"), 1u);
    EXPECT_LT(capture.IndexOf("Walker starts"), capture.IndexOf("Walker walked"));
    // One metre a second along +x without a physics body: 60 steps of 1/60 s from x = -2.
    EXPECT_NEAR(walkedX, -1.0f, 1e-3f);
    EXPECT_FALSE(capture.Contains("ScriptGraph Scripts/")) << "the sample graph has no findings";
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
