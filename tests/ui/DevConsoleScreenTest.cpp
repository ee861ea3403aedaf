// The developer console screen: its output and history limits, the built-in words, engine
// commands and console variables, Tab completion, history browsing, and how the frame's keys
// and typed text edit and run the input line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestInput.h"
#include "core/CVar.h"
#include "core/Console.h"
#include "support/DrawListText.h"
#include "support/TestSupport.h"
#include "ui/screens/DevConsoleScreen.h"

using namespace nyra::screens;
using nyra::core::Key;

namespace {
// Sets up an entered console for a test. Members are built in declaration order, so the log
// capture exists before the constructor body enters the screen and can catch the entry message.
// Entry also creates the input field that Type and Value dereference.
struct ConsoleRig {
    ConsoleRig() : console("1.2.0") { console.OnEnter(); }
    // The output after the welcome line.
    std::vector<std::string> Run(const std::string& line) {
        // Taking the size first lets the result hold just the lines this call added. That needs
        // output that only grows, so don't use Run for "clear" or once the 512-line limit is
        // reached.
        const size_t before = console.GetOutput().size();
        console.ExecuteLine(line);
        return {console.GetOutput().begin() + static_cast<long>(before), console.GetOutput().end()};
    }
    // Replaces the whole field directly, past the key handling. Text that should pass through
    // HandleInput is typed inside Frame instead.
    void Type(const std::string& value) { console.GetInput()->SetValue(value); }
    std::string Value() const { return console.GetInput()->value; }
    // One frame of input: `set` changes the keys and types, then HandleInput.
    void Frame(const std::function<void(nyra::test::UiInput&)>& set = {}) {
        // The frame is advanced before the keys change. Keys act on the change from up to down, so
        // tests release a key in one frame and press it in the next.
        in.NextFrame();
        if (set) set(in);
        // The console claims the frame even when no key changed, so nothing beneath it should act
        // on the same input.
        EXPECT_TRUE(console.HandleInput(in.input));
    }
    nyra::test::LogCapture log;
    DevConsoleScreen console;
    nyra::test::UiInput in;
};

using Lines = std::vector<std::string>;
} // namespace

TEST(DevConsoleScreen, EntryBuildsTheTreeAndWelcomes) {
    ConsoleRig rig;
    EXPECT_TRUE(rig.log.Contains("[App] DevConsoleScreen: entered"));
    EXPECT_EQ(rig.console.GetOutput(), (Lines{"Developer Console initialized. Type 'help' for commands."}));
    ASSERT_NE(rig.console.GetInput(), nullptr);
    EXPECT_EQ(rig.console.GetInput()->label, "> ");
    EXPECT_EQ(rig.console.GetInput()->maxLength, 512u);
    nyra::ui::UIDrawContext ctx;
    rig.console.Render(ctx);
    // The backing is opaque: nothing of the HUD beneath it shows through.
    EXPECT_EQ(nyra::test::DrawListText(ctx),
              "Rect 0 0 1920 540 (0 0 0 1)\n"
              "Line 0 0 -> 1920 0 (0.3 0.8 0.3 1) t=2\n"
              "Line 1920 0 -> 1920 540 (0.3 0.8 0.3 1) t=2\n"
              "Line 1920 540 -> 0 540 (0.3 0.8 0.3 1) t=2\n"
              "Line 0 540 -> 0 0 (0.3 0.8 0.3 1) t=2\n"
              "Text \"Developer Console initialized. Type 'help' for commands.\" 10 10 s=14 (0.2 1 0.2 1)\n"
              "Text \"\" 10 185 s=12 (0.4 0.8 0.4 0.6)\n"
              "Text \"> \" 10 360 s=14 (1 1 1 1)\n"
              "Rect 10 378 1900 24 (0.15 0.15 0.15 1)\n"
              "Text \"\" 14 390 s=14 (1 1 1 1)\n");
    // The backing is solid but 540 units high, so the screen doesn't count as covering everything
    // beneath it.
    EXPECT_FALSE(rig.console.IsOpaque());
    rig.console.OnExit();
    // Both accessors return null after exit, so fetch widget pointers again after the next entry.
    EXPECT_EQ(rig.console.GetInput(), nullptr);
    EXPECT_EQ(rig.console.GetRoot(), nullptr);
    rig.console.OnEnter();  // the output survives and gains one more welcome line
    EXPECT_EQ(rig.console.GetOutput().size(), 2u);
}

TEST(DevConsoleScreen, OutputKeeps512LinesAndShowsTheNewestThatFit) {
    ConsoleRig rig;
    // With the welcome line this makes 514 lines, two over the limit, so two fall off the front.
    for (int i = 0; i < 513; ++i) rig.console.AppendOutput("line " + std::to_string(i));
    ASSERT_EQ(rig.console.GetOutput().size(), 512u);
    EXPECT_EQ(rig.console.GetOutput().front(), "line 1");  // the welcome line and line 0 are gone
    EXPECT_EQ(rig.console.GetOutput().back(), "line 512");
    // The output area is 170 units high: twelve lines of 14.
    std::string expected;
    // 170 / 14 is 12.1, so twelve whole lines fit: 501 to 512. The newline goes before each line
    // but the first, which leaves none at the end.
    for (int i = 501; i <= 512; ++i) expected += (expected.empty() ? "" : "\n") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(rig.console.GetOutputText()->text, expected);
    nyra::ui::UIDrawContext ctx;
    rig.console.Render(ctx);
    // Commands 0 to 4 are the backing and its four border lines, which makes the output text
    // number 5.
    EXPECT_EQ(std::get<nyra::ui::UITextCommand>(ctx.Commands()[5].payload).text, expected);
    // The echoed "> clear" goes too, so the output ends up empty rather than one line long.
    rig.console.ExecuteLine("clear");
    EXPECT_TRUE(rig.console.GetOutput().empty());
    EXPECT_EQ(rig.console.GetOutputText()->text, "");
}

TEST(DevConsoleScreen, BuiltInWords) {
    ConsoleRig rig;
    const Lines help = rig.Run("help");
    // The echo, the heading and ten entries.
    ASSERT_EQ(help.size(), 12u);
    EXPECT_EQ(help[0], "> help");
    EXPECT_EQ(help[1], "Commands:");
    EXPECT_EQ(help[2], "  help                  - Show this help");
    EXPECT_EQ(help[11], "  Tab                   - Autocomplete CVar names");
    struct Case {
        const char* line;
        Lines output;
    };
    // A bare "echo", or "find" with nothing after it, isn't taken as the built-in word and falls
    // through to the variable lookup. A line of blanks has no word to look up, so it is reported
    // as invalid with its blanks kept.
    const std::vector<Case> cases = {
        {"version", {"> version", "  NyraEngine v1.2.0 (Shipping)"}},
        {"echo hello world", {"> echo hello world", "  hello world"}},
        {"echo", {"> echo", "Unknown CVar: echo"}},
        {"find ", {"> find ", "Unknown CVar: find"}},
        {"find zz.", {"> find zz.", "  No CVars matching 'zz.'"}},
        {"   ", {">    ", "Invalid command:    "}},
        {"no.such.thing 1", {"> no.such.thing 1", "Unknown CVar: no.such.thing"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rig.Run(c.line), c.output) << c.line;
    // An empty line isn't even echoed, unlike a line of blanks.
    EXPECT_TRUE(rig.Run("").empty());
}

TEST(DevConsoleScreen, HistoryIsNumberedAndKeepsTheNewest64) {
    ConsoleRig rig;
    rig.Type("history");
    // The line is recorded before it runs, which is why "history" lists itself as entry 1.
    rig.Frame([](auto& in) { in.Key(Key::Enter, true); });
    EXPECT_EQ(rig.console.GetOutput().back(), "  1: history");
    EXPECT_EQ(rig.Run("history").back(), "  1: history");  // ExecuteLine alone records nothing
    // "history" plus 65 echo lines makes 66 entries. The limit of 64 drops the two oldest,
    // "history" and "echo 0". Each round first releases Enter, still down from the round before,
    // or the press wouldn't count.
    for (int i = 0; i < 65; ++i) {
        rig.Type("echo " + std::to_string(i));
        rig.Frame([](auto& in) { in.Key(Key::Enter, false); });
        rig.Frame([](auto& in) { in.Key(Key::Enter, true); });
    }
    ASSERT_EQ(rig.console.GetHistory().size(), 64u);
    EXPECT_EQ(rig.console.GetHistory().front(), "echo 1");
    EXPECT_EQ(rig.console.GetHistory().back(), "echo 64");
    EXPECT_EQ(rig.Value(), "");
}

TEST(DevConsoleScreen, EngineCommandsAndConsoleVariables) {
    ConsoleRig rig;
    nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
    // The reply is split at the newline and each part is indented. The arguments start after the
    // command's name, so args[0] is "x" in the case below.
    console.RegisterCommand("uitest.two", "two lines", [](const std::vector<std::string>& args) {
        return "first " + (args.empty() ? std::string() : args[0]) + "\nsecond";
    });
    // An empty reply is shown as "  (ok)", so the user still sees that the command ran.
    console.RegisterCommand("uitest.quiet", "no reply", [](const std::vector<std::string>&) { return std::string(); });
    nyra::core::CVarInt value("uitest.value", 3);
    // The cases share one variable and depend on their order: it starts at 3, becomes 42, and the
    // rejected "abc" leaves it at 42 for the search. That search lists variables but not the two
    // commands with the same prefix.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"uitest.two x", {"> uitest.two x", "  first x", "  second"}},
        {"uitest.quiet", {"> uitest.quiet", "  (ok)"}},
        {"uitest.value", {"> uitest.value", "  uitest.value = 3"}},
        {"uitest.value   42", {"> uitest.value   42", "  uitest.value = 42"}},
        {"uitest.value abc", {"> uitest.value abc", "  Failed to set uitest.value to 'abc'"}},
        {"find uitest.", {"> find uitest.", "  uitest.value = 42"}},
    };
    for (const auto& [line, output] : cases) EXPECT_EQ(rig.Run(line), output) << line;
    EXPECT_EQ(value.Get(), 42);
    // The list may hold variables registered elsewhere, so the test looks for its own line instead
    // of comparing the whole output.
    const Lines list = rig.Run("list");
    EXPECT_NE(std::find(list.begin(), list.end(), "  uitest.value = 42"), list.end());
}

TEST(DevConsoleScreen, ListWithoutVariables) {
    // The message needs an empty registry, which is shared by the whole process, so the test is
    // skipped when another variable exists.
    if (nyra::core::CVarRegistry::Get().Size() != 0) GTEST_SKIP() << "variables registered elsewhere";
    ConsoleRig rig;
    EXPECT_EQ(rig.Run("list"), (Lines{"> list", "  (No CVars registered)"}));
}

TEST(DevConsoleScreen, TabCompletesAndCycles) {
    ConsoleRig rig;
    // Releasing first makes each call a new press, even straight after the last one.
    auto tab = [&] {
        rig.Frame([](auto& in) { in.Key(Key::Tab, false); });
        rig.Frame([](auto& in) { in.Key(Key::Tab, true); });
    };
    rig.Type("h");
    // The first press takes the first candidate. While the field still shows that candidate, later
    // presses step through the same list and wrap: help, history, help.
    tab();
    EXPECT_EQ(rig.Value(), "help");
    EXPECT_EQ(rig.console.GetHint()->text, "help  history");
    tab();
    EXPECT_EQ(rig.Value(), "history");
    tab();
    EXPECT_EQ(rig.Value(), "help");
    // A held Tab completes once.
    rig.Frame([](auto& in) { in.Key(Key::Tab, true); });
    EXPECT_EQ(rig.Value(), "help");
    // Changed text starts a new search. A single match fills the field and leaves the hint empty.
    rig.Type("v");
    tab();
    EXPECT_EQ(rig.Value(), "version");
    EXPECT_EQ(rig.console.GetHint()->text, "");
    // Without a match the typed text stays as it was.
    rig.Type("qqq");
    tab();
    EXPECT_EQ(rig.Value(), "qqq");
    // Variables follow the built-in words; more than eight candidates end in "  ...".
    std::vector<std::unique_ptr<nyra::core::CVarInt>> vars;
    // The pointers keep the variables alive to the end of the test, and the vector can grow
    // without moving them.
    for (int i = 0; i < 9; ++i) vars.push_back(std::make_unique<nyra::core::CVarInt>("tabtest." + std::to_string(i), 0));
    rig.Type("tabtest.");
    tab();
    // Checks just the prefix, so the test doesn't depend on which variable comes first.
    EXPECT_EQ(rig.Value().rfind("tabtest.", 0), 0u);
    const std::string hint = rig.console.GetHint()->text;
    // The marker is five characters long, so the difference is 5 when it stands at the very end.
    EXPECT_EQ(hint.size() - hint.rfind("  ..."), 5u) << hint;
    // Completing the candidate the field shows moves on.
    rig.Type("e");
    tab();
    EXPECT_EQ(rig.Value(), "echo");
    rig.console.Complete();
    EXPECT_EQ(rig.Value(), "echo");  // one candidate: it stays
}

TEST(DevConsoleScreen, HistoryBrowsing) {
    ConsoleRig rig;
    auto press = [&](Key key) {
        rig.Frame([key](auto& in) { in.Key(key, false); });
        rig.Frame([key](auto& in) { in.Key(key, true); });
    };
    press(Key::Up);  // nothing to browse
    EXPECT_EQ(rig.Value(), "");
    for (const char* line : {"echo a", "echo b", "echo c"}) {
        rig.Type(line);
        press(Key::Enter);
    }
    press(Key::Down);  // not browsing: nothing
    // A cursor of -1 means no browsing; otherwise it is an index into the history, with 0 the
    // oldest.
    EXPECT_EQ(rig.console.GetHistoryCursor(), -1);
    EXPECT_EQ(rig.Value(), "");
    press(Key::Up);
    EXPECT_EQ(rig.Value(), "echo c");
    press(Key::Up);
    press(Key::Up);
    press(Key::Up);  // stays at the oldest
    EXPECT_EQ(rig.Value(), "echo a");
    EXPECT_EQ(rig.console.GetHistoryCursor(), 0);
    press(Key::Down);
    EXPECT_EQ(rig.Value(), "echo b");
    // From "echo b" the first Down reaches "echo c". The second goes past the newest entry, which
    // empties the field and ends browsing.
    press(Key::Down);
    press(Key::Down);
    EXPECT_EQ(rig.Value(), "");
    EXPECT_EQ(rig.console.GetHistoryCursor(), -1);
    // A held Up moves once.
    rig.Frame([](auto& in) { in.Key(Key::Up, false); });
    // If the held frame counted as another press, the field would show "echo b".
    rig.Frame([](auto& in) { in.Key(Key::Up, true); });
    rig.Frame([](auto& in) { in.Key(Key::Up, true); });
    EXPECT_EQ(rig.Value(), "echo c");
}

TEST(DevConsoleScreen, TypingEditsTheInputLine) {
    ConsoleRig rig;
    rig.Frame([](auto& in) { in.Type("ec`ho"); });
    EXPECT_EQ(rig.Value(), "echo");  // the toggle key's "`" is dropped
    rig.Frame([](auto& in) { in.Type(" \xC3\xA9t\xC3\xA9"); });
    EXPECT_EQ(rig.Value(), "echo \xC3\xA9t\xC3\xA9");  // any bytes are accepted
    rig.Frame([](auto& in) {
        // Two presses within one frame both count, although the key simply ends the frame down.
        // Each removes a whole UTF-8 character: first the two-byte \xC3\xA9, then "t".
        in.PressScancode(SDL_SCANCODE_BACKSPACE, true);
        in.PressScancode(SDL_SCANCODE_BACKSPACE, false);
        in.PressScancode(SDL_SCANCODE_BACKSPACE, true);
    });
    EXPECT_EQ(rig.Value(), "echo \xC3\xA9");  // two characters, three bytes
    // While Grave is down the frame belongs to the toggle.
    rig.Frame([](auto& in) {
        in.Key(Key::Backspace, false);
        // With Grave down the typed "x" is dropped, so opening or closing the console can't leave
        // text in the line.
        in.Key(Key::Grave, true);
        in.Type("x");
    });
    EXPECT_EQ(rig.Value(), "echo \xC3\xA9");
    rig.Frame([](auto& in) {
        // Input works again in the very frame that releases Grave: this Enter runs the line.
        in.Key(Key::Grave, false);
        in.Key(Key::Enter, true);
    });
    EXPECT_EQ(rig.console.GetOutput().back(), "  \xC3\xA9");
    EXPECT_EQ(rig.Value(), "");
    // Enter held: the line runs once.
    rig.Frame([](auto& in) { in.Type("echo once"); });
    // Enter is still down from the earlier frame. The text goes in, but the line doesn't run, and
    // the history stays at one entry.
    EXPECT_EQ(rig.Value(), "echo once");
    EXPECT_EQ(rig.console.GetHistory().size(), 1u);
    rig.Frame([](auto& in) { in.Key(Key::Enter, false); });
    // The line stops at 512 bytes.
    rig.Frame([](auto& in) {
        // The field already holds the 9 bytes of "echo once", leaving room for 503: 25 full chunks
        // and 3 bytes of the next. A chunk that doesn't fit is cut, not refused.
        for (int i = 0; i < 40; ++i) in.Type(std::string(20, 'a'));
    });
    EXPECT_EQ(rig.Value().size(), 512u);
    rig.Frame([](auto& in) { in.Type("b"); });
    EXPECT_EQ(rig.Value().size(), 512u);
    EXPECT_EQ(rig.Value().back(), 'a');
}

TEST(DevConsoleScreen, EnterOnAnEmptyLineDoesNothing) {
    ConsoleRig rig;
    rig.Frame([](auto& in) { in.Key(Key::Enter, true); });
    EXPECT_TRUE(rig.console.GetHistory().empty());
    // The one line is the welcome: an empty line is neither echoed nor recorded.
    EXPECT_EQ(rig.console.GetOutput().size(), 1u);
}
