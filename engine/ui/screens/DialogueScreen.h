// One line of conversation (screen 11) in a box along the bottom of the canvas: the speaker,
// the line revealed like a typewriter (40 characters a second), then a hint to continue or
// numbered choice buttons. The owner fills speaker, text and choices before pushing it and
// hears back through onAdvance or onChoice (0-based). A left click or Escape reveals the
// whole line first; on presses only. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

struct DialogueChoice {
    std::string text;
    uint64_t value = 0;   // the owner's, not read by the screen
    std::string tag;      // the owner's, not read by the screen
};

class DialogueScreen : public Screen {
public:
    DialogueScreen() : Screen(kDialogueScreenId) {}
    void OnEnter() override;
    void OnExit() override;
    void Update(double dt) override;
    bool HandleInput(const core::InputSystem& input) override;

    std::function<void()> onAdvance;
    std::function<void(int)> onChoice;
    std::string speaker;
    std::string text;
    std::vector<DialogueChoice> choices;
    uint32_t shown = 0;
    float reveal = 0;
    float revealSpeed = 40;  // characters per second
    bool revealed = false;

    ui::TextWidget* GetText() const { return m_Text; }
    ui::TextWidget* GetSpeaker() const { return m_Speaker; }
    ui::TextWidget* GetContinueHint() const { return m_ContinueHint; }
    ui::BoxWidget* GetChoiceBox() const { return m_ChoiceBox; }

private:
    void RevealAll();

    ui::PanelWidget* m_Box = nullptr;
    ui::TextWidget* m_Speaker = nullptr;
    ui::TextWidget* m_Text = nullptr;
    ui::BoxWidget* m_ChoiceBox = nullptr;
    ui::TextWidget* m_ContinueHint = nullptr;
};

} // namespace nyra::screens
