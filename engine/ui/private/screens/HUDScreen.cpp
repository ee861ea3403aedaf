/*
 * Keeps the in-game overlay: it builds a tree of widgets with fixed places in a 1920 x 1080 layout
 * and feeds them from the screen's own data. OnEnter resets part of that data, builds the tree and
 * hides the elements whose bits are set in hiddenElements. From then on data reaches the widgets
 * in two ways: setters write to one widget at once, while Update ages the timed lists and copies
 * them into their widgets. The tree is handed to SetRoot and the m_ members are plain pointers
 * into it, null outside the time between OnEnter and OnExit, so code that touches a widget tests
 * its pointer first.
 */
#include "ui/screens/HUDScreen.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/Log.h"

namespace nyra::screens {
namespace {
using ui::UIColor;
using ui::UIRect;

// The position of a name is its bit in hiddenElements and its case in GetElementWidget, so the
// three must change together. The bits are kept in a uint8_t, which leaves room for eight elements
// at most.
const char* const kElementNames[HUDScreen::kElementCount] = {"health", "mana", "score", "ammo",
                                                             "minimap", "compass", "crosshair"};

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The parent takes ownership of the new widget; the returned pointer is only a way to reach it and
// dies with the parent's child.
template <typename T, typename... Args>
T* Add(ui::Widget& parent, Args&&... args) {
    return static_cast<T*>(parent.AddChild(std::make_unique<T>(std::forward<Args>(args)...)));
}

// The widget's constructor takes the text first and the name second, the reverse of the order
// here.
ui::TextWidget* AddText(ui::Widget& parent, const char* name, const UIRect& bounds, std::string text, float size,
                        const UIColor& color) {
    auto* widget = Add<ui::TextWidget>(parent, std::move(text), name);
    widget->SetBounds(bounds);
    widget->fontSize = size;
    widget->color = color;
    return widget;
}

// Counts every remaining time down and drops what ran out, keeping the order.
template <typename T>
void CountDown(std::vector<T>& list, float dt) {
    // An entry at exactly 0 counts as run out: one with 0.25 s left is dropped by a step of 0.25 s
    // in this same call.
    for (T& entry : list) entry.remaining -= dt;
    list.erase(std::remove_if(list.begin(), list.end(), [](const T& e) { return e.remaining <= 0.0f; }), list.end());
}
} // namespace

HUDScreen::HUDScreen() : Screen(kHUDScreenId) {}

// A widget pointer added to the class has to be reset here too, or it would dangle once OnExit has
// dropped the tree.
void HUDScreen::ClearWidgetPointers() {
    m_Banner = nullptr;
    m_HealthBar = m_ManaBar = nullptr;
    m_GoldText = m_CooldownText = m_AmmoText = m_Crosshair = m_Notification = nullptr;
    m_Minimap = nullptr;
    m_Killfeed = nullptr;
    m_Squad = nullptr;
    m_DialoguePanel = nullptr;
    m_Objective = m_CompassText = m_Prompt = m_DamageIndicator = nullptr;
    m_Compass = nullptr;
    m_DamageOverlay = nullptr;
    m_Flash = nullptr;
}

// Reads health, mana, ammo and the minimap fields while building, so they must hold their starting
// values before the call. Widgets with nothing to show yet start hidden and are revealed by their
// setters or by Update.
void HUDScreen::BuildWidgetTree() {
    ClearWidgetPointers();
    auto root = std::make_unique<ui::PanelWidget>("HUDRoot");
    const UIColor white{1, 1, 1, 1};

    auto* healthPanel = Add<ui::PanelWidget>(*root, "HealthPanel");
    healthPanel->SetBounds({20, 20, 300, 40});
    healthPanel->background = {0, 0, 0, 0.5f};
    healthPanel->padding = {5, 5, 5, 5};
    m_HealthBar = Add<ui::ProgressBarWidget>(*healthPanel, "HealthBar");
    m_HealthBar->value = Clamp01(health);
    m_HealthBar->barColor = {0.3f, 0.85f, 0.4f, 1};
    m_HealthBar->backgroundColor = {0.05f, 0.16f, 0.07f, 1};

    auto* manaPanel = Add<ui::PanelWidget>(*root, "ManaPanel");
    manaPanel->SetBounds({20, 65, 300, 30});
    manaPanel->background = {0, 0, 0, 0.5f};
    manaPanel->padding = {4, 5, 4, 5};
    m_ManaBar = Add<ui::ProgressBarWidget>(*manaPanel, "ManaBar");
    m_ManaBar->value = Clamp01(mana);
    m_ManaBar->barColor = {0.3f, 0.7f, 1, 1};
    m_ManaBar->backgroundColor = {0.02f, 0.08f, 0.2f, 1};

    m_GoldText = AddText(*root, "GoldText", {20, 100, 200, 25}, "Gold: 0", 20, {1, 0.85f, 0.2f, 1});
    m_CooldownText = AddText(*root, "CooldownText", {20, 128, 400, 20}, "", 16, {0.8f, 0.8f, 0.8f, 1});
    m_AmmoText = AddText(*root, "AmmoText", {1700, 1020, 200, 40}, "Ammo: " + std::to_string(ammo), 24, white);
    m_AmmoText->anchor = 8;

    m_Minimap = Add<ui::MinimapWidget>(*root, "MinimapPanel");
    m_Minimap->SetBounds({1670, 20, 230, 230});
    m_Minimap->background = {0.07f, 0.09f, 0.12f, 0.85f};
    m_Minimap->borderColor = {0.55f, 0.6f, 0.75f, 1};
    m_Minimap->borderThickness = 1.5f;
    m_Minimap->center[0] = minimapCenter[0];
    m_Minimap->center[1] = minimapCenter[1];
    // Keeps the range at 1 or more: 0.2 or a negative value becomes 1, while 50 passes unchanged.
    m_Minimap->range = std::max(minimapRange, 1.0f);
    m_Minimap->heading = heading;

    m_Killfeed = Add<ui::KillfeedWidget>(*root, "Killfeed");
    m_Killfeed->SetBounds({1620, 262, 280, 170});
    m_Squad = Add<ui::SquadStatusWidget>(*root, "SquadStatus");
    m_Squad->SetBounds({20, 160, 250, 180});
    m_Squad->enabled = showSquad;

    m_Crosshair = AddText(*root, "Crosshair", {950, 530, 20, 20}, "+", 32, white);
    m_Crosshair->anchor = 4;
    m_Banner = AddText(*root, "BannerText", {160, 330, 1600, 80}, "", 64, {1, 0.95f, 0.8f, 1});
    m_Banner->centered = true;
    m_Banner->visibility = ui::kHidden;
    m_Notification = AddText(*root, "NotificationText", {660, 900, 600, 30}, "", 20, {1, 0.9f, 0.3f, 1});
    m_Notification->anchor = 7;
    m_Notification->visibility = ui::kHidden;

    m_DialoguePanel = Add<ui::PanelWidget>(*root, "DialoguePanel");
    m_DialoguePanel->SetBounds({360, 800, 1200, 200});
    m_DialoguePanel->background = {0.05f, 0.05f, 0.1f, 0.85f};
    m_DialoguePanel->borderColor = {0.4f, 0.4f, 0.6f, 1};
    m_DialoguePanel->borderThickness = 2;
    m_DialoguePanel->visibility = ui::kHidden;
    // No member points at these three texts; they are reached through m_DialoguePanel. Their
    // bounds fit its 1200 x 200 size: the widest ends at 15 + 1170 = 1185 and the lowest at 140 +
    // 50 = 190.
    AddText(*m_DialoguePanel, "DialogueSpeaker", {15, 10, 400, 28}, "", 22, {0.9f, 0.8f, 0.3f, 1});
    AddText(*m_DialoguePanel, "DialogueBody", {15, 45, 1170, 80}, "", 18, white);
    AddText(*m_DialoguePanel, "DialogueChoices", {15, 140, 1170, 50}, "", 16, {0.6f, 0.9f, 1, 1});

    m_Objective = AddText(*root, "ObjectiveText", {360, 20, 1200, 30}, "", 20, {0.9f, 0.85f, 0.5f, 1});
    m_Objective->centered = true;
    m_Objective->anchor = 1;
    m_Objective->visibility = ui::kHidden;

    m_Compass = Add<ui::CompassStripWidget>(*root, "CompassStrip");
    m_Compass->SetBounds({810, 55, 300, 22});
    m_Compass->heading = heading;
    m_CompassText = AddText(*root, "CompassText", {910, 78, 100, 18}, "", 13, {0.7f, 0.7f, 0.8f, 1});
    m_CompassText->visibility = ui::kHidden;
    m_Prompt = AddText(*root, "InteractionPrompt", {760, 860, 400, 30}, "", 22, {1, 1, 1, 0.9f});
    m_Prompt->anchor = 7;
    m_Prompt->visibility = ui::kHidden;

    m_DamageOverlay = Add<ui::DamageOverlayWidget>(*root, "DamageOverlay");
    m_DamageOverlay->SetBounds({0, 0, 1920, 1080});
    m_DamageIndicator = AddText(*root, "DamageIndicator", {920, 480, 80, 40}, "", 36, {1, 0.1f, 0.1f, 0.9f});
    m_DamageIndicator->visibility = ui::kHidden;
    m_Flash = Add<ui::ScreenFlashWidget>(*root, "ScreenFlash");
    m_Flash->SetBounds({0, 0, 1920, 1080});

    // Moving the unique_ptr hands over the tree without moving the widgets, so the pointers
    // collected above stay valid.
    SetRoot(std::move(root));
}

// The resets come before BuildWidgetTree because it copies health and ammo into the new widgets.
// mana and hiddenElements are not reset and carry over from before.
void HUDScreen::OnEnter() {
    SetState(kScreenEntered);
    ammo = 0;
    health = 1.0f;
    notifications.clear();
    killfeed.clear();
    squad.clear();
    flashTime = 0;
    BuildWidgetTree();
    // The new widgets know nothing of earlier SetElementVisible calls, so the stored bits are
    // applied again. A value of 16 has bit 4 set and hides the minimap.
    for (uint32_t i = 0; i < kElementCount; ++i) {
        if ((hiddenElements >> i) & 1u) {
            if (ui::Widget* widget = GetElementWidget(i)) widget->visibility = ui::kHidden;
        }
    }
    LogApp.Info("HUDScreen: entered");
}

// The pointers go before the tree does. Setters called afterwards find null and touch no widget.
void HUDScreen::OnExit() {
    SetState(kScreenExited);
    ClearWidgetPointers();
    SetRoot(nullptr);
    LogApp.Info("HUDScreen: exited");
}

void HUDScreen::Update(double dtSeconds) {
    const float dt = static_cast<float>(dtSeconds);
    // An empty list leaves the widget alone. The text is blanked in the one pass where the last
    // entry runs out, and until then the last entry of the list is the one on display.
    if (!notifications.empty()) {
        CountDown(notifications, dt);
        if (m_Notification) {
            if (notifications.empty()) {
                m_Notification->text.clear();
                m_Notification->visibility = ui::kHidden;
            } else {
                m_Notification->text = notifications.back().text;
                m_Notification->visibility = ui::kVisible;
            }
        }
    }
    // Only a positive time counts down. ShowBanner stores -1 for a banner without a limit, which
    // this test skips, so it stays until another call replaces it.
    if (m_Banner && bannerTime > 0.0f) {
        bannerTime -= dt;
        if (bannerTime <= 0.0f) m_Banner->visibility = ui::kHidden;
    }
    CountDown(damageDirections, dt);
    if (m_DamageOverlay) {
        m_DamageOverlay->markers.clear();
        // A marker is at full strength until 0.4 s remain, then fades evenly: 0.1 s left gives
        // 0.25.
        for (const DamageDirection& d : damageDirections)
            m_DamageOverlay->markers.push_back({d.angle, Clamp01(d.remaining / 0.4f)});
    }
    if (killfeed.empty()) {
        if (m_Killfeed) m_Killfeed->lines.clear();
    } else {
        CountDown(killfeed, dt);
        if (m_Killfeed) {
            m_Killfeed->lines.clear();
            // Walks the list backwards, so the entry added last becomes the first line. Each line
            // fades over its final 1.5 s: 0.75 s left gives an alpha of 0.5.
            for (auto it = killfeed.rbegin(); it != killfeed.rend(); ++it) {
                const float alpha = it->remaining < 1.5f ? it->remaining / 1.5f : 1.0f;
                m_Killfeed->lines.push_back({it->text, it->color, Clamp01(alpha)});
            }
        }
    }
    if (flashTime > 0.0f) flashTime = std::max(0.0f, flashTime - dt);
    if (m_Flash) {
        // The test on flashDuration keeps the division away from zero; without a duration there is
        // no flash.
        const float k = (flashTime > 0.0f && flashDuration > 0.0f) ? Clamp01(flashTime / flashDuration) : 0.0f;
        // The square root holds the flash bright for longer and drops it quickly at the end: with
        // a quarter of the time left, k = 0.25 still gives half of flashColor.a.
        m_Flash->intensity = std::sqrt(k) * flashColor.a;
        m_Flash->color = {flashColor.r, flashColor.g, flashColor.b, 1};
    }
    if (m_Squad) {
        m_Squad->enabled = showSquad;
        m_Squad->rows.clear();
        for (const SquadMember& m : squad)
            m_Squad->rows.push_back({m.name, {m.color[0], m.color[1], m.color[2], 1}, m.health, m.state});
    }
}

void HUDScreen::SetScore(int32_t value) {
    score = value;
    if (m_GoldText) m_GoldText->text = scoreLabel + ": " + std::to_string(value);
}

void HUDScreen::SetScoreLabel(std::string label) {
    scoreLabel = std::move(label);
    // Goes back through SetScore so the shown text is put together again with the new label.
    SetScore(score);
}

void HUDScreen::SetHealth(float fraction) {
    health = Clamp01(fraction);
    // std::clamp passes NaN through, since its comparisons are all false, so NaN is turned into an
    // empty bar here.
    if (std::isnan(fraction)) health = 0.0f;
    if (m_HealthBar) m_HealthBar->value = health;
}

void HUDScreen::ShowBanner(std::string bannerText, float seconds) {
    if (!m_Banner) return;
    // The empty test has to come before the text is moved away on the next statement.
    m_Banner->visibility = bannerText.empty() ? ui::kHidden : ui::kVisible;
    m_Banner->text = std::move(bannerText);
    // Zero or negative seconds means no time limit, stored as -1.
    bannerTime = seconds > 0.0f ? seconds : -1.0f;
}

// The bare text is stored even without a widget; the brackets are added for display only, so "Find
// the key" shows as "[ Find the key ]". An empty text hides the line instead of showing empty
// brackets.
void HUDScreen::SetText(std::string objective) {
    text = std::move(objective);
    if (!m_Objective) return;
    m_Objective->text = text.empty() ? std::string() : "[ " + text + " ]";
    m_Objective->visibility = text.empty() ? ui::kHidden : ui::kVisible;
}

// Returns the prompt widget, or null while no tree exists. The pointer must not be kept past
// OnExit.
ui::TextWidget* HUDScreen::SetCaption(std::string prompt) {
    caption = std::move(prompt);
    if (!m_Prompt) return nullptr;
    m_Prompt->text = caption;
    m_Prompt->visibility = caption.empty() ? ui::kHidden : ui::kVisible;
    return m_Prompt;
}

// The line is not stored, so without a widget it is lost.
void HUDScreen::SetStatusLine(std::string line) {
    if (m_CooldownText) m_CooldownText->text = std::move(line);
}

// The choice is kept in hiddenElements even with no tree, and OnEnter applies it later. For "ammo"
// the index is 3 and the mask 8. An unknown name changes nothing and returns false.
bool HUDScreen::SetElementVisible(std::string_view name, bool visible) {
    uint32_t index = kElementCount;
    for (uint32_t i = 0; i < kElementCount; ++i)
        if (name == kElementNames[i]) index = i;
    if (index == kElementCount) return false;
    if (visible) hiddenElements = static_cast<uint8_t>(hiddenElements & ~(1u << index));
    else hiddenElements = static_cast<uint8_t>(hiddenElements | (1u << index));
    if (ui::Widget* widget = GetElementWidget(index)) widget->visibility = visible ? ui::kVisible : ui::kHidden;
    return true;
}

ui::Widget* HUDScreen::GetElementWidget(uint32_t index) const {
    switch (index) {
        // Health and mana give the panel around the bar, so hiding the element takes its dark
        // background along with it.
        case 0: return m_HealthBar ? m_HealthBar->parent : nullptr;
        case 1: return m_ManaBar ? m_ManaBar->parent : nullptr;
        case 2: return m_GoldText;
        case 3: return m_AmmoText;
        case 4: return m_Minimap;
        case 5: return m_Compass;
        case 6: return m_Crosshair;
        default: return nullptr;
    }
}

} // namespace nyra::screens
