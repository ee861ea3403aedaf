// Projects and scenes in the engine: opening a project (its file, tables, game module and
// settings), its start-up commands, scene loading with the scene's world settings and the
// kill-Z sweep, the engine's console commands and the health snapshot. Main thread only.
#include "app/Engine.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/NavGrid.h"
#include "app/ActiveProject.h"
#include "app/FogOverride.h"
#include "app/GameModuleRegistry.h"
#include "app/HealthEndpoint.h"
#include "app/ProjectTables.h"
#include "app/SaveLoadProvider.h"
#include "app/ShellCommands.h"
#include "app/TestCasterCommands.h"
#include "core/Clock.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "core/ContentCommands.h"
#include "core/DlcMountManager.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/DataTable.h"
#include "gameplay/Localization.h"
#include "gameplay/SequenceRuntime.h"
#include "online/HttpUrl.h"
#include "online/Telemetry.h"
#include "online/TelemetryCommand.h"
#include "physics/PhysicsWorld.h"
#include "rhi/Landscape.h"
#include "rhi/Renderer.h"
#include "scripting/LuaBindings.h"
#include "world/Components.h"
#include "world/SaveGameCommands.h"
#include "ui/ScreenManager.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldStreaming.h"
#include "world/WorldSettings.h"

namespace nyra::app {

// ---- Opening a project -----------------------------------------------------------------------

bool Engine::OpenProject(const std::string& path, core::FileOrigin origin) {
    const bool opened = OpenProjectImpl(path, origin);
    if (opened && m_MainLoopStarted) RunProjectStartupCommands();
    return opened;
}

bool Engine::OpenProjectImpl(const std::string& path, core::FileOrigin origin) {
    ProjectDescriptor descriptor;
    if (!ReadProjectFile(path, descriptor, origin)) {
        LogEditor.Error("Failed to read project file: {}", path);
        LogApp.Error("OpenProject: could not read {}", path);
        return false;
    }
    // From here every content path is looked up in the project's folder first, then under the
    // working directory, whatever folder the project was named from.
    core::VirtualFileSystem::Get().SetProjectRoot(descriptor.directory);
    ActiveProject& active = ActiveProject::Get();
    active.Record(descriptor);
    SaveRecentProjects(active);
    LogEditor.Info("Project '{}' opened from {}", descriptor.name, descriptor.directory);

    // The project's tables are in place before its module initialises, so it can read them.
    if (!m_ProjectTables) m_ProjectTables = std::make_unique<ProjectTables>();
    m_ProjectTables->Load(descriptor);

    SetGameModule(nullptr);
    const std::string& moduleName = descriptor.settings.gameModule;
    if (moduleName.empty()) {
        LogApp.Info("Project '{}' opened (no gameModule set).", descriptor.name);
        ApplyProjectSettings(active, false);
        return true;
    }
    std::unique_ptr<GameModule> module = GameModuleRegistry::Get().Create(moduleName);
    if (!module) {
        LogApp.Error("Project '{}' requests unknown gameModule '{}'", descriptor.name, moduleName);
        return false;
    }
    GameModuleContext context = MakeGameModuleContext();
    context.projectDir = descriptor.directory;
    if (!module->Initialize(context)) {
        LogApp.Error("Game module '{}' Initialize() failed", moduleName);
        return false;
    }
    SetGameModule(std::move(module));
    LogApp.Info("Project '{}' opened; game module '{}' loaded", descriptor.name, moduleName);
    ApplyProjectSettings(active, true);
    return true;
}

void Engine::ApplyProjectSettings(const ActiveProject& project, bool hasModule) {
    const ProjectSettings& settings = project.descriptor.settings;
    scripting::SetExecAllowList(settings.scriptExecAllow);
    if (m_WorldStreaming) {
        const ProjectWorldStreaming& ws = settings.worldStreaming;
        if (ws.enabled && !ws.cellFolder.empty()) {
            if (m_WorldStreaming->IsEnabled() && m_World) m_WorldStreaming->Disable(*m_World);
            // The cell folder is content: the streaming code keeps it inside the content root.
            m_WorldStreaming->Enable(ws.cellFolder, std::max(ws.cellSize, 1.0f), std::clamp(ws.ringRadius, 0, 8),
                                     core::CellSource::Content);
        } else if (m_WorldStreaming->IsEnabled() && m_World) {
            m_WorldStreaming->Disable(*m_World);
            LogApp.Info("World streaming disabled");
        }
    }
    if (m_PhysicsWorld && m_PhysicsWorld->IsInitialized()) {
        m_PhysicsWorld->SetGravity(glm::vec3(settings.gravity[0], settings.gravity[1], settings.gravity[2]));
        m_PhysicsWorld->SetCollisionMatrix(settings.collisionMatrix);
    }

    if (m_MobileTierActive && settings.mobileTargetFps != 0 && !core::CommandLine::Get().GetValue("max-fps")) {
        m_BaseMaxFps = settings.mobileTargetFps;
        m_ThermalState = -1;
        SetFrameCap(settings.mobileTargetFps, "project mobileTargetFps");
    }

    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    switch (settings.aaMethod) {
    case 1: console.Execute("r.taa 0"); console.Execute("r.fxaa 1"); break;
    case 2: console.Execute("r.taa 1"); console.Execute("r.fxaa 0"); break;
    case 3: console.Execute("r.taa 0"); console.Execute("r.fxaa 0"); break;
    default: break;
    }
    switch (settings.shadowQuality) {
    case 0: console.Execute("r.shadow.cascades 1"); break;
    case 1: console.Execute("r.shadow.cascades 2"); break;
    case 2: console.Execute("r.shadow.cascades 4"); break;
    default: break;
    }

    ApplyProjectInput(project, hasModule);

    // Projects with a module load their own scenes: a --scene is then not loaded, which the
    // user is told.
    const std::optional<std::string> sceneOption = core::CommandLine::Get().GetValue("scene");
    if (hasModule && sceneOption && !sceneOption->empty()) {
        LogApp.Warn("--scene={} not loaded: the game module '{}' of project '{}' loads its own scenes", *sceneOption,
                    settings.gameModule, project.descriptor.name);
    }
    if (hasModule || !m_World) return;
    if (sceneOption && !sceneOption->empty()) {
        LoadScene(*sceneOption, core::FileOrigin::User);
        return;
    }
    if (settings.startupScene.empty()) {
        LogApp.Warn("Project '{}' has no game module and no startupScene; nothing to run", project.descriptor.name);
        return;
    }
    // The project's own paths are content, whichever way the project was named: the scene is
    // looked up in the project's folder first, then under the working directory, through the
    // same root checks (no "..", no link out of a root, no FIFO) as every other content path.
    const std::optional<std::string> inProject = ResolveProjectPath(project.descriptor, settings.startupScene);
    if (!inProject) {
        LogApp.Error("Project '{}': startupScene '{}' leaves the project folder; not loaded", project.descriptor.name,
                     settings.startupScene);
        return;
    }
    LoadScene(core::VirtualFileSystem::Get().Exists(*inProject) ? *inProject : settings.startupScene,
              core::FileOrigin::Content);
}

void Engine::ApplyProjectInput(const ActiveProject& project, bool hasModule) {
    core::InputSystem& input = core::InputSystem::Get();
    if (m_ProjectInputContext) {
        input.RemoveContext("Project");
        m_ProjectInputContext.reset();
    }
    std::vector<ProjectInputBinding> bindings = project.descriptor.settings.inputBindings;
    if (bindings.empty() && !hasModule) bindings = MakeDefaultInputBindings();
    if (bindings.empty()) return;

    auto context = std::make_shared<core::InputContext>("Project", true);
    std::vector<core::InputActionDef> actions;
    std::vector<core::InputAxisDef> axes;
    for (const ProjectInputBinding& binding : bindings) {
        const std::optional<core::InputBinding> parsed = core::ParseInputBinding(binding.source, binding.scale);
        if (!parsed) {
            LogApp.Warn("Project input '{}': unknown source '{}'", binding.name, binding.source);
            continue;
        }
        if (binding.axis) {
            auto it = std::find_if(axes.begin(), axes.end(), [&](const auto& a) { return a.name == binding.name; });
            if (it == axes.end()) it = axes.insert(axes.end(), core::InputAxisDef{binding.name, {}, 0.1f, 0.9f});
            const bool padAxisText = binding.source.starts_with("PadAxis:") || binding.source.starts_with("padaxis:");
            if (parsed->kind == core::BindingKind::Gamepad && !padAxisText) {
                LogApp.Warn("Project axis '{}': '{}' is a pad button, not an axis", binding.name, binding.source);
            }
            it->bindings.push_back(*parsed);
        } else {
            auto it = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.name == binding.name; });
            if (it == actions.end()) it = actions.insert(actions.end(), core::InputActionDef{binding.name, {}});
            it->bindings.push_back(*parsed);
        }
    }
    for (auto& action : actions) context->AddAction(std::move(action));
    for (auto& axis : axes) context->AddAxis(std::move(axis));
    input.PushContext(context);
    m_ProjectInputContext = context;
    LogApp.Info("Project input: {} actions, {} axes", context->Actions().size(), context->Axes().size());
}

void Engine::RunProjectStartupCommands() {
    // NOTE: these lines are content: whatever project or pak they come from, they never run a
    // command content may not (saves, quit, the network...), and a path they name is a content
    // path, inside the content root, never a path a user typed.
    const std::vector<std::string> lines = ActiveProject::Get().descriptor.settings.startupCommands;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const std::string shown = online::RedactUrlsInText(line);
        // One line for a refusal: the reply names the command, the line where it came from.
        if (const std::optional<std::string> refused = core::RefusedContentCommand(line)) {
            LogApp.Warn("project startup: {} -> {}", shown, core::ContentRefusalReply(*refused));
            continue;
        }
        const std::string reply = core::ConsoleSystem::Get().Execute(line, core::FileOrigin::Content);
        LogApp.Info("project startup: {} -> {}", shown, online::RedactUrlsInText(reply));
    }
}

// ---- Scenes ----------------------------------------------------------------------------------

void Engine::LoadScene(const std::string& path, core::FileOrigin origin) {
    if (!m_World) return;
    // The file is read and checked whole before the scene changes: a bad scene leaves the world
    // exactly as it was. Entities without a Transform (engine bookkeeping) survive a change.
    if (!core::LoadScene(*m_World, path, origin, core::SceneLoadMode::ReplaceScene)) {
        LogApp.Error("Scene '{}' failed to load", path);
        return;
    }
    // The streamed cells went with the old scene's entities: the cells around the camera stream
    // in again. Every playing sequence stops with the old scene, releasing the sequence camera;
    // a refused scene leaves them playing, as it leaves the world.
    if (m_WorldStreaming) m_WorldStreaming->ForgetCells();
    if (m_SequenceRuntime) m_SequenceRuntime->StopAll();
    LogApp.Info("Scene '{}' loaded", path);
    LoadSceneExtras(path, origin);
    // The new landscape's collision replaces the old one's; a scene without one drops it.
    CreateLandscapeCollision(m_Landscape.get());
    // The scene's gravity holds from its first step in every run mode, not only once a frame
    // has been rendered.
    ApplyWorldGravity();
}

void Engine::LoadSceneExtras(const std::string& path, core::FileOrigin origin) {
    // The previous scene's grid and landscape go whether or not this scene brings one.
    if (m_NavGrid) m_NavGrid->Clear();
    m_Landscape.reset();
    m_LandscapeMesh.reset();
    m_LandscapeDirty = false;
    const std::string sidecar = core::SceneSidecarPath(path);
    core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    const bool exists = origin == core::FileOrigin::User ? vfs.UserFileExists(sidecar) : vfs.Exists(sidecar);
    if (!exists) return;
    nlohmann::json root;
    if (!core::LoadJsonFile(sidecar, root, origin) || !root.is_object()) return;
    // A navmesh that LoadJson refuses has said why in its own line; the grid stays empty.
    if (const auto navmesh = root.find("navmesh"); navmesh != root.end() && m_NavGrid && m_NavGrid->LoadJson(*navmesh)) {
        LogApp.Info("Navigation mesh loaded with the scene: {} cells", m_NavGrid->NodeCount());
    }
    // A landscape that FromJson refuses has said why in its own line; the scene has none.
    if (const auto landscape = root.find("landscape"); landscape != root.end()) {
        auto land = std::make_unique<rhi::Landscape>(rhi::Landscape::FromJson(*landscape, sidecar));
        if (land->HasGrid()) {
            LogApp.Info("Landscape {} x {} loaded with the scene", land->cellsX, land->cellsZ);
            // A run without a renderer never draws the mesh (and can spend hundreds of MiB on it).
            if (m_Renderer) m_LandscapeMesh = std::make_unique<rhi::LandscapeMesh>(land->BuildMesh());
            else LogApp.Info("Landscape mesh not built: this run draws no frames");
            m_Landscape = std::move(land);
            m_LandscapeDirty = true;
        }
    }
}

void Engine::CreateLandscapeCollision(const rhi::Landscape* landscape) {
    if (!m_PhysicsWorld || !m_PhysicsWorld->IsInitialized()) return;
    if (m_LandscapeBodyId != physics::kNoBody) {
        m_PhysicsWorld->RemoveBody(m_LandscapeBodyId);
        m_LandscapeBodyId = physics::kNoBody;
    }
    if (!landscape || !landscape->HasGrid()) return;
    const uint32_t w = landscape->cellsX, h = landscape->cellsZ;
    if (landscape->heights.size() < static_cast<size_t>(w) * h) {
        LogPhysics.Warn("Landscape collision could not be created");
        return;
    }
    // The height field is square with an even side: the landscape's rows and columns go into
    // its corner and the rest is holes.
    uint32_t n = std::max(w, h);
    n += n % 2;
    std::vector<float> samples(static_cast<size_t>(n) * n, std::numeric_limits<float>::max());
    for (uint32_t z = 0; z < h; ++z) {
        std::copy_n(landscape->heights.begin() + static_cast<std::ptrdiff_t>(z) * w, w,
                    samples.begin() + static_cast<std::ptrdiff_t>(z) * n);
    }
    const float spacing = landscape->cellSize;
    m_LandscapeBodyId = m_PhysicsWorld->AddHeightField(samples.data(), n, glm::vec3(0.0f),
                                                       glm::vec3(spacing, 1.0f, spacing));
    if (m_LandscapeBodyId == physics::kNoBody) LogPhysics.Warn("Landscape collision could not be created");
}

void Engine::ApplyWorldGravity() {
    if (!m_World || !m_World->HasResource<WorldSettings>()) return;
    if (!m_PhysicsWorld || !m_PhysicsWorld->IsInitialized()) return;
    const WorldSettings& settings = m_World->GetResource<WorldSettings>();
    if (settings.overrideGravity) {
        // A gravity the physics world refused (with its one warning) is not offered again
        // every step; the gravity in force stays.
        if (m_PhysicsWorld->GetGravity() != settings.gravity && settings.gravity != m_RefusedGravity) {
            m_PhysicsWorld->SetGravity(settings.gravity);
            if (m_PhysicsWorld->GetGravity() != settings.gravity) m_RefusedGravity = settings.gravity;
        }
        m_GravityOverridden = true;
    } else if (m_GravityOverridden) {
        const ActiveProject& project = ActiveProject::Get();
        const auto& g = project.descriptor.settings.gravity;
        m_PhysicsWorld->SetGravity(project.isOpen ? glm::vec3(g[0], g[1], g[2]) : glm::vec3(0.0f, -9.81f, 0.0f));
        m_GravityOverridden = false;
    }
}

void Engine::ApplyWorldSettings() {
    if (!m_World || !m_World->HasResource<WorldSettings>()) return;
    const WorldSettings& settings = m_World->GetResource<WorldSettings>();
    // The fog override goes through the renderer's console commands.
    if (!m_Renderer) return;
    // The weather set the ambient light earlier in this frame; the override replaces it.
    if (settings.overrideAmbient) {
        m_Renderer->ambientColor = settings.ambientColor;
        m_Renderer->ambientIntensity = std::max(settings.ambientIntensity, 0.0f) * 0.15f;
    }
    ApplyFogOverride(settings, m_FogOverride);
}

void Engine::ApplyKillZ() {
    if (!m_World || !m_World->HasResource<WorldSettings>()) return;
    const WorldSettings& settings = m_World->GetResource<WorldSettings>();
    if (!settings.killZEnabled) return;
    const float killZ = settings.killZ;
    std::vector<EntityID> fallen;
    // Root bodies only: a child moves with its parent.
    m_World->Each<Transform, RigidBody>(core::Exclude<Parent>{}, [&](EntityID id, Transform& t, RigidBody&) {
        if (t.position.y < killZ) fallen.push_back(id);
    });
    if (fallen.empty()) return;
    for (EntityID id : fallen) {
        if (m_World->IsAlive(id)) m_World->DestroyEntityRecursive(id);
    }
    LogApp.Info("Kill Z: removed {} bod{} below y = {}", fallen.size(), fallen.size() == 1 ? "y" : "ies", killZ);
}

// ---- Console commands ------------------------------------------------------------------------

void Engine::RegisterEngineConsoleCommands() {
    ShellCommandHooks hooks;
    hooks.world = [this] { return m_World.get(); };
    hooks.frameDt = [this] { return m_FrameDt; };
    hooks.tickCount = [this] { return m_TickCount; };
    hooks.frameIndex = [this] { return m_FrameIndex; };
    hooks.setFrameStatsInterval = [this](double seconds) {
        m_FrameStatsInterval = seconds;
        m_FrameStats = FrameStatsWindow{};
    };
    hooks.setFrameCap = [this](double fps) {
        m_BaseMaxFps = fps;
        m_ThermalState = -1;
        SetFrameCap(fps, "t.maxfps");
    };
    hooks.maxFps = [this] { return m_MaxFps; };
    hooks.physicsGravity = [this] {
        if (!m_PhysicsWorld || !m_PhysicsWorld->IsInitialized()) return std::optional<std::array<float, 3>>();
        const glm::vec3 g = m_PhysicsWorld->GetGravity();
        return std::optional<std::array<float, 3>>(std::array<float, 3>{g.x, g.y, g.z});
    };
    RegisterStartupConsoleCommands(std::move(hooks));
    // The test casters read the world and the renderer at each call: either may be absent.
    TestCasterHooks casterHooks;
    casterHooks.world = [this] { return m_World.get(); };
    casterHooks.textures = [this]() -> std::optional<TestCasterTextures> {
        if (!m_Renderer) return std::nullopt;
        const rhi::Renderer& r = *m_Renderer;
        auto id = [](int32_t texture) { return texture < 0 ? 0u : static_cast<uint32_t>(texture); };
        return TestCasterTextures{id(r.checkerTextureId),    id(r.normalMapTextureId),    id(r.ormMapTextureId),
                                  id(r.heightMapTextureId), id(r.hairGradientTextureId), id(r.grassGradientTextureId)};
    };
    casterHooks.loadTexture = [this](const std::string& path, bool srgb) {
        return m_Renderer ? m_Renderer->LoadTextureFile(path, srgb) : 0u;
    };
    RegisterTestCasterCommands(std::move(casterHooks));
    // The command keeps its own copy of the saved-data folder, so it outlives the engine.
    online::RegisterTelemetryCommand(m_SavedDir);

    // The subsystems that are part of the build replace their stand-ins.
    // The top screen rebuilds its texts in the new locale at once.
    RegisterLocalizationCommand([this] {
        if (m_Screens) m_Screens->ReenterTop();
    });
    RegisterDataTableCommand();
    core::SaveFrontEndHooks saveHooks;
    saveHooks.world = [this] { return m_World.get(); };
    saveHooks.recordSaveCommit = [](const std::string& kind, const std::string& slot) {
        (void)online::RecordSaveCommitEvent(kind, slot);
    };
    saveHooks.openSaveLoadScreen = [this](uint8_t mode) { return OpenSaveLoadScreen(m_Screens.get(), mode); };
    saveHooks.popScreen = [this] {
        if (m_Screens) m_Screens->PopScreen();
    };
    core::RegisterSaveGameCommands(std::move(saveHooks));
    core::RegisterDlcCommands(core::ConsoleSystem::Get(), [this] { return m_Dlc.get(); });
    LogCore.Info("Console commands registered ({} total)", core::ConsoleSystem::Get().Commands().size());
}

// ---- Health snapshot -------------------------------------------------------------------------

void Engine::PublishHealthSnapshot(bool draining) {
    if (!m_HealthEndpoint) return;
    HealthFigures figures;
    figures.now = core::GetTimeSeconds();
    figures.startTime = m_StartTime;
    figures.draining = draining;
    figures.quitRequested = m_QuitRequested;
    figures.headless = m_Headless;
    const ActiveProject& project = ActiveProject::Get();
    figures.projectOpen = project.isOpen;
    figures.projectName = project.descriptor.name;
    figures.gameModuleName = project.descriptor.settings.gameModule;
    figures.gameModuleLoaded = m_GameModule != nullptr;
    figures.frameIndex = m_FrameIndex;
    figures.tickCount = m_TickCount;
    figures.fixedDt = m_FixedDt;
    figures.window = m_HealthWindow;
    CollectNetworkFigures(figures);
    m_HealthWindow.Reset();
    m_HealthPublishTime = figures.now;
    HealthSnapshot snapshot = BuildHealthSnapshot(figures);
    m_HealthSnapshot.Publish(snapshot);
    m_HealthEndpoint->Publish(std::move(snapshot));
}

} // namespace nyra::app
