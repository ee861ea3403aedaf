/*
 * Presents the game over card with a message, optional cause and tip, and three buttons. OnEnter
 * builds the tree and keeps raw pointers to the parts it needs later. HandleInput maps a click to
 * the canvas, finds the widget under it and runs the matching button, whose handler logs and calls
 * the callback set by the screen's owner. The pointers are cleared in OnExit together with the
 * tree.
 */
#include "ui/screens/GameOverScreen.h"

#include <memory>

#include "core/InputSystem.h"
#include "core/Log.h"
#include "gameplay/Localization.h"

namespace nyra::screens {
namespace {
// The parent takes ownership; the returned pointer is for access only and must not be deleted.
ui::TextWidget* AddText(ui::Widget& parent, const std::string& text, const char* name, float size, const ui::UIColor& color) {
    auto* widget = static_cast<ui::TextWidget*>(parent.AddChild(std::make_unique<ui::TextWidget>(text, name)));
    widget->fontSize = size;
    widget->color = color;
    return widget;
}

// The callback is captured by reference, so one assigned after OnEnter still takes effect, but it
// has to outlive the button. The screen passes its own members. Likewise, line is kept as a bare
// pointer and needs a string literal.
ui::ButtonWidget* AddButton(ui::Widget& parent, const char* key, const char* name, const char* line,
                            std::function<void()>& callback) {
    auto* button = static_cast<ui::ButtonWidget*>(
        parent.AddChild(std::make_unique<ui::ButtonWidget>(LocalizationService::Instance().Lookup(key), name)));
    button->SetOnClick([line, &callback] {
        LogApp.Info("{}", line);
        if (callback) callback();
    });
    return button;
}
} // namespace

void GameOverScreen::OnEnter() {
    SetState(kScreenEntered);
    auto overlay = std::make_unique<ui::PanelWidget>("GameOverOverlay");
    overlay->background = {0.15f, 0.02f, 0.02f, 0.85f};
    overlay->padding = {200, 350, 200, 350};
    m_Overlay = overlay.get();
    auto* card = static_cast<ui::PanelWidget*>(overlay->AddChild(std::make_unique<ui::PanelWidget>("GameOverCard")));
    card->background = {0.08f, 0.08f, 0.1f, 0.95f};
    card->borderColor = {0.6f, 0.15f, 0.15f, 1};
    card->borderThickness = 2;
    card->padding = {50, 50, 50, 50};
    auto* box = static_cast<ui::BoxWidget*>(card->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "GameOverVBox")));
    box->spacing = 20;
    m_Message = AddText(*box, message, "GameOverMessage", 56, {0.85f, 0.15f, 0.15f, 1});
    // An empty cause or tip gets no row at all, since the box would give an empty one a full
    // share. With 580 of height and spacing 20, seven rows get about 66 each and five get 100.
    m_Cause = cause.empty() ? nullptr : AddText(*box, cause, "GameOverCause", 20, {0.7f, 0.7f, 0.7f, 1});
    m_Tip = tip.empty() ? nullptr : AddText(*box, tip, "GameOverTip", 16, {0.5f, 0.5f, 0.6f, 1});
    // Relies on that same rule: an empty text still takes a full row and sets the buttons apart.
    AddText(*box, "", "GameOverSpacer", 16, {1, 1, 1, 1});
    m_Respawn = AddButton(*box, "ui.gameover.respawn", "RespawnButton", "GameOver: Respawn clicked", onRespawn);
    m_LoadSave = AddButton(*box, "ui.gameover.load_last", "LoadSaveButton", "GameOver: Load Last Save clicked", onLoadLastSave);
    m_Quit = AddButton(*box, "ui.pause.quit_to_menu", "GameOverQuitButton", "GameOver: Quit to Menu clicked", onQuitToMenu);
    SetRoot(std::move(overlay));
    // Gives the buttons their rectangles at once, so a click arriving before the first frame is
    // tested against real positions.
    GetRoot()->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
    LogApp.Info("GameOverScreen: entered");
}

void GameOverScreen::OnExit() {
    SetState(kScreenExited);
    m_Overlay = nullptr;
    m_Message = nullptr;
    m_Cause = nullptr;
    m_Tip = nullptr;
    m_Respawn = nullptr;
    m_LoadSave = nullptr;
    m_Quit = nullptr;
    SetRoot(nullptr);
    LogApp.Info("GameOverScreen: exited");
}

bool GameOverScreen::HandleInput(const core::InputSystem& input) {
    if (input.IsCaptured() || !LeftMousePressed(input)) return true;
    float x = 0, y = 0;
    PointerOnCanvas(input, x, y);
    ui::Widget* hit = ui::HitTest(GetRoot(), x, y);
    if (!hit) return true;
    // Matched by id, so the three ids must differ or the first match wins. Leaving the loop after
    // RunButton means neither pointer is touched again once the callback has run.
    for (ui::ButtonWidget* button : {m_Respawn, m_LoadSave, m_Quit}) {
        if (button && hit->id == button->id) {
            RunButton(*button);
            break;
        }
    }
    return true;
}

} // namespace nyra::screens
