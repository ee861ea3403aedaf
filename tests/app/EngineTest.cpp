// The engine in this process: start-up options, the loop's calls into a game module, the frame
// cap and statistics, and the shutdown order against a recording module.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "anim/AnimatedMeshRuntime.h"
#include "app/WeatherSystem.h"
#include "asset/ProductionCookers.h"
#include "world/World.h"
#include "world/WorldSettings.h"
#include "core/BackRequest.h"
#include "core/BuiltinCommands.h"
#include "core/Console.h"
#include "world/SaveSystem.h"
#include "core/EventBus.h"
#include "core/FrameAllocator.h"
#include "core/InputSystem.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "core/ThermalPolicy.h"
#include "EngineStart.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::LogCapture;
using nyra::test::StartEngine;

namespace {
// Records every call, and logs its shutdown and destruction so that they take their place
// among the engine's own shutdown lines.
struct Calls {
    int fixedUpdates = 0;
    int updates = 0;
    int preRenders = 0;
    double lastSimulationTime = -1.0;
    std::vector<std::string> order;
};

class RecordingModule final : public GameModule {
public:
    explicit RecordingModule(Calls& calls) : m_Calls(calls) {}
    ~RecordingModule() override {
        m_Calls.order.push_back("destroyed");
        nyra::LogGameplay.Info("recording module destroyed");
    }
    bool Initialize(const GameModuleContext& context) override {
        m_Context = context;
        return true;
    }
    void FixedUpdate(double) override { ++m_Calls.fixedUpdates; }
    void Update() override { ++m_Calls.updates; }
    void PreRender(double simulationTime) override {
        ++m_Calls.preRenders;
        m_Calls.lastSimulationTime = simulationTime;
    }
    void Shutdown() override {
        m_Calls.order.push_back("shutdown");
        nyra::LogGameplay.Info("recording module shut down");
    }
    GameModuleContext m_Context;

private:
    Calls& m_Calls;
};

} // namespace

TEST(EngineShutdown, TearsDownInOrderAndEndsWithTheCompleteLine) {
    LogCapture capture;
    Calls calls;
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=3"}));
        auto module = std::make_unique<RecordingModule>(calls);
        ASSERT_TRUE(module->Initialize(engine.MakeGameModuleContext()));
        engine.SetGameModule(std::move(module));
        engine.Run();
        engine.Shutdown();
        EXPECT_EQ(calls.order, (std::vector<std::string>{"shutdown", "destroyed"}));
        EXPECT_EQ(engine.GetGameModule(), nullptr);
        EXPECT_FALSE(engine.IsInitialized());
    }
    EXPECT_EQ(calls.order.size(), 2u) << "the engine's destructor must not touch a module shut down already";

    const std::vector<std::string> order = {
        "[App] Engine shutting down...",          "[App]   Total ticks: ",
        "[Gameplay] recording module shut down",  "[Gameplay] recording module destroyed",
        "[App] Online subsystem shut down",       "[App] DLC mount manager shut down",
        "[App] Localization shut down",
        "[ECS] ECS world destroyed",              "[PAL] Window destroyed",
        "[Jobs] Job system shut down",            "[App] Engine shutdown complete",
    };
    int previous = -1;
    for (const std::string& line : order) {
        const int at = capture.IndexOf(line);
        ASSERT_GT(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(previous, static_cast<int>(capture.Lines().size()) - 1) << "the complete line is the last one";
}

TEST(EngineShutdown, ModuleLeftAtDestructionIsDestroyedWithoutShutdown) {
    LogCapture capture;
    Calls calls;
    {
        Engine engine;
        engine.SetGameModule(std::make_unique<RecordingModule>(calls));
    }
    EXPECT_EQ(calls.order, std::vector<std::string>{"destroyed"});
}

TEST(EngineShutdown, ReplacingTheModuleShutsTheOldOneDownFirst) {
    LogCapture capture;
    Calls first;
    Calls second;
    Engine engine;
    engine.SetGameModule(std::make_unique<RecordingModule>(first));
    engine.SetGameModule(std::make_unique<RecordingModule>(second));
    EXPECT_EQ(first.order, (std::vector<std::string>{"shutdown", "destroyed"}));
    EXPECT_TRUE(second.order.empty());
}

TEST(EngineLoop, DrivesTheModuleOncePerFrameAndOncePerStep) {
    LogCapture capture;
    Calls calls;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=5"}));
    auto module = std::make_unique<RecordingModule>(calls);
    RecordingModule* raw = module.get();
    module->Initialize(engine.MakeGameModuleContext());
    engine.SetGameModule(std::move(module));
    EXPECT_EQ(raw->m_Context.engine, &engine);
    EXPECT_EQ(raw->m_Context.world, engine.GetWorld());
    EXPECT_NE(raw->m_Context.world, nullptr);
    EXPECT_EQ(raw->m_Context.renderer, nullptr) << "absent services reach the module as null";
    EXPECT_NE(raw->m_Context.weather, nullptr);
    EXPECT_TRUE(raw->m_Context.allowQuit);
    engine.Run();

    EXPECT_EQ(engine.GetFrameIndex(), 5u);
    EXPECT_EQ(calls.updates, 5);
    EXPECT_EQ(calls.preRenders, 5);
    EXPECT_EQ(static_cast<uint64_t>(calls.fixedUpdates), engine.GetTickCount());
    EXPECT_DOUBLE_EQ(calls.lastSimulationTime, static_cast<double>(engine.GetTickCount()) * engine.GetFixedDt());
    EXPECT_TRUE(capture.Contains("[App] --frames limit reached (5); requesting shutdown"));
    engine.Shutdown();
}

TEST(EngineLoop, WorldSystemsTickOncePerFixedStepAtTheWorldsTimeScale) {
    LogCapture capture;
    struct Case {
        const char* name;
        bool setScale;
        float timeScale;
        bool paused;
        bool expectTicks;
    };
    const Case cases[] = {
        {"no WorldSettings", false, 1.0f, false, true},
        {"time scale 1", true, 1.0f, false, true},
        {"time scale 0 stops the steps", true, 0.0f, false, false},
        {"a negative time scale is 0", true, -2.0f, false, false},
        {"a script pause holds the accumulator", true, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=6"}));
        nyra::core::World* world = engine.GetWorld();
        ASSERT_NE(world, nullptr);
        if (c.setScale) {
            nyra::WorldSettings settings;
            settings.timeScale = c.timeScale;
            world->SetResource(settings);
        }
        engine.SetPaused(c.paused);
        uint64_t ticks = 0;
        world->AddSystem({"CountingSystem", nyra::core::SystemPhase::Update, 0,
                          [&ticks](nyra::core::World&, double) { ++ticks; }});
        engine.Run();
        EXPECT_EQ(ticks, engine.GetTickCount()) << c.name;
        EXPECT_EQ(ticks > 0, c.expectTicks) << c.name;
        EXPECT_EQ(engine.GetFrameIndex(), 6u) << c.name << ": frames run whatever the simulation does";
        engine.Shutdown();
        EXPECT_EQ(engine.GetWorld(), nullptr);
    }
}

TEST(EngineLoop, ModuleQuitRequestEndsTheLoop) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    struct Quitter final : GameModule {
        std::function<void()> quit;
        int updates = 0;
        bool Initialize(const GameModuleContext& c) override {
            quit = c.requestQuit;
            return true;
        }
        void FixedUpdate(double) override {}
        void Update() override {
            if (++updates == 2) quit();
        }
        void Shutdown() override {}
    };
    auto module = std::make_unique<Quitter>();
    Quitter* raw = module.get();
    module->Initialize(engine.MakeGameModuleContext());
    engine.SetGameModule(std::move(module));
    engine.Run();
    EXPECT_EQ(raw->updates, 2);
    EXPECT_EQ(engine.GetFrameIndex(), 2u);
    engine.Shutdown();
}

// An exception that escapes game code ends the run in order with one line, not the process.
TEST(EngineLoop, ExceptionInAFrameIsLoggedAndShutsTheEngineDownInOrder) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=10"}));
    struct Thrower final : GameModule {
        int updates = 0;
        bool Initialize(const GameModuleContext&) override { return true; }
        void FixedUpdate(double) override {}
        void Update() override {
            if (++updates == 3) throw std::runtime_error("module state broken");
        }
        void Shutdown() override {}
    };
    auto module = std::make_unique<Thrower>();
    Thrower* raw = module.get();
    engine.SetGameModule(std::move(module));
    engine.Run();
    EXPECT_EQ(raw->updates, 3);
    EXPECT_EQ(capture.Count("[App] Frame 2 failed: module state broken; shutting down"), 1u);
    EXPECT_TRUE(engine.IsQuitRequested());
    engine.Shutdown();
    EXPECT_TRUE(capture.Contains("[App] Engine shutdown complete"));
}

// A platform back request holds Escape down for one frame (the frame's input step answers
// it), so whatever handles Escape on top handles the back button too.
TEST(EngineLoop, ABackRequestIsEscapeForOneFrame) {
    LogCapture log;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    nyra::core::InputSystem& input = nyra::core::InputSystem::Get();
    nyra::core::TakePlatformBackRequests();
    engine.AnswerBackRequests();
    EXPECT_FALSE(input.IsKeyDown(nyra::core::Key::Escape)) << "no request, no Escape";
    nyra::core::RequestPlatformBack();
    nyra::core::RequestPlatformBack();
    input.BeginFrame();
    engine.AnswerBackRequests();
    EXPECT_TRUE(input.IsKeyDown(nyra::core::Key::Escape));
    EXPECT_FALSE(input.WasKeyDown(nyra::core::Key::Escape)) << "a press, not a hold";
    input.BeginFrame();
    engine.AnswerBackRequests();
    EXPECT_FALSE(input.IsKeyDown(nyra::core::Key::Escape)) << "two requests of one frame are one press";
    input.Reset();
    engine.Shutdown();
}

TEST(EngineStartup, RenderTestWithHeadlessIsRefusedOnStandardError) {
    for (const char* mode : {"--headless", "--server"}) {
        Engine engine;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(StartEngine(engine, {mode, "--render-test=a.json"}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "--render-test requires a GPU and cannot combine with --headless/--server\n");
    }
}

TEST(EngineStartup, RunModesFollowTheFlags) {
    LogCapture capture;
    struct Case {
        std::vector<std::string> args;
        bool server, listen;
    };
    const std::vector<Case> cases = {
        {{"--headless"}, false, false},
        {{"--server", nyra::test::FreeUdpPortOption()}, true, false},
        {{"--server", "--listen", nyra::test::FreeUdpPortOption()}, true, false},
        {{"--headless", "--listen", nyra::test::FreeUdpPortOption()}, false, true},
    };
    for (const Case& c : cases) {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, c.args));
        EXPECT_TRUE(engine.IsHeadless());
        EXPECT_EQ(engine.IsDedicatedServer(), c.server);
        EXPECT_EQ(engine.IsListenServer(), c.listen);
        engine.Shutdown();
    }
}

TEST(EngineStartup, TheAnimatedMeshRuntimeIsCreatedForScripts) {
    LogCapture capture;
    Engine engine;
    EXPECT_EQ(engine.GetAnimatedMeshes(), nullptr);
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    ASSERT_NE(engine.GetAnimatedMeshes(), nullptr);
    // Nothing is animated in a headless run: the script calls answer as for any entity.
    EXPECT_EQ(engine.GetAnimatedMeshes()->GetStateName(nyra::EntityID{1, 1}), "");
    EXPECT_FALSE(engine.GetAnimatedMeshes()->SetParameter(nyra::EntityID{1, 1}, "Speed", 1.0f, 0));
    engine.Shutdown();
}

TEST(EngineStartup, EveryAbsentSubsystemLogsOneLineAndTheSummaryNamesOnlyWhatExists) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    EXPECT_EQ(capture.Count("[App] Headless: particle, VFX, decal, cloth and rope systems skipped"), 1u);
    EXPECT_FALSE(capture.Contains("not part of this build")) << "decals, cloth and ropes are part of the build";
    EXPECT_EQ(engine.GetDecals(), nullptr);
    EXPECT_EQ(engine.GetCloth(), nullptr);
    EXPECT_EQ(engine.GetRopes(), nullptr);
    EXPECT_FALSE(capture.Contains("Visual scripts")) << "the visual-script runtime is part of the build";
    EXPECT_EQ(capture.Count("[Scripting] Lua scripting engine initialized"), 1u);
    EXPECT_FALSE(capture.Contains("Lua scripting not part of this build"));
    EXPECT_EQ(capture.Count("[App] Runtime managers initialized (weather, camera, music, audio)"), 1u);
    EXPECT_FALSE(capture.Contains("decals, cloth")) << "no line names a manager that was not created";
    EXPECT_FALSE(capture.Contains("sequence runtime")) << "the sequence runtime is part of the build";
    EXPECT_FALSE(capture.Contains("widget layer")) << "the widget layer is part of the build";
    EXPECT_NE(engine.GetWidgetLayer(), nullptr);
    for (const char* present : {"Experiments", "Gameplay systems", "Camera director", "Fracture and destruction",
                                "Sequence player"}) {
        EXPECT_FALSE(capture.Contains(std::string(present) + " not part of this build")) << present;
    }
    // Headless runs skip the presentation steps without a line for each.
    EXPECT_FALSE(capture.Contains("UI font"));
    EXPECT_FALSE(capture.Contains("Gui framework"));
    EXPECT_EQ(engine.GetGui(), nullptr);
    engine.Shutdown();
}

TEST(EngineStartup, StepEightRegistersTheProductionCookersOnce) {
    LogCapture capture;
    nyra::asset::detail::ForgetProductionCookers();
    for (int run = 0; run < 2; ++run) {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless"}));
        engine.Shutdown();
    }
    EXPECT_EQ(capture.Count("[Asset] Registered global importer for extension '.png'"), 1u);
    EXPECT_EQ(capture.Count("[Asset] Registered global importer for extension '.obj'"), 1u);
    EXPECT_EQ(capture.Count("[Asset] Production cookers registered (textures: BC7 DDS,ASTC KTX2, models: NMSH)"), 1u);
    // After the event system is ready, before the job system starts.
    const auto lines = capture.Lines();
    size_t events = lines.size(), cookers = lines.size(), jobs = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = lines[i].Line();
        if (events == lines.size() && line.find("Event system ready") != std::string::npos) events = i;
        if (cookers == lines.size() && line.find("Production cookers registered") != std::string::npos) cookers = i;
        if (jobs == lines.size() && lines[i].category == "Jobs") jobs = i;
    }
    EXPECT_LT(events, cookers);
    EXPECT_LT(cookers, jobs);
}

TEST(EngineStartup, FrameCapAndStatisticsOptions) {
    LogCapture capture;
    struct Case {
        std::vector<std::string> args;
        double maxFps;
        double statsInterval;
    };
    const std::vector<Case> cases = {
        {{}, 0.0, 0.0},
        {{"--max-fps=60"}, 60.0, 0.0},
        {{"--max-fps=2"}, 5.0, 0.0},
        {{"--max-fps=2000"}, 1000.0, 0.0},
        {{"--max-fps=0"}, 0.0, 0.0},
        {{"--max-fps=fast"}, 0.0, 0.0},
        {{"--frame-stats"}, 0.0, 5.0},
        {{"--frame-stats=0.1"}, 0.0, 0.5},
        {{"--frame-stats=10"}, 0.0, 10.0},
        {{"--frame-stats=-1"}, 0.0, 5.0},
    };
    for (const Case& c : cases) {
        Engine engine;
        std::vector<std::string> args = c.args;
        args.push_back("--headless");
        ASSERT_TRUE(StartEngine(engine, args));
        EXPECT_EQ(engine.GetMaxFps(), c.maxFps) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(engine.GetFrameStatsInterval(), c.statsInterval) << (c.args.empty() ? "" : c.args[0]);
        engine.Shutdown();
    }
}

TEST(EngineFrameCap, ChangesAreLoggedWithTheirReason) {
    LogCapture capture;
    Engine engine;
    engine.SetFrameCap(60.0, "t.maxfps");
    engine.SetFrameCap(60.0, "t.maxfps");
    engine.SetFrameCap(0.0, "t.maxfps");
    EXPECT_EQ(capture.Count("[App] Frame cap off -> 60 (t.maxfps)"), 1u) << "the same value logs nothing";
    EXPECT_EQ(capture.Count("[App] Frame cap 60 -> off (t.maxfps)"), 1u);
}

TEST(EngineFrameCap, ThermalStatesLowerTheCapAndNeverRaiseIt) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
    using nyra::core::ThermalState;
    struct Step {
        const char* baseCap;  // a t.maxfps line first, or null
        ThermalState state;
        double cap;
    };
    const Step steps[] = {
        {"t.maxfps 60", ThermalState::Serious, 30.0},  // the policy's cap for Serious
        {nullptr, ThermalState::Critical, 15.0},
        {nullptr, ThermalState::Fair, 60.0},           // Fair allows 60, the base
        {nullptr, ThermalState::Nominal, 60.0},
        {"t.maxfps 10", ThermalState::Serious, 10.0},  // never above the base cap
        {nullptr, ThermalState::Critical, 10.0},
        {"t.maxfps 0", ThermalState::Serious, 30.0},   // uncapped: the policy's cap
        {nullptr, ThermalState::Nominal, 0.0},
    };
    double now = 100.0;
    for (const Step& step : steps) {
        if (step.baseCap) console.Execute(step.baseCap);
        nyra::core::detail::g_ThermalStateOverride = static_cast<int>(step.state);
        now += 3.0; // past the 2 s between polls
        engine.UpdateThermalState(now);
        EXPECT_EQ(engine.GetMaxFps(), step.cap) << (step.baseCap ? step.baseCap : "") << " state "
                                                << nyra::core::ThermalStateName(step.state);
    }
    nyra::core::detail::g_ThermalStateOverride = -1;
    EXPECT_TRUE(capture.Contains("[App] Frame cap 60 -> 30 (thermal Serious)"));
    engine.Shutdown();
}

TEST(EngineFrameStats, LogsOneSummaryPerWindow) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frame-stats=1"}));
    capture.Clear();
    // Binary fractions keep the window's end exact.
    const double dt = 1.0 / 32.0;
    for (int i = 0; i <= 64; ++i) engine.LogFrameStats(50.0 + i * dt, dt, 0.002);
    EXPECT_EQ(capture.Count("[App] Frame stats (1.0 s): 32 frames, 32.0 fps | ms avg 31.25 p50 31.25 p95 31.25 "
                            "p99 31.25 max 31.25 | hitches 0 | busy avg 2.00 max 2.00 | thermal Nominal | cap off"),
              2u);
    engine.Shutdown();
}

TEST(EngineExec, QueuedLinesRunUntilAWaitLine) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=4", "--exec=nosuch.cmd one;wait 2;;nosuch.two"}));
    engine.Run();
    const int first = capture.IndexOf("[App] --exec: nosuch.cmd one -> ");
    const int wait = capture.IndexOf("[App] --exec: wait 2 (resumes at frame 2)");
    const int second = capture.IndexOf("[App] --exec: nosuch.two -> ");
    ASSERT_GE(first, 0);
    EXPECT_GT(wait, first);
    EXPECT_GT(second, wait);
    EXPECT_EQ(capture.Count("--exec: "), 3u) << "the empty piece is dropped";
    engine.Shutdown();
}

TEST(EngineExec, EchoedLinesShowUrlsWithoutUserInfoOrQuery) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1", "--exec=nosuch.cmd http://user:pass@host.example/p?token=abc"}));
    engine.Run();
    EXPECT_EQ(capture.Count("[App] --exec: nosuch.cmd http://host.example/p -> "), 1u);
    for (const auto& line : capture.Lines()) {
        if (line.message.find("host.example") == std::string::npos) continue;
        EXPECT_EQ(line.message.find("user:pass"), std::string::npos) << line.Line();
        EXPECT_EQ(line.message.find("token"), std::string::npos) << line.Line();
    }
    engine.Shutdown();
}

TEST(EngineLoop, WeatherAdvancesWithTheFrames) {
    WeatherSystem weather;
    WeatherSystem::InitDefaults(weather.current);
    EXPECT_EQ(weather.current.windStrength, 2.0f);
    EXPECT_EQ(weather.current.extra1, 22.0f);
    weather.timeOfDay = 23.99f;
    weather.timeSpeed = 3600.0f;
    for (int i = 0; i < 4; ++i) weather.Update(0.25f);
    EXPECT_NEAR(weather.timeOfDay, 0.99f, 1e-3);

    weather.timeOfDay = 6.0f;
    weather.timeSpeed = 0.0f;
    weather.Update(0.0f);
    EXPECT_NEAR(weather.sunElevation, 0.0f, 1e-4);
    EXPECT_NEAR(weather.sunAzimuth, 0.0f, 1e-4);

    weather.target.blend0 = 1.0f;
    weather.target.windStrength = 9.0f;
    weather.transitionDuration = 2.0f;
    weather.transitionActive = true;
    weather.Update(1.0f);
    EXPECT_NEAR(weather.current.blend0, 0.5f, 1e-6);
    EXPECT_EQ(weather.current.windStrength, 2.0f) << "unblended fields change only at the end";
    weather.Update(1.0f);
    EXPECT_FALSE(weather.transitionActive);
    EXPECT_EQ(weather.current.blend0, 1.0f);
    EXPECT_EQ(weather.current.windStrength, 9.0f);
}

TEST(EngineShutdown, QuitCommandRequestsShutdownThroughTheEngine) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--exec=quit"}));
    EXPECT_TRUE(nyra::core::HasQuitHook());
    int requests = 0;
    nyra::core::EventBus::Get().Subscribe<ShutdownRequestedEvent>([&](const ShutdownRequestedEvent&) { ++requests; });
    engine.Run();
    EXPECT_EQ(requests, 1) << "every request is published on the bus";
    EXPECT_EQ(engine.GetFrameIndex(), 0u) << "a quit before the first frame runs no frame";
    EXPECT_TRUE(capture.Contains("[App] --exec: quit -> Shutting down..."));
    engine.Shutdown();
    EXPECT_FALSE(nyra::core::HasQuitHook()) << "the hook must not outlive the engine";
    EXPECT_EQ(nyra::core::GetFrameAllocator(), nullptr);
    EXPECT_FALSE(nyra::core::JobSystem::Get().IsRunning());
}

TEST(EngineStartup, WorkerCountFollowsTheOptionAndTheServerDefault) {
    LogCapture capture;
    const unsigned hw = std::thread::hardware_concurrency();
    const unsigned serverDefault = std::min(4u, std::max(1u, hw > 1 ? hw - 1 : 1u));
    const unsigned desktopDefault = std::max(1u, hw > 1 ? hw - 1 : 1u);
    struct Case {
        std::vector<std::string> args;
        unsigned workers;
    };
    const std::vector<Case> cases = {
        {{"--headless", "--workers=3"}, 3},
        {{"--server", nyra::test::FreeUdpPortOption(), "--workers=64"}, 64},
        {{"--server", nyra::test::FreeUdpPortOption()}, serverDefault},
        {{"--server", nyra::test::FreeUdpPortOption(), "--workers=0"}, serverDefault},
        {{"--headless", "--workers=65"}, desktopDefault},
    };
    for (const Case& c : cases) {
        capture.Clear();
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, c.args));
        EXPECT_EQ(nyra::core::JobSystem::Get().GetWorkerCount(), c.workers) << c.args.back();
        EXPECT_TRUE(capture.Contains("[Jobs] Job system initialized (" + std::to_string(c.workers) + " workers)"));
        engine.Shutdown();
    }
}

TEST(EngineShutdown, CommandsNoLongerReachTheEngineAfterShutdown) {
    LogCapture capture;
    nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless"}));
        engine.GetWorld()->CreateEntity();
        // Slots are scene files in the saved-data folder, through the engine's World.
        EXPECT_EQ(console.Execute("save apptest_slot"), "saved 'apptest_slot' (1 entities)");
        EXPECT_EQ(nyra::core::SaveSystem::Get().SaveDirectory(), engine.GetSavedDir() + "/SaveGames");
        EXPECT_NE(console.Execute("dlc.list").find("no DLC mounted"), std::string::npos);
        EXPECT_TRUE(nyra::core::SaveSystem::Get().DeleteSave("apptest_slot"));
        EXPECT_EQ(console.Execute("stat.entities").rfind("Entities: 1 ", 0), 0u);
        EXPECT_EQ(console.Execute("t.maxfps 40"), "t.maxfps 40");
        engine.Shutdown();
    }
    // The shell commands reach the engine through hooks; after shutdown they answer as if the
    // engine had nothing, never through the engine that is gone.
    EXPECT_EQ(console.Execute("stat.entities"), "No ECS world");
    EXPECT_EQ(console.Execute("create_entity late"), "No ECS world");
    EXPECT_EQ(console.Execute("t.maxfps 40"), "t.maxfps 0 (uncapped)");
    EXPECT_EQ(console.Execute("stat.fps").find("FPS: 0.0"), 0u);
    EXPECT_NE(console.Execute("dlc.list").find("no DLC mount manager"), std::string::npos);
    EXPECT_EQ(console.Execute("save apptest_after").find("saved"), std::string::npos);
    EXPECT_FALSE(nyra::core::SaveSystem::Get().DeleteSave("apptest_after")) << "nothing was written";
}
