// The engine's one class of simple full-screen menus: a title, an optional status line and
// info lines, a vertical list of selectable items and an optional back action. It draws itself
// straight into the UI draw list and is driven by keys, gamepad and pointer through Drive (the
// engine's menu hook), not through HandleInput. The sample module's and the scripts' menus are
// MenuScreens. Main thread only.
//
//   auto menu = std::make_unique<MenuScreen>(1, "KINETRY", 0.85f);
//   menu->AddItem("Play", [&] { screens.SwitchTo(kHUDScreenId); });
//   menu->SetOnBack([&] { screens.PopScreen(); });
//   MenuScreen* title = RegisterMenuScreen(screens, std::move(menu));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Screen.h"

namespace nyra::ui {
class ScreenManager;
struct CanvasMapping;
}

namespace nyra::screens {

// Every callback may be empty. An item with a value callback is adjustable: Left/Right (and
// confirm) call adjust with -1 / +1 instead of running the action.
struct MenuItem {
    std::string label;
    std::function<void()> action;
    std::function<void(int)> adjust;
    std::function<std::string()> value;
};

class MenuScreen : public Screen {
public:
    MenuScreen(ScreenId id, std::string title, float backdrop);

    void OnEnter() override;
    void OnExit() override;
    void OnResume() override;
    void Render(ui::UIDrawContext& ctx) override;
    // Opaque with a backdrop of at least 0.8.
    bool IsOpaque() const override { return backdrop >= 0.8f; }

    void AddItem(std::string label, std::function<void()> action);
    void SetStatus(std::function<std::string()> callback) { status = std::move(callback); }
    void SetOnBack(std::function<void()> callback) { onBack = std::move(callback); }
    void SetInfoLines(std::vector<std::string> lines) { infoLines = std::move(lines); }

    // One frame of keys, gamepad and pointer. scale and origin map window pixels to the canvas
    // ((p - origin) * scale); escapePressed is the engine's Escape edge. The first call after
    // entering or resuming only records what is held.
    void Drive(const core::InputSystem& input, float scaleX, float scaleY, float originX, float originY,
               bool escapePressed);

    int32_t GetSelected() const { return selected; }

    // Public for the owner, also while the menu is shown; the next frame draws the new state.
    std::string title;
    float backdrop = 0;
    std::vector<MenuItem> items;
    std::vector<std::string> infoLines;
    std::function<std::string()> status;
    std::function<void()> onBack;
    std::function<void()> moveSound;
    std::function<void()> confirmSound;
    int32_t selected = 0;

private:
    // The previous call's states, and whether they were recorded since the last entry.
    struct PreviousInput {
        bool up = false, down = false, confirm = false, pointer = false, left = false, right = false, back = false;
        bool primed = false;
    };
    float ItemsTop() const;
    // The backing panel behind the title, status, info lines and items.
    void DrawPanel(ui::UIDrawContext& ctx, const std::string& statusLine) const;

    PreviousInput m_Previous;
    bool m_PointerSeen = false;
    float m_LastPointer[2] = {0, 0};
};

// Registers the menu with the manager and returns it (valid while the manager owns it).
MenuScreen* RegisterMenuScreen(ui::ScreenManager& manager, std::unique_ptr<MenuScreen> menu);

// The engine's menu hook: drives the MenuScreen on top of the stack (a game module's or a
// script's) inside a screen pass; false when the top is no menu.
bool DriveTopMenu(ui::ScreenManager& manager, const core::InputSystem& input, const ui::CanvasMapping& pointer,
                  bool escapePressed);

} // namespace nyra::screens
