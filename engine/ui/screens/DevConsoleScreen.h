// The in-game developer console (screen 8), drawn over the top half of the canvas: a scrolling
// output log, an input line, a completion hint, a command history and Tab completion. A line is
// one of seven built-in words (help, clear, list, find, echo, version, history), a command of
// the engine's console, or a console variable's name (optionally with a value to set). The main
// loop toggles it with the Grave key. Output and history survive while it is off the stack.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Screen.h"
#include "ui/Widgets.h"

namespace nyra::screens {

class DevConsoleScreen : public Screen {
public:
    static constexpr size_t kMaxOutputLines = 512;
    static constexpr size_t kMaxHistory = 64;
    static constexpr uint32_t kMaxInputBytes = 512;

    // versionText is the engine's version ("1.2.0"), shown by "version".
    explicit DevConsoleScreen(std::string versionText);

    void OnEnter() override;
    void OnExit() override;
    // Lays the tree out and shows the newest output lines that fit the output area.
    void Render(ui::UIDrawContext& ctx) override;
    // Edits the input line from the frame's typed text (without the "`" the toggle key types)
    // and backspaces, then acts on presses of Enter (run the line), Tab (complete), Up and Down
    // (browse the history). Always true.
    bool HandleInput(const core::InputSystem& input) override;

    // Appends a line, dropping the oldest beyond 512.
    void AppendOutput(std::string line);
    // Runs one line; an empty line does nothing.
    void ExecuteLine(const std::string& line);
    // -1 older, +1 newer.
    void BrowseHistory(int direction);
    // One Tab press on the current input.
    void Complete();

    const std::vector<std::string>& GetOutput() const { return m_Output; }
    const std::vector<std::string>& GetHistory() const { return m_History; }
    int32_t GetHistoryCursor() const { return m_HistoryCursor; }
    // The widgets of the tree; null while the screen is not entered.
    ui::TextWidget* GetOutputText() const { return m_OutputText; }
    ui::TextWidget* GetHint() const { return m_Hint; }
    ui::TextInputWidget* GetInput() const { return m_Input; }

private:
    void SubmitInput();
    void EditInput(const std::string& typed, int32_t backspaces);
    // The output widget's text: the newest lines that fit its last laid-out height.
    void RefreshOutputText();
    size_t VisibleLineCount() const;

    std::string m_Version;
    std::vector<std::string> m_Output;
    std::vector<std::string> m_History;
    int32_t m_HistoryCursor = -1;
    std::vector<std::string> m_Candidates;
    int32_t m_CompletionIndex = -1;
    std::string m_CompletionPrefix;
    ui::PanelWidget* m_Background = nullptr;
    ui::TextWidget* m_OutputText = nullptr;
    ui::TextInputWidget* m_Input = nullptr;
    ui::TextWidget* m_Hint = nullptr;
    // What the output widget shows, so a frame rebuilds the text only after a change.
    uint64_t m_OutputRevision = 0;
    uint64_t m_ShownRevision = ~0ull;
    size_t m_ShownLines = 0;
};

} // namespace nyra::screens
