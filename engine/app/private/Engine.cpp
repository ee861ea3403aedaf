#include "app/Engine.h"

#include "scripting/ScriptEngine.h"
#include "scripting/VisualScriptRuntime.h"

#include <cstdlib>

#include "ai/AIRuntime.h"
#include "ai/NavGrid.h"
#include "anim/AnimatedMeshRuntime.h"
#include "app/HealthEndpoint.h"
#include "app/WeatherSystem.h"
#include "audio/AudioEngine.h"
#include "audio/AudioGraph.h"
#include "audio/MusicManager.h"
#include "app/ProjectTables.h"
#include "world/WorldStreaming.h"
#include "asset/TextureStreamer.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/LevelSequence.h"
#include "gameplay/SequencePlayer.h"
#include "gameplay/SequenceRuntime.h"
#include "gameplay/Localization.h"
#include "online/HttpUrl.h"
#include "online/OnlineProvider.h"
#include "physics/DestructibleManager.h"
#include "physics/ColliderShapeCache.h"
#include "physics/FractureManager.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "core/BuiltinCommands.h"
#include "core/Console.h"
#include "core/DlcMountManager.h"
#include "core/PakMount.h"
#include "core/EventBus.h"
#include "core/FrameAllocator.h"
#include "core/InputSystem.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "net/NetworkManager.h"
#include "net/RPCManager.h"
#include "net/ReplicationManager.h"
#include "rhi/Landscape.h"
#include "rhi/ParticleManager.h"
#include "rhi/Renderer.h"
#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/RopeManager.h"
#include "rhi/VFXManager.h"
#include "rhi/UIDrawContext.h"
#include "ui/Gui.h"
#include "ui/ScreenManager.h"
#include "ui/WidgetLayer.h"
#include "ui/TextMetrics.h"
#include "world/World.h"

namespace nyra::app {

const char* GetEngineVersionString() { return "1.2.0"; }
const char* GetPlatformText() { return "Linux x64"; }

Engine& Engine::Get() {
    // The process-wide services the engine's destructor still reaches are constructed first,
    // so that at process exit they are destroyed after the engine, not before it.
    static const bool s_ServicesFirst = [] {
        core::InputSystem::Get();
        core::HasQuitHook();
        core::EventBus::Get();
        core::JobSystem::Get();
        core::GetFrameAllocator();
        core::VirtualFileSystem::Get();
        core::ConsoleSystem::Get();
        LocalizationService::Instance();
        return true;
    }();
    (void)s_ServicesFirst;
    static Engine engine;
    return engine;
}

Engine::Engine() = default;

Engine::~Engine() {
    // After a normal Shutdown everything here is already gone. After a failed start-up this
    // is the only teardown: members go in reverse declaration order, and a game module still
    // present is destroyed without its Shutdown.
    // Only an engine that registered them points the commands at nothing; a second engine in
    // the process (tests) must not lose its own.
    if (m_HooksInstalled) ReleaseConsoleHooks();
    // Scripts get their OnDestroy while the world they act on still exists.
    ShutdownScripting();
    // The audio engine goes before the graph it may pull from.
    m_Audio.reset();
    m_AudioGraph.reset();
    m_Music.reset();
    if (m_Dlc) m_Dlc->Clear();
    m_Dlc.reset();
    m_ProjectTables.reset();
    if (m_Localization) LocalizationService::Instance().RemoveTable(m_Localization.get());
    m_Localization.reset();
    if (m_Online && online::OnlineProvider::GetCurrent() == m_Online.get()) online::OnlineProvider::SetCurrent(nullptr);
    m_Online.reset();
    m_SequenceRuntime.reset();
    m_DemoPlayer.reset();
    m_DemoSequence.reset();
    m_Weather.reset();
    m_CameraDirector.reset();
    m_UIDrawContext.reset();
    m_Screens.reset();
    m_Gui.reset();
    m_WidgetLayer.reset();
    m_GameModule.reset();
    if (m_PhysicsWorld) {
        // The shape provider points at this engine's cache.
        if (m_PhysicsWorld->IsInitialized()) physics::SetShapeProvider({});
        m_PhysicsWorld.reset();
    }
    m_ColliderShapes.reset();
    m_World.reset();
    if (m_Renderer && ui::GetTextMetricsFont() == m_Renderer->GetFont()) ui::SetTextMetricsFont(nullptr);
    if (m_Window.HasWindow()) core::InputSystem::Get().SetEventHooks({});
    // m_Window's own destructor closes the window and shuts SDL down, after everything else.
}

void Engine::RequestShutdown() {
    // Two requests publish twice; the loop still ends once.
    m_QuitRequested = true;
    core::EventBus::Get().Publish(ShutdownRequestedEvent{});
}

void Engine::SetGameModule(std::unique_ptr<GameModule> module) {
    if (m_GameModule) {
        m_GameModule->Shutdown();
        m_GameModule.reset();
    }
    m_GameModule = std::move(module);
}

GameModuleContext Engine::MakeGameModuleContext() {
    GameModuleContext context;
    context.world = m_World.get();
    context.renderer = m_Renderer.get();
    context.physics = m_PhysicsWorld.get();
    context.weather = m_Weather.get();
    context.cameraDirector = m_CameraDirector.get();
    context.screens = m_Screens.get();
    context.audio = m_Audio.get();
    context.audioGraph = m_AudioGraph.get();
    context.music = m_Music.get();
    context.particles = m_Particles.get();
    context.particleForces = m_ParticleForces.get();
    context.vfx = m_Vfx.get();
    context.decals = m_Decals.get();
    context.cloth = m_Cloth.get();
    context.ropes = m_Ropes.get();
    context.engine = this;
    context.visualScripts = m_VisualScripts.get();
    context.network = m_NetworkManager.get();
    context.replication = m_ReplicationManager.get();
    context.rpc = m_RpcManager.get();
    context.savedDir = m_SavedDir;
    context.mobileTier = m_MobileTier;
    context.requestQuit = [this] { RequestShutdown(); };
    context.allowQuit = true;
    return context;
}

void Engine::PlaySoundCue(const std::string& name, float volume, const std::optional<glm::vec3>& position) {
    if (!m_Audio || !m_Audio->IsInitialized() || name.empty()) return;
    audio::SoundParams params;
    params.bus = static_cast<uint8_t>(audio::AudioBus::Sfx);
    params.attenuation = static_cast<uint8_t>(audio::AudioAttenuation::Inverse);
    params.volume = volume;
    params.pitch = 1.0f;
    params.minDistance = 1.0f;
    params.maxDistance = 100.0f;
    params.looping = false;
    params.spatialized = position.has_value();
    if (position) {
        params.position[0] = position->x;
        params.position[1] = position->y;
        params.position[2] = position->z;
    }
    m_Audio->PlaySound(name, params, {});
}

void Engine::RunExecQueue() {
    while (!m_ExecQueue.empty()) {
        std::string line = std::move(m_ExecQueue.front());
        m_ExecQueue.pop_front();
        const bool isWait = line.size() >= 4 && line.compare(0, 4, "wait") == 0 && (line.size() == 4 || line[4] == ' ');
        if (isWait) {
            long long frames = 1;
            if (line.size() >= 6) frames = std::strtoll(line.c_str() + 5, nullptr, 10);
            if (frames < 1) frames = 1;
            m_ExecResumeFrame = m_FrameIndex + static_cast<uint64_t>(frames);
            LogApp.Info("--exec: {} (resumes at frame {})", online::RedactUrlsInText(line), m_ExecResumeFrame);
            return;
        }
        const std::string reply = core::ConsoleSystem::Get().Execute(line);
        // Logged URLs lose their user-info and query, whichever command names them.
        LogApp.Info("--exec: {} -> {}", online::RedactUrlsInText(line), online::RedactUrlsInText(reply));
    }
}

} // namespace nyra::app
