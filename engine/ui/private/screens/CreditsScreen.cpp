/*
 * Scrolls a list of credit lines up the screen and reports once when it has run out or been
 * skipped. OnEnter builds one text row per entry and adds up an estimated height; Update advances
 * scroll against that height, and Render turns scroll into the background's padding, which moves
 * the rows. Running out and skipping both end in Finish, whose finished flag stops further
 * scrolling and a second callback.
 */
#include "ui/screens/CreditsScreen.h"

#include <memory>

#include "core/InputSystem.h"
#include "core/Log.h"
#include "gameplay/Localization.h"

namespace nyra::screens {

// An entry with empty text becomes a spacer row in OnEnter, whatever its header flag says.
std::vector<CreditEntry> DefaultCredits() {
    return {
        {"NYRAENGINE", true},
        {"", false},
        {"Engine Lead", true},
        {"Nyraware Team", false},
        {"", false},
        {"Programming", true},
        {"Engine Core Team", false},
        {"Rendering Team", false},
        {"Tools & Editor Team", false},
        {"", false},
        {"Art & Design", true},
        {"Art Director", false},
        {"UI/UX Design", false},
        {"", false},
        {"Third-Party Libraries", true},
        {"SDL2 - windows, input and events", false},
        {"spdlog - fast logging", false},
        {"GLM - vector and matrix math", false},
        {"stb_truetype - font baking", false},
        {"Bullet - rigid-body physics", false},
        {"LuaJIT - scripting", false},
        {"Vulkan - graphics API", false},
        {"nlohmann/json - JSON for modern C++", false},
        {"GoogleTest - testing", false},
        {"OpenAL Soft - audio output", false},
        {"", false},
        {"Special Thanks", true},
        {"The open-source community", false},
        {"All contributors and testers", false},
        {"", false},
        {"", false},
        {"Built with NyraEngine v1.0", false},
    };
}

void CreditsScreen::OnEnter() {
    SetState(kScreenEntered);
    scroll = 0;
    finished = false;
    // Entries supplied beforehand are kept; the default list fills in only when there are none.
    if (entries.empty()) entries = DefaultCredits();
    auto background = std::make_unique<ui::PanelWidget>("CreditsBackground");
    background->background = {0.02f, 0.02f, 0.04f, 1};
    m_Background = background.get();
    auto box = std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "CreditsBox");
    box->spacing = 8;
    // Adds 32 per spacer, 44 per header and 30 per name. It serves Update's end test and does not
    // size the rows. The default list has 7 spacers, 6 headers and 19 names: 224 + 264 + 570 =
    // 1058.
    contentHeight = 0;
    for (const CreditEntry& entry : entries) {
        std::unique_ptr<ui::TextWidget> line;
        if (entry.text.empty()) {
            line = std::make_unique<ui::TextWidget>(" ", "CreditsSpacer");
            line->fontSize = 24;
            contentHeight += 32;
        } else if (entry.header) {
            line = std::make_unique<ui::TextWidget>(entry.text, "CreditsHeader");
            line->fontSize = 32;
            line->color = {1, 0.85f, 0.3f, 1};
            contentHeight += 44;
        } else {
            line = std::make_unique<ui::TextWidget>(entry.text, "CreditsName");
            line->fontSize = 22;
            line->color = {0.85f, 0.85f, 0.9f, 1};
            contentHeight += 30;
        }
        box->AddChild(std::move(line));
    }
    m_Content = static_cast<ui::BoxWidget*>(background->AddChild(std::move(box)));
    auto* hint = static_cast<ui::TextWidget*>(background->AddChild(
        std::make_unique<ui::TextWidget>(LocalizationService::Instance().Lookup("ui.credits.skip"), "CreditsSkipHint")));
    hint->fontSize = 14;
    hint->color = {0.4f, 0.4f, 0.5f, 0.7f};
    SetRoot(std::move(background));
    LogApp.Info("CreditsScreen: entered ({} entries)", entries.size());
}

void CreditsScreen::OnExit() {
    SetState(kScreenExited);
    m_Background = nullptr;
    m_Content = nullptr;
    SetRoot(nullptr);
    LogApp.Info("CreditsScreen: exited");
}

void CreditsScreen::Finish(const char* line) {
    // Set before the callback runs, so nothing that happens inside it can lead Update or
    // HandleInput to finish a second time.
    finished = true;
    LogApp.Info("{}", line);
    if (onFinished) onFinished();
}

void CreditsScreen::Update(double dt) {
    if (finished) return;
    scroll += static_cast<float>(dt) * speed;
    // The extra 1080 covers the starting offset used in Render. With the default list's height of
    // 1058, the end comes once scroll passes 2138.
    if (scroll > contentHeight + 1080.0f) Finish("CreditsScreen: finished scrolling");
}

void CreditsScreen::Render(ui::UIDrawContext& ctx) {
    // Set before the base class renders, so this frame uses the current scroll. The first value
    // starts at 1080, reaches 0 at scroll 1080 and then turns negative: at 1480 it is -400, which
    // carries the rows past the edge.
    if (m_Background) m_Background->padding = {1080.0f - scroll, 400, 0, 400};
    Screen::Render(ctx);
}

bool CreditsScreen::HandleInput(const core::InputSystem& input) {
    if (input.IsCaptured()) return true;
    if (KeyPressed(input, core::Key::Escape) || LeftMousePressed(input)) {
        // A press after the end is still consumed but does not call onFinished again.
        if (!finished) Finish("CreditsScreen: skipped");
        return true;
    }
    // Down is tested first and wins while both keys are held.
    if (input.IsKeyDown(core::Key::Down)) speed = 120;
    else if (input.IsKeyDown(core::Key::Up)) speed = 40;
    return true;
}

} // namespace nyra::screens
