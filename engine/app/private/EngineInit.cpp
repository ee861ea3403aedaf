// Engine::Initialize: the composition root. Each step is one function, called in the order
// below; a subsystem that is not part of this build logs one line naming the fallback and
// stays absent, so a later subsystem replaces only its own step.
#include "app/Engine.h"

#include "asset/MeshAssetImport.h"

#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

#include "anim/AnimatedMeshRuntime.h"
#include "app/AppMain.h"
#include "app/InstallId.h"
#include "app/ConsoleControl.h"
#include "app/ScriptGraphCommands.h"
#include "app/HealthEndpoint.h"
#include "app/WeatherSystem.h"
#include "app/private/EngineParse.h"
#include "app/MobileTier.h"
#include "app/ProjectFile.h"
#include "app/RenderTestOptions.h"
#include "app/ShellCommands.h"
#include "asset/HotReloadSystem.h"
#include "asset/MeshAssetImport.h"
#include "core/Clock.h"
#include "core/CommandLine.h"
#include "core/BuiltinCommands.h"
#include "core/CVar.h"
#include "core/Console.h"
#include "core/DlcMountManager.h"
#include "core/Files.h"
#include "core/FrameAllocator.h"
#include "core/JobSystem.h"
#include "core/PakMount.h"
#include "core/VirtualFileSystem.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "ai/AIRuntime.h"
#include "ai/NavGrid.h"
#include "asset/ProductionCookers.h"
#include "asset/TextureStreamer.h"
#include "audio/AudioEngine.h"
#include "audio/AudioGraph.h"
#include "audio/MusicManager.h"
#include "core/Thread.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/DataTable.h"
#include "gameplay/DoorSystem.h"
#include "gameplay/Experiments.h"
#include "gameplay/InteractionSystem.h"
#include "gameplay/KnockbackSystem.h"
#include "gameplay/PickupVisualSystem.h"
#include "gameplay/ProjectileSystem.h"
#include "gameplay/StatusEffectSystem.h"
#include "gameplay/Localization.h"
#include "online/CrashReporter.h"
#include "online/HttpOnlineProvider.h"
#include "online/HttpUrl.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineCommand.h"
#include "online/OnlineServices.h"
#include "online/Telemetry.h"
#include "online/TelemetryConsent.h"
#include "physics/DestructibleManager.h"
#include "physics/DestructionSystem.h"
#include "physics/ColliderShapeCache.h"
#include "physics/DestructionTestCommands.h"
#include "physics/FractureManager.h"
#include "physics/FractureSystem.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/Renderer.h"
#include "rhi/RopeManager.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptSystem.h"
#include "scripting/VisualScriptRuntime.h"
#include "ui/Gui.h"
#include "ui/WidgetLayer.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/ShaderWatcher.h"
#include "world/SaveGameCommands.h"
#include "world/SaveSystem.h"
#include "world/Scene.h"
#include "world/TransformSystem.h"
#include "world/WorldStreaming.h"
#include "world/World.h"

namespace nyra::app {
namespace fs = std::filesystem;

namespace {
constexpr int kMinWorkers = 1;
constexpr int kMaxWorkers = 64;

// The ".pak" files beside the executable, sorted so that the choice among several is stable.
std::vector<std::string> PaksBesideExecutable() {
    std::vector<std::string> paks;
    std::error_code ec;
    fs::directory_iterator it(core::GetExecutableDir(), ec);
    if (ec) return paks;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".pak") paks.push_back(it->path().string());
    }
    std::sort(paks.begin(), paks.end());
    return paks;
}

bool ExecutableDirHasPak() { return !PaksBesideExecutable().empty(); }

// One line for a service this build does not contain, naming what the engine does instead.
void LogAbsent(const LogCategory& category, std::string_view service, std::string_view fallback) {
    category.Info("{} not part of this build; {}", service, fallback);
}

unsigned HardwareThreads() { return std::thread::hardware_concurrency(); }
} // namespace

bool Engine::Initialize(int argc, const char* const* argv) {
    // NOTE: no exception may leave a start-up step; it ends start-up with one line instead.
    try {
        return InitializeSteps(argc, argv);
    } catch (const std::exception& e) {
        if (IsLoggingActive()) LogApp.Error("Start-up failed: {}", e.what());
        else std::fprintf(stderr, "Start-up failed: %s\n", e.what());
    } catch (...) {
        if (IsLoggingActive()) LogApp.Error("Start-up failed: unknown exception");
        else std::fputs("Start-up failed: unknown exception\n", stderr);
    }
    return false;
}

bool Engine::InitializeSteps(int argc, const char* const* argv) {
    if (!InitRunMode(argc, argv)) return false;            // 1
    InitSavedDir();                                        // 2
    if (!InitLogging()) return false;                      // 3
    InitAutoLaunch();                                      // 4
    InitBanner();                                          // 5
    InitFrameAllocator();                                  // 6
    InitConfig();                                          // 7
    InitCookers();                                         // 8
    InitConsoleCommands();                                 // 9
    InitJobSystem();                                       // 10
    if (!InitWindow()) return false;                       // 11
    InitWorld();                                           // 12
    InitPhysics();                                         // 13
    InitFractureAndDestruction();                          // 14
    InitOnline();                                          // 15
    InitLocalization();                                    // 16
    InitDataTables();                                      // 17
    InitCrashReporter();                                   // 18
    InitTelemetry();                                       // 19
    InitExperiments();                                     // 20, 21
    InitSaveSystem();                                      // 22
    InitDlc();                                             // 23
    InitCinematics();                                      // 24
    if (!InitNetworking()) return false;                   // 25
    if (!InitHealthEndpoint()) return false;               // 26
    if (!InitRenderer()) return false;                     // 27
    InitFrameCapAndStats();                                // 28
    InitUiFont();                                          // 29
    InitGui();                                             // 30
    InitScreens();                                         // 31
    InitGameplaySystems();                                 // 32
    InitVisualScriptsAndAi();                              // 33
    InitRuntimeManagers();                                 // 34
    InitWorldStreaming();                                  // 35
    InitTextureStreamer();                                 // 36
    InitAudio();                                           // 37
    InitScripting();                                       // 38
    LogRuntimeManagers();                                  // 39
    InitParticlesAndVfx();                                 // 40
    InitHotReload();                                       // 41
    FinishInitialization();                                // 42
    InitPak();                                             // 43
    InitProject();                                         // 44
    return true;                                           // 45
}

bool Engine::InitRunMode(int argc, const char* const* argv) {
    // Parse again: every read below sees the arguments as passed, not as the install layout
    // rewrote them.
    core::CommandLine& cl = core::CommandLine::Get();
    cl.Parse(argc, argv);
    if (auto config = cl.GetValue("render-test")) {
        m_RenderTest = true;
        m_RenderTestConfig = *config;
        // The settings the file's baselines were recorded with start the engine, before the
        // command line's own (which win).
        std::vector<std::string> args(argv, argv + argc);
        RenderTestFileOptions file = ReadRenderTestFileOptions(m_RenderTestConfig, args);
        if (!file.arguments.empty()) {
            args.insert(args.begin() + std::min<ptrdiff_t>(1, static_cast<ptrdiff_t>(args.size())), file.arguments.begin(),
                        file.arguments.end());
            cl.Parse(args);
        }
        for (RenderTestFileOptions::Note& note : file.notes) m_RenderTestOptionNotes.emplace_back(note.warning, std::move(note.text));
    }
    m_GameMode = cl.HasFlag("game");
    m_DedicatedServer = cl.HasFlag("server");
    m_ListenServer = cl.HasFlag("listen") && !m_DedicatedServer;
    m_Headless = m_DedicatedServer || cl.HasFlag("headless");
    m_TouchOverlayEnabled = cl.HasFlag("touch-controls");
    m_TouchMouseEmulation = m_TouchOverlayEnabled;
    if (m_Headless && m_RenderTest) {
        // The log does not exist yet.
        std::fputs("--render-test requires a GPU and cannot combine with --headless/--server\n", stderr);
        return false;
    }
    // The process entry installed the handler first thing; an engine built without it (tests,
    // tools) gets it here. Installing again changes nothing.
    InstallConsoleControlHandler();
    return true;
}

void Engine::InitSavedDir() {
    const StartupState& startup = GetStartupState();
    m_SavedDir = core::GetExecutableDir() + "/Saved";
    if (startup.installLayout) {
        m_SavedDir = startup.savedDataDir;
    } else if (!m_Headless && (core::CommandLine::Get().GetValue("pak") || ExecutableDirHasPak())) {
        const std::string stem = fs::path(core::GetExecutablePath()).stem().string();
        if (!stem.empty()) m_SavedDir = core::GetUserDataRoot(stem) + "/Saved";
    }
}

bool Engine::InitLogging() { return nyra::InitLogging(m_SavedDir + "/Logs"); }

void Engine::InitAutoLaunch() {
    const core::CommandLine& cl = core::CommandLine::Get();
    if (cl.HasFlag("game") || cl.GetValue("render-test") || cl.GetValue("project") || cl.GetValue("pak")) return;
    std::string refused;
    for (const std::string& pak : PaksBesideExecutable()) {
        auto mount = std::make_unique<core::PakMount>();
        if (!mount->Open(pak)) {
            if (refused.empty()) refused = pak;
            continue;
        }
        std::string project = FindProjectInPak(*mount).value_or(std::string());
        if (project.empty()) continue;
        m_AutoLaunchPak = pak;
        m_AutoLaunchProject = std::move(project);
        m_AutoLaunchMount = std::move(mount);
        m_GameMode = true;
        LogApp.Info("Auto-launch: packaged game '{}' (project '{}')", m_AutoLaunchPak, m_AutoLaunchProject);
        return;
    }
    // NOTE: a game whose only pak was refused would otherwise start as an empty world; its
    // refusal is already logged, and InitPak ends the run.
    if (!refused.empty()) {
        m_AutoLaunchPak = refused;
        m_PakRefused = true;
    }
}

void Engine::InitBanner() {
    const char* const rule = "============================================================";
    LogApp.Info("{}", rule);
    LogApp.Info("  NyraEngine v{}", GetEngineVersionString());
    LogApp.Info("  Build: {}", "Shipping");
    LogApp.Info("  Platform: {}", GetPlatformText());
    LogApp.Info("  CPU Cores: {}", HardwareThreads());
    LogApp.Info("{}", rule);
    WarnWorkspaceUnused(core::CommandLine::Get(), m_SavedDir);
}

void Engine::InitFrameAllocator() {
    // A heap that refuses the block is logged by CreateFrameAllocator; the loop then skips resets.
    if (core::CreateFrameAllocator(core::GetFrameAllocator(), core::kFrameAllocatorCapacity)) {
        LogCore.Info("Frame allocator initialized (16 MB)");
    }
}

void Engine::InitConfig() {
    // Config/engine.ini sits beside the executable, never in the workspace.
    core::LoadEngineConfig(core::GetEngineConfigPath(), core::CommandLine::Get());
    // The event bus is created on first use; nothing to build here.
    LogCore.Info("Event system ready");
}

void Engine::InitCookers() {
    // An engine run cooks nothing; registering keeps one importer set for every mode.
    asset::RegisterProductionCookers();
}

void Engine::InitConsoleCommands() {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    console.RegisterBuiltinCommands();
    core::SetQuitHook([this] { RequestShutdown(); });
    // "spawn <prefab>" instantiates a prefab file into the world: a content path whatever the
    // line's origin, so it cannot leave the content roots.
    core::SetSpawnHook([this](const std::string& prefab, core::FileOrigin) {
        return m_World && core::InstantiatePrefab(*m_World, prefab).IsValid();
    });
    m_HooksInstalled = true;
    // These commands ask for the engine's objects on every call, so they work before those
    // exist; shutdown points them at nothing again.
    RegisterEngineConsoleCommands();
}

void Engine::InitJobSystem() {
    // ChooseWorkerCount logs a value outside 1..64 and falls back to the default.
    const unsigned workers = core::JobSystem::ChooseWorkerCount(core::CommandLine::Get(), m_DedicatedServer, HardwareThreads());
    core::JobSystem& jobs = core::JobSystem::Get();
    jobs.Start(workers);
    LogJobs.Info("Job system initialized ({} workers)", jobs.GetWorkerCount());
}

bool Engine::InitWindow() {
    if (m_Headless) {
        LogPAL.Info("Headless mode{}: no window created, rendering disabled",
                    m_DedicatedServer ? " (dedicated server)" : "");
        return true;
    }
    const core::CommandLine& cl = core::CommandLine::Get();
    core::WindowDesc desc;
    desc.maximized = !m_GameMode && !m_RenderTest;
    desc.fullscreen = m_GameMode;
    if (m_GameMode) {
        const std::string project = cl.GetValue("project").value_or(m_AutoLaunchProject);
        const std::string stem = fs::path(project).stem().string();
        if (!stem.empty()) desc.title = stem;
    }
    if (auto value = cl.GetValue("window")) {
        int x = 0, y = 0, w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(value->c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) == 4 && w >= 160 && h >= 120) {
            desc.x = x;
            desc.y = y;
            desc.width = w;
            desc.height = h;
            desc.maximized = false;
            desc.fullscreen = false;
        } else {
            LogPAL.Warn("--window={} is not x,y,w,h", *value);
        }
    }
    if (auto title = cl.GetValue("window-title")) desc.title = *title;
    if (!m_Window.Create(desc)) {
        LogPAL.Error("Failed to create window");
        return false;
    }
    LogPAL.Info("Window created: {}x{}{} (Vulkan: {})", m_Window.GetPixelWidth(), m_Window.GetPixelHeight(),
                m_Window.IsFullscreen() ? " fullscreen" : "", m_Window.IsVulkanWindow() ? "yes" : "no");
    // The input system scales pointer coordinates by the window's pixel density itself.
    core::InputSystem& input = core::InputSystem::Get();
    core::InputEventHooks hooks;
    hooks.window = &m_Window;
    input.SetEventHooks(std::move(hooks));
    m_Window.SetEventHook([](const SDL_Event& event) { core::InputSystem::Get().OnSdlEvent(event); });
    return true;
}

void Engine::InitWorld() {
    m_World = std::make_unique<core::World>();
    core::RegisterTransformSystem(*m_World);
    LogECS.Info("ECS world initialized");
}

void Engine::InitPhysics() {
    m_PhysicsWorld = std::make_unique<physics::PhysicsWorld>();
    if (!m_PhysicsWorld->Init(physics::PhysicsSettings{})) {
        LogPhysics.Warn("Physics initialization failed — continuing without physics");
        return;
    }
    physics::RegisterPhysicsSystems(*m_World, m_PhysicsWorld.get());
    // Hull and mesh colliders take their shapes from the entity's model, merged as a mesh asset
    // is; the cache remembers a failure, so each model is reported once.
    m_ColliderShapes = std::make_unique<physics::ColliderShapeCache>(
        [](const std::string& path, physics::ModelTriangles& out) {
            rhi::MeshData mesh;
            if (!asset::LoadMeshAssetModel(path, mesh)) return false;
            out.positions.reserve(mesh.vertices.size());
            out.normals.reserve(mesh.vertices.size());
            for (const rhi::Vertex& v : mesh.vertices) {
                out.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
                out.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
            }
            out.indices = std::move(mesh.indices);
            return true;
        });
    physics::SetShapeProvider([this](core::World& world, EntityID entity, physics::BodyDesc& desc) {
        return m_ColliderShapes->Provide(world, entity, desc, m_PhysicsWorld.get());
    });
    LogPhysics.Info("Physics system initialized and registered");
}

void Engine::InitFractureAndDestruction() {
    // Whether or not physics started: without it debris and cells are shown but never move.
    m_Fracture = std::make_unique<physics::FractureManager>();
    physics::fracture_system::Register(*m_World, *m_Fracture);
    m_Destructibles = std::make_unique<gameplay::DestructibleManager>(m_World.get(), m_PhysicsWorld.get());
    gameplay::destruction_system::Register(*m_World, *m_Destructibles);
    RegisterDestructionCommands(true);
}

void Engine::RegisterDestructionCommands(bool bound) {
    // The commands keep the help texts of their stand-ins, and reach the world and the managers
    // at each call, so they follow the engine through start-up and shutdown.
    auto help = [](std::string_view name) {
        for (const StartupCommandInfo& info : StartupConsoleCommands()) {
            if (name == info.name) return std::string(info.help);
        }
        return std::string();
    };
    Engine* engine = bound ? this : nullptr;
    auto fracture = std::make_shared<physics::FractureTestCommand>();
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    console.RegisterCommand("r.fracture.test", help("r.fracture.test"), [engine, fracture](const std::vector<std::string>& args) {
        return fracture->Execute(engine ? engine->m_World.get() : nullptr, engine ? engine->m_Fracture.get() : nullptr, args);
    });
    console.RegisterCommand("r.destruct.test", help("r.destruct.test"), [engine](const std::vector<std::string>& args) {
        return physics::ExecuteDestructTest(engine ? engine->m_World.get() : nullptr, engine ? engine->m_Destructibles.get() : nullptr, args);
    });
}

void Engine::InitOnline() {
    const core::CommandLine& cl = core::CommandLine::Get();
    if (auto url = cl.GetValue("online-url"); url && !url->empty()) {
        online::HttpOnlineProviderConfig config;
        config.url = *url;
        // NOTE: a key on the command line is visible to every local user in the process list,
        // so the environment may carry it instead; the option still wins.
        if (auto key = cl.GetValue("online-api-key")) {
            config.apiKey = *key;
        } else if (const char* key = std::getenv("NYRA_ONLINE_API_KEY")) {
            config.apiKey = key;
        }
        config.connectTimeoutMs = 2000;
        config.readTimeoutMs = 5000;
        auto provider = std::make_unique<online::HttpOnlineProvider>(std::move(config));
        if (!provider->IsAvailable()) {
            LogApp.Warn("Online server '{}' unreachable at startup; provider registered, will retry on demand",
                        online::RedactUrlForLog(*url));
        }
        m_Online = std::move(provider);
    } else {
        m_Online = std::make_unique<online::LocalStubProvider>(m_SavedDir + "/Online");
    }
    online::OnlineProvider::SetCurrent(m_Online.get());
    // Definitions live only in the provider's memory, so the engine's own are made at every start.
    if (online::AchievementsService* achievements = m_Online->Achievements()) {
        achievements->Define({"first_boot", "First Boot", "Launch the engine for the first time.", 1});
        achievements->Define({"demolitionist", "Demolitionist", "Detonate a destructible object.", 1});
        achievements->Define({"explorer", "World Explorer", "Travel 1000 metres across the world.", 1000});
    }
    LogApp.Info("Online subsystem live: provider '{}'", m_Online->Name());
    // Replaces the stand-in of the console step; the command reaches the provider only
    // through the current pointer, so it needs no engine hook.
    online::RegisterOnlineCommand();
}

void Engine::InitLocalization() {
    m_Localization = std::make_unique<nyra::StringTable>();
    InstallBuiltinUIStrings(*m_Localization);
    LocalizationService& service = LocalizationService::Instance();
    service.AddTable(m_Localization.get());
    if (auto locale = core::CommandLine::Get().GetValue("locale"); locale && !locale->empty()) service.SetActiveLocale(*locale);
    LogApp.Info("Localization live: table '{}' ({} keys), active locale {}", m_Localization->Name(),
                m_Localization->KeyCount(), service.ActiveLocale());
}

void Engine::InitDataTables() {
    DataTableRegistry& registry = DataTableRegistry::Instance();
    // Data tables sit beside the executable, never in the workspace; a project brings its own
    // when it opens.
    const int fromDisk = registry.LoadDirectory(core::GetExecutableDir() + "/Data/Tables");
    if (!registry.Find("weapons")) registry.GetOrAdd("weapons").ParseCsv(kBuiltinWeaponsCsv);
    LogApp.Info("Data tables live: {} table(s) ({} from disk)", registry.Count(), fromDisk);
}

void Engine::InitCrashReporter() {
    core::CrashReporter::SetDumpDirectory(m_SavedDir + "/Crashes");
    core::CrashReporter::Install();
}

void Engine::InitTelemetry() {
    m_StartTime = core::GetTimeSeconds();
    m_LastHeartbeatTime = m_StartTime;
    // Recording stays off until the user agreed ("telemetry enable"); the answer persists.
    if (const std::optional<bool> consent = online::ApplyTelemetryConsent(m_SavedDir)) {
        LogApp.Info("Telemetry consent: {} (persisted)", *consent ? "granted" : "declined");
    } else {
        LogApp.Info("Telemetry consent: not yet asked (recording off until granted)");
    }
    online::RecordBootEvent(GetEngineVersionString(), GetPlatformText());
    const online::Telemetry& telemetry = online::Telemetry::Get();
    LogApp.Info("Telemetry live: enabled={}, {} event(s) in ring", telemetry.IsEnabled(), telemetry.PendingCount());
}

void Engine::InitExperiments() {
    // The signed-in online user; without one this installation's id.
    m_ExperimentUserId = online::SignedInUserId(online::OnlineProvider::GetCurrent());
    if (m_ExperimentUserId.empty()) m_ExperimentUserId = LoadOrCreateInstallId(m_SavedDir);

    ExperimentRegistry& experiments = ExperimentRegistry::Instance();
    experiments.SetTelemetryHook([](std::string_view event, std::string_view category, const nlohmann::json& properties) {
        return online::Telemetry::Get().Record(event, category, properties);
    });
    experiments.SetUserId(m_ExperimentUserId);
    experiments.Register({"ui.menu_layout", {{"classic", 1}, {"compact", 1}}});
    size_t assigned = 0;
    for (const std::string& name : experiments.Names()) {
        const std::optional<std::string> variant = experiments.GetVariant(name, m_ExperimentUserId);
        if (!variant) continue;
        ++assigned;
        (void)experiments.LogExposure(name, *variant);
        LogApp.Info("Experiment '{}' -> '{}'", name, *variant);
    }
    LogApp.Info("Experiments live: {} assigned for uid {}", assigned, m_ExperimentUserId);
    RegisterExperimentCommand();
}

void Engine::InitSaveSystem() {
    core::SaveSystem& saves = core::SaveSystem::Get();
    saves.SetSaveDirectory(m_SavedDir + "/SaveGames");
    // Slots are scene files; loading replaces the World's entities only once the file is accepted.
    saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
    LogApp.Info("Save system live: '{}' (JSON backend)", saves.SaveDirectory());
}

void Engine::InitDlc() {
    m_Dlc = std::make_unique<core::DlcMountManager>(core::VirtualFileSystem::Get().Overlay(),
                                                    core::DlcSettings::FromCommandLine(core::CommandLine::Get()));
    LogApp.Info("DLC mount manager live (VFS delta overlay)");
}

// Engine::InitCinematics (step 24) and the sequence runtime of step 33 are in
// EngineSequences.cpp.

// Engine::InitNetworking (step 25) is in EngineNetwork.cpp.

bool Engine::InitHealthEndpoint() {
    const core::CommandLine& cl = core::CommandLine::Get();
    const std::optional<std::string> value = cl.GetValue("health-port");
    if (!value && !cl.HasFlag("health-port")) return true;
    const std::string text = value.value_or("");
    const std::optional<uint64_t> port = detail::ParseUnsigned(text);
    if (!port || *port < 1 || *port > 65535) {
        LogApp.Warn("--health-port={} out of range (1-65535); health endpoint disabled", text);
        return true;
    }
    // NOTE: loopback unless the operator names an address: the status document shows the pid,
    // the project, memory and peers to anyone who can reach the port. Container probes pass
    // --health-bind=0.0.0.0 on purpose.
    std::string host = "127.0.0.1";
    if (auto bind = cl.GetValue("health-bind"); bind && !bind->empty()) host = *bind;
    m_HealthEndpoint = std::make_unique<HealthEndpoint>();
    if (!m_HealthEndpoint->Start(host, static_cast<uint16_t>(*port))) {
        LogApp.Error("--health-port={}: could not bind {}:{} - cannot start", text, host, *port);
        m_HealthEndpoint.reset();
        return false;
    }
    // An IPv6 address goes in brackets, as a URL writes it.
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    LogApp.Info("Health endpoint listening on http://{}:{} (GET /health, /status, /metrics)", shown, *port);
    PublishHealthSnapshot(false);
    return true;
}

// Engine::InitRenderer (step 27) is in EngineRender.cpp; the UI font and the screens (steps 29
// and 31) are in EngineUI.cpp.

void Engine::InitFrameCapAndStats() {
    const core::CommandLine& cl = core::CommandLine::Get();
    if (auto value = cl.GetValue("max-fps")) {
        const auto fps = detail::ParseDecimal(*value);
        const double cap = (fps && *fps > 0.0) ? std::clamp(*fps, 5.0, 1000.0) : 0.0;
        m_MaxFps = cap;
        m_BaseMaxFps = cap;
    }
    if (auto value = cl.GetValue("frame-stats")) {
        const auto seconds = detail::ParseDecimal(*value);
        m_FrameStatsInterval = (seconds && *seconds > 0.0) ? std::max(*seconds, 0.5) : 5.0;
    } else if (cl.HasFlag("frame-stats")) {
        m_FrameStatsInterval = 5.0;
    }
    if (!m_Headless && (m_MaxFps > 0.0 || m_FrameStatsInterval > 0.0)) {
        std::string stats;
        if (m_FrameStatsInterval > 0.0) {
            stats = ", frame stats every " + std::to_string(static_cast<long long>(m_FrameStatsInterval)) + " s";
        }
        LogApp.Info("Frame cap {}{}", m_MaxFps > 0.0 ? FrameCapText(m_MaxFps) + " fps" : std::string("off"), stats);
    }
}

void Engine::InitGui() {
    if (m_Headless) return;
    const float scale = m_Window.GetDisplayScale();
    m_Gui = std::make_unique<ui::Gui>();
    m_GuiInput = std::make_unique<ui::GuiInputBuilder>();
    m_Gui->Initialize(m_Renderer ? m_Renderer->GetFont() : nullptr);
    m_Gui->SetScale(scale);
    LogEditor.Info("Custom Gui framework initialized (dpiScale={:.2f})", scale);
}

void Engine::InitGameplaySystems() {
    m_World->AddSystem(gameplay::MakeProjectileSystem());
    m_World->AddSystem(gameplay::MakeInteractionSystem());
    m_World->AddSystem(gameplay::MakeDoorSystem());
    m_World->AddSystem(gameplay::MakePickupVisualSystem());
    m_World->AddSystem(gameplay::MakeStatusEffectSystem());
    m_World->AddSystem(gameplay::MakeKnockbackSystem());
    LogApp.Info("Extended gameplay systems registered (projectile, interaction, door, pickup, status, knockback)");
}

void Engine::InitVisualScriptsAndAi() {
    // The visual-script runtime takes these three hooks when it is created here, before the AI.
    m_VisualScriptHooks = MakeVisualScriptHooks();
    m_VisualScripts = std::make_unique<editor::VisualScriptRuntime>();
    m_VisualScripts->actionActive = m_VisualScriptHooks.actionActive;
    m_VisualScripts->playSound = m_VisualScriptHooks.playSound;
    m_VisualScripts->addForce = m_VisualScriptHooks.addImpulse;
    if (m_World) m_World->AddSystem(editor::visual_script_system::MakeSystem(*m_VisualScripts));
    RegisterScriptGraphCommands([this] { return ScriptGraphCommandTarget{m_VisualScripts.get(), m_World.get()}; });
    // The grid stays empty until a scene whose sidecar has a "navmesh" loads.
    m_NavGrid = std::make_unique<ai::NavGrid>();
    m_AIRuntime = std::make_unique<ai::AIRuntime>();
    if (m_World) ai::ai_system::Register(*m_World, *m_AIRuntime);
    m_AIRuntime->navGrid = m_NavGrid.get();
    InitSequenceRuntime();
    m_AnimatedMeshes = std::make_unique<rhi::AnimatedMeshRuntime>();
    m_WidgetLayer = std::make_unique<ui::WidgetLayer>();
    m_WidgetLayer->SetImageLoader([this](const std::string& path, ui::UIImageUV& uv) { return LoadUIImage(path, uv); });
}

void Engine::InitRuntimeManagers() {
    m_Weather = std::make_unique<WeatherSystem>();
    WeatherSystem::InitDefaults(m_Weather->current);
    m_Weather->timeOfDay = 12.0f;
    // "EditorCamera" has priority 0: it never takes over the frame's view.
    m_CameraDirector = std::make_unique<gameplay::CameraDirector>();
    m_CameraDirector->AddCamera("EditorCamera", glm::vec3(0.0f, 10.0f, -15.0f), 60.0f);
    // The particle forces come with the particles.
    if (!m_Headless) {
        m_Decals = std::make_unique<rhi::DecalManager>();
        m_Cloth = std::make_unique<rhi::ClothManager>();
        m_Ropes = std::make_unique<rhi::RopeManager>();
    }
    if (!m_DedicatedServer) m_Music = std::make_unique<audio::MusicManager>();
}

void Engine::InitWorldStreaming() {
    // Streaming starts disabled; a project's settings or "r.worldstream" enable it.
    m_WorldStreaming = std::make_unique<core::WorldStreaming>();
    core::RegisterWorldStreamCommand(*m_WorldStreaming);
}

void Engine::InitTextureStreamer() {
    m_TextureStreamer = std::make_unique<rhi::TextureStreamer>();
    m_StreamedTextures = std::make_unique<rhi::StreamedTextureBlock>();
    if (m_Renderer) {
        // Streamed files are held to what this device can create; a texture the block replaces
        // is freed on the device.
        m_TextureStreamer->SetMaxTextureExtent(m_Renderer->GetMaxTextureExtent());
        m_StreamedTextures->SetReleaser([this](uint32_t texture) {
            if (m_Renderer) m_Renderer->DestroyGPUTexture(texture);
        });
    }
    if (m_WorldStreaming) {
        // Visible meshes ask for their texture mips through world streaming, which also pumps
        // the streamer once per frame.
        m_WorldStreaming->SetTextureStreamHooks({
            [this](int32_t textureId, uint32_t mip, float priority) {
                if (textureId >= 0) m_TextureStreamer->RequestMip(static_cast<uint32_t>(textureId), mip, priority);
            },
            [this](uint32_t budget) { m_TextureStreamer->PumpFrame(budget); },
        });
    }
    rhi::RegisterTextureStreamTestCommand([this] {
        rhi::TextureStreamTestContext context;
        context.hasRenderer = m_Renderer != nullptr;
        context.streamer = m_TextureStreamer.get();
        context.block = m_StreamedTextures.get();
        context.savedDataDirectory = m_SavedDir;
        context.uploader = [this](uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
            return UploadStreamedMip(w, h, rgba);
        };
        return context;
    });
}

void Engine::InitAudio() {
    if (m_DedicatedServer) return;
    m_Audio = std::make_unique<audio::AudioEngine>();
    m_AudioGraph = std::make_unique<audio::AudioGraph>();
    // Only a shipped game that is not headless plays on the output device; the editor,
    // headless runs and tests mix into memory.
    audio::AudioConfig config;
    config.noDevice = !m_GameMode || m_Headless;
    if (!m_Audio->Initialize(config) && !config.noDevice) {
        LogAudio.Warn("No audio device available; running silent (null backend)");
        config.noDevice = true;
        m_Audio->Initialize(config);
    }
    if (m_Audio->IsInitialized()) m_Audio->SetAudioGraph(m_AudioGraph.get());
}

namespace {
// "--script-instruction-budget=N" (instructions the calls of one fixed step share, or one call
// outside a step; at least 1,000) and
// "--script-memory-mb=N" (the Lua state's cap, at least 1 MiB); a bad value warns and keeps the
// default.
scripting::ScriptSandboxSettings ReadScriptSandboxSettings() {
    scripting::ScriptSandboxSettings settings;
    const core::CommandLine& cl = core::CommandLine::Get();
    if (auto value = cl.GetValue("script-instruction-budget")) {
        const auto budget = detail::ParseUnsigned(*value);
        if (budget && *budget >= 1000) settings.instructionBudget = *budget;
        else LogScripting.Warn("--script-instruction-budget={} is not a count of at least 1000; using {}", *value,
                               settings.instructionBudget);
    }
    if (auto value = cl.GetValue("script-memory-mb")) {
        const auto megabytes = detail::ParseUnsigned(*value);
        if (megabytes && *megabytes >= 1 && *megabytes <= (uint64_t{1} << 20)) settings.memoryLimitBytes = *megabytes << 20;
        else LogScripting.Warn("--script-memory-mb={} is not a size of 1 to 1048576 MiB; using {}", *value,
                               settings.memoryLimitBytes >> 20);
    }
    return settings;
}
} // namespace

void Engine::InitScripting() {
    m_ScriptEngine = std::make_unique<scripting::ScriptEngine>();
    if (!m_ScriptEngine->Initialize(ReadScriptSandboxSettings())) {
        LogApp.Error("Lua scripting failed to initialize: {}", m_ScriptEngine->GetLastError());
        m_ScriptEngine.reset();
        return;
    }
    scripting::SetWorld(m_World.get());
    scripting::SetPhysicsWorld(m_PhysicsWorld.get());
    scripting::SetInput(&core::InputSystem::Get());
    scripting::SetAudioEngine(m_Audio.get());
    InstallScriptHost();
    if (m_World) scripting::script_system::Register(*m_World, *m_ScriptEngine);
    // "exec <file.lua>" runs the file in the same sandbox: a typed path as given, a path from
    // content inside the content roots.
    core::SetExecHook([this](const std::string& path, core::FileOrigin origin) {
        return m_ScriptEngine && m_ScriptEngine->RunFile(path, origin);
    });
}

void Engine::LogRuntimeManagers() {
    // Only what was created: a headless run has no decals, cloth or ropes, and a dedicated
    // server no music or audio.
    LogApp.Info("Runtime managers initialized (weather{}{}{}{})", m_CameraDirector ? ", camera" : "",
                m_Decals ? ", decals, cloth, rope" : "", m_Music ? ", music" : "",
                m_Audio && m_Audio->IsInitialized() ? ", audio" : "");
}

// Engine::InitParticlesAndVfx is in EngineParticles.cpp.

void Engine::InitHotReload() {
    if (m_Headless) return;
    // Only a developer's run from a source tree (its working directory) watches the engine's
    // shader sources: a packaged or installed game never reads the tree it was built from.
    if (m_GameMode || GetStartupState().installLayout) {
        LogApp.Info("Hot-reload: off in a packaged or installed game");
        return;
    }
    const std::string folder = rhi::FindShaderSourceDirectory();
    if (folder.empty()) {
        LogApp.Info("Hot-reload: no engine shader sources in the working directory; shaders are not watched");
        return;
    }
    asset::HotReloadSystem::Get().WatchDirectory(folder, {".vert", ".frag", ".glsl", ".comp"},
                                                 rhi::ShaderWatcher(rhi::ShaderLibrary::Get()));
    LogApp.Info("Hot-reload system initialized");
}

void Engine::FinishInitialization() {
    core::SetCurrentThreadName("MainThread");
    m_Initialized = true;
    LogApp.Info("Engine initialization complete");
}

void Engine::InitPak() {
    const std::optional<std::string> named = core::CommandLine::Get().GetValue("pak");
    const std::string pak = named.value_or(m_AutoLaunchPak);
    if (pak.empty()) return;
    core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    bool mounted = false;
    if (named) {
        mounted = vfs.MountPak(pak);
    } else if (m_AutoLaunchMount) {
        mounted = vfs.MountPak(std::move(m_AutoLaunchMount));
    }
    if (mounted) {
        LogApp.Info("Mounted pak '{}'", pak);
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(pak, ec)) {
        LogApp.Warn("Failed to mount pak '{}'", pak);
        return;
    }
    // A pak that is there but refused (its line names why) holds the game: without it the run
    // would be an empty world that looks started.
    m_PakRefused = true;
    LogApp.Error("Failed to mount pak '{}': it was refused, so the game it holds cannot start", pak);
}

void Engine::InitProject() {
    const core::CommandLine& cl = core::CommandLine::Get();
    const std::optional<std::string> named = cl.GetValue("project");
    if (m_PakRefused) return;
    std::string project = named.value_or(m_AutoLaunchProject);
    const std::string pak = cl.GetValue("pak").value_or(m_AutoLaunchPak);
    if (project.empty() && !pak.empty()) {
        // The pak InitPak mounted, not a second open of its file.
        for (const core::VirtualFileSystem::Mount& mount : core::VirtualFileSystem::Get().Mounts()) {
            if (mount.path != pak || !mount.pak) continue;
            project = FindProjectInPak(*mount.pak).value_or(std::string());
            break;
        }
        if (!project.empty()) LogApp.Info("Derived project '{}' from pak '{}'", project, pak);
    }
    if (project.empty()) {
        LogApp.Info("No --project supplied; engine running with empty world.");
        if (const std::optional<std::string> scene = cl.GetValue("scene"); scene && !scene->empty())
            LogApp.Warn("--scene={} not loaded: a scene opens with its project (--project)", *scene);
        return;
    }
    // A project the user named is opened as given; one a pak launched is content.
    const core::FileOrigin origin = named ? core::FileOrigin::User : core::FileOrigin::Content;
    if (!OpenProject(project, origin)) LogApp.Warn("project '{}' failed to load; continuing with empty world", project);
}

} // namespace nyra::app
