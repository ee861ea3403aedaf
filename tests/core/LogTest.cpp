/*
 * Exercises the logger from start to shutdown and looks at its output in three places: the
 * Engine.log file, the registered listeners and the g_LogCallback hook. Most tests open the log in
 * a temporary folder, write through a category such as LogCore, then compare the file's text with
 * what a capture or RecordCallback received. The callback and its line buffer are globals, so a
 * test that uses them clears the buffer first and resets the hook to null afterwards.
 */
#include "core/Log.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"

using namespace nyra;
namespace fs = std::filesystem;

namespace {

// Each test runs in its own process (CTest runs one test per process), so the logger state
// a test leaves behind never reaches another.
std::string ReadLog(const test::TempDir& dir) {
    // A log that cannot be read comes back as empty text. A check that something is absent would
    // pass on that, so the tests pair it with one that expects a line to be present.
    return core::ReadWholeFile(dir / "Engine.log").value_or("");
}

// RecordCallback has no user pointer to carry a destination, so the lines it receives go to this
// global.
std::vector<std::string> g_CallbackLines;
void RecordCallback(uint8_t, const std::string& line) { g_CallbackLines.push_back(line); }

} // namespace

TEST(Logging, FileLineHasDateLevelAndCategory) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    LogECS.Info("ECS world destroyed");
    const std::string text = ReadLog(dir);
    // The pattern is searched for, not matched against the whole file, so other lines in the log
    // do no harm.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[ECS\] ECS world destroyed\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    ShutdownLogging();
}

// A value from a file (a project's name) must not forge a line of its own in Engine.log or
// drive the terminal: control characters are written escaped, UTF-8 text as it is.
TEST(Logging, ControlCharactersInValuesAreEscaped) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    test::LogCapture capture;
    // The sample mixes a newline with a fake line header, a terminal escape sequence, a tab, a
    // carriage return, DEL and U+009B, a control character that UTF-8 stores as the two bytes c2
    // 9b.
    const std::string name = "Game\n[2024-01-01 00:00:00.000] [info] [App] Engine shutdown complete\x1b[2J\t\r\x7f\xc2\x9b";
    LogApp.Info("Project '{}' opened, caf\xc3\xa9", name);
    const std::string escaped =
        "Project 'Game\\n[2024-01-01 00:00:00.000] [info] [App] Engine shutdown complete\\x1b[2J\\t\\r\\x7f\\u009b' "
        "opened, caf\xc3\xa9";
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0].message, escaped);
    const std::string text = ReadLog(dir);
    EXPECT_NE(text.find("[App] " + escaped + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\x1b"), std::string::npos);
    // A raw newline from the name would put the fake date at the start of a line.
    EXPECT_EQ(text.find("\n[2024-01-01"), std::string::npos);
    EXPECT_EQ(EscapeControlCharacters("plain text"), "plain text");
    ShutdownLogging();
}

// A script's error can carry megabytes; the line it becomes is bounded and says what it lost.
TEST(Logging, LongMessagesAreCutWithTheCutMarked) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    test::LogCapture capture;
    const std::string huge(3 * 1024 * 1024, 'x');
    LogScripting.Error("script error: {}", huge);
    ASSERT_EQ(capture.Lines().size(), 1u);
    const std::string message = capture.Lines()[0].message;
    // The 14 is the length of "script error: ", which counts toward the bound along with the
    // payload.
    const std::string mark = " [... " + std::to_string(14 + huge.size() - kMaxLogMessageBytes) + " bytes cut]";
    EXPECT_TRUE(message == "script error: " + std::string(kMaxLogMessageBytes - 14, 'x') + mark)
        << message.size() << " bytes, ending " << message.substr(message.size() - std::min<size_t>(message.size(), 40));
    EXPECT_LT(ReadLog(dir).size(), 2 * kMaxLogMessageBytes);

    struct Case {
        std::string message;
        std::string kept; // before the mark; the whole message when nothing is cut
        size_t cut;
    };
    const std::string euro = "\xe2\x82\xac"; // three bytes
    // In the second row the bound falls after the first byte of the euro sign. The whole character
    // goes, so 3 bytes are reported cut, not 2, and no broken UTF-8 is left.
    const Case cases[] = {
        {std::string(kMaxLogMessageBytes, 'a'), std::string(kMaxLogMessageBytes, 'a'), 0},
        {std::string(kMaxLogMessageBytes - 1, 'a') + euro, std::string(kMaxLogMessageBytes - 1, 'a'), 3},
        // Escaping makes it longer than the bound: cut again after escaping.
        {std::string(kMaxLogMessageBytes / 2 + 1, '\n'), "", 0},
    };
    for (const Case& c : cases) {
        const std::string bounded = BoundLogMessage(c.message);
        // The mark comes on top of the bound: its fixed text is 17 bytes, which leaves 15 for the
        // digits.
        EXPECT_LE(bounded.size(), kMaxLogMessageBytes + 32);
        if (c.cut > 0) EXPECT_EQ(bounded, c.kept + " [... " + std::to_string(c.cut) + " bytes cut]");
        else if (!c.kept.empty()) EXPECT_EQ(bounded, c.kept);
        else EXPECT_NE(bounded.find(" bytes cut]"), std::string::npos);
    }
    ShutdownLogging();
}

TEST(Logging, DroppedBeforeInitialisation) {
    ShutdownLogging();
    g_CallbackLines.clear();
    g_LogCallback = &RecordCallback;
    bool listenerCalled = false;
    // The listener writes to a local through its user pointer, so it has to be removed before this
    // test returns.
    AddLogListener({1, [](uint8_t, const char*, const std::string&, void* user) { *static_cast<bool*>(user) = true; },
                    &listenerCalled});
    LogCore.Info("nobody hears this");
    EXPECT_FALSE(listenerCalled);
    EXPECT_TRUE(g_CallbackLines.empty());
    RemoveLogListener(1);
    g_LogCallback = nullptr;
}

TEST(Logging, LevelsBelowInfoAndAboveCriticalReachOnlyListeners) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    test::LogCapture capture;
    LogCore.Log(LogLevel::Debug, "debug {}", 1);
    LogCore.Log(uint8_t{6}, "level six");
    LogCore.Log(LogLevel::Critical, "critical line");
    EXPECT_TRUE(capture.Contains("[Core] debug 1"));
    EXPECT_TRUE(capture.Contains("[Core] level six"));
    const std::string text = ReadLog(dir);
    EXPECT_EQ(text.find("debug 1"), std::string::npos);
    EXPECT_EQ(text.find("level six"), std::string::npos);
    EXPECT_NE(text.find("[critical] [Core] critical line"), std::string::npos);
    ShutdownLogging();
}

TEST(Logging, CallbackSeesWholeLineAndBracesAreFormatted) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    g_CallbackLines.clear();
    g_LogCallback = &RecordCallback;
    LogCore.Info("");
    // Doubled braces collapse to single ones even though the call passes no arguments.
    LogCore.Info("{{x}}");
    g_LogCallback = nullptr;
    ASSERT_EQ(g_CallbackLines.size(), 2u);
    EXPECT_EQ(g_CallbackLines[0], "[Core] ");
    EXPECT_EQ(g_CallbackLines[1], "[Core] {x}");
    ShutdownLogging();
}

TEST(Logging, RotatesAtFiveMebibytesKeepingThreeFiles) {
    test::TempDir dir;
    ASSERT_TRUE(InitLogging(dir.Path()));
    const std::string payload(1000, 'x');
    // The payload alone is 22,000,000 bytes, more than the 20,971,520 that four files of 5 MiB
    // hold, so a fourth backup would appear if the limit of three were not kept.
    for (int i = 0; i < 22000; ++i) LogCore.Info("{}", payload);
    ShutdownLogging();
    EXPECT_TRUE(fs::exists(dir / "Engine.log"));
    EXPECT_TRUE(fs::exists(dir / "Engine.1.log"));
    EXPECT_TRUE(fs::exists(dir / "Engine.3.log"));
    EXPECT_FALSE(fs::exists(dir / "Engine.4.log"));
    EXPECT_LE(fs::file_size(dir / "Engine.1.log"), 5u * 1024u * 1024u);
}

TEST(Logging, UnopenableFolderFallsBackToConsoleOnce) {
    // /proc refuses new folders even for root, so the file sink cannot open.
    std::vector<std::string> lines;
    g_CallbackLines.clear();
    // Set before InitLogging, because the notice about falling back to the console is logged
    // during that call and is expected as the first line.
    g_LogCallback = &RecordCallback;
    ASSERT_TRUE(InitLogging("/proc/nyra-no-such-folder/Logs"));
    LogCore.Info("still logging");
    g_LogCallback = nullptr;
    ASSERT_EQ(g_CallbackLines.size(), 2u);
    EXPECT_NE(g_CallbackLines[0].find("logging to the console only"), std::string::npos);
    EXPECT_EQ(g_CallbackLines[1], "[Core] still logging");
    ShutdownLogging();
}
