/*
 * Runs a developer console: it edits an input line, executes it and shows a scrolling log.
 * HandleInput feeds typed text to EditInput and turns key presses into submitting, completing or
 * browsing history. A submitted line goes through ExecuteLine, which answers by way of
 * AppendOutput. The log is kept apart from the text widget, and a revision counter tells
 * RefreshOutputText when the visible tail has to be rebuilt. The widget pointers are valid between
 * OnEnter and OnExit, while log and history outlive both.
 */
#include "ui/screens/DevConsoleScreen.h"

#include <cmath>
#include <memory>
#include <sstream>

#include "core/CVar.h"
#include "core/Console.h"
#include "core/InputSystem.h"
#include "core/Log.h"
#include "ui/CanvasMapping.h"
#include "ui/TextMetrics.h"

namespace nyra::screens {
namespace {
using core::Key;

// Offered by Complete only; the behaviour sits in ExecuteLine. A new built-in needs an entry here,
// a branch there and a line in kHelpLines.
const char* const kBuiltinWords[] = {"help", "clear", "list", "find", "echo", "version", "history"};

const char* const kHelpLines[] = {
    "  help                  - Show this help",
    "  clear                 - Clear the output log",
    "  list                  - List all CVars",
    "  find <prefix>         - Search CVars by prefix",
    "  echo <text>           - Print text to console",
    "  version               - Show engine version",
    "  history               - Show command history",
    "  <cvar.name>           - Print current CVar value",
    "  <cvar.name> <value>   - Set CVar to value",
    "  Tab                   - Autocomplete CVar names",
};

// True only in the frame the key goes down, so holding Enter or Tab does not repeat the action.
bool Pressed(const core::InputSystem& input, Key key) { return input.IsKeyDown(key) && !input.WasKeyDown(key); }

// An empty prefix matches every text.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Removes the last character: a UTF-8 lead byte with its continuation bytes, or one byte.
void EraseLastCharacter(std::string& value) {
    while (!value.empty() && (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80) value.pop_back();
    // Drops the lead byte, or a plain ASCII character for which the loop did nothing. For the two
    // bytes C3 A9, the loop removes A9 and this removes C3.
    if (!value.empty()) value.pop_back();
}
} // namespace

DevConsoleScreen::DevConsoleScreen(std::string versionText)
    : Screen(kDevConsoleScreenId), m_Version(std::move(versionText)) {}

void DevConsoleScreen::OnEnter() {
    SetState(kScreenEntered);
    // -1 means that no history entry is being browsed.
    m_HistoryCursor = -1;

    auto background = std::make_unique<ui::PanelWidget>("ConsoleBackground");
    // A panel with bounds ignores the rectangle it is offered, so the console keeps this area
    // although the whole canvas is passed to Layout.
    background->SetBounds({0, 0, 1920, 540});
    background->padding = {10, 10, 10, 10};
    // NOTE: opaque. The overlay blends in linear light, where 15 % of what lies beneath still
    // reads at about 40 % brightness: the HUD's text and bars stood out under the console's own.
    background->background = {0, 0, 0, 1};
    background->borderColor = {0.3f, 0.8f, 0.3f, 1};
    background->borderThickness = 2;
    // Taken before the move into SetRoot; the widget itself stays where it is, so the raw pointer
    // remains usable until the tree is released.
    m_Background = background.get();
    // Output, hint and input split the height evenly. If no further margins or padding apply, that
    // is (540 - 20 - 2 * 5) / 3 = 170 each.
    auto* box = static_cast<ui::BoxWidget*>(
        background->AddChild(std::make_unique<ui::BoxWidget>(ui::BoxWidget::kVertical, "ConsoleVBox")));
    box->spacing = 5;
    m_OutputText = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("", "ConsoleOutput")));
    m_OutputText->fontSize = 14;
    m_OutputText->color = {0.2f, 1, 0.2f, 1};
    m_Hint = static_cast<ui::TextWidget*>(box->AddChild(std::make_unique<ui::TextWidget>("", "CompletionHint")));
    m_Hint->fontSize = 12;
    m_Hint->color = {0.4f, 0.8f, 0.4f, 0.6f};
    m_Input = static_cast<ui::TextInputWidget*>(box->AddChild(std::make_unique<ui::TextInputWidget>("> ", "ConsoleInput")));
    // The same limit that EditInput applies, so SetValue does not shorten what was accepted there.
    m_Input->maxLength = kMaxInputBytes;
    SetRoot(std::move(background));
    // Laid out at once, so the output area's height is known before the first frame renders.
    GetRoot()->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
    // Matches no revision in practice and so forces a rebuild: the log may hold lines from an
    // earlier visit, while the text widget is new and empty.
    m_ShownRevision = ~0ull;

    // Has to follow Layout, because appending refreshes the text and so reads the output widget's
    // height.
    AppendOutput("Developer Console initialized. Type 'help' for commands.");
    LogApp.Info("DevConsoleScreen: entered");
}

// m_Output and m_History are left alone, so both are back on the next visit. Lines appended in
// between are still logged, as RefreshOutputText returns when there is no widget.
void DevConsoleScreen::OnExit() {
    SetState(kScreenExited);
    m_Background = nullptr;
    m_OutputText = nullptr;
    m_Input = nullptr;
    m_Hint = nullptr;
    SetRoot(nullptr);
    LogApp.Info("DevConsoleScreen: exited");
}

void DevConsoleScreen::Render(ui::UIDrawContext& ctx) {
    ui::Widget* root = GetRoot();
    if (!root) return;
    root->Layout({0, 0, ui::kCanvasWidth, ui::kCanvasHeight});
    // Between Layout and Draw on purpose: the number of lines depends on the fresh height, and the
    // text must be set before it is drawn.
    RefreshOutputText();
    root->Draw(ctx);
}

// Needs m_OutputText to be set; RefreshOutputText checks that first.
size_t DevConsoleScreen::VisibleLineCount() const {
    const float lineHeight = m_OutputText->fontSize * ui::TextLineSpacing();
    const float height = m_OutputText->rect.h;
    // Written as negated comparisons so that a NaN also ends here. At least one line is always
    // reported, which keeps the newest entry visible.
    if (!(lineHeight > 0.0f) || !(height >= lineHeight)) return 1;
    // Rounded down so that no line is cut off: a height of 170 with lines of 16.8 gives 10.
    return static_cast<size_t>(std::floor(height / lineHeight));
}

void DevConsoleScreen::RefreshOutputText() {
    if (!m_OutputText) return;
    const size_t lines = VisibleLineCount();
    // Render calls this every frame, so the string is rebuilt only if the log or the number of
    // fitting lines has changed.
    if (m_ShownRevision == m_OutputRevision && m_ShownLines == lines) return;
    m_ShownRevision = m_OutputRevision;
    m_ShownLines = lines;
    // NOTE: only the newest lines that fit: drawing all of them from the top would push the
    // newest off the panel once the log is longer than the output area.
    const size_t first = m_Output.size() > lines ? m_Output.size() - lines : 0;
    // With 50 entries and room for 10, first is 40 and entries 40 to 49 are joined.
    std::string text;
    for (size_t i = first; i < m_Output.size(); ++i) {
        if (!text.empty()) text += '\n';
        text += m_Output[i];
    }
    m_OutputText->text = std::move(text);
}

void DevConsoleScreen::AppendOutput(std::string line) {
    m_Output.push_back(std::move(line));
    // Drops the oldest entries from the front. At the limit the size no longer changes, which is
    // why the revision, not the size, signals new content.
    if (m_Output.size() > kMaxOutputLines) m_Output.erase(m_Output.begin(), m_Output.end() - kMaxOutputLines);
    ++m_OutputRevision;
    RefreshOutputText();
}

bool DevConsoleScreen::HandleInput(const core::InputSystem& input) {
    const bool captured = input.IsCaptured();
    // The frame the toggle key is down belongs to the toggle, typed "`" included.
    if (!captured && input.IsKeyDown(Key::Grave)) return true;
    // Runs even while input is captured; only the key actions below are held back. It also comes
    // before Enter, so text typed in the same frame is part of the submitted line.
    EditInput(input.GetText(), input.GetBackspaceCount());
    if (!captured) {
        if (Pressed(input, Key::Enter)) {
            SubmitInput();
            return true;
        }
        if (Pressed(input, Key::Tab)) {
            Complete();
            return true;
        }
        if (Pressed(input, Key::Up)) BrowseHistory(-1);
        else if (Pressed(input, Key::Down)) BrowseHistory(+1);
    }
    return true;
}

void DevConsoleScreen::EditInput(const std::string& typed, int32_t backspaces) {
    if (!m_Input || (typed.empty() && backspaces <= 0)) return;
    std::string value = m_Input->value;
    // Backspaces are applied before the typed text, whatever their order within the frame, and
    // stop once the line is empty.
    for (int32_t i = 0; i < backspaces && !value.empty(); ++i) EraseLastCharacter(value);
    for (const char c : typed) {
        if (c == '`') continue;  // typed by the toggle key when its press and release share a frame
        if (value.size() >= kMaxInputBytes) break;
        value += c;
    }
    // Completion state is not reset here; Complete notices the edit by comparing the value.
    m_Input->SetValue(std::move(value));
}

void DevConsoleScreen::SubmitInput() {
    if (!m_Input || m_Input->value.empty()) return;
    // A copy, because the widget's value may change or be released while the line executes.
    const std::string line = m_Input->value;
    // Recorded before execution, so the history command lists itself as the last entry.
    m_History.push_back(line);
    if (m_History.size() > kMaxHistory) m_History.erase(m_History.begin());
    m_HistoryCursor = -1;
    m_Candidates.clear();
    m_CompletionIndex = -1;
    m_CompletionPrefix.clear();
    if (m_Hint) m_Hint->text.clear();
    ExecuteLine(line);
    // The line may have changed the screens; the tree is still this screen's (stack changes
    // wait for the end of the input pass).
    if (m_Input) m_Input->SetValue("");
}

// Steps through the words that start with the typed text. With "h", the first Tab shows "help" and
// the second "history", followed by matching CVars, then it wraps around.
void DevConsoleScreen::Complete() {
    if (!m_Input || m_Input->value.empty()) return;
    const std::string value = m_Input->value;
    // True if the input still holds the candidate put there by the last Tab. Without this test,
    // the second Tab would search for "help" instead of moving on from "h".
    const bool showingCandidate = m_CompletionIndex >= 0 && static_cast<size_t>(m_CompletionIndex) < m_Candidates.size() &&
                                  m_Candidates[static_cast<size_t>(m_CompletionIndex)] == value;
    // The list is also kept when the input is back at the original prefix; Tab then continues from
    // the current index.
    if ((value != m_CompletionPrefix && !showingCandidate) || m_Candidates.empty()) {
        m_CompletionPrefix = value;
        m_Candidates.clear();
        for (const char* word : kBuiltinWords)
            if (StartsWith(word, value)) m_Candidates.emplace_back(word);
        for (const auto& entry : core::CVarRegistry::Get())
            if (StartsWith(entry.first, value)) m_Candidates.push_back(entry.first);
        // Makes the increment below start at candidate 0.
        m_CompletionIndex = -1;
        if (m_Candidates.empty()) {
            if (m_Hint) m_Hint->text.clear();
            return;
        }
    }
    m_CompletionIndex = static_cast<int32_t>((m_CompletionIndex + 1) % static_cast<int32_t>(m_Candidates.size()));
    m_Input->SetValue(m_Candidates[static_cast<size_t>(m_CompletionIndex)]);
    if (!m_Hint) return;
    std::string hint;
    // A single candidate leaves the hint empty, since the input already shows it. Otherwise the
    // first eight are listed, with dots if there are more.
    if (m_Candidates.size() >= 2) {
        for (size_t i = 0; i < m_Candidates.size() && i < 8; ++i) {
            if (i > 0) hint += "  ";
            hint += m_Candidates[i];
        }
        if (m_Candidates.size() > 8) hint += "  ...";
    }
    m_Hint->text = std::move(hint);
}

// Negative moves to older entries, anything else to newer ones. With three entries, Up visits 2, 1
// and 0 and stays there; Down from 2 leaves the history and empties the input.
void DevConsoleScreen::BrowseHistory(int direction) {
    if (m_History.empty() || !m_Input) return;
    const int32_t count = static_cast<int32_t>(m_History.size());
    if (direction < 0) {
        if (m_HistoryCursor == -1) m_HistoryCursor = count - 1;
        else if (m_HistoryCursor > 0) --m_HistoryCursor;
    } else {
        // Down outside the history leaves the text being typed untouched.
        if (m_HistoryCursor == -1) return;
        ++m_HistoryCursor;
        if (m_HistoryCursor >= count) {
            m_HistoryCursor = -1;
            m_Input->SetValue("");
            return;
        }
    }
    if (m_HistoryCursor >= 0 && m_HistoryCursor < count) m_Input->SetValue(m_History[static_cast<size_t>(m_HistoryCursor)]);
}

// Tries built-ins first, then console commands, then CVars, so a built-in hides a command or CVar
// of the same name. Built-ins without an argument must match the whole line: "help me" is looked
// up as the name "help".
void DevConsoleScreen::ExecuteLine(const std::string& line) {
    if (line.empty()) return;
    AppendOutput("> " + line);
    if (line == "help") {
        AppendOutput("Commands:");
        for (const char* help : kHelpLines) AppendOutput(help);
        return;
    }
    if (line == "clear") {
        m_Output.clear();
        // The text is emptied by hand, so the new revision is marked as shown right away. The
        // echoed "> clear" disappears as well.
        ++m_OutputRevision;
        if (m_OutputText) m_OutputText->text.clear();
        m_ShownRevision = m_OutputRevision;
        return;
    }
    if (line == "version") {
        AppendOutput("  NyraEngine v" + m_Version + " (Shipping)");
        return;
    }
    if (line == "history") {
        if (m_History.empty()) {
            AppendOutput("  (No command history)");
            return;
        }
        for (size_t i = 0; i < m_History.size(); ++i) AppendOutput("  " + std::to_string(i + 1) + ": " + m_History[i]);
        return;
    }
    // Six characters means at least one after the five of "echo "; a bare "echo " falls through to
    // the name lookup.
    if (line.size() >= 6 && StartsWith(line, "echo ")) {
        AppendOutput("  " + line.substr(5));
        return;
    }
    const core::CVarRegistry& cvars = core::CVarRegistry::Get();
    if (line.size() >= 6 && StartsWith(line, "find ")) {
        const std::string prefix = line.substr(5);
        bool any = false;
        for (const auto& [name, cvar] : cvars) {
            if (!StartsWith(name, prefix)) continue;
            AppendOutput("  " + name + " = " + cvar->GetString());
            any = true;
        }
        if (!any) AppendOutput("  No CVars matching '" + prefix + "'");
        return;
    }
    if (line == "list") {
        if (cvars.Size() == 0) {
            AppendOutput("  (No CVars registered)");
            return;
        }
        for (const auto& [name, cvar] : cvars) AppendOutput("  " + name + " = " + cvar->GetString());
        return;
    }

    std::string name;
    std::istringstream words(line);
    words >> name;
    std::string arguments;
    if (!name.empty()) {
        // Only whitespace can precede the first word, so find locates that word itself. For "  a.b
        // 1 2" the name ends at 5, the next text starts at 7, and arguments is "1 2" with its
        // inner space kept.
        const size_t afterName = line.find(name) + name.size();
        const size_t start = line.find_first_not_of(" \t", afterName);
        if (start != std::string::npos) arguments = line.substr(start);
    }
    // Reached when the line holds nothing but whitespace.
    if (name.empty()) {
        AppendOutput("Invalid command: " + line);
        return;
    }
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    if (console.HasCommand(name)) {
        // Receives the whole line, name included, not just the arguments.
        const std::string reply = console.Execute(line);
        if (reply.empty()) {
            AppendOutput("  (ok)");
            return;
        }
        // Split so that each line becomes its own log entry; the visible tail is counted in
        // entries, and a multi-line entry would take more room than counted.
        std::istringstream parts(reply);
        std::string part;
        while (std::getline(parts, part)) AppendOutput("  " + part);
        return;
    }
    if (core::CVar* cvar = cvars.Find(name)) {
        if (arguments.empty()) {
            AppendOutput("  " + name + " = " + cvar->GetString());
        } else if (cvar->SetFromString(arguments)) {
            // Reads the value back, so the log shows what the CVar now holds rather than what was
            // typed.
            AppendOutput("  " + name + " = " + cvar->GetString());
        } else {
            AppendOutput("  Failed to set " + name + " to '" + arguments + "'");
        }
        return;
    }
    AppendOutput("Unknown CVar: " + name);
}

} // namespace nyra::screens
