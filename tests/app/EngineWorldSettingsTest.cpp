// A scene's world settings in the engine: its gravity override holds in every run mode, a
// dedicated server as much as a windowed game, from the scene's first step.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "core/Console.h"
#include "physics/PhysicsWorld.h"
#include "support/TestSupport.h"
#include "EngineStart.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldSettings.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::StartEngine;
using test::TempDir;

class EngineWorldSettings : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NYRA_USER_DATA_ROOT"); }
    TempDir m_UserData;
};

// A ball 5 m up in a world without gravity, and the same ball in a world without settings.
constexpr const char* kWeightless = R"({"version": 2,
  "worldSettings": {"overrideGravity": true, "gravity": [0, 0, 0]},
  "entities": [{"id": 0, "Name": "Ball", "Transform": {"position": [0, 5, 0], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]},
                "RigidBody": {"motionType": 2, "shape": {"type": 0, "radius": 0.5}}}]})";
constexpr const char* kOrdinary = R"({"version": 2,
  "entities": [{"id": 0, "Name": "Ball", "Transform": {"position": [0, 5, 0], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]},
                "RigidBody": {"motionType": 2, "shape": {"type": 0, "radius": 0.5}}}]})";

TEST_F(EngineWorldSettings, TheGravityOverrideHoldsHeadlessAndOnADedicatedServer) {
    TempDir dir;
    test::WriteTextFile(dir / "weightless.json", kWeightless);
    test::WriteTextFile(dir / "ordinary.json", kOrdinary);
    struct Mode {
        const char* name;
        std::vector<std::string> args;
    };
    const Mode modes[] = {{"headless", {"--headless"}}, {"dedicated server", {"--server", test::FreeUdpPortOption()}}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::vector<std::string> args = mode.args;
        // One fixed step per frame: 60 frames are a second, in which a falling ball drops 4.9 m.
        args.insert(args.end(), {"--frames=60", "--fixed-fps=60"});
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, args));
        core::ConsoleSystem& console = core::ConsoleSystem::Get();
        engine.LoadScene(dir / "weightless.json", core::FileOrigin::User);
        // In force as soon as the scene is loaded, before any frame.
        EXPECT_EQ(console.Execute("stat.physics"), "Physics: gravity=(0.0, 0.0, 0.0)");
        const EntityID ball = test::FindByName(*engine.GetWorld(), "Ball");
        engine.Run();
        const Transform* t = engine.GetWorld()->GetComponent<Transform>(ball);
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(t->position.y, 5.0f, 1e-3f);
        EXPECT_EQ(console.Execute("stat.physics"), "Physics: gravity=(0.0, 0.0, 0.0)");
        // A scene without the override gives back the gravity it replaced.
        engine.LoadScene(dir / "ordinary.json", core::FileOrigin::User);
        EXPECT_EQ(console.Execute("stat.physics"), "Physics: gravity=(0.0, -9.8, 0.0)");
        engine.Shutdown();
    }
}

TEST_F(EngineWorldSettings, AGravityChangedDuringPlayReachesTheNextStep) {
    TempDir dir;
    test::WriteTextFile(dir / "ordinary.json", kOrdinary);
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=60", "--fixed-fps=60"}));
    engine.LoadScene(dir / "ordinary.json", core::FileOrigin::User);
    core::World& world = *engine.GetWorld();
    WorldSettings& settings = world.GetResource<WorldSettings>();
    settings.overrideGravity = true;
    settings.gravity = glm::vec3(0.0f, 9.81f, 0.0f);
    const EntityID ball = test::FindByName(world, "Ball");
    engine.Run();
    // A second of falling upwards: about 4.9 m higher.
    EXPECT_NEAR(world.GetComponent<Transform>(ball)->position.y, 5.0f + 4.9f, 0.3f);
    EXPECT_EQ(engine.GetPhysicsWorld()->GetGravity(), glm::vec3(0.0f, 9.81f, 0.0f));
    engine.Shutdown();
}

TEST_F(EngineWorldSettings, AGravityThePhysicsWorldRefusesIsWarnedOnceAndTheOldOneStays) {
    LogCapture log;
    TempDir dir;
    test::WriteTextFile(dir / "huge.json", R"({"version": 2,
      "worldSettings": {"overrideGravity": true, "gravity": [0, -1e30, 0]}, "entities": []})");
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=30", "--fixed-fps=60"}));
    engine.LoadScene(dir / "huge.json", core::FileOrigin::User);
    engine.Run();
    EXPECT_EQ(log.Count("[Physics] SetGravity: "), 1u);
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("stat.physics"), "Physics: gravity=(0.0, -9.8, 0.0)");
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
