// The module's menus and HUD text.
#include "kinetry/KinetryModule.h"

#include <cstdio>

#include "anim/MotionDatabase.h"
#include "app/Engine.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenManager.h"
#include "ui/TextMetrics.h"
#include "ui/Widgets.h"
#include "ui/screens/MenuScreen.h"

namespace nyra::kinetry {
namespace {
// KinetryModule.cpp has its own constant of this name and value; change both together, or menus
// and HUD text address different screens.
constexpr uint8_t kHudScreen = 5;

// The arguments go through C varargs, so pass strings as c_str() and not as std::string. Text past
// 199 characters is cut, since the buffer also holds the terminator.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[200];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}
} // namespace

// Built on the first call and then shared. ShowInfoScreen takes its lines by value, so the menu
// works on a copy.
const std::vector<std::string>& KinetryControlsText() {
    static const std::vector<std::string> lines = {
        "WASD / left stick      move, relative to the camera",
        "Shift                  jog (3.2 m/s; walking is 1.5 m/s)",
        "Hold right mouse       strafe - keep facing where the camera looks",
        "Mouse                  orbit the camera (click to capture, Esc releases and pauses)",
        "Walk or run into the obstacles west of the start to step over, jump, climb and drop",
        "F1                     debug lines: green = where you are steering, orange = the playing",
        "                       clip's own future, red crosses = locked feet",
        "F2                     locomotion warping on / off (compare raw motion matching)",
        "",
        "Every frame of the character's motion is real motion capture, chosen by motion matching",
        "and fitted to the game by warping, foot locking and ground IK - nothing is keyframed.",
    };
    return lines;
}

const std::vector<std::string>& KinetryCreditsText() {
    static const std::vector<std::string> lines = {
        "Kinetry - a motion matching sample of NyraEngine, by Nyraware",
        "",
        "Motion capture: the CMU Graphics Lab Motion Capture Database, mocap.cs.cmu.edu: walks and run of subjects",
        "7, 8, 9, standing, turns and traversals of subject 1 (B. Hahne's conversions), looped, resampled, retargeted",
        "",
        "The data used in this project was obtained from mocap.cs.cmu.edu.",
        "The database was created with funding from NSF EIA-0196217.",
        "",
        "Character: a capsule body generated from the capture's skeleton by tools/mocap/retarget.py",
        "Full notices: THIRD_PARTY_NOTICES.md next to the game",
    };
    return lines;
}

// Call this after the caption's text is set, as the size is worked out from the text at hand.
void FitCaptionToCanvas(ui::TextWidget& caption) {
    // The HUD's prompt row, widened to the canvas less a margin on each side.
    constexpr float kMargin = 24.0f, kTop = 860.0f, kHeight = 30.0f, kSize = 22.0f;
    const float room = ui::kCanvasWidth - 2.0f * kMargin;
    caption.SetBounds({kMargin, kTop, room, kHeight});
    caption.centered = true;
    const float width = ui::MeasureTextWidth(caption.text, kSize);
    // Shrinks the font only when the text is too wide: at 1.25 times the room, 22 becomes 17.6. A
    // shorter text keeps 22.
    caption.fontSize = width > room ? kSize * room / width : kSize;
}

// Registers the three menus, keeps a pointer to each and ends on the title. The items capture
// this, so the module has to be alive whenever one is chosen.
void KinetryModule::SetupMenus() {
    ui::ScreenManager* screens = m_Context.screens;
    if (!screens) return;
    auto title = std::make_unique<screens::MenuScreen>(kTitleMenuId, "KINETRY", 0.35f);
    title->SetStatus([] { return std::string("Motion matching over real motion capture  *  a NyraEngine sample"); });
    title->AddItem("Play", [this] { StartMode(false); });
    title->AddItem("Guided Tour", [this] { StartMode(true); });
    title->AddItem("Controls", [this] { ShowControls(); });
    title->AddItem("Credits", [this] { ShowInfoScreen("CREDITS", KinetryCreditsText()); });
    if (m_Context.allowQuit) title->AddItem("Quit", [this] { Quit(); });
    m_TitleMenu = screens::RegisterMenuScreen(*screens, std::move(title));

    auto pause = std::make_unique<screens::MenuScreen>(kPauseMenuId, "PAUSED", 0.55f);
    pause->AddItem("Resume", [this] { Resume(); });
    pause->AddItem("Controls", [this] { ShowControls(); });
    pause->AddItem("Back to Title", [this] { BackToTitle(); });
    if (m_Context.allowQuit) pause->AddItem("Quit to Desktop", [this] { Quit(); });
    pause->SetOnBack([this] { Resume(); });
    m_PauseMenu = screens::RegisterMenuScreen(*screens, std::move(pause));

    auto controls = std::make_unique<screens::MenuScreen>(kControlsMenuId, "CONTROLS", 0.85f);
    // Popping goes back to whichever menu opened the screen, so one screen serves both the title
    // and the pause menu.
    controls->AddItem("Back", [this] { m_Context.screens->PopScreen(); });
    controls->SetOnBack([this] { m_Context.screens->PopScreen(); });
    m_ControlsMenu = screens::RegisterMenuScreen(*screens, std::move(controls));
    // Comes last, since the title has to be registered before it can be shown.
    screens->SwitchTo(kTitleMenuId);
}

// Controls and credits share one screen: its title and lines are replaced before each push, so
// nothing of the previous use remains.
void KinetryModule::ShowInfoScreen(const std::string& title, std::vector<std::string> lines) {
    if (!m_ControlsMenu || !m_Context.screens) return;
    m_ControlsMenu->title = title;
    m_ControlsMenu->SetInfoLines(std::move(lines));
    m_Context.screens->PushScreen(kControlsMenuId);
}

void KinetryModule::ShowControls() { ShowInfoScreen("CONTROLS", KinetryControlsText()); }

void KinetryModule::Resume() {
    // Both the menu item and the back action come here; outside a pause m_ModeBeforePause has no
    // meaning, so nothing is done.
    if (m_Mode != kModePaused) return;
    m_Mode = m_ModeBeforePause;
    if (m_Context.screens) m_Context.screens->SwitchTo(kHudScreen);
    // Only play takes the mouse back. In the tour the autopilot turns the camera.
    if (m_Mode == kModePlay && m_Context.engine) m_Context.engine->GetWindow().SetRelativeMouseMode(true);
}

// The autopilot is switched on so that a character walks the course behind the title. The reset
// also drops an unfinished traversal and restarts the route.
void KinetryModule::BackToTitle() {
    m_Mode = kModeTitle;
    m_Autopilot = true;
    ResetCharacter(glm::vec3(0.0f, 0.0f, -1.0f), 0.0f);
    if (m_Context.engine) m_Context.engine->GetWindow().SetRelativeMouseMode(false);
    if (m_Context.screens) m_Context.screens->SwitchTo(kTitleMenuId);
}

void KinetryModule::Quit() {
    // The callback may be unset, and calling an empty one would throw.
    if (m_Context.requestQuit) m_Context.requestQuit();
}

// Returns empty texts before loading has succeeded and on the title. Otherwise it fills all three,
// and drops the status at the end unless debug lines are on.
KinetryHudText KinetryModule::ComposeHudText() const {
    KinetryHudText out;
    if (!m_Ready || m_Mode == kModeTitle) return out;
    const anim::MotionController& c = *m_Controller;
    // Covers an index past the list as well as an empty slot in it; either gives an empty clip
    // name.
    const bool hasClip = m_Database && c.clip < m_Database->clips.size() && m_Database->clips[c.clip];
    const std::string clipName = hasClip ? m_Database->clips[c.clip]->name : std::string();
    if (m_Traversal.active) {
        out.text = Format("%s %.2f m  -  %s  %.1f s", anim::TraversalTypeName(m_Traversal.info.type),
                          static_cast<double>(m_Traversal.probe.height), clipName.c_str(), static_cast<double>(c.shownTime));
    } else {
        out.text = Format("%s  %.1f s%s", clipName.c_str(), static_cast<double>(c.shownTime), c.blending ? "  (blending)" : "");
    }
    // A cost above 1e30 is shown as 0.00. Printed in full it would take over 30 digits and crowd
    // the rest out of Format's buffer.
    const auto shown = [](float cost) { return cost > 1e30f ? 0.0 : static_cast<double>(cost); };
    out.status = Format("cost %.2f -> %.2f   searched %u of %u   switches %u / %u searches   %.2f m/s", shown(c.currentCost),
                        shown(c.bestCost), c.searched, m_Database ? static_cast<unsigned>(m_Database->entries.size()) : 0u,
                        static_cast<unsigned>(c.transitionCount), static_cast<unsigned>(c.searchCount),
                        static_cast<double>(glm::length(m_DesiredVelocity)));
    // The waypoint captions belong to the menu-driven tour; an autopilot run without menus gets
    // the warp read-out below. The modulo keeps a growing route index inside the table.
    if (m_Mode == kModeTour && m_MenusEnabled) {
        out.caption = RouteWaypoint(static_cast<size_t>(m_Route.index % kRouteLength)).caption;
    } else {
        // The turn is kept in radians and shown in degrees: 0.5 prints as +29. A locked foot shows
        // as L or R, a free one as a dash.
        out.caption = Format("%s   warp %s  rate %.2f  stride %.2f  turn %+.0f deg  pelvis %+.2f m  locks %c%c",
                             m_Autopilot ? "Kinetry - autopilot"
                                         : "WASD move  Shift jog  hold RMB strafe  F1 debug  F2 warp  Esc menu",
                             m_WarpingEnabled ? "on" : "off", static_cast<double>(m_Rig.playbackRate),
                             static_cast<double>(m_Rig.strideScale), static_cast<double>(m_Rig.turn * 57.2957802f),
                             static_cast<double>(m_Rig.hipOffset), m_Rig.feet[0].locked ? 'L' : '-',
                             m_Rig.feet[1].locked ? 'R' : '-');
    }
    if (!m_ShowDebug) out.status.clear();
    return out;
}

} // namespace nyra::kinetry
