// The one engine object of the process: it builds every subsystem in a fixed order
// (Initialize), runs the fixed-timestep main loop (Run), and tears everything down in order
// (Shutdown). Main thread only, except the two process-wide flags of ConsoleControl.h.
//
//   Engine& engine = Engine::Get();
//   if (!engine.Initialize(argc, argv)) return 1;
//   engine.Run();
//   engine.Shutdown();
//
// A subsystem that is not part of this build is "absent": its start-up step logs one line
// naming the fallback, the loop skips it and shutdown has nothing to tear down.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/EngineForward.h"
#include "app/FogOverride.h"
#include "app/FrameCamera.h"
#include "app/FrameTiming.h"
#include "app/GameModule.h"
#include "app/HealthSnapshot.h"
#include "app/VisualScriptHooks.h"
#include "world/EntityID.h"
#include "world/SceneJson.h"
#include "core/PlatformWindow.h"
#include "core/TouchControls.h"
#include "ui/ScreenInput.h"

namespace nyra {
class StringTable;
}
namespace nyra::core {
class DlcMountManager;
class InputContext;
class PakMount;
class WorldStreaming;
}
namespace nyra::ui {
class UIDrawContext;
}
namespace nyra::physics {
class ColliderShapeCache;
}

namespace nyra::app {

class HealthEndpoint;
class ProjectTables;
struct ActiveProject;

// A menu a script defined by name, under its screen id (64 and up, in definition order).
struct ScriptMenuEntry {
    std::string name;
    uint8_t id = 0;
};

// Published at once on the event bus by every Engine::RequestShutdown.
struct ShutdownRequestedEvent {};

// "1.2.0": the version in the banner, telemetry and status replies.
const char* GetEngineVersionString();
// The platform text of logs and reports: "Linux x64".
const char* GetPlatformText();

class Engine {
public:
    // The process-wide engine, constructed on first use, destroyed at process exit.
    static Engine& Get();

    // Tests and benchmarks may run their own engine; only one may be initialised at a time.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the engine for this command line. False: the run cannot start (the reason is on
    // stderr or in the log); Shutdown need not be called then, the destructor cleans up.
    bool Initialize(int argc, const char* const* argv);
    // Runs the main loop, or the render test, until shutdown is requested.
    void Run();
    void MainLoop();
    // Asks the loop to stop at the end of this iteration. Main thread.
    void RequestShutdown();
    // Tears everything down in order; the last log line is "Engine shutdown complete".
    void Shutdown();

    // Frame cap (frames per second, 0 = uncapped); logs the change with its reason and restarts
    // the schedule. The same value does nothing.
    void SetFrameCap(double fps, const char* reason);
    // Polls the device's thermal state at most every 2 s and follows it with the cap.
    void UpdateThermalState(double now);
    // Adds one frame (end time, clamped delta, work time; seconds) to the statistics window and
    // logs the summary line when the window closes.
    void LogFrameStats(double now, double frameDt, double work);

    // Makes `module` the current game module (owned), shutting the previous one down first.
    // The module must already be initialised. Null just removes the current one.
    void SetGameModule(std::unique_ptr<GameModule> module);
    GameModule* GetGameModule() const { return m_GameModule.get(); }
    // The context a game module receives, filled from the engine's services.
    GameModuleContext MakeGameModuleContext();

    // Run state read by the process entry, console commands and tests.
    bool IsInitialized() const { return m_Initialized; }
    bool IsHeadless() const { return m_Headless; }
    bool IsDedicatedServer() const { return m_DedicatedServer; }
    bool IsListenServer() const { return m_ListenServer; }
    bool IsGameMode() const { return m_GameMode; }
    bool IsRenderTest() const { return m_RenderTest; }
    int GetRenderTestExitCode() const { return m_RenderTestExitCode; }
    // The process's exit status once the run is over: 1 when the pak the game was to start from
    // was refused (the loop is then never entered), else the render test's result, else 0.
    int GetExitCode() const;
    bool IsQuitRequested() const { return m_QuitRequested; }
    double GetFixedDt() const { return m_FixedDt; }
    double GetFrameDt() const { return m_FrameDt; }
    uint64_t GetTickCount() const { return m_TickCount; }
    uint64_t GetFrameIndex() const { return m_FrameIndex; }
    double GetMaxFps() const { return m_MaxFps; }
    double GetFrameStatsInterval() const { return m_FrameStatsInterval; }
    const std::string& GetSavedDir() const { return m_SavedDir; }
    WeatherSystem* GetWeather() const { return m_Weather.get(); }
    // The application window; no window when headless.
    core::PlatformWindow& GetWindow() { return m_Window; }
    // The on-screen touch controls (enabled by "touch-controls").
    core::TouchControls& GetTouchControls() { return m_TouchControls; }
    // The area the UI canvas is letterboxed into, in window pixels: x, y, width, height (the
    // presented surface, less the safe-area insets when the canvas would reach into them).
    void GetUIViewport(float& x, float& y, float& width, float& height) const;
    // The size frames are presented at, in pixels: the swap chain's, which can stay below what
    // the window reports (a fullscreen window that no window manager resized); the window's
    // pixel size while there is no renderer. The view's aspect and the UI follow it.
    void GetSurfaceSize(float& width, float& height) const;
    // The screens; null when headless, in a render test, before start-up and after shutdown.
    ui::ScreenManager* GetScreenManager() const { return m_Screens.get(); }
    // The menu hook: drives the MenuScreen on top of the stack with keys, gamepad and the
    // pointer mapped into the canvas. Main loop, after the console toggle.
    void DriveTopMenu();
    // Appends the on-screen touch controls to the list (canvas units).
    void DrawTouchControls(ui::UIDrawContext& ctx) const;
    // The per-frame touch step: native touches or the mouse as finger 0, into the controls
    // and the input system, then the platform's back requests. Main loop, before actions are
    // updated.
    void ProcessTouchInput();
    // Answers the pending platform back requests: Escape held down for this frame (released
    // by the next call), unless the top screen is a menu without a back action, which drops
    // them. Part of ProcessTouchInput.
    void AnswerBackRequests();
    // The DLC mount manager; null before start-up and after shutdown.
    core::DlcMountManager* GetDlcManager() const { return m_Dlc.get(); }
    // The entity world; null before start-up and after shutdown.
    core::World* GetWorld() const { return m_World.get(); }
    // The streaming of world cells; null before start-up and after shutdown.
    core::WorldStreaming* GetWorldStreaming() const { return m_WorldStreaming.get(); }
    // The physics world (initialised or not); null before start-up and after shutdown.
    physics::PhysicsWorld* GetPhysicsWorld() const { return m_PhysicsWorld.get(); }
    // The fracture debris manager and the destructibles; null before start-up, then alive until
    // the engine is destroyed.
    physics::FractureManager* GetFractureManager() const { return m_Fracture.get(); }
    gameplay::DestructibleManager* GetDestructibleManager() const { return m_Destructibles.get(); }
    // The renderer; null when headless, before start-up and after shutdown.
    rhi::Renderer* GetRenderer() const { return m_Renderer.get(); }
    // One frame of the world as the main loop draws it (mesh assets, materials, the pose of the
    // animated meshes at this instant, the world's local lights, the scene, its landscape and
    // the VFX) from the given camera, with the renderer's own sun and no UI; nothing is
    // simulated. A non-empty `capturePath` arms a capture of the frame. False when no frame
    // was recorded (no renderer, or the frame could not begin). Main thread.
    bool RenderStillFrame(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye,
                          const std::string& capturePath = {});
    // Null in headless runs.
    rhi::VFXManager* GetVfx() const { return m_Vfx.get(); }
    rhi::ParticleForceManager* GetParticleForces() const { return m_ParticleForces.get(); }
    // Timed decals, cloth and ropes, stepped once per frame; null in headless runs.
    rhi::DecalManager* GetDecals() const { return m_Decals.get(); }
    rhi::ClothManager* GetCloth() const { return m_Cloth.get(); }
    rhi::RopeManager* GetRopes() const { return m_Ropes.get(); }
    // The last rendered frame's camera (valid false before the first frame).
    const FrameCameraRecord& GetFrameCamera() const { return m_FrameCamera; }
    const glm::vec3& GetCameraPosition() const { return m_CameraPosition; }
    // The audio engine, its graph and the music state; null on a dedicated server, before
    // start-up and after shutdown (the music state lives until the engine is destroyed).
    audio::AudioEngine* GetAudio() const { return m_Audio.get(); }
    audio::AudioGraph* GetAudioGraph() const { return m_AudioGraph.get(); }
    audio::MusicManager* GetMusic() const { return m_Music.get(); }
    // The AI runtime (agents' trees and blackboards) and the navigation grid that scene loads
    // fill; null before start-up, then alive until the engine is destroyed.
    ai::AIRuntime* GetAIRuntime() const { return m_AIRuntime.get(); }
    // The visual-script runtime of the engine's world; null before start-up.
    editor::VisualScriptRuntime* GetVisualScripts() const { return m_VisualScripts.get(); }
    ai::NavGrid* GetNavGrid() const { return m_NavGrid.get(); }
    // The landscape of the loaded scene's sidecar, or null when the scene has none.
    const rhi::Landscape* GetLandscape() const { return m_Landscape.get(); }
    // The landscape's height-field body (a physics::BodyId), all bits set when there is none.
    uint32_t GetLandscapeBody() const { return m_LandscapeBodyId; }
    // The landscape's mesh; null without a landscape and in runs without a renderer, which never
    // draw it.
    const rhi::LandscapeMesh* GetLandscapeMesh() const { return m_LandscapeMesh.get(); }
    // The animated-mesh runtime (bone matrices, state names and parameters for scripts); null
    // before start-up and after the engine is destroyed.
    rhi::AnimatedMeshRuntime* GetAnimatedMeshes() const { return m_AnimatedMeshes.get(); }
    // Plays a sound file or ".nyracue" cue on the sfx bus at `volume`, spatialized at
    // `position` when one is given (inverse distance, full volume within 1, none past 100).
    // Does nothing without a running audio engine or with an empty name.
    void PlaySoundCue(const std::string& name, float volume, const std::optional<glm::vec3>& position = std::nullopt);
    // The Lua host; null before start-up, when it failed to initialise, and after shutdown.
    scripting::ScriptEngine* GetScriptEngine() const { return m_ScriptEngine.get(); }
    // Networking, when the command line asked for it (--server, --listen, --connect): the
    // session layer, replication and remote calls, and the UDP transport the session layer
    // owns. Null otherwise, before start-up and after shutdown.
    net::NetworkManager* GetNetworkManager() const { return m_NetworkManager.get(); }
    net::ReplicationManager* GetReplicationManager() const { return m_ReplicationManager.get(); }
    net::RPCManager* GetRpcManager() const { return m_RpcManager.get(); }
    net::UdpTransport* GetUdpTransport() const { return m_Transport; }
    // The camera director ("EditorCamera" first); null before start-up. It lives as long as the
    // engine and is updated once per frame after the fixed steps.
    gameplay::CameraDirector* GetCameraDirector() const { return m_CameraDirector.get(); }
    // The sequence runtime: sequence files by path and entities' Sequence components, evaluated
    // every fixed step. Null before start-up; it lives as long as the engine.
    gameplay::SequenceRuntime* GetSequenceRuntime() const { return m_SequenceRuntime.get(); }
    // The widget files scripts show over the screens; null before start-up and after the
    // engine is destroyed.
    ui::WidgetLayer* GetWidgetLayer() const { return m_WidgetLayer.get(); }
    // The immediate-mode GUI; null when headless, before start-up and after shutdown.
    ui::Gui* GetGui() const { return m_Gui.get(); }
    // The widget layer's image loader: a texture path, or an atlas path, "#" and a sprite name,
    // through the engine's texture cache (each path loaded once, sRGB). The texture's UI
    // handle, or 0 (no renderer, no such atlas or sprite, a texture that did not load); `uv`
    // is the sprite's rectangle, (0, 0, 1, 1) otherwise.
    uint64_t LoadUIImage(const std::string& path, ui::UIImageUV& uv);
    // The demo cinematic the seq.* commands drive: its player (null before start-up and after
    // shutdown) and its sequence (null until seq.test).
    gameplay::SequencePlayer* GetDemoSequencePlayer() const { return m_DemoPlayer.get(); }
    const gameplay::LevelSequence* GetDemoSequence() const { return m_DemoSequence.get(); }
    // The entity the last sequence camera cut named (the null id for none), which the
    // "SequenceCamera" director entry follows every fixed step.
    EntityID GetSequenceCameraEntity() const { return m_SequenceCameraEntity; }
    // The visual-script runtime's services over this engine: input query, positional sound and
    // impulse (VisualScriptHooks.h). Built at start-up; empty before it.
    const VisualScriptHooks& GetVisualScriptHooks() const { return m_VisualScriptHooks; }
    VisualScriptHooks MakeVisualScriptHooks();
    // The user id experiments assign variants to: the signed-in user's, else the install id.
    const std::string& GetExperimentUserId() const { return m_ExperimentUserId; }
    // Runs the scenarios of the --render-test file; returns the process exit code.
    int RunRenderTest();
    // Binds the script host's members to this engine and hands them to the Lua bindings;
    // nothing without a Lua host. Start-up calls it once (EngineScriptHost.cpp).
    void InstallScriptHost();
    // The menu screen a script defined under exactly that name; null without screens or menu.
    screens::MenuScreen* FindScriptMenu(const std::string& name) const;
    const std::vector<ScriptMenuEntry>& GetScriptMenus() const { return m_ScriptMenus; }
    // The "ScriptCamera" director entry nyra.setCamera made; -1 before the first call.
    int32_t GetScriptCameraIndex() const { return m_ScriptCameraIndex; }
    bool IsPaused() const { return m_Paused; }
    void SetPaused(bool paused) { m_Paused = paused; }
    // Opens the project file (a user path): reads it, records it as the active project, loads
    // its tables, replaces the game module and applies its settings. False when the file cannot
    // be read, its module is unknown or fails to initialise. Once the loop runs, a successful
    // open also runs the project's start-up commands at once.
    // A project a pak launched is Content: its file and paths are content paths.
    bool OpenProject(const std::string& path, core::FileOrigin origin = core::FileOrigin::User);
    // Replaces the scene state (entities with a Transform, world settings) with the scene's,
    // once the whole file has been read and accepted; a scene that is missing or refused leaves
    // the world as it was. The outcome is logged only ("Scene '{}' loaded" / "Scene '{}' failed
    // to load").
    void LoadScene(const std::string& path, core::FileOrigin origin = core::FileOrigin::Content);
    // Loads the scene (a content path) after the current frame's fixed steps.
    void RequestSceneLoad(std::string path) { m_PendingScenePath = std::move(path); }
    // With a health endpoint: builds the health snapshot from the engine's state, keeps it and
    // hands it to the endpoint; the frame-time window restarts. Without one it does nothing.
    // Main thread.
    void PublishHealthSnapshot(bool draining);
    // The last snapshot the engine published (default-constructed before the first).
    const HealthSnapshotSlot& GetHealthSnapshot() const { return m_HealthSnapshot; }
    // The health endpoint of "--health-port", or null.
    const HealthEndpoint* GetHealthEndpoint() const { return m_HealthEndpoint.get(); }
    // Console lines run from the main loop (the --exec queue); a "wait" line defers the rest.
    void QueueExec(std::string line) { m_ExecQueue.push_back(std::move(line)); }
    void RunExecQueue();

private:
    // Start-up steps in their order; a false return ends start-up.
    bool InitializeSteps(int argc, const char* const* argv);
    bool InitRunMode(int argc, const char* const* argv);
    void InitSavedDir();
    bool InitLogging();
    void InitAutoLaunch();
    void InitBanner();
    void InitFrameAllocator();
    void InitConfig();
    void InitCookers();
    void InitConsoleCommands();
    void InitJobSystem();
    bool InitWindow();
    void InitWorld();
    void InitPhysics();
    void InitFractureAndDestruction();
    // r.fracture.test and r.destruct.test on this engine, or (bound false) on nothing.
    void RegisterDestructionCommands(bool bound);
    void InitOnline();
    void InitLocalization();
    void InitDataTables();
    void InitCrashReporter();
    void InitTelemetry();
    void InitExperiments();
    void InitSaveSystem();
    void InitDlc();
    void InitCinematics();
    void InitSequenceRuntime();
    bool InitNetworking();
    bool InitHealthEndpoint();
    bool InitRenderer();
    void InitFrameCapAndStats();
    void InitUiFont();
    void InitGui();
    void InitScreens();
    void InitGameplaySystems();
    void InitVisualScriptsAndAi();
    void InitRuntimeManagers();
    void InitWorldStreaming();
    void InitTextureStreamer();
    void InitAudio();
    void InitScripting();
    void LogRuntimeManagers();
    void InitParticlesAndVfx();
    // The first global particle force follows the weather's wind (half its strength).
    void UpdateParticleWind();
    void InitHotReload();
    void FinishInitialization();
    void InitPak();
    void InitProject();

    // Projects and scenes.
    bool OpenProjectImpl(const std::string& path, core::FileOrigin origin);
    void ApplyProjectSettings(const ActiveProject& project, bool hasModule);
    void ApplyProjectInput(const ActiveProject& project, bool hasModule);
    void RunProjectStartupCommands();
    void LoadSceneExtras(const std::string& path, core::FileOrigin origin);
    // Draws the scene's landscape; a new one is uploaded first.
    void DrawLandscape(rhi::Renderer& renderer);
    // The frame's world draws: the scene, its landscape, then the VFX over both (the additive
    // sprites write no depth, so whatever is drawn after them covers them).
    void DrawWorld(rhi::Renderer& renderer, const glm::mat4& view, const glm::mat4& viewProjection, const glm::vec3& eye);
    // Removes the last landscape's height-field body and, for a landscape with a grid, adds
    // its own (holes where the square field reaches past the grid). Without physics nothing.
    void CreateLandscapeCollision(const rhi::Landscape* landscape);
    // The world settings' gravity override, or the gravity it replaced once it is turned off;
    // before every fixed step and after every scene load, in every run mode.
    void ApplyWorldGravity();
    // The ambient and fog overrides; once per rendered frame.
    void ApplyWorldSettings();
    void ApplyKillZ();
    void RegisterEngineConsoleCommands();
    void RegisterNetworkCommands();
    void ReleaseNetworkCommands();
    void CollectNetworkFigures(HealthFigures& figures) const;

    // One main-loop iteration; false ends the loop.
    void PrepareMainLoop();
    void RunIteration();
    // Per-frame service steps in loop order; each skips what is absent.
    bool PollPlatform();
    void UpdateNetwork();
    void RunFixedStep();
    // The demo player, the sequence runtime and the sequence-camera follow; in every fixed
    // step after the world's systems.
    void UpdateSequences();
    // The sequence runtime's camera hook: binds the "SequenceCamera" director entry (made on
    // the first cut) to the entity, or releases it for the null id.
    void OnSequenceCameraCut(EntityID camera);
    void UpdateAfterFixedSteps();
    // The screens' frame: console toggle, menu hook, the top screen's input, updates.
    void UpdateScreens();
    // The screens, the widget layer (and the touch controls over the HUD) into the frame's UI
    // list, then the GUI's frame into its own.
    void RecordUI();
    void RecordGui();
    // The widget layer's pointer step (after the game module's update, not headless).
    void HandleWidgetPointer();
    // The save system's five callbacks on the save/load screen.
    void InstallSaveLoadProvider();
    void UpdatePresentation();
    void RenderFrame();
    // Turns finished texture-stream reads into GPU textures; right after BeginFrame.
    void UploadStreamedTextures();
    // Creates a GPU texture for one streamed mip; rhi::kInvalidTextureId when the renderer refuses
    // it or there is none.
    uint32_t UploadStreamedMip(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
    void UpdateEndOfFrameServices();
    void UpdateHeartbeatAndHealth(double frameStart);
    void PaceFrame(double frameStart);
    double GetWorldTimeScale() const;

    // Points the console commands that reach engine objects at nothing (shutdown, destructor).
    void ReleaseConsoleHooks();

    // Shutdown steps in their order.
    void ShutdownTelemetry();
    void ShutdownGameModule();
    void ShutdownNetworking();
    void ShutdownScripting();
    void ShutdownAudio();
    void ShutdownTextureStreamer();
    void ShutdownRenderer();
    void ShutdownOnline();
    void ShutdownDlc();
    void ShutdownSequences();
    void ShutdownLocalization();
    void ShutdownPhysics();
    void ShutdownWorld();
    void ShutdownWindow();
    void ShutdownJobSystem();
    void ShutdownEventBus();
    void ShutdownFrameAllocator();
    void ShutdownHealthEndpoint();

    // Owned services, in declaration order; the destructor releases them in reverse, the
    // window (and SDL) last.
    core::PlatformWindow m_Window;
    // Networking outlives the World, whose systems hold pointers to it.
    std::unique_ptr<net::NetworkManager> m_NetworkManager;
    std::unique_ptr<net::ReplicationManager> m_ReplicationManager;
    std::unique_ptr<net::RPCManager> m_RpcManager;
    net::UdpTransport* m_Transport = nullptr; // owned by the network manager
    bool m_NetCommandsRegistered = false;
    std::unique_ptr<rhi::Renderer> m_Renderer;
    // Declared before the World: the World's "AISystem" ticks the runtime, so the runtime
    // outlives it.
    std::unique_ptr<ai::NavGrid> m_NavGrid;
    std::unique_ptr<rhi::Landscape> m_Landscape;
    // The loaded landscape's mesh; dirty until the renderer has its splat map and fresh buffers.
    std::unique_ptr<rhi::LandscapeMesh> m_LandscapeMesh;
    bool m_LandscapeDirty = false;
    // The landscape's height-field body (a physics::BodyId); all bits set when there is none.
    uint32_t m_LandscapeBodyId = 0xFFFFFFFFu;
    std::unique_ptr<ai::AIRuntime> m_AIRuntime;
    std::unique_ptr<editor::VisualScriptRuntime> m_VisualScripts;
    // Declared before the World, whose "FractureUpdate" and "DestructionTick" tick them.
    std::unique_ptr<physics::FractureManager> m_Fracture;
    std::unique_ptr<gameplay::DestructibleManager> m_Destructibles;
    std::unique_ptr<core::World> m_World;
    // Destroyed before the World whose systems step it.
    std::unique_ptr<physics::PhysicsWorld> m_PhysicsWorld;
    // The model collider shapes handed to the physics systems; lives as long as the engine.
    std::unique_ptr<physics::ColliderShapeCache> m_ColliderShapes;
    std::unique_ptr<GameModule> m_GameModule;
    std::unique_ptr<ui::ScreenManager> m_Screens;
    std::unique_ptr<ui::UIDrawContext> m_UIDrawContext;  // created by the first rendered frame
    std::unique_ptr<ui::WidgetLayer> m_WidgetLayer;
    std::unique_ptr<ui::Gui> m_Gui;
    std::unique_ptr<ui::GuiInputBuilder> m_GuiInput;
    // UI image paths to the renderer's texture ids (0 kept for a failed load).
    std::unordered_map<std::string, uint32_t> m_UITextureCache;
    std::unique_ptr<WeatherSystem> m_Weather;
    std::unique_ptr<gameplay::CameraDirector> m_CameraDirector;
    // Sequences. The demo sequence is declared before the demo player that points into it.
    std::unique_ptr<gameplay::LevelSequence> m_DemoSequence;
    std::unique_ptr<gameplay::SequencePlayer> m_DemoPlayer;
    std::unique_ptr<gameplay::SequenceRuntime> m_SequenceRuntime;
    EntityID m_DemoCube;
    EntityID m_SequenceCameraEntity;
    uint32_t m_SequenceCameraIndex = 0xFFFFFFFFu; // the "SequenceCamera" director entry; none yet
    VisualScriptHooks m_VisualScriptHooks;
    std::unique_ptr<online::OnlineProvider> m_Online;
    std::unique_ptr<nyra::StringTable> m_Localization;
    std::unique_ptr<ProjectTables> m_ProjectTables;
    std::unique_ptr<core::WorldStreaming> m_WorldStreaming;
    // Streamed textures: the streamer queues and reads mips on job workers; the block turns
    // finished reads into GPU textures on the main thread.
    std::unique_ptr<rhi::TextureStreamer> m_TextureStreamer;
    std::unique_ptr<rhi::StreamedTextureBlock> m_StreamedTextures;
    std::shared_ptr<core::InputContext> m_ProjectInputContext;
    std::unique_ptr<core::DlcMountManager> m_Dlc;
    // Audio: none on a dedicated server. The graph outlives the engine it is attached to.
    std::unique_ptr<audio::MusicManager> m_Music;
    std::unique_ptr<audio::AudioEngine> m_Audio;
    std::unique_ptr<audio::AudioGraph> m_AudioGraph;
    // Skinned MeshAsset entities with an AnimGraph, animated in the render phase.
    std::unique_ptr<rhi::AnimatedMeshRuntime> m_AnimatedMeshes;
    // Particles and VFX (none in headless runs); they go with the World, whose systems use them.
    std::unique_ptr<rhi::ParticleManager> m_Particles;
    std::unique_ptr<rhi::ParticleForceManager> m_ParticleForces;
    std::unique_ptr<rhi::VFXManager> m_Vfx;
    // Decals, cloth and ropes (none in headless runs), stepped after the fixed steps.
    std::unique_ptr<rhi::DecalManager> m_Decals;
    std::unique_ptr<rhi::ClothManager> m_Cloth;
    std::unique_ptr<rhi::RopeManager> m_Ropes;
    // The Lua host. The script systems reach it only while it is registered with them, so it
    // may go before the World.
    std::unique_ptr<scripting::ScriptEngine> m_ScriptEngine;

    // Run mode.
    bool m_RenderTest = false;
    std::string m_RenderTestConfig;
    // What the scenario file's start-up options did, logged when the render test starts.
    std::vector<std::pair<bool, std::string>> m_RenderTestOptionNotes;
    int m_RenderTestExitCode = 0;
    bool m_GameMode = false;
    bool m_Headless = false;
    bool m_DedicatedServer = false;
    bool m_ListenServer = false;
    core::TouchControls m_TouchControls;
    bool m_TouchOverlayEnabled = false;
    bool m_TouchMouseEmulation = false;
    bool m_TouchStepLogged = false;
    bool m_BackHoldsEscape = false; // a back request holds Escape down for one frame
    std::string m_AutoLaunchPak;
    std::string m_AutoLaunchProject;
    // The pak auto-launch opened (step 4), handed to the file system at step 43 without a second
    // open, so its lines are logged once.
    std::unique_ptr<core::PakMount> m_AutoLaunchMount;
    // The game's pak was refused: the loop is not entered and the exit status is 1.
    bool m_PakRefused = false;
    std::string m_SavedDir;
    // The user the experiments assign variants to (step 20).
    std::string m_ExperimentUserId;
    int m_MobileTier = -1;

    // Main-loop state.
    double m_FixedDt = 1.0 / 60.0;
    double m_FrameDt = 0.0;
    uint64_t m_TickCount = 0;
    uint64_t m_FrameIndex = 0;
    bool m_QuitRequested = false;
    bool m_Initialized = false;
    bool m_HooksInstalled = false;  // the quit hook and the command providers point at this engine
    bool m_Paused = false;
    bool m_Simulating = false;
    bool m_BackgroundPaused = false;
    bool m_MainLoopStarted = false;
    std::string m_PendingScenePath;
    // Kept by the script host.
    int32_t m_ScriptCameraIndex = -1;
    std::vector<ScriptMenuEntry> m_ScriptMenus;
    std::deque<std::string> m_ExecQueue;
    uint64_t m_ExecResumeFrame = 0;
    FixedStepAccumulator m_Accumulator;
    ui::EscapeEdge m_EscapeEdge;
    double m_PreviousFrameTime = 0.0;
    uint64_t m_FrameLimit = 0;
    uint64_t m_FrameLimitCounter = 0;
    std::string m_ScreenshotPath;
    // --fixed-fps: the game time every frame advances, whatever the clock (0 = the clock's).
    double m_FixedFrameDt = 0.0;

    // Render phase.
    FrameCameraRecord m_FrameCamera;
    // The window and surface sizes last said to differ, so the line comes once per change.
    uint32_t m_ToldSurfaceMismatch[4] = {0, 0, 0, 0};
    glm::vec3 m_CameraPosition{0.0f};
    friend class EngineRenderTestHost;

    // Pacing, thermal state and statistics.
    double m_MaxFps = 0.0;
    double m_BaseMaxFps = 0.0;
    bool m_MobileTierActive = false;
    double m_NextFrameDeadline = 0.0;
    int m_ThermalState = -1;
    double m_NextThermalPoll = 0.0;
    double m_FrameStatsInterval = 0.0;
    FrameStatsWindow m_FrameStats;

    // World-settings overrides in force.
    FogOverrideState m_FogOverride;
    bool m_GravityOverridden = false;
    // The last override gravity the physics world refused (NaN: none yet).
    glm::vec3 m_RefusedGravity{std::numeric_limits<float>::quiet_NaN()};

    // Health endpoint; with it, the frame-time window since the last publication and the
    // published copy.
    std::unique_ptr<HealthEndpoint> m_HealthEndpoint;
    HealthFrameWindow m_HealthWindow;
    double m_HealthPublishTime = 0.0;
    HealthSnapshotSlot m_HealthSnapshot;

    // Telemetry clock.
    double m_StartTime = 0.0;
    double m_LastHeartbeatTime = 0.0;
};

namespace detail {
// Test seam: the seconds between two telemetry heartbeats of the main loop (60).
extern double g_HeartbeatIntervalSeconds;
}

} // namespace nyra::app
