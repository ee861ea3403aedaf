// Scrolling credits (screen 7): the lines rise from the bottom of the canvas at `speed` units
// a second (Down: 120, Up: 40; kept across visits) until they have passed, or a press of
// Escape or the left button skips them; onFinished runs once per visit. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

struct CreditEntry {
    std::string text;  // empty: a spacer
    bool header = false;
};

// The 32 entries shown when the opener gives none.
std::vector<CreditEntry> DefaultCredits();

class CreditsScreen : public Screen {
public:
    CreditsScreen() : Screen(kCreditsScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    void Update(double dt) override;
    void Render(ui::UIDrawContext& ctx) override;
    bool HandleInput(const core::InputSystem& input) override;

    std::function<void()> onFinished;
    std::vector<CreditEntry> entries;
    float scroll = 0;
    float speed = 40;
    float contentHeight = 0;
    bool finished = false;

    ui::BoxWidget* GetContent() const { return m_Content; }

private:
    void Finish(const char* line);

    ui::PanelWidget* m_Background = nullptr;
    ui::BoxWidget* m_Content = nullptr;
};

} // namespace nyra::screens
