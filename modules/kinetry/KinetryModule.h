// Kinetry, the sample game module built into the executable: a third-person character whose
// every pose comes from motion capture chosen by motion matching, walking, jogging, turning and
// traversing the demo course, steered by the player or by the autopilot.
//
//   GameModuleRegistry::Get().Register("Kinetry", MakeKinetryModule);
//
// Without a renderer (headless or server runs) the autopilot walks the course with the whole
// locomotion. A library that cannot be loaded leaves the module not ready: one Error line, and
// its steps do nothing. Main thread only. Lines go to the "App" category.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "anim/LocomotionRig.h"
#include "anim/MotionController.h"
#include "anim/MotionLibrary.h"
#include "anim/Pose.h"
#include "anim/TrajectoryPredictor.h"
#include "anim/Traversal.h"
#include "app/GameModule.h"
#include "kinetry/KinetryPlayback.h"
#include "kinetry/KinetryRoute.h"
#include "kinetry/StrafeQuery.h"
#include "rhi/MeshData.h"
#include "world/EntityID.h"

namespace nyra::screens {
class MenuScreen;
}
namespace nyra::ui {
class TextWidget;
}

namespace nyra::kinetry {

// Where the module reads its motion library, in order after the project's own Data folder.
inline constexpr const char* kLibraryCandidates[2] = {"projects/Kinetry/Data/kinetry.motionlib.json",
                                                      "Data/kinetry.motionlib.json"};

// Screen ids of the module's menus.
inline constexpr uint8_t kTitleMenuId = 1;
inline constexpr uint8_t kPauseMenuId = 3;
inline constexpr uint8_t kControlsMenuId = 14;

// The three HUD lines of a frame: the main text, the status line and the caption.
struct KinetryHudText {
    std::string text;
    std::string status;
    std::string caption;
};

// Modes of the module.
enum KinetryMode : int32_t { kModeTitle = 0, kModePlay = 1, kModeTour = 2, kModePaused = 3 };

class KinetryModule final : public app::GameModule {
public:
    KinetryModule();
    ~KinetryModule() override;

    // Always true; a library that fails to load leaves the module not ready.
    bool Initialize(const app::GameModuleContext& context) override;
    void FixedUpdate(double fixedDt) override;
    void Update() override;
    void CollectDebugLines(std::vector<app::DebugLine>& lines) override;
    void Shutdown() override;

    bool LoadMotionLibrary();
    // Starts play (false) or the guided tour (true) from the spawn point.
    void StartMode(bool tour);
    // Puts the character at `position` facing `yaw` and restarts its motion; nothing while not ready.
    void ResetCharacter(const glm::vec3& position, float yaw);

    // Builds the title, pause and controls menus and switches to the title.
    void SetupMenus();
    // Retitles the controls menu, gives it `lines` and pushes it.
    void ShowInfoScreen(const std::string& title, std::vector<std::string> lines);
    void ShowControls();
    // What CollectDebugLines appends while ready: the floor grid, then with show debug the
    // steered trajectory, the clip's own future, the predictor and heading and locked feet,
    // each tripled.
    void AppendDebugLines(std::vector<app::DebugLine>& lines) const;
    // The HUD lines Update writes, for the current state.
    KinetryHudText ComposeHudText() const;

    // State for tests and the HUD.
    bool IsReady() const { return m_Ready; }
    int32_t Mode() const { return m_Mode; }
    bool Autopilot() const { return m_Autopilot; }
    const glm::vec3& Position() const { return m_Position; }
    float Yaw() const { return m_Yaw; }
    float CameraYaw() const { return m_CameraYaw; }
    float CameraPitch() const { return m_CameraPitch; }
    uint64_t WaypointIndex() const { return m_Route.index; }
    const anim::MotionLibrary* MotionSet() const { return m_MotionSet.get(); }
    const anim::MotionController* Controller() const { return m_Controller.get(); }
    const anim::TraversalState& Traversal() const { return m_Traversal; }
    const anim::LocomotionRig& Rig() const { return m_Rig; }
    const anim::Pose& OutputPose() const { return m_OutputPose; }
    const anim::Skeleton& CharacterSkeleton() const { return m_Skeleton; }
    uint32_t CharacterRegistryId() const { return m_CharacterId; }
    size_t CharacterEntityCount() const { return m_SkinnedEntities.size(); }
    bool ShowDebug() const { return m_ShowDebug; }
    bool MenusEnabled() const { return m_MenusEnabled; }
    const glm::vec3& DesiredVelocity() const { return m_DesiredVelocity; }
    screens::MenuScreen* TitleMenu() const { return m_TitleMenu; }
    screens::MenuScreen* PauseMenu() const { return m_PauseMenu; }
    screens::MenuScreen* ControlsMenu() const { return m_ControlsMenu; }

private:
    void DriveFromPlayer();
    void TriggerTraversal();
    void ApplyMouseLook();
    void UpdateCamera();
    void Resume();
    void BackToTitle();
    void Quit();
    void CreateCharacterEntities();
    void UploadCharacter();

    bool m_MenusEnabled = false;
    int32_t m_Mode = kModePlay;
    int32_t m_ModeBeforePause = kModePlay;
    bool m_EscapeHeld = false;
    screens::MenuScreen* m_TitleMenu = nullptr;
    screens::MenuScreen* m_PauseMenu = nullptr;
    screens::MenuScreen* m_ControlsMenu = nullptr;
    app::GameModuleContext m_Context;
    bool m_HasRenderer = false;
    // The renderer's default ground plane: hidden under the course, given back at shutdown.
    bool m_GroundPlaneHidden = false;
    bool m_RendererGroundPlane = true;
    bool m_Autopilot = false;
    bool m_ShowDebug = true;
    bool m_F1Held = false;
    bool m_EscapeMouseHeld = false;
    bool m_LeftMouseHeld = false;
    bool m_F2Held = false;
    MouseLook m_MouseLook;
    std::unique_ptr<anim::MotionLibrary> m_MotionSet;
    anim::Skeleton m_Skeleton;
    const anim::MotionDatabase* m_Database = nullptr;
    uint32_t m_CharacterId = 0;
    std::unique_ptr<anim::MotionController> m_Controller;
    anim::TrajectoryPredictor m_Predictor;
    std::unique_ptr<anim::LocomotionRig> m_RigHolder;
    anim::LocomotionRig& m_Rig;
    anim::TraversalState m_Traversal;
    TraversalPlayback m_TraversalPlayback;
    bool m_WarpingEnabled = true;
    float m_SmoothedHeight = 0.0f;
    float m_VerticalSpeed = 0.0f;
    glm::vec3 m_LookTarget{0.0f, 1.6f, 10.0f};
    AutopilotState m_Route;
    std::vector<rhi::MeshData> m_CharacterMeshes;
    std::vector<uint32_t> m_CharacterTextures;
    // The character's entities and their mesh slots. A slot the renderer's skinning pass owns
    // takes new bone matrices each step; without that pass the mesh is skinned on the CPU into
    // m_SkinnedMesh and re-uploaded.
    struct SkinnedEntity {
        EntityID entity;
        uint32_t meshId = 0;
        size_t source = 0; // index into m_CharacterMeshes
        bool gpuSkinned = false;
    };
    std::vector<SkinnedEntity> m_SkinnedEntities;
    rhi::MeshData m_SkinnedMesh;
    std::unique_ptr<anim::Pose> m_OutputPoseHolder;
    anim::Pose& m_OutputPose;
    bool m_Ready = false;
    glm::vec3 m_Position{0.0f};
    float m_Yaw = 0.0f;
    glm::vec3 m_DesiredVelocity{0.0f};
    float m_DesiredFacing = 0.0f;
    bool m_FacingHeld = false; // the player strafes, or the route holds a facing
    StrafeQuery m_Strafe;
    bool m_HasBackwardClips = false; // the search may pick clips tagged "backward"
    glm::vec3 m_PreviousDesiredVelocity{0.0f};
    int32_t m_CameraIndex = -1;
    float m_CameraYaw = 0.0f;
    float m_CameraPitch = 0.35f;
};

// The factory the executable registers under "Kinetry".
std::unique_ptr<app::GameModule> MakeKinetryModule();

// The controls help and the credits the controls menu shows.
const std::vector<std::string>& KinetryControlsText();
const std::vector<std::string>& KinetryCreditsText();

// Lays the HUD caption across the canvas, centred, at its size or, for a line wider than the
// canvas between its margins, as much smaller as it must be to fit (measured with the drawn
// font): the player's control line is wider than the HUD's prompt box.
void FitCaptionToCanvas(ui::TextWidget& caption);

// Adds "Kinetry" to the game-module registry.
void RegisterKinetryModule();

} // namespace nyra::kinetry
