// The script host: the 35 members through which the Lua API reaches this engine's camera
// director, HUD, screens, widget layer, scenes, sequences, animated meshes, sockets, mouse,
// stored numbers, pause and window. Every member runs on the main thread inside a script call
// and does nothing (or answers neutrally) when its service is absent.
#include "app/Engine.h"

#include <cmath>
#include <cstring>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "anim/AnimatedMeshRuntime.h"
#include "app/ActiveProject.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/SequenceRuntime.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptMenuDefinition.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptHost.h"
#include "scripting/ScriptValueStore.h"
#include "scripting/SkeletonSockets.h"
#include "ui/ScreenManager.h"
#include "ui/WidgetLayer.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/MenuScreen.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

// The sequence camera in EngineSequences.cpp enters the same director with priority 110, so these
// two values settle which one counts when both are active. Change them together.
constexpr int32_t kScriptCameraPriority = 100;
// Ids run from 64 up to 64 + 192 - 1 = 255, the largest value the uint8_t id of a menu entry can
// hold. A change to either constant must keep that sum.
constexpr uint32_t kFirstScriptMenuId = 64;
constexpr uint32_t kMaxScriptMenus = 192;
// hudShow checks this list only when there is no HUD screen; otherwise the HUD's own answer
// counts. An element the HUD learns to accept must be added here too, or scripts behave
// differently without screens.
constexpr const char* kHudElements[] = {"health", "mana", "score", "ammo", "minimap", "compass", "crosshair"};

// Null covers both a missing manager, as in headless and render-test runs, and a missing screen,
// so callers need a single check.
screens::HUDScreen* FindHud(const ui::ScreenManager* screens) {
    return screens ? dynamic_cast<screens::HUDScreen*>(screens->FindScreen(screens::kHUDScreenId)) : nullptr;
}

// The left-handed look-at of the camera: local +Z along the direction.
glm::quat ScriptCameraRotation(const glm::vec3& eye, const glm::vec3& target) {
    glm::vec3 direction = target - eye;
    // With eye and target at the same point, normalize would divide by zero and fill the rotation
    // with NaN; looking along +Z stands in.
    if (glm::length(direction) < 0.0001f) direction = glm::vec3(0.0f, 0.0f, 1.0f);
    direction = glm::normalize(direction);
    // The up vector must not be parallel to the direction, or the look-at has no defined right
    // axis. Within about 2.6 degrees of straight up or down, +Z replaces +Y.
    const glm::vec3 up = std::abs(direction.y) > 0.999f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return glm::quatLookAtLH(direction, up);
}

// Asked again at every number access, so the answer follows the project that is open at that
// moment.
std::optional<std::string> ActiveProjectName() {
    const ActiveProject& project = ActiveProject::Get();
    if (!project.isOpen) return std::nullopt;
    return project.descriptor.name;
}

} // namespace

// Goes from name to id through m_ScriptMenus, then from id to screen through the manager. Null
// means no screens, an unknown name or a screen of another type; defineMenu takes it as the cue to
// register a new menu.
screens::MenuScreen* Engine::FindScriptMenu(const std::string& name) const {
    if (!m_Screens) return nullptr;
    for (const ScriptMenuEntry& entry : m_ScriptMenus) {
        if (entry.name == name) return dynamic_cast<screens::MenuScreen*>(m_Screens->FindScreen(entry.id));
    }
    return nullptr;
}

// The lambdas capture the engine pointer and test their service at each call, not here, so a
// service may appear after installation or go away before the engine does. The engine itself must
// outlive every call into the host.
void Engine::InstallScriptHost() {
    if (!m_ScriptEngine) return;
    scripting::ScriptHost host;

    host.setCamera = [this](const glm::vec3& eye, const glm::vec3& target, float fov) {
        if (!m_CameraDirector) return;
        gameplay::CameraDirector& director = *m_CameraDirector;
        // A negative index means that no script camera exists yet. The entry is appended once and
        // then addressed by position, so entries before it must not be removed or reordered.
        if (m_ScriptCameraIndex < 0) {
            gameplay::DirectorCamera camera;
            camera.name = "ScriptCamera";
            camera.priority = kScriptCameraPriority;
            camera.active = true;
            director.cameras.push_back(camera);
            m_ScriptCameraIndex = static_cast<int32_t>(director.cameras.size() - 1);
        }
        // Looked up by index on every call, because a push_back on the camera list can move its
        // elements and leave a stored pointer dangling.
        gameplay::DirectorCamera* camera = director.GetCamera(static_cast<uint32_t>(m_ScriptCameraIndex));
        if (!camera) return;
        // Needed for reuse: releaseCamera switches the entry off but leaves it in the list.
        camera->active = true;
        camera->position = eye;
        camera->rotation = ScriptCameraRotation(eye, target);
        // NaN is tested first because std::clamp would pass it through. Otherwise 5 becomes 10 and
        // 200 becomes 150.
        camera->fov = std::isnan(fov) ? 60.0f : std::clamp(fov, 10.0f, 150.0f);
    };
    host.releaseCamera = [this] {
        if (!m_CameraDirector || m_ScriptCameraIndex < 0) return;
        if (gameplay::DirectorCamera* camera = m_CameraDirector->GetCamera(static_cast<uint32_t>(m_ScriptCameraIndex)))
            camera->active = false;
    };

    host.hudText = [this](int32_t line, const std::string& text) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) {
            if (line == 0) hud->SetText(text);
            else hud->SetStatusLine(text);
        }
    };
    host.hudHealth = [this](float fraction) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) hud->SetHealth(fraction);
    };
    host.hudScore = [this](int32_t score) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) hud->SetScore(score);
    };
    host.hudScoreLabel = [this](const std::string& label) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) hud->SetScoreLabel(label);
    };
    host.hudBanner = [this](const std::string& text, float seconds) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) hud->ShowBanner(text, seconds);
    };
    host.hudShow = [this](const std::string& name, bool visible) {
        if (screens::HUDScreen* hud = FindHud(m_Screens.get())) return hud->SetElementVisible(name, visible);
        // Without screens a valid name must not turn into a script error.
        for (const char* element : kHudElements)
            if (name == element) return true;
        return false;
    };

    host.setColor = [this](EntityID id, const glm::vec4& color) {
        if (!m_World || !m_World->IsAlive(id)) return;
        // Adding default parameters first guarantees that the lookup below finds a component to
        // write to.
        if (!m_World->HasComponent<MaterialParams>(id)) m_World->AddComponent(id, MaterialParams{});
        m_World->GetComponent<MaterialParams>(id)->baseColor = color;
    };
    host.setEmissive = [this](EntityID id, const glm::vec3& color) {
        if (!m_World || !m_World->IsAlive(id)) return;
        if (!m_World->HasComponent<MaterialParams>(id)) m_World->AddComponent(id, MaterialParams{});
        // Only the emissive part is written, so a colour set earlier through setColor survives,
        // and the other way round.
        m_World->GetComponent<MaterialParams>(id)->emissive = color;
    };
    host.setVisible = [this](EntityID id, bool visible) {
        if (!m_World) return;
        if (MeshComponent* mesh = m_World->GetComponent<MeshComponent>(id)) mesh->visible = visible;
    };
    host.spawn = [this](const std::string& path, const glm::vec3& position, float yaw) -> EntityID {
        if (!m_World) return {};
        const EntityID id = InstantiatePrefab(*m_World, path);
        // A failed instantiation is handed back as it is, so the script sees the id and no
        // component is touched.
        if (id.generation == 0 || !m_World->IsAlive(id)) return id;
        if (Transform* transform = m_World->GetComponent<Transform>(id)) {
            transform->position = position;
            // The position replaces the prefab's, but the yaw, in radians, is multiplied in front
            // and so turns the prefab's own rotation about the vertical axis. Zero leaves that
            // rotation unchanged.
            if (yaw != 0.0f) transform->rotation = glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * transform->rotation;
        }
        return id;
    };

    host.loadScene = [this](const std::string& path) {
        // Checked up front so the script learns of a wrong path at once. True only says that the
        // file exists and the load was requested.
        if (!core::VirtualFileSystem::Get().Exists(path)) {
            LogApp.Error("nyra.loadScene: '{}' not found", path);
            return false;
        }
        RequestSceneLoad(path);
        return true;
    };
    host.quit = [this] { RequestShutdown(); };
    host.setPaused = [this](bool paused) { m_Paused = paused; };
    host.isPaused = [this] { return m_Paused; };
    host.setFullscreen = [this](bool fullscreen) {
        if (!m_Headless) m_Window.SetFullscreen(fullscreen);
    };
    host.isFullscreen = [this] { return m_Window.IsFullscreen(); };

    host.playSequence = [this](const std::string& path, bool loop) {
        return m_SequenceRuntime && m_SequenceRuntime->Play(path, loop);
    };
    host.stopSequence = [this](const std::string& path) {
        if (m_SequenceRuntime) m_SequenceRuntime->Stop(path);
    };
    host.setAnimParam = [this](EntityID id, const std::string& name, float value, int32_t kind) {
        return m_AnimatedMeshes && m_AnimatedMeshes->SetParameter(id, name, value, kind);
    };
    host.getAnimState = [this](EntityID id) {
        return m_AnimatedMeshes ? m_AnimatedMeshes->GetStateName(id) : std::string();
    };
    host.getSocket = [this](EntityID id, const std::string& name, glm::vec3& position) {
        // Only the world is required; the mesh runtime may be null and is passed on that way.
        return m_World && scripting::FindSocketPosition(*m_World, m_AnimatedMeshes.get(), id, name, position);
    };

    host.showWidget = [this](const std::string& path) { return m_WidgetLayer && m_WidgetLayer->Show(path); };
    host.hideWidget = [this](const std::string& path) {
        if (m_WidgetLayer) m_WidgetLayer->Hide(path);
    };
    host.setWidgetValue = [this](const std::string& name, const std::string& text) {
        if (m_WidgetLayer) m_WidgetLayer->SetValue(name, text);
    };
    host.widgetClicked = [this](const std::string& text) { return m_WidgetLayer && m_WidgetLayer->ConsumeClick(text); };

    host.mousePosition = [this] {
        // Both coordinates are negative, so a script can tell this answer from a position inside
        // the window.
        if (!m_FrameCamera.valid) return glm::vec2(-1.0f, -1.0f);
        const core::InputSystem& input = core::InputSystem::Get();
        return glm::vec2(input.GetMouseX(), input.GetMouseY());
    };
    // Turns the mouse position into a line through the view volume and intersects it with the
    // horizontal plane at planeY. The point is written only on success.
    host.mouseToWorld = [this](float planeY, glm::vec3& point) {
        const float width = m_FrameCamera.viewportWidth;
        const float height = m_FrameCamera.viewportHeight;
        if (!m_FrameCamera.valid || width <= 0.0f || height <= 0.0f) return false;
        const core::InputSystem& input = core::InputSystem::Get();
        // In a 1280 by 720 viewport, mouse (640, 180) gives (0, -0.5). Y is not flipped: the top
        // edge maps to -1, which the view-projection matrix has to match.
        const glm::vec2 ndc(input.GetMouseX() / width * 2.0f - 1.0f, input.GetMouseY() / height * 2.0f - 1.0f);
        const glm::mat4 inverse = glm::inverse(m_FrameCamera.viewProjection);
        glm::vec4 nearPoint = inverse * glm::vec4(ndc, 0.0f, 1.0f);
        glm::vec4 farPoint = inverse * glm::vec4(ndc, 1.0f, 1.0f);
        // A w near zero is a point at infinity, which the perspective divide below cannot
        // represent.
        if (std::abs(nearPoint.w) < 1e-8f || std::abs(farPoint.w) < 1e-8f) return false;
        nearPoint /= nearPoint.w;
        farPoint /= farPoint.w;
        const float dy = farPoint.y - nearPoint.y;
        // The line runs almost level with the plane, so t would be huge or undefined.
        if (std::abs(dy) < 1e-6f) return false;
        const float t = (planeY - nearPoint.y) / dy;
        // A negative t puts the plane behind the near point, and the negated test also rejects
        // NaN. With near y 10, far y -90 and planeY 0, t is -10 / -100 = 0.1. Values above 1,
        // beyond the far point, are accepted.
        if (!(t >= 0.0f)) return false;
        point = glm::vec3(nearPoint) + (glm::vec3(farPoint) - glm::vec3(nearPoint)) * t;
        return true;
    };

    host.saveNumber = [this](const std::string& key, double value) {
        scripting::ScriptValueStore(m_SavedDir, ActiveProjectName()).SaveNumber(key, value);
    };
    host.loadNumber = [this](const std::string& key, double& value) {
        return scripting::ScriptValueStore(m_SavedDir, ActiveProjectName()).LoadNumber(key, value);
    };

    host.defineMenu = [this](const std::string& name, const scripting::MenuSpec& definition) {
        if (!m_Screens) return;
        screens::MenuScreen* menu = FindScriptMenu(name);
        if (!menu) {
            // The id comes from the list's length, so it stays unique only while entries are never
            // removed. The first menu gets 64, the 192nd gets 255, and the 193rd is refused below.
            const uint32_t id = kFirstScriptMenuId + static_cast<uint32_t>(m_ScriptMenus.size());
            if (id > 255) {
                LogScripting.Error("nyra.defineMenu: too many menus (max {})", kMaxScriptMenus);
                return;
            }
            menu = screens::RegisterMenuScreen(
                *m_Screens, std::make_unique<screens::MenuScreen>(static_cast<screens::ScreenId>(id), definition.title,
                                                                  definition.backdrop));
            m_ScriptMenus.push_back({name, static_cast<uint8_t>(id)});
        }
        // A second definition rebuilds the same screen in place, also while it is shown.
        menu->items.clear();
        menu->infoLines.clear();
        // The status and back callbacks are set further down only if the new definition has them,
        // so without this reset those of the previous definition would live on.
        menu->status = {};
        menu->onBack = {};
        menu->moveSound = {};
        menu->confirmSound = {};
        // The new item list may be shorter than the old one, and a kept index could point past its
        // end.
        if (menu->selected > 0) menu->selected = 0;
        menu->title = definition.title;
        menu->backdrop = definition.backdrop;
        if (definition.status) menu->SetStatus(definition.status);
        if (!definition.info.empty()) menu->SetInfoLines(definition.info);
        if (definition.back) menu->SetOnBack(definition.back);
        menu->moveSound = definition.moveSound;
        menu->confirmSound = definition.selectSound;
        for (const scripting::MenuSpecItem& item : definition.items) {
            // An item with neither callback is a plain action row; either one alone makes it
            // adjustable.
            if (!item.value && !item.adjust) {
                menu->AddItem(item.label, item.action);
                continue;
            }
            screens::MenuItem adjustable;
            adjustable.label = item.label;
            // Calling an empty std::function throws, so a row that only shows a value gets an
            // adjust that does nothing. The lambda holds its own copy of the callback, since the
            // definition is only borrowed for this call.
            adjustable.adjust = item.adjust ? std::function<void(int)>([adjust = item.adjust](int step) { adjust(step); })
                                            : std::function<void(int)>([](int) {});
            adjustable.value = item.value ? item.value : std::function<std::string()>([] { return std::string(); });
            menu->items.push_back(std::move(adjustable));
        }
    };
    host.showMenu = [this](const std::string& name, bool push) {
        // Without screens the call counts as done, so a script does not fail in a headless run;
        // false is kept for an unknown name.
        if (!m_Screens) return true;
        const screens::MenuScreen* menu = FindScriptMenu(name);
        if (!menu) return false;
        if (push) m_Screens->PushScreen(menu->GetId());
        else m_Screens->SwitchTo(menu->GetId());
        return true;
    };
    host.popMenu = [this] {
        if (!m_Screens) return;
        const screens::Screen* top = m_Screens->GetTop();
        // The HUD that InitScreens pushes first is never popped from here, so surplus popMenu
        // calls cannot empty the stack beneath it.
        if (top && top->GetId() != screens::kHUDScreenId) m_Screens->PopScreen();
    };
    host.hideMenus = [this] {
        if (m_Screens) m_Screens->SwitchTo(screens::kHUDScreenId);
    };

    // Handed over in one piece once every member is assigned, so no script call meets a
    // half-filled host.
    scripting::SetScriptHost(std::move(host));
}

} // namespace nyra::app
