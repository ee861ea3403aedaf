// Engine::Shutdown: the teardown order. Every step tolerates a missing object, so a run that
// stopped part-way through start-up still shuts down cleanly.
#include "app/Engine.h"

#include "asset/TextureStreamer.h"
#include "audio/AudioEngine.h"
#include "audio/AudioGraph.h"

#include <nlohmann/json.hpp>

#include "app/ConsoleControl.h"
#include "app/ScriptGraphCommands.h"
#include "app/HealthEndpoint.h"
#include "app/WeatherSystem.h"
#include "app/ProjectTables.h"
#include "app/SequenceCommands.h"
#include "app/ShellCommands.h"
#include "app/TestCasterCommands.h"
#include "world/WorldStreaming.h"
#include "gameplay/Localization.h"
#include "online/CrashReporter.h"
#include "online/Telemetry.h"
#include "online/OnlineProvider.h"
#include "physics/ColliderShapeCache.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "rhi/ParticleManager.h"
#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/RopeManager.h"
#include "rhi/VFXManager.h"
#include "core/BuiltinCommands.h"
#include "core/Clock.h"
#include "core/Console.h"
#include "core/DlcMountManager.h"
#include "core/EventBus.h"
#include "core/FrameAllocator.h"
#include "core/InputSystem.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "rhi/Renderer.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptSystem.h"
#include "rhi/UIDrawContext.h"
#include "ui/Gui.h"
#include "ui/ScreenManager.h"
#include "ui/WidgetLayer.h"
#include "ui/TextMetrics.h"
#include "world/SaveGameCommands.h"
#include "world/World.h"

namespace nyra::app {

void Engine::Shutdown() {
    // A signal's watchdog stands down: the orderly shutdown has begun.
    MarkShutdownStarted();
    // A run that ends soon after start-up does not wait for the crash reporter's symbols.
    core::CrashReporter::StopSymbolLoad();
    LogApp.Info("Engine shutting down...");
    LogApp.Info("  Total ticks: {}  Total frames: {}", m_TickCount, m_FrameIndex);
    // "quit" and the other commands must not reach an engine that is going away.
    ReleaseConsoleHooks();
    PublishHealthSnapshot(true);
    ShutdownTelemetry();
    ShutdownGameModule();
    ShutdownNetworking();
    ShutdownScripting();
    ShutdownAudio();
    ShutdownTextureStreamer();
    ShutdownRenderer();
    ShutdownOnline();
    ShutdownDlc();
    ShutdownSequences();
    ShutdownLocalization();
    ShutdownPhysics();
    ShutdownWorld();
    ShutdownWindow();
    ShutdownJobSystem();
    ShutdownEventBus();
    ShutdownFrameAllocator();
    ShutdownHealthEndpoint();
    LogApp.Info("Engine shutdown complete");
    MarkShutdownComplete();
    // Nothing may log after this point.
    ShutdownLogging();
    m_Initialized = false;
}

void Engine::ReleaseConsoleHooks() {
    m_HooksInstalled = false;
    core::SetQuitHook({});
    core::SetSpawnHook({});
    core::SetExecHook({});
    core::RegisterDlcCommands(core::ConsoleSystem::Get(), [] { return static_cast<core::DlcMountManager*>(nullptr); });
    core::RegisterSaveGameCommands({});
    RegisterShellCommands({});
    RegisterTestCasterCommands({});
    // The next engine's World may hand out the same ids: its entities are not our casters.
    ForgetTestCasters();
    // The destruction commands read the engine's world and managers at each call.
    RegisterDestructionCommands(false);
    ReleaseNetworkCommands();
    RegisterSequenceCommands({});
    RegisterScriptGraphCommands({});
    // "r.worldstream" holds the engine's streaming object by reference.
    core::ConsoleSystem::Get().RegisterCommand("r.worldstream", core::kWorldStreamCommandDescription,
                                               [](const std::vector<std::string>&) {
                                                   return std::string("r.worldstream: no world streaming (the engine is not running)");
                                               });
    // "r.texstream.test" reaches the engine's texture streamer.
    for (const StartupCommandInfo& info : LateConsoleCommands()) {
        if (std::string_view(info.name) == "r.texstream.test") RegisterStandInCommand(info);
    }
}

void Engine::ShutdownTelemetry() {
    // Only a run whose telemetry step ran has a session to close.
    if (m_StartTime <= 0.0) return;
    online::Telemetry& telemetry = online::Telemetry::Get();
    const auto sessionSeconds = static_cast<uint64_t>(core::GetTimeSeconds() - m_StartTime);
    telemetry.Record("engine.shutdown", "engine", nlohmann::json{{"sessionSeconds", sessionSeconds}});
    const int pending = telemetry.PendingCount();
    const std::string path = m_SavedDir + "/Telemetry/events.ndjson";
    if (telemetry.Flush(path)) LogApp.Info("Telemetry flushed {} event(s) to {}", pending, path);
}

void Engine::ShutdownGameModule() {
    if (!m_GameModule) return;
    m_GameModule->Shutdown();
    m_GameModule.reset();
}

// Engine::ShutdownNetworking is in EngineNetwork.cpp.

void Engine::ShutdownScripting() {
    if (!m_ScriptEngine) return;
    core::SetExecHook({});
    // Every live instance gets OnDestroy while the state is still open; then the state closes.
    scripting::script_system::Shutdown(*m_ScriptEngine);
    m_ScriptEngine.reset();
}

void Engine::ShutdownAudio() {
    if (m_Audio) {
        m_Audio->Shutdown();
        m_Audio.reset();
    }
    m_AudioGraph.reset();
}

void Engine::ShutdownTextureStreamer() {
    // The streamer's jobs own what they write into (their inbox is shared), so a read that
    // finishes after this point touches nothing freed. World streaming drops its hooks first.
    if (m_WorldStreaming) m_WorldStreaming->SetTextureStreamHooks({});
    m_StreamedTextures.reset();
    m_TextureStreamer.reset();
}

void Engine::ShutdownRenderer() {
    // WARNING: the GUI, the screens and the widget layer point into the renderer's UI overlay;
    // they are destroyed before the renderer, never after it.
    m_UIDrawContext.reset();
    m_Screens.reset();
    m_Gui.reset();
    // The shown documents keep their handles; nothing draws them without a renderer.
    m_UITextureCache.clear();
    ui::SyncUIInputContext(core::InputSystem::Get(), false);
    if (m_Renderer && ui::GetTextMetricsFont() == m_Renderer->GetFont()) ui::SetTextMetricsFont(nullptr);
    // The renderer's pipelines stop listening to shader reloads when it shuts down.
    // Renderer::Shutdown logs "Renderer shut down" itself.
    if (m_Renderer) {
        m_Renderer->Shutdown();
        m_Renderer.reset();
    }
    FlushLog();
}

void Engine::ShutdownOnline() {
    if (!m_Online) return;
    // Cleared before it goes: nothing may reach a destroyed provider through the current
    // pointer. Nothing of the local store is written here; every change is already on disk.
    if (online::OnlineProvider::GetCurrent() == m_Online.get()) online::OnlineProvider::SetCurrent(nullptr);
    m_Online.reset();
    LogApp.Info("Online subsystem shut down");
}

void Engine::ShutdownDlc() {
    if (!m_Dlc) return;
    m_Dlc->Clear();
    m_Dlc.reset();
    LogApp.Info("DLC mount manager shut down");
}

// Engine::ShutdownSequences is in EngineSequences.cpp.

void Engine::ShutdownLocalization() {
    m_ProjectTables.reset();
    core::VirtualFileSystem::Get().SetProjectRoot({});
    if (!m_Localization) return;
    LocalizationService::Instance().RemoveTable(m_Localization.get());
    m_Localization.reset();
    LogApp.Info("Localization shut down");
}

void Engine::ShutdownPhysics() {
    if (m_PhysicsWorld) {
        // The physics world logs "Physics world shut down" itself, once.
        if (m_PhysicsWorld->IsInitialized()) physics::SetShapeProvider({});
        m_PhysicsWorld->Shutdown();
        m_PhysicsWorld.reset();
    }
    FlushLog();
}

void Engine::ShutdownWorld() {
    m_WorldStreaming.reset();
    m_World.reset();
    // The particle and VFX managers go with the World. Logged also without a World, so every run ends
    // with the same lines.
    m_Vfx.reset();
    if (m_Renderer) m_Renderer->SetDecalInstances(nullptr);
    m_Decals.reset();
    m_Cloth.reset();
    m_Ropes.reset();
    m_ParticleForces.reset();
    m_Particles.reset();
    LogECS.Info("ECS world destroyed");
    FlushLog();
}

void Engine::ShutdownWindow() {
    if (m_Window.HasWindow()) {
        // The input system's hooks point at the window; they go first.
        core::InputSystem::Get().SetEventHooks({});
        m_Window.Destroy();
    }
    LogPAL.Info("Window destroyed");
    FlushLog();
}

void Engine::ShutdownJobSystem() {
    // Workers finish every job that can still run and are joined.
    core::JobSystem::Get().Stop();
    LogJobs.Info("Job system shut down");
    FlushLog();
}

void Engine::ShutdownEventBus() { core::EventBus::Get().Clear(); }

void Engine::ShutdownFrameAllocator() { core::GetFrameAllocator().reset(); }

void Engine::ShutdownHealthEndpoint() {
    if (!m_HealthEndpoint) return;
    m_HealthEndpoint->Stop();
    m_HealthEndpoint.reset();
    LogApp.Info("Health endpoint stopped");
}

} // namespace nyra::app
