// The engine's AI: the runtime and grid it owns, the "AISystem" it registers, the navigation
// grid each scene load brings, and the sample's guard walking the grid in a headless run.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ai/AIRuntime.h"
#include "ai/NavGrid.h"
#include "core/Files.h"
#include "core/VirtualFileSystem.h"
#include "EngineStart.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::FindByName;
using test::StartEngine;
using test::TempDir;

const std::string kSampleDir = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";

// The guard's post and the wall of missing cells it must walk round (samples/Sample/Scenes/
// Patrol.sidecar.json): the wall covers x in [-1, 1), z in [-3, 2); the ground is 0.3 m higher
// from x = 2 on, and the guard's pivot stands 0.5 m above the ground.
constexpr float kPostX = 3.5f, kPostZ = -2.5f;

// The user data variable and the loose root are both state of the whole process, so the fixture
// sets the one before each test and clears both after it. An engine made in a test body is a local
// there and is gone before TearDown runs.
class EngineAi : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1); }
    void TearDown() override {
        ::unsetenv("NYRA_USER_DATA_ROOT");
        // Only the guard test sets a loose root, but clearing it here rather than in that test
        // means it is also reset when one of its ASSERTs returns early.
        core::VirtualFileSystem::Get().SetLooseRoot("");
    }
    // As a member the folder exists before SetUp reads its path and is still there during
    // TearDown.
    TempDir m_UserData;
};

// With no scene named on the command line the grid is already there but empty, so the runtime can
// point at it before any navigation mesh arrives.
TEST_F(EngineAi, StartUpOwnsTheRuntimeAndPointsItAtTheGrid) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));
    ASSERT_NE(engine.GetAIRuntime(), nullptr);
    ASSERT_NE(engine.GetNavGrid(), nullptr);
    // The runtime holds a pointer to the engine's own grid, not a second grid, so whatever a scene
    // load puts into that grid is what the AI walks on.
    EXPECT_EQ(engine.GetAIRuntime()->navGrid, engine.GetNavGrid());
    EXPECT_EQ(engine.GetNavGrid()->NodeCount(), 0u);
    const int registered = capture.IndexOf("[AI] AISystem registered");
    // Stops a negative index here, since that would pass the less-than check on the next line
    // without the message ever having been logged.
    ASSERT_GE(registered, 0);
    EXPECT_LT(registered, capture.IndexOf("[App] Engine initialization complete"));
    engine.Run();
    // The checks in the loop run only for a system of the right name. Without this flag a world
    // that lacks the system would pass with nothing checked.
    bool found = false;
    for (const core::SystemDescriptor& system : engine.GetWorld()->Systems()) {
        if (system.name != "AISystem") continue;
        found = true;
        EXPECT_EQ(system.phase, core::SystemPhase::Update);
        // The guard test's recorder takes order 6 to run right after this system, so a change here
        // has to be carried over there.
        EXPECT_EQ(system.order, 5);
    }
    EXPECT_TRUE(found);
    engine.Shutdown();
    EXPECT_NE(engine.GetAIRuntime(), nullptr) << "the runtime lives as long as the engine";
}

TEST_F(EngineAi, EverySceneLoadReplacesTheGrid) {
    LogCapture capture;
    TempDir dir;
    const std::string scene = R"({"version": 2, "entities": []})";
    test::WriteTextFile(dir / "with.json", scene);
    // The navmesh sits in a sidecar named after its scene. The twelve numbers make four cells of
    // three numbers each; the last two cells both start with 2, 0 and differ only in the third
    // number, which is how a 3 by 1 grid comes to hold 4 cells.
    test::WriteTextFile(dir / "with.sidecar.json",
                        R"({"navmesh": {"cols": 3, "rows": 1, "cell": 1, "cells": [0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 0, 2500]}})");
    test::WriteTextFile(dir / "without.json", scene);
    test::WriteTextFile(dir / "broken.json", scene);
    // Only the negative "cols" is out of range here, and the refusal checked below has to name
    // that field.
    test::WriteTextFile(dir / "broken.sidecar.json", R"({"navmesh": {"cols": -3, "rows": 1, "cell": 1, "cells": []}})");
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));
    // Taken once and used after every load, so the test also relies on the engine refilling the
    // same grid object rather than making a new one.
    ai::NavGrid& grid = *engine.GetNavGrid();

    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    EXPECT_TRUE(capture.Contains("[App] Navigation mesh loaded with the scene: 4 cells"));
    EXPECT_EQ(grid.NodeCount(), 4u);
    EXPECT_FALSE(capture.Contains("navigation grids are not part of this build"));

    engine.LoadScene(dir / "without.json", core::FileOrigin::User);
    EXPECT_EQ(grid.NodeCount(), 0u) << "a scene without a navmesh clears the last one";

    // Fills the grid again first. After the scene without a navmesh it is already at 0 cells, and
    // the refused load could not be seen to clear it.
    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    // Drops the messages of the good loads, or the check below for "Navigation mesh loaded" would
    // find those.
    capture.Clear();
    engine.LoadScene(dir / "broken.json", core::FileOrigin::User);
    EXPECT_EQ(grid.NodeCount(), 0u);
    EXPECT_EQ(capture.Count("[AI] Navigation mesh refused: \"cols\" is not a count of cells"), 1u);
    EXPECT_FALSE(capture.Contains("Navigation mesh loaded"));
    engine.Shutdown();
}

TEST_F(EngineAi, TheSampleGuardWalksAroundTheWallToItsPost) {
    LogCapture capture;
    // The sample names its content relative to the repository root.
    core::VirtualFileSystem::Get().SetLooseRoot(NYRA_SOURCE_ROOT);
    Engine engine;
    // 900 frames is only the upper limit: the recorder asks for shutdown as soon as the guard
    // reports its arrival.
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=900", "--project=" + kSampleDir + "/Sample.nyraproj",
                               "--scene=" + kSampleDir + "/Scenes/Patrol.json"}));
    EXPECT_TRUE(capture.Contains("[App] Navigation mesh loaded with the scene: 38 cells"));
    core::World& world = *engine.GetWorld();
    const EntityID guard = FindByName(world, "Guard");
    ASSERT_TRUE(world.IsAlive(guard));

    // Right after the AI: where the guard stands each step, until it reports its arrival.
    std::vector<glm::vec3> trail;
    core::SystemDescriptor recorder;
    recorder.name = "GuardTrail";
    recorder.order = 6;
    // The lambda holds references to this test's locals, so it may only be called while the body
    // runs, as it is inside Run. The position is stored before the log is checked, so the last
    // entry of the trail is from the step in which the arrival was seen.
    recorder.tick = [&](core::World& w, double) {
        if (const Transform* t = w.GetComponent<Transform>(guard)) trail.push_back(t->position);
        if (capture.Contains("[AI] [BT entity")) engine.RequestShutdown();
    };
    world.AddSystem(recorder);
    engine.Run();

    EXPECT_EQ(capture.Count("Guard reached its post"), 1u) << "logged once, on arrival";
    // An empty trail would pass every check in the loop and leave trail.back() without an element
    // to return.
    ASSERT_FALSE(trail.empty());
    bool roundTheFarEnd = false;
    for (const glm::vec3& p : trail) {
        // The wall's lower z bound of -3 is left out on purpose of the check: in the band x in
        // [-1, 1) any z below 2 fails, so the guard may cross only at the end where z is 2 or
        // more.
        ASSERT_FALSE(p.x >= -1.0f && p.x < 1.0f && p.z < 2.0f) << "inside the wall at " << p.x << ", " << p.z;
        roundTheFarEnd |= p.z >= 2.0f;
        // The height has to switch with the ground in the same step as x: 0 + 0.5 = 0.5 before x =
        // 2, and 0.3 + 0.5 = 0.8 from there on.
        ASSERT_NEAR(p.y, (p.x >= 2.0f ? 0.3f : 0.0f) + 0.5f, 1e-5f);
    }
    EXPECT_TRUE(roundTheFarEnd);
    const glm::vec3 end = trail.back();
    // Distance on the ground plane only, as the height is checked above. Stopping 0.3 m off in
    // both x and z gives about 0.42 and still counts as arrived.
    EXPECT_LE(std::hypot(end.x - kPostX, end.z - kPostZ), 0.5f);
    const AIController* controller = world.GetComponent<AIController>(guard);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->treeIndex, 0);
    EXPECT_EQ(controller->blackboardIndex, 0);
    engine.Shutdown();
}

// The same walk in the real executable, judged from outside by its output and by the save file it
// leaves.
TEST(EngineAiProcess, AHeadlessSampleRunLogsTheArrivalAndSavesTheGuardAtItsPost) {
    TempDir dir;
    // The save lands beside the engine binary, which test processes share, so the process id keeps
    // their slots apart.
    const std::string slot = "ai_patrol_" + std::to_string(::getpid());
    // The wait stands before the save in the command list, so the guard has arrived by the time it
    // is written. The project and scene paths are relative to the source root given as the last
    // argument.
    test::ChildProcess child(NYRA_ENGINE_BINARY,
                             {"--headless", "--project=samples/Sample/Sample.nyraproj",
                              "--scene=samples/Sample/Scenes/Patrol.json", "--frames=600", "--exec=wait 590;save " + slot},
                             {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, NYRA_SOURCE_ROOT);
    ASSERT_EQ(child.Wait(90), 0) << child.Output();
    const std::string& out = child.Output();
    EXPECT_NE(out.find("[App] Navigation mesh loaded with the scene: 38 cells"), std::string::npos) << out;
    EXPECT_NE(out.find("] Guard reached its post"), std::string::npos) << out;
    EXPECT_NE(out.find("--exec: save " + slot + " -> saved '" + slot + "'"), std::string::npos) << out;
    EXPECT_EQ(out.find("is missing or not JSON"), std::string::npos) << out;

    const std::string save =
        std::filesystem::path(NYRA_ENGINE_BINARY).parent_path().string() + "/Saved/SaveGames/" + slot + ".sav";
    const std::optional<std::string> text = core::ReadWholeFile(save);
    // Removed as soon as it is read, before any check of the content can end the test and leave it
    // behind. Removing a file that does not exist is no error, so a missing save is reported by
    // the ASSERT that follows.
    std::filesystem::remove(save);
    ASSERT_TRUE(text.has_value()) << save;
    const nlohmann::json saved = nlohmann::json::parse(*text);
    bool found = false;
    for (const nlohmann::json& entity : saved.at("entities")) {
        // The empty default lets entities without a "Name" be skipped instead of throwing.
        if (entity.value("Name", "") != "Guard") continue;
        found = true;
        const nlohmann::json& position = entity.at("Transform").at("position");
        const float x = position[0].get<float>(), y = position[1].get<float>(), z = position[2].get<float>();
        EXPECT_LE(std::hypot(x - kPostX, z - kPostZ), 0.5f) << entity.dump();
        // The post's x of 3.5 lies past x = 2, so the height is 0.3 + 0.5.
        EXPECT_NEAR(y, 0.8f, 1e-4f) << "0.5 m above the raised ground";
        EXPECT_EQ(entity.at("AIController").at("behaviorTree"), "AI/Guard.nyrabt");
    }
    EXPECT_TRUE(found) << *text;
}

} // namespace
} // namespace nyra::app
