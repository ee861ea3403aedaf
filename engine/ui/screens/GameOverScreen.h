// The death card (screen 6): the message, an optional cause and tip, and Respawn, Load Last
// Save and Quit to Menu buttons that log and call the opener's callbacks. Texts are read on
// entry. A left press on a button runs it. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

class GameOverScreen : public Screen {
public:
    GameOverScreen() : Screen(kGameOverScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    bool HandleInput(const core::InputSystem& input) override;

    std::function<void()> onRespawn;
    std::function<void()> onLoadLastSave;
    std::function<void()> onQuitToMenu;
    std::string message = "YOU DIED";
    std::string cause;
    std::string tip;

    ui::ButtonWidget* GetRespawnButton() const { return m_Respawn; }
    ui::ButtonWidget* GetLoadSaveButton() const { return m_LoadSave; }
    ui::ButtonWidget* GetQuitButton() const { return m_Quit; }

private:
    ui::PanelWidget* m_Overlay = nullptr;
    ui::TextWidget* m_Message = nullptr;
    ui::TextWidget* m_Cause = nullptr;
    ui::TextWidget* m_Tip = nullptr;
    ui::ButtonWidget* m_Respawn = nullptr;
    ui::ButtonWidget* m_LoadSave = nullptr;
    ui::ButtonWidget* m_Quit = nullptr;
};

} // namespace nyra::screens
