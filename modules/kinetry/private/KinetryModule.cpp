/*
 * Runs a motion-matched character: it loads a clip library, turns player or autopilot steering
 * into a trajectory query, plays the clips chosen for it and fits the pose to the course.
 * Initialize loads the library first, and m_Ready, set only when that succeeds, gates the
 * simulation, HUD and debug lines. FixedUpdate then goes in a strict order: steering, prediction,
 * query, warp, playback, root motion, height, foot IK, camera and upload. Update refreshes the HUD
 * and catches mouse motion that no fixed step took. m_Position and m_Yaw hold the character's real
 * placement, while the predictor runs ahead of them on a short leash.
 */
#include "kinetry/KinetryModule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/ClipSampling.h"
#include "anim/FootContacts.h"
#include "anim/MotionDatabase.h"
#include "anim/MotionLibraryDesc.h"
#include "anim/RigBones.h"
#include "anim/Springs.h"
#include "anim/AnimatedMeshRuntime.h"
#include "app/Engine.h"
#include "app/GameModuleRegistry.h"
#include "asset/ModelLoader.h"
#include "core/CommandLine.h"
#include "core/InputContext.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/CameraDirector.h"
#include "kinetry/KinetryCourse.h"
#include "kinetry/SteeringAids.h"
#include "rhi/Renderer.h"
#include "ui/ScreenManager.h"
#include "ui/screens/HUDScreen.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::kinetry {
namespace {
constexpr float kWalkSpeed = 1.5f;
constexpr float kJogSpeed = 3.2f;
// Metres the predictor may be away from the character before FixedUpdate pulls it back.
constexpr float kLeash = 0.75f;
constexpr float kGroundSpring = 17.3265152f; // 2 ln 2 / (0.08 + 0.00001): half-life 0.08 s
// Seconds of root motion averaged into one velocity, which evens out the changes within a stride.
constexpr float kClipVelocityWindow = 1.0f / 15.0f;
constexpr float kStandingSpeed = 0.05f; // m/s: slower, the character stands and turns by its clips
constexpr uint8_t kHudScreen = 5;

// A missing file and an empty one both give an empty string, so callers need a single test.
std::string ReadText(const std::string& path) {
    const auto bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

// While the input is captured, a key counts as up.
bool Down(const core::InputSystem& input, core::Key key) { return !input.IsCaptured() && input.IsKeyDown(key); }

// Pressed counts as well as Held, or the first step of a press would be missed.
bool ActionDown(const core::InputSystem& input, std::string_view name) {
    const core::ActionState s = input.GetActionState(name);
    return s == core::ActionState::Held || s == core::ActionState::Pressed;
}

// The query speed a game speed is searched for at: the speed map through (0, 0) and its pairs.
float MappedSpeedRatio(const std::vector<anim::SpeedMapEntry>& map, float v) {
    // Needs a map that is not empty and rises in game speed, and v above zero, since v is the
    // divisor. With a first pair of game 1.5 and data 1.2, v = 0.75 lies halfway: the data speed
    // is 0.6 and the ratio 0.8.
    float prevGame = 0.0f, prevData = 0.0f;
    for (const anim::SpeedMapEntry& e : map) {
        if (e.game >= v) {
            // Two equal game speeds would divide by zero; the later pair is then taken whole.
            const float f = e.game == prevGame ? 1.0f : (v - prevGame) / (e.game - prevGame);
            return (prevData + (e.data - prevData) * f) / v;
        }
        prevGame = e.game, prevData = e.data;
    }
    // Beyond the last pair its own ratio is kept, with a floor under the divisor in case its game
    // speed is zero.
    return map.back().data / std::max(0.0001f, map.back().game);
}
} // namespace

// m_Rig and m_OutputPose are references into the objects their holders own. Members are
// initialised in the order they are declared, so each holder has to be declared before its
// reference.
KinetryModule::KinetryModule()
    : m_RigHolder(std::make_unique<anim::LocomotionRig>()), m_Rig(*m_RigHolder),
      m_OutputPoseHolder(std::make_unique<anim::Pose>()), m_OutputPose(*m_OutputPoseHolder) {}

// Defined here, where the held types are complete, because unique_ptr needs that to delete them.
KinetryModule::~KinetryModule() = default;

bool KinetryModule::Initialize(const app::GameModuleContext& context) {
    m_Context = context;
    m_HasRenderer = context.renderer != nullptr;
    const core::CommandLine& cl = core::CommandLine::Get();
    // A headless or server run always drives the character by the autopilot.
    m_Autopilot = cl.HasFlag("kyt-auto") || !m_HasRenderer;
    // The lane start has to be set before LoadMotionLibrary, which copies m_Position into the
    // predictor.
    if (cl.HasFlag("kyt-lane")) {
        m_Autopilot = true;
        m_Route.index = kLaneWaypoint;
        m_Position = glm::vec3(-6.0f, 0.0f, -3.0f);
    }
    // A failed load still reports success: the module stays registered, but m_Ready is false and
    // its per-step methods return at once.
    if (!LoadMotionLibrary()) return true;
    // Menus are for a player at a screen. The test reads m_Autopilot before the branch turns it on
    // for the title, so the order of these lines matters.
    if (m_HasRenderer && !m_Autopilot && context.screens) {
        m_MenusEnabled = true;
        m_Mode = kModeTitle;
        m_Autopilot = true; // the title shows the autopilot walking the course
    } else {
        m_MenusEnabled = false;
        m_Mode = m_Autopilot ? kModeTour : kModePlay;
    }
    if (m_HasRenderer) {
        // The course lays its own ground with its top at y = 0, where the renderer's grey
        // default plane lies too: the two fought for every pixel (a near-white, banded floor).
        m_RendererGroundPlane = context.renderer->groundPlaneEnabled;
        m_GroundPlaneHidden = true;
        context.renderer->groundPlaneEnabled = false;
        if (context.world) CreateCourseEntities(*context.world);
        // Uses the meshes and textures LoadMotionLibrary has collected.
        CreateCharacterEntities();
        auto input = std::make_shared<core::InputContext>("Kinetry", false);
        const auto key = [](core::Key k, float scale) {
            core::InputBinding b;
            b.kind = core::BindingKind::Key;
            b.key = k;
            b.scale = scale;
            return b;
        };
        input->AddAxis("MoveForward", {key(core::Key::W, 1.0f), key(core::Key::S, -1.0f)}, 0.1f, 0.9f);
        input->AddAxis("MoveRight", {key(core::Key::D, 1.0f), key(core::Key::A, -1.0f)}, 0.1f, 0.9f);
        input->AddAction("Jog", {key(core::Key::LeftShift, 1.0f)});
        core::InputBinding strafe;
        strafe.kind = core::BindingKind::MouseButton;
        strafe.mouseButton = core::MouseButton::Right;
        input->AddAction("Strafe", {strafe});
        core::InputSystem::Get().PushContext(input);
        if (context.cameraDirector) {
            const uint32_t index = context.cameraDirector->AddCamera("Kinetry", m_Position + glm::vec3(0, 2, -4), 60.0f);
            if (gameplay::DirectorCamera* cam = context.cameraDirector->GetCamera(index)) {
                cam->priority = 100;
                cam->active = true;
            }
            // A negative index is how UpdateCamera and ApplyMouseLook know that there is no camera
            // to move.
            m_CameraIndex = static_cast<int32_t>(index);
        }
        if (context.screens) {
            // The cast gives null when the id has no screen or one of another type, and the
            // elements are then left as they are.
            if (auto* hud = dynamic_cast<screens::HUDScreen*>(context.screens->FindScreen(kHudScreen))) {
                for (const char* name : {"mana", "ammo", "compass", "score", "health", "minimap", "crosshair"})
                    hud->SetElementVisible(name, false);
            }
        }
        if (m_MenusEnabled && context.screens) {
            SetupMenus();
            // Has to follow SetupMenus, which ends by switching to the title and would cover the
            // tour.
            if (cl.HasFlag("kyt-tour")) StartMode(true);
        }
    }
    LogApp.Info("Kinetry ready ({}): {} clips, {} database entries", m_Autopilot ? "autopilot" : "player",
                m_MotionSet->clips.size(), m_Database->entries.size());
    return true;
}

// Reads and checks everything into locals first. Each failing return comes before the first member
// is written, so a failed load leaves the module's state as it was.
bool KinetryModule::LoadMotionLibrary() {
    std::vector<std::string> candidates;
    // The project's own library is tried before the built-in candidates; the first one with any
    // text wins.
    if (!m_Context.projectDir.empty()) candidates.push_back(m_Context.projectDir + "/Data/kinetry.motionlib.json");
    for (const char* c : kLibraryCandidates) candidates.emplace_back(c);
    std::string libraryPath, text;
    for (const std::string& candidate : candidates) {
        // An empty file counts as missing: the next candidate is tried.
        text = ReadText(candidate);
        if (!text.empty()) {
            libraryPath = candidate;
            break;
        }
    }
    if (libraryPath.empty()) {
        LogApp.Error("Kinetry: Data/kinetry.motionlib.json not found");
        return false;
    }
    anim::MotionLibraryDesc desc;
    std::string error;
    if (!anim::ParseMotionLibrary(text, desc, &error)) {
        LogApp.Error("Kinetry: {}: {}", libraryPath, error);
        return false;
    }
    // The model's path is resolved against the library file, not the working directory.
    const std::string modelPath = anim::ResolveRelativePath(libraryPath, desc.model);
    if (!asset::ModelExists(modelPath)) {
        LogApp.Error("Kinetry: {} not found (run tools/mocap/retarget.py)", modelPath);
        return false;
    }
    asset::Model model = asset::LoadModel(modelPath);
    if (!model.loaded || !model.skinned || model.skeleton.boneCount == 0 || model.clips.empty()) {
        LogApp.Error("Kinetry: {} has no skeleton or clips", modelPath);
        return false;
    }
    const std::string clipPath = anim::ResolveClipLibraryPath(libraryPath, desc);
    const std::string clipText = ReadText(clipPath);
    if (clipText.empty()) {
        LogApp.Error("Kinetry: {}: {} not found or empty", libraryPath, clipPath);
        return false;
    }
    auto library = std::make_unique<anim::MotionLibrary>();
    // The clips are moved out of the model here. Its meshes and materials are still needed below.
    if (!anim::LoadClipLibrary(*library, desc, model.skeleton, std::move(model.clips), clipText, &error)) {
        LogApp.Error("Kinetry: {}: {}", libraryPath, error);
        return false;
    }
    m_CharacterMeshes.clear();
    m_CharacterTextures.clear();
    for (const asset::ModelMesh& mesh : model.meshes) {
        // Meshes and textures are pushed in pairs, so one index serves both lists. A skipped mesh
        // must add to neither.
        if (!mesh.skinned || mesh.mesh.vertices.empty()) continue;
        m_CharacterMeshes.push_back(mesh.mesh);
        uint32_t texture = 0;
        const bool validMaterial = mesh.materialIndex >= 0 && static_cast<size_t>(mesh.materialIndex) < model.materials.size();
        if (m_Context.renderer && validMaterial && !model.materials[mesh.materialIndex].baseColorTexture.empty())
            texture = m_Context.renderer->LoadTextureFile(model.materials[mesh.materialIndex].baseColorTexture, true);
        m_CharacterTextures.push_back(texture);
    }
    // m_Database points into the object m_MotionSet owns, so replacing or freeing that set leaves
    // the pointer dangling.
    m_MotionSet = std::move(library);
    m_Skeleton = m_MotionSet->skeleton;
    m_Database = &m_MotionSet->database;
    const size_t mirrors = static_cast<size_t>(m_MotionSet->report.mirrored);
    LogApp.Info("Kinetry: {} takes + {} mirrors, database {} entries in {:.0f} ms, {} traversal clips",
                m_MotionSet->clips.size() - mirrors, mirrors, m_Database->entries.size(),
                m_MotionSet->loadMilliseconds, m_MotionSet->traversalClips.size());
    m_Controller = std::make_unique<anim::MotionController>();
    m_Controller->Start(*m_MotionSet);
    // Only clips the controller's filter accepts are counted, as a backward clip it can never pick
    // would mislead the strafe query.
    m_HasBackwardClips = std::any_of(m_Database->clips.begin(), m_Database->clips.end(), [&](const anim::AnimClip* clip) {
        return clip && m_Controller->filter.Accepts(*clip) &&
               std::find(clip->tags.begin(), clip->tags.end(), "backward") != clip->tags.end();
    });
    m_Predictor.position = m_Position;
    m_Predictor.facing = m_Yaw;
    m_Predictor.velocity = m_Predictor.acceleration = glm::vec3(0.0f);
    m_Predictor.facingVelocity = 0.0f;
    m_Rig.skeleton = m_Skeleton;
    m_Rig.bones = m_MotionSet->rig;
    m_Rig.speedMap = desc.speedMap;
    m_Rig.valid = m_Rig.bones.IsComplete();
    for (int side = 0; side < 2; ++side) {
        const int32_t foot = side == 0 ? m_Rig.bones.left.foot : m_Rig.bones.right.foot;
        // The foot's height in the skeleton's own pose, used later to tell when a clip has the
        // foot on the ground. An incomplete rig may lack a foot bone, so it is not looked up.
        m_Rig.feet[side].restHeight = m_Rig.valid ? anim::Skeleton::ModelSpaceTransform(m_Skeleton, foot).position.y : 0.0f;
    }
    m_Rig.Reset();
    if (!m_Rig.valid) LogApp.Warn("Kinetry: rig bones not found - locomotion warping off");
    m_WarpingEnabled = m_Rig.valid;
    m_Traversal = anim::TraversalState{};
    m_Traversal.clips = m_MotionSet->traversalClips;
    anim::MotionCharacter character;
    character.name = "Kinetry player";
    character.database = m_Database;
    character.controller = m_Controller.get();
    character.rig = &m_Rig;
    character.traversalClips = &m_Traversal.clips;
    character.skeleton = &m_Skeleton;
    // The registry is handed pointers to members of this module, so the entry must be removed
    // before they go. Shutdown does that by this id.
    m_CharacterId = anim::MotionCharacterRegistry::Instance().Register(std::move(character));
    // Set last: the other methods take it as the sign that controller, database and rig exist.
    m_Ready = true;
    return true;
}

void KinetryModule::CreateCharacterEntities() {
    if (!m_Context.world || !m_Context.renderer) return;
    // The renderer's compute pass skins the character when it can; otherwise it is skinned on
    // the CPU into a dynamic runtime mesh, as the animated-mesh runtime does.
    rhi::Renderer& renderer = *m_Context.renderer;
    for (size_t i = 0; i < m_CharacterMeshes.size(); ++i) {
        // Either no GPU skinning or a refused registration leads to the CPU path, so both end in
        // the same test below.
        uint32_t meshId = renderer.HasGpuSkinning()
            ? renderer.RegisterSkinnedMesh(m_CharacterMeshes[i], m_Skeleton.boneCount)
            : rhi::kNoMeshSlot;
        const bool gpuSkinned = meshId != rhi::kNoMeshSlot;
        if (!gpuSkinned) meshId = renderer.AllocateRuntimeMesh(m_CharacterMeshes[i], 1);
        if (meshId == rhi::kNoMeshSlot) continue; // left out without a message
        const EntityID e = m_Context.world->CreateEntity();
        m_Context.world->AddComponent(e, Transform{});
        m_Context.world->AddComponent(e, MeshComponent{meshId, 0, true, true});
        MaterialParams material;
        material.baseColor = glm::vec4(1.0f);
        material.metallic = 0.0f;
        material.roughness = 0.65f;
        material.albedoTexture = m_CharacterTextures[i];
        m_Context.world->AddComponent(e, material);
        // Keeps the index of the source mesh, because a mesh left out above makes this list
        // shorter than m_CharacterMeshes.
        m_SkinnedEntities.push_back({e, meshId, i, gpuSkinned});
    }
}

void KinetryModule::UploadCharacter() {
    // Entities exist only if both world and renderer did, so this test also covers the pointers
    // used below. A pose without bones means nothing has been played yet.
    if (m_SkinnedEntities.empty() || m_OutputPose.boneCount == 0) return;
    // Static to keep a large array off the stack. It is shared between calls, so only one thread
    // may run this at a time.
    static glm::mat4 matrices[anim::kMaxBones];
    anim::ComputeBoneMatrices(m_OutputPose, m_Skeleton, matrices);
    // Half-angle quaternion about y, w first. A yaw of 90 degrees gives (0.707, 0, 0.707, 0) and
    // turns +z onto +x, matching the sin and cos headings used elsewhere.
    const glm::quat rotation(std::cos(m_Yaw * 0.5f), 0.0f, std::sin(m_Yaw * 0.5f), 0.0f);
    for (const SkinnedEntity& s : m_SkinnedEntities) {
        if (s.gpuSkinned) {
            m_Context.renderer->UpdateSkinnedMeshBones(s.meshId, matrices, m_Skeleton.boneCount);
        } else {
            // m_SkinnedMesh is scratch space, refilled and uploaded for each entity in turn.
            rhi::SkinMeshOnCpu(m_CharacterMeshes[s.source], m_SkinnedMesh, matrices, m_Skeleton.boneCount);
            m_Context.renderer->UpdateRuntimeMesh(s.meshId, m_SkinnedMesh);
        }
        if (Transform* t = m_Context.world->GetComponent<Transform>(s.entity)) {
            t->position = m_Position;
            t->rotation = rotation;
            t->scale = glm::vec3(1.0f);
            // Without the mark the transform system keeps the old world matrix.
            m_Context.world->MarkTransformDirty(s.entity);
        }
    }
}

void KinetryModule::ResetCharacter(const glm::vec3& position, float yaw) {
    if (!m_Ready) return;
    // Left active, a traversal would go on moving the character from its new place. Searching is
    // turned back on and asked for at once.
    if (m_Traversal.active) {
        m_Traversal.active = false;
        m_Traversal.weight = 1.0f;
        m_Controller->searchEnabled = true;
        m_Controller->searchRequested = true;
    }
    m_Position = position;
    m_Yaw = yaw;
    m_CameraYaw = yaw;
    m_SmoothedHeight = position.y;
    m_VerticalSpeed = 0.0f;
    // The predictor moves too and loses its speed; otherwise the next query would still aim at the
    // old place, held back only by the leash.
    m_Predictor.position = position;
    m_Predictor.facing = yaw;
    m_Predictor.velocity = m_Predictor.acceleration = glm::vec3(0.0f);
    m_Predictor.facingVelocity = 0.0f;
    m_Controller->Start(*m_MotionSet);
    m_Rig.Reset();
    m_Strafe = StrafeQuery{};
    // The route starts over, which also drops the waypoint a lane start had chosen.
    m_Route = AutopilotState{};
}

// Play and tour begin at the same spot, so a tour can be followed by a game without anything left
// over from it. The mouse is captured for play only.
void KinetryModule::StartMode(bool tour) {
    ResetCharacter(glm::vec3(0.0f, 0.0f, -1.0f), 0.0f);
    m_Mode = tour ? kModeTour : kModePlay;
    m_Autopilot = tour;
    if (m_Context.screens) m_Context.screens->SwitchTo(kHudScreen);
    if (!tour && m_Context.engine) m_Context.engine->GetWindow().SetRelativeMouseMode(true);
}

void KinetryModule::DriveFromPlayer() {
    const core::InputSystem& input = core::InputSystem::Get();
    const float f = input.GetAxis("MoveForward"), r = input.GetAxis("MoveRight");
    const float c = std::cos(m_CameraYaw), s = std::sin(m_CameraYaw);
    // Turns the stick into the camera's heading. At camera yaw 0 forward is +z and right is +x; at
    // 90 degrees forward is +x and right is -z.
    glm::vec3 direction(c * r + s * f, 0.0f, c * f - s * r);
    // Two keys at once give a length of 1.41 and would run faster on the diagonal. Shorter input
    // keeps its length, so a partial push stays slower.
    if (glm::length(direction) > 1.0f) direction = glm::normalize(direction);
    const float speed = ActionDown(input, "Jog") ? kJogSpeed : kWalkSpeed;
    m_DesiredVelocity = direction * speed;
    m_FacingHeld = ActionDown(input, "Strafe");
    m_DesiredFacing = m_FacingHeld ? m_CameraYaw : anim::DesiredFacing(m_DesiredVelocity, m_Predictor.facing, 0.05f);
}

void KinetryModule::TriggerTraversal() {
    const float speed = glm::length(m_DesiredVelocity);
    // The speed test comes before the division by speed below.
    if (!m_WarpingEnabled || m_Traversal.active || speed <= 0.5f) return;
    const glm::vec3 ahead(std::sin(m_Yaw), 0.0f, std::cos(m_Yaw));
    // A dot product of 0.7 is about 45 degrees: steering further than that from the heading does
    // not start a climb.
    if (glm::dot(m_DesiredVelocity / speed, ahead) <= 0.7f) return;
    // The callback is kept between calls, as it captures nothing and has no need to be rebuilt.
    static const anim::RayCast cast = [](const glm::vec3& o, const glm::vec3& d, float m) {
        return RaycastCourse(o, d, m);
    };
    const anim::TraversalProbeSettings settings; // 3 m ahead; 0.45 / 0.95 / 0.8 / 0.25..0.8 / 0.35..1.2 / 0.3
    const anim::ObstacleProbe probe = anim::ProbeObstacle(cast, m_Position, m_Yaw, settings);
    if (probe.type == anim::TraversalType::None) return;
    // The rig is reset only once a clip has been found, so a failed choice leaves warp and foot
    // locks running. The playback time restarts with the traversal, not from the last one.
    if (anim::ChooseTraversal(m_Traversal, probe, *m_Controller, m_Position, speed)) {
        m_Rig.Reset();
        m_TraversalPlayback.previousTime = m_Traversal.startTime;
    }
}

void KinetryModule::ApplyMouseLook() {
    if (!m_Context.engine || m_Autopilot || m_CameraIndex < 0) return;
    // With a free cursor, moving over a menu would otherwise swing the camera.
    if (!m_Context.engine->GetWindow().IsRelativeMouseMode()) return;
    const core::InputSystem& input = core::InputSystem::Get();
    m_MouseLook.Apply(input.GetMouseDeltaX(), input.GetMouseDeltaY(), m_CameraYaw, m_CameraPitch);
}

void KinetryModule::UpdateCamera() {
    if (!m_Context.cameraDirector || m_CameraIndex < 0) return;
    core::InputSystem& input = core::InputSystem::Get();
    // On a press, not while held, Escape frees the mouse and a left click captures it again. The
    // Held fields remember the last state to find that edge.
    if (m_Context.engine && !m_Autopilot) {
        core::PlatformWindow& window = m_Context.engine->GetWindow();
        const bool escape = Down(input, core::Key::Escape);
        if (escape && !m_EscapeMouseHeld) window.SetRelativeMouseMode(false);
        m_EscapeMouseHeld = escape;
        const bool left = !input.IsCaptured() && input.IsMouseButtonDown(core::MouseButton::Left);
        if (left && !m_LeftMouseHeld && !window.IsRelativeMouseMode()) window.SetRelativeMouseMode(true);
        m_LeftMouseHeld = left;
    }
    ApplyMouseLook();
    // Pitch is applied first and yaw second, about the world's up axis, so the horizon stays level
    // however far the camera has turned.
    const glm::quat rotation = glm::angleAxis(m_CameraYaw, glm::vec3(0, 1, 0)) * glm::angleAxis(m_CameraPitch, glm::vec3(1, 0, 0));
    const glm::vec3 forward = rotation * glm::vec3(0, 0, 1);
    const glm::vec3 pivot = m_Position + glm::vec3(0.0f, 1.1f, 0.0f);
    if (gameplay::DirectorCamera* cam = m_Context.cameraDirector->GetCamera(static_cast<uint32_t>(m_CameraIndex))) {
        // The camera sits 3.6 m behind a point 1.1 m above the feet, looking through it.
        cam->position = pivot - 3.6f * forward;
        cam->active = true;
        cam->rotation = rotation;
    }
    // Read by the foot IK as its look target. The camera is updated after the IK, so a step uses
    // the target of the one before.
    m_LookTarget = pivot + 8.0f * forward;
}

// One simulation step. Later stages read what earlier ones wrote, so their order is part of the
// result.
void KinetryModule::FixedUpdate(double fixedDt) {
    if (!m_Ready) return;
    core::InputSystem& input = core::InputSystem::Get();
    if (m_MenusEnabled) {
        const bool escape = Down(input, core::Key::Escape);
        if (escape && !m_EscapeHeld && (m_Mode == kModePlay || m_Mode == kModeTour)) {
            // The mode is saved before it is overwritten, so that Resume can tell play from tour.
            m_ModeBeforePause = m_Mode;
            m_Mode = kModePaused;
            if (m_Context.engine) m_Context.engine->GetWindow().SetRelativeMouseMode(false);
            if (m_Context.screens) m_Context.screens->PushScreen(kPauseMenuId);
        }
        // Tracked in every mode and before the pause returns below; otherwise a key held through a
        // change of mode would count as a new press.
        m_EscapeHeld = escape;
    }
    if (m_Mode == kModePaused) return;
    const float dt = static_cast<float>(fixedDt);
    anim::MotionController& c = *m_Controller;

    if (m_Autopilot) {
        const AutopilotOutput out = StepAutopilot(m_Route, m_Position, m_Predictor.facing, dt);
        m_DesiredVelocity = out.desiredVelocity;
        m_DesiredFacing = out.desiredFacing;
        m_FacingHeld = out.facingHeld;
        // Without a player the camera drifts round behind the character.
        m_CameraYaw = FollowCameraYaw(m_CameraYaw, m_Yaw, dt);
    } else {
        DriveFromPlayer();
    }
    // Moving the way it faces, the character finishes a turn before it runs.
    if (!m_FacingHeld) m_DesiredVelocity = RampRunSpeed(m_DesiredVelocity, m_Yaw, kWalkSpeed);
    if (dt > 0.0f) {
        // The spring's goal is a velocity, not a place: the predicted position follows from it.
        // Its y is zero, so the goal stays level.
        anim::SpringDamperExact(m_Predictor.position, m_Predictor.velocity, m_Predictor.acceleration,
                                glm::vec3(m_DesiredVelocity.x, 0.0f, m_DesiredVelocity.z), m_Predictor.positionHalflife, dt);
        // The goal is the present facing plus the shortest difference. From 3.0 to -3.0 rad that
        // is a turn of +0.28, where the raw angles would send it -6.0 the long way round.
        anim::SpringAngle(m_Predictor.facing, m_Predictor.facingVelocity,
                          m_Predictor.facing + anim::WrapAngle(m_DesiredFacing - m_Predictor.facing),
                          m_Predictor.facingHalflife, dt);
    }
    const glm::vec3 away = m_Predictor.position - m_Position;
    // The clips may cover less ground than the predictor, and the gap would keep growing. A
    // predictor 1 m away is put back at 0.75 m in the same direction.
    if (glm::length(away) > kLeash) m_Predictor.position = m_Position + glm::normalize(away) * kLeash;
    // Compared with the step before, so a sudden change asks for a new clip at once: walk to jog
    // in one step is 1.7 m/s. A slow drift does not.
    if (glm::length(m_DesiredVelocity - m_PreviousDesiredVelocity) > 0.4f) c.searchRequested = true;
    m_PreviousDesiredVelocity = m_DesiredVelocity;

    TriggerTraversal();
    // A traversal's clip decides where the character goes, so the predictor is held on it and
    // cannot run ahead through the obstacle.
    if (m_Traversal.active) m_Predictor.position = m_Position;
    // Read once, so the whole step treats the traversal alike even if ApplyTraversal ends it part
    // way.
    const bool traversing = m_Traversal.active;

    // The query: three future points and facings in the character's heading frame. Moving
    // with a held facing, it asks for the straight clip the rig's turn correction can bring
    // onto the travel (see StrafeQuery).
    const float speed = std::sqrt(m_DesiredVelocity.x * m_DesiredVelocity.x + m_DesiredVelocity.z * m_DesiredVelocity.z);
    const bool strafing = m_WarpingEnabled && m_FacingHeld && speed > kStandingSpeed;
    if (strafing) m_Strafe.Update(std::atan2(m_DesiredVelocity.x, m_DesiredVelocity.z), m_DesiredFacing, m_Rig.turnLimit,
                                  m_HasBackwardClips);
    else m_Strafe.active = false;
    const float horizons[3] = {0.2f, 0.5f, 1.0f};
    for (int k = 0; k < 3; ++k) {
        const anim::TrajectorySample s = m_Predictor.Predict(horizons[k], m_DesiredVelocity, m_DesiredFacing);
        glm::vec3 p = RotateYaw(-m_Yaw, s.position - m_Position);
        p.y = 0.0f;
        if (m_WarpingEnabled && !m_Rig.speedMap.empty()) {
            // The mean speed needed to reach the point: 0.75 m away at 0.5 s is 1.5 m/s. Nearly
            // still points are not scaled, as the ratio divides by this speed.
            const float v = std::sqrt(p.x * p.x + p.z * p.z) / horizons[k];
            if (v > 0.001f) p *= MappedSpeedRatio(m_Rig.speedMap, v);
        }
        float facing = s.facing;
        if (strafing) {
            // Path and facing are bent together, so the query still describes one consistent
            // motion.
            p = RotateYaw(m_Strafe.bend, p);
            facing = m_Strafe.Facing(facing);
        }
        // Slots 0 to 8 hold three points and 9 to 17 three facings as unit directions, each x, y,
        // z with y zero. For k = 1 the point starts at 3 and the facing at 12. Directions avoid
        // the jump an angle has at half a turn.
        c.queryTrajectory[3 * k] = p.x;
        c.queryTrajectory[3 * k + 1] = 0.0f;
        c.queryTrajectory[3 * k + 2] = p.z;
        c.queryTrajectory[9 + 3 * k] = std::sin(facing - m_Yaw);
        c.queryTrajectory[10 + 3 * k] = 0.0f;
        c.queryTrajectory[11 + 3 * k] = std::cos(facing - m_Yaw);
    }

    // The playing clip's root velocity (its heading frame) over the window ahead.
    const auto clipVelocity = [&] {
        const anim::AnimClip* clip = m_Database && !m_Database->entries.empty() && c.clip < m_Database->clips.size()
                                         ? m_Database->clips[c.clip] : nullptr;
        if (!clip || clip->rootMotion.empty()) return glm::vec3(0.0f);
        float t0 = c.time;
        // Near the end of a clip that does not loop, the window slides back to finish with it: at
        // 1.98 s of 2 s it starts at 1.933. Running past the end would read too little motion and
        // too low a speed.
        if (!clip->loop && c.time + kClipVelocityWindow > clip->duration)
            t0 = std::max(0.0f, clip->duration - kClipVelocityWindow);
        return clip->RootMotionDelta(t0, kClipVelocityWindow).position / kClipVelocityWindow;
    };
    const bool warping = m_WarpingEnabled && !traversing;
    if (warping) {
        const float rate = m_Rig.UpdateWarp(dt, RotateYaw(-m_Yaw, m_DesiredVelocity), clipVelocity());
        // A rate of zero or less would freeze the clip or run it backwards, so it falls back to 1.
        c.playbackRate = rate > 0.0f ? rate : 1.0f;
    } else {
        c.playbackRate = 1.0f;
        // The rig is still stepped during a traversal, but with nothing to match.
        if (m_WarpingEnabled) m_Rig.UpdateWarp(dt, glm::vec3(0.0f), glm::vec3(0.0f));
    }

    // Taken before playback, so a change in the count afterwards shows that this step switched
    // clips.
    const int32_t switches = c.transitionCount;
    // Rate and stride multiply into the ground speed shown against the clip's own: 1.1 times 1.2
    // is 1.32.
    StepMotionPlayback(c, dt, m_OutputPose, warping ? m_Rig.playbackRate * m_Rig.strideScale : 1.0f);

    anim::RootDelta delta = c.rootDelta;
    // Cleared once taken, so the same movement cannot be added twice.
    c.rootDelta = anim::RootDelta{};
    // A new clip goes on at the speed shown, not at the last clip's warp.
    if (warping && c.transitionCount != switches) m_Rig.CarryWarp(clipVelocity());
    if (traversing) {
        ApplyTraversal(m_Traversal, m_TraversalPlayback, c, delta, m_Position, m_Yaw, dt);
    } else if (m_WarpingEnabled) {
        // The same stride and turn the rig shows are applied to the movement; otherwise the feet
        // would slide.
        delta.position = RotateYaw(m_Rig.turn, delta.position * m_Rig.strideScale);
    }
    // The movement is relative to the heading at the start of the step, so it is turned by the old
    // yaw before the new one is added.
    m_Position += RotateYaw(m_Yaw, delta.position);
    m_Yaw += delta.yaw;
    // Standing still, the yaw is left to the clips' own turns; correcting it would spin the
    // character on planted feet.
    if (m_WarpingEnabled && !traversing && speed > kStandingSpeed)
        m_Yaw = CorrectFacing(m_Yaw, m_Strafe.active ? m_Strafe.Facing(m_DesiredFacing) : m_DesiredFacing, dt);

    if (traversing) {
        // The spring takes over the traversal's height at rest, so leaving the obstacle does not
        // start with a jump.
        m_SmoothedHeight = m_Position.y;
        m_VerticalSpeed = 0.0f;
    } else {
        const float g = SampleCourseGround(m_Position).height;
        const float x = m_SmoothedHeight - g;
        // Exact solution of a critically damped spring, so a long step cannot overshoot through
        // instability. From rest 0.2 m above the ground, about 0.097 m is left after 0.1 s. Both
        // updates below need x and j from before the step.
        const float j = m_VerticalSpeed + x * kGroundSpring;
        const float e = std::exp(-kGroundSpring * dt);
        m_SmoothedHeight = g + e * (x + j * dt);
        m_VerticalSpeed = e * (m_VerticalSpeed - j * kGroundSpring * dt);
        m_Position.y = m_SmoothedHeight;
    }

    if (m_WarpingEnabled) {
        static const anim::GroundProbe ground = [](const glm::vec3& p) { return SampleCourseGround(p); };
        anim::FootIKInput ik;
        ik.deltaTime = dt;
        ik.rootPosition = m_Position;
        ik.rootYaw = m_Yaw;
        ik.groundProbe = &ground;
        // A traversal supplies its own weight, so planting feet on the ground can give way to the
        // clip while climbing.
        ik.weight = traversing ? m_Traversal.weight : 1.0f;
        // The look target is set by UpdateCamera, which runs only with a renderer.
        ik.lookEnabled = m_HasRenderer;
        ik.lookTarget = m_LookTarget;
        const anim::AnimClip* clip = c.clip < m_Database->clips.size() ? m_Database->clips[c.clip] : nullptr;
        // During a traversal no contacts are handed over, and hasContacts is not set to true.
        if (clip && !traversing) {
            const int32_t feet[2] = {m_Rig.bones.left.foot, m_Rig.bones.right.foot};
            const float rest[2] = {m_Rig.feet[0].restHeight, m_Rig.feet[1].restHeight};
            anim::ClipFootContacts(*clip, m_Skeleton, feet, rest, c.time, dt, ik.contacts);
            ik.hasContacts = true;
        }
        // Changes the pose in place, after the root has its final position and before the pose is
        // uploaded.
        m_Rig.UpdateFootIK(m_OutputPose, ik);
    }

    // A run without a renderer is finished here: what follows is for keys, camera and drawing.
    if (!m_HasRenderer) return;
    const bool f1 = Down(input, core::Key::F1);
    if (f1 && !m_F1Held) m_ShowDebug = !m_ShowDebug;
    m_F1Held = f1;
    const bool f2 = Down(input, core::Key::F2);
    // An incomplete rig cannot be switched on. The reset drops warp and locks from before the
    // change, and the new setting counts from the next step.
    if (f2 && !m_F2Held && m_Rig.valid) {
        m_WarpingEnabled = !m_WarpingEnabled;
        m_Rig.Reset();
    }
    m_F2Held = f2;
    UpdateCamera();
    UploadCharacter();
}

void KinetryModule::Update() {
    if (!m_Ready) return;
    // A frame without a fixed step still turns the camera by its mouse motion, once.
    if (m_HasRenderer && !m_MouseLook.applied) UpdateCamera();
    // Comes after the camera had its chance, so the next frame starts with its mouse motion not
    // yet applied.
    m_MouseLook.EndFrame();
    if (!m_Context.screens) return;
    auto* hud = dynamic_cast<screens::HUDScreen*>(m_Context.screens->FindScreen(kHudScreen));
    if (!hud) return;
    KinetryHudText lines = ComposeHudText();
    hud->SetText(std::move(lines.text));
    hud->SetStatusLine(std::move(lines.status));
    // The caption is fitted each frame after its text is set, since its size depends on the text's
    // length.
    if (ui::TextWidget* caption = hud->SetCaption(std::move(lines.caption))) FitCaptionToCanvas(*caption);
}

void KinetryModule::CollectDebugLines(std::vector<app::DebugLine>& lines) {
    if (!m_Ready) return;
    AppendDebugLines(lines);
}

// The flag and the id are cleared once used, so a second call neither restores the plane nor
// removes the entry again.
void KinetryModule::Shutdown() {
    if (m_GroundPlaneHidden && m_Context.renderer) m_Context.renderer->groundPlaneEnabled = m_RendererGroundPlane;
    m_GroundPlaneHidden = false;
    if (m_CharacterId != 0) anim::MotionCharacterRegistry::Instance().Remove(m_CharacterId);
    m_CharacterId = 0;
    LogApp.Info("Kinetry shut down");
}

std::unique_ptr<app::GameModule> MakeKinetryModule() { return std::make_unique<KinetryModule>(); }

// Registers the factory by name; no module is created until it is called.
void RegisterKinetryModule() { app::GameModuleRegistry::Get().Register("Kinetry", MakeKinetryModule); }

} // namespace nyra::kinetry
