// The in-game HUD (screen 5): health and mana bars, score, ammo and status texts, a minimap, a
// compass strip, a crosshair, a banner, a notification line, an objective line, an interaction
// prompt, a kill feed, a squad panel, damage-direction chevrons and a full-screen flash.
//
// Its values live in the screen for the whole run; its widget tree exists only while it is
// entered (OnEnter builds it, OnExit destroys it). Setters store their value and write the
// widget when the tree exists. The seven elements "health", "mana", "score", "ammo",
// "minimap", "compass" and "crosshair" can be hidden by name. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/HudWidgets.h"
#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

struct HudNotification {
    std::string text;
    float remaining = 0;  // seconds
};
struct DamageDirection {
    float angle = 0;  // degrees, 0 up the screen, 90 to the right
    float remaining = 0;
};
struct KillfeedEntry {
    std::string text;
    ui::UIColor color;
    float remaining = 0;
};
struct SquadMember {
    std::string name;
    float color[3] = {1, 1, 1};
    float health = 1;
    uint8_t state = 0;  // 0 up, 1 downed, 2 out
};

class HUDScreen : public Screen {
public:
    static constexpr uint32_t kElementCount = 7;

    HUDScreen();

    void OnEnter() override;
    void OnExit() override;
    void Update(double dt) override;

    // Builds the tree from the values (only the ammo text is taken from them; the score text
    // reads "Gold: 0" until the next SetScore) and makes it the root.
    void BuildWidgetTree();
    void SetScore(int32_t value);
    void SetScoreLabel(std::string label);
    // Clamped to [0, 1].
    void SetHealth(float fraction);
    // Shows the banner for the seconds (0 or less: until the next call); an empty text hides
    // it. Without a tree nothing is stored.
    void ShowBanner(std::string text, float seconds);
    // The objective line, shown as "[ text ]"; empty hides it.
    void SetText(std::string text);
    // The interaction prompt; empty hides it. Returns the prompt widget, null without a tree.
    ui::TextWidget* SetCaption(std::string text);
    // The status line under the score; not stored, so it is empty again after the next entry.
    void SetStatusLine(std::string text);
    // Shows or hides one of the seven elements by its exact name; false for another name. The
    // choice is kept and applied again on every entry.
    bool SetElementVisible(std::string_view name, bool visible);
    // The element's widget (the panels for health and mana); null above 6 or without a tree.
    ui::Widget* GetElementWidget(uint32_t index) const;

    // Values (public for the owner; Update processes whatever the lists hold).
    float health = 1.0f;
    float mana = 1.0f;
    int32_t ammo = 0;
    int32_t score = 0;
    std::vector<HudNotification> notifications;  // newest last
    std::string caption;
    std::vector<DamageDirection> damageDirections;
    std::vector<KillfeedEntry> killfeed;  // newest last
    std::vector<SquadMember> squad;
    bool showSquad = false;
    std::string text;
    std::string scoreLabel = "Gold";
    uint8_t hiddenElements = 0;  // bit i: element i hidden by SetElementVisible
    float bannerTime = 0;        // seconds until the banner hides; negative never expires
    float heading = 0;           // degrees, compass and minimap
    float flashTime = 0;
    float flashDuration = 0;
    ui::UIColor flashColor{1, 1, 1, 1};
    float minimapCenter[2] = {0, 0};  // world x, z
    float minimapRange = 100;

private:
    void ClearWidgetPointers();

    // Widgets of the tree; null while there is none.
    ui::TextWidget* m_Banner = nullptr;
    ui::ProgressBarWidget* m_HealthBar = nullptr;
    ui::ProgressBarWidget* m_ManaBar = nullptr;
    ui::TextWidget* m_GoldText = nullptr;
    ui::TextWidget* m_CooldownText = nullptr;
    ui::TextWidget* m_AmmoText = nullptr;
    ui::MinimapWidget* m_Minimap = nullptr;
    ui::KillfeedWidget* m_Killfeed = nullptr;
    ui::SquadStatusWidget* m_Squad = nullptr;
    ui::TextWidget* m_Crosshair = nullptr;
    ui::TextWidget* m_Notification = nullptr;
    ui::PanelWidget* m_DialoguePanel = nullptr;
    ui::TextWidget* m_Objective = nullptr;
    ui::CompassStripWidget* m_Compass = nullptr;
    ui::TextWidget* m_CompassText = nullptr;
    ui::TextWidget* m_Prompt = nullptr;
    ui::DamageOverlayWidget* m_DamageOverlay = nullptr;
    ui::TextWidget* m_DamageIndicator = nullptr;
    ui::ScreenFlashWidget* m_Flash = nullptr;
};

} // namespace nyra::screens
