/*
 * Shows a speaker's line letter by letter, then waits for a choice or for the player to move on.
 * OnEnter builds the box and, if there are choices, a numbered button for each. Update reveals the
 * text over time, and a click or Escape before the end jumps to the full text through RevealAll.
 * Once revealed is set, input goes on to the callbacks onChoice and onAdvance instead.
 */
#include "ui/screens/DialogueScreen.h"

#include <memory>

#include "core/InputSystem.h"
#include "core/Log.h"

namespace nyra::screens {

void DialogueScreen::OnEnter() {
    SetState(kScreenEntered);
    // Progress starts over on each entry, so a reused screen plays its text again.
    shown = 0;
    reveal = 0;
    revealed = false;
    auto background = std::make_unique<ui::PanelWidget>("DialogueBG");
    background->padding = {600, 100, 30, 100};
    m_Box = static_cast<ui::PanelWidget*>(background->AddChild(std::make_unique<ui::PanelWidget>("DialogueBox")));
    m_Box->background = {0.05f, 0.05f, 0.1f, 0.92f};
    m_Box->borderColor = {0.4f, 0.4f, 0.6f, 1};
    m_Box->borderThickness = 2;
    m_Box->padding = {20, 25, 20, 25};
    auto* box = static_cast<ui::BoxWidget*>(m_Box->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "DialogueVBox")));
    box->spacing = 10;
    m_Speaker = static_cast<ui::TextWidget*>(
        box->AddChild(std::make_unique<ui::TextWidget>(speaker.empty() ? "???" : speaker, "SpeakerLabel")));
    m_Speaker->fontSize = 22;
    m_Speaker->color = {0.4f, 0.7f, 1, 1};
    m_Text = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("", "DialogueText")));
    m_Text->fontSize = 18;
    m_Text->color = {0.9f, 0.9f, 0.92f, 1};
    m_ChoiceBox = nullptr;
    if (!choices.empty()) {
        m_ChoiceBox = static_cast<ui::BoxWidget*>(box->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "ChoiceBox")));
        m_ChoiceBox->spacing = 6;
        for (size_t i = 0; i < choices.size(); ++i) {
            // The label counts from 1 while onChoice receives the index from 0: the button "1.
            // ..." reports 0.
            auto button = std::make_unique<ui::ButtonWidget>(std::to_string(i + 1) + ". " + choices[i].text,
                                                             "ChoiceBtn" + std::to_string(i));
            const int index = static_cast<int>(i);
            // The index is copied because the loop variable is gone by the time of a click;
            // onChoice is looked up then, so it may be set after OnEnter.
            button->SetOnClick([this, index] {
                LogApp.Info("Dialogue: chose {}", index);
                if (onChoice) onChoice(index);
            });
            m_ChoiceBox->AddChild(std::move(button));
        }
    }
    m_ContinueHint = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("", "ContinueHint")));
    m_ContinueHint->fontSize = 14;
    m_ContinueHint->color = {0.5f, 0.5f, 0.6f, 0.8f};
    SetRoot(std::move(background));
    LogApp.Info("DialogueScreen: entered");
}

void DialogueScreen::OnExit() {
    SetState(kScreenExited);
    m_Box = nullptr;
    m_Speaker = nullptr;
    m_Text = nullptr;
    m_ChoiceBox = nullptr;
    m_ContinueHint = nullptr;
    SetRoot(nullptr);
    LogApp.Info("DialogueScreen: exited");
}

void DialogueScreen::Update(double dt) {
    if (revealed || text.empty()) return;
    // Keeps the fraction between frames. At 30 per second and steps of 0.016 s, reveal goes 0.48,
    // 0.96, 1.44, and the first character appears in the third frame.
    reveal += static_cast<float>(dt) * revealSpeed;
    // Compared as floats before the cast, so a large time step cannot push an out-of-range value
    // into the integer.
    uint32_t n = reveal >= static_cast<float>(text.size()) ? static_cast<uint32_t>(text.size()) : static_cast<uint32_t>(reveal);
    bool completed = false;
    if (n >= text.size()) {
        n = static_cast<uint32_t>(text.size());
        revealed = true;
        completed = true;
    }
    // Several frames may pass without a new character; the substring is built only when the count
    // moves.
    if (n != shown) {
        shown = n;
        if (m_Text) m_Text->text = text.substr(0, n);
    }
    if (completed && m_ContinueHint) m_ContinueHint->text = choices.empty() ? "[Click to continue]" : "";
}

// Setting revealed also makes Update return early, so it cannot shorten the text again.
void DialogueScreen::RevealAll() {
    shown = static_cast<uint32_t>(text.size());
    revealed = true;
    if (m_Text) m_Text->text = text;
}

bool DialogueScreen::HandleInput(const core::InputSystem& input) {
    if (LeftMousePressed(input)) {
        // The first click only completes the text, so a hurried click cannot pick a choice.
        if (!revealed) {
            RevealAll();
            return true;
        }
        if (choices.empty()) {
            LogApp.Info("Dialogue: advance (no choices)");
            if (onAdvance) onAdvance();
            return true;
        }
        float x = 0, y = 0;
        PointerOnCanvas(input, x, y);
        if (ui::Widget* hit = ui::HitTest(GetRoot(), x, y)) {
            // A hit on something other than a button is consumed without effect; a miss goes on to
            // the Escape check.
            if (ui::ButtonWidget* button = hit->AsButton()) RunButton(*button);
            return true;
        }
    }
    if (KeyPressed(input, core::Key::Escape)) {
        if (revealed) {
            // Unlike a click, Escape advances even when choices are on display.
            if (onAdvance) onAdvance();
        } else {
            RevealAll();
        }
    }
    return true;
}

} // namespace nyra::screens
