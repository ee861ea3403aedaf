// The engine's gameplay start-up: the six systems in the world, the camera director with its
// editor camera and its place in the frame, and the experiments with their user id.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "core/Console.h"
#include "core/Files.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/Experiments.h"
#include "EngineStart.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra::app;
using nyra::test::LogCapture;
using nyra::test::StartEngine;

namespace {

// Reads the order the world itself reports. The gathered pairs are compared with the expected list
// as they come, unsorted, so a system that is missing, extra, renamed or moved fails the test.
TEST(EngineGameplay, TheSixSystemsRunInTheWorldInTheirOrder) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    EXPECT_TRUE(capture.Contains(
        "[App] Extended gameplay systems registered (projectile, interaction, door, pickup, status, knockback)"));
    EXPECT_LT(capture.IndexOf("Extended gameplay systems registered"), capture.IndexOf("Runtime managers initialized"));
    nyra::core::World& world = *engine.GetWorld();
    world.RunSystems(engine.GetFixedDt());
    std::vector<std::pair<std::string, int32_t>> gameplay;
    for (const nyra::core::SystemDescriptor& s : world.Systems()) {
        // Keeps just the Update systems of order 55 and above. Systems of lower order or of other
        // phases may come and go freely, but a new Update system at 55 or later has to be added to
        // the expected list.
        if (s.order >= 55 && s.phase == nyra::core::SystemPhase::Update) gameplay.emplace_back(s.name, s.order);
    }
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"ProjectileSystem", 55}, {"InteractionSystem", 65},  {"DoorSystem", 66},
        {"PickupVisualSystem", 67}, {"StatusEffectSystem", 70}, {"KnockbackSystem", 71},
        {"VisualScriptUpdate", 80}, // the visual scripts run after all six
    };
    EXPECT_EQ(gameplay, expected);

    // An open door swings in the engine's fixed steps.
    const nyra::EntityID door = world.CreateEntity();
    world.AddComponent(door, nyra::Transform{});
    nyra::Door d;
    d.isOpen = true;
    // The speed is in degrees per second: thirty fixed steps of 1/60 s make half a second, so the
    // door turns 60 * 0.5 = 30 degrees. The small tolerance takes up the rounding of thirty float
    // additions.
    d.openSpeed = 60.0f;
    world.AddComponent(door, d);
    for (int i = 0; i < 30; ++i) world.RunSystems(engine.GetFixedDt());
    EXPECT_NEAR(world.GetComponent<nyra::Door>(door)->currentAngle, 30.0f, 1e-3f);
    engine.Shutdown();
}

// Follows one director through the engine's life: absent before start-up, made with a single
// camera, left without a choice until the loop runs, and still there after shutdown.
TEST(EngineGameplay, TheDirectorStartsWithTheEditorCameraAndUpdatesEachFrame) {
    Engine engine;
    EXPECT_EQ(engine.GetCameraDirector(), nullptr);
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=3"}));
    nyra::gameplay::CameraDirector* director = engine.GetCameraDirector();
    ASSERT_NE(director, nullptr);
    ASSERT_EQ(director->cameras.size(), 1u);
    // A reference into the cameras list, so it is used just for the checks before the loop runs.
    // The later checks go through the director instead.
    const nyra::gameplay::DirectorCamera& editor = director->cameras[0];
    EXPECT_EQ(editor.name, "EditorCamera");
    EXPECT_EQ(editor.priority, 0);
    EXPECT_EQ(editor.position, glm::vec3(0.0f, 10.0f, -15.0f));
    EXPECT_EQ(editor.fov, 60.0f);
    EXPECT_EQ(engine.MakeGameModuleContext().cameraDirector, director);
    EXPECT_EQ(director->current, nyra::gameplay::CameraDirector::kNone) << "not updated before the loop";
    engine.Run();
    // The choice is an index into the cameras list, and 0 is the editor camera checked above. With
    // no rival camera, the director's own position must equal that camera's.
    EXPECT_EQ(director->current, 0u) << "chosen by the frame update";
    EXPECT_EQ(director->position, glm::vec3(0.0f, 10.0f, -15.0f));
    engine.Shutdown();
    EXPECT_EQ(engine.GetCameraDirector(), director) << "it lives as long as the engine";
}

// The saved-data folder is a temporary one (as an installation's is), so that the install id
// of this test is its own.
class EngineExperiments : public ::testing::Test {
protected:
    // The copy of the whole start-up state has to be taken before the two fields are changed,
    // since GetStartupState gives access to the shared state itself and TearDown writes this copy
    // back.
    void SetUp() override {
        m_Previous = GetStartupState();
        GetStartupState().installLayout = true;
        GetStartupState().savedDataDir = m_Saved.Path();
    }
    // Without this, later tests in the same process would still start as an installation and use
    // this test's temporary folder.
    void TearDown() override { GetStartupState() = m_Previous; }

    nyra::test::TempDir m_Saved;
    StartupState m_Previous;
};

// Three engines run in turn over the same saved folder. The first writes the install id, the
// second must read the same id back, and the third finds a text put there by the test. Each engine
// is shut down and destroyed before the next one starts.
TEST_F(EngineExperiments, TheMenuLayoutIsAssignedForTheInstallIdWrittenOnceAndReused) {
    std::string firstId;
    {
        LogCapture capture;
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless"}));
        ASSERT_EQ(engine.GetSavedDir(), m_Saved.Path());
        firstId = engine.GetExperimentUserId();
        EXPECT_EQ(firstId.size(), 16u);
        EXPECT_EQ(firstId.find_first_not_of("0123456789abcdef"), std::string::npos) << firstId;
        EXPECT_EQ(nyra::core::ReadWholeFile(m_Saved / "install_id.txt"), firstId);
        nyra::ExperimentRegistry& experiments = nyra::ExperimentRegistry::Instance();
        EXPECT_EQ(experiments.UserId(), firstId);
        // Either layout is accepted because the variant depends on the fresh id. A missing
        // assignment turns into an empty string, which fails the next check with a plain message.
        const std::string variant = experiments.GetVariant("ui.menu_layout").value_or("");
        EXPECT_TRUE(variant == "classic" || variant == "compact") << variant;
        EXPECT_EQ(capture.Count("[App] Experiment 'ui.menu_layout' -> '" + variant + "'"), 1u);
        EXPECT_TRUE(capture.Contains("[App] Experiments live: 1 assigned for uid " + firstId));
        // Together with the next check this fixes the start-up order: telemetry first, then the
        // experiments, then the save system.
        EXPECT_LT(capture.IndexOf("Experiments live"), capture.IndexOf("Save system live"));
        EXPECT_GT(capture.IndexOf("Experiments live"), capture.IndexOf("Telemetry"));
        // Exposures go to the telemetry recorder, which records nothing until the user agreed.
        EXPECT_FALSE(experiments.LogExposure("ui.menu_layout", variant)) << "no consent yet";
        // Consent is the one thing that changes between the two LogExposure calls, so the same
        // call turning from false to true shows that it depends on it.
        EXPECT_EQ(nyra::core::ConsoleSystem::Get().Execute("telemetry enable"), "telemetry enabled (consent persisted)");
        EXPECT_TRUE(experiments.LogExposure("ui.menu_layout", variant));

        nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
        // These two ids have known results, one for each layout. Asking for another user must not
        // alter the engine's own assignment, which the next two commands still report.
        EXPECT_EQ(console.Execute("experiment assign ui.menu_layout user-1"), "ui.menu_layout[user-1] -> classic");
        EXPECT_EQ(console.Execute("experiment assign ui.menu_layout user-2"), "ui.menu_layout[user-2] -> compact");
        EXPECT_EQ(console.Execute("experiment variant ui.menu_layout"), "ui.menu_layout -> " + variant);
        EXPECT_EQ(console.Execute("experiment"), "uid: " + firstId + "\nexperiments:\n  ui.menu_layout -> " + variant + "\n");
        engine.Shutdown();
    }
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless"}));
        EXPECT_EQ(engine.GetExperimentUserId(), firstId) << "the next run reuses the install id";
        engine.Shutdown();
    }
    // The file's whole text is the id: another text is another user.
    ASSERT_TRUE(nyra::core::WriteFileAtomic(m_Saved / "install_id.txt", std::string("user-2")));
    {
        LogCapture capture;
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless"}));
        // The same result as "experiment assign" gave for user-2 above, now reached through the
        // file and a new engine: the id decides the variant, not the run.
        EXPECT_TRUE(capture.Contains("[App] Experiment 'ui.menu_layout' -> 'compact'"));
        EXPECT_TRUE(capture.Contains("[App] Experiments live: 1 assigned for uid user-2"));
        engine.Shutdown();
    }
}

} // namespace
