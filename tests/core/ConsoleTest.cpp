#include "core/Console.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/CVar.h"

using nyra::core::ConsoleSystem;
using nyra::core::CVarInt;

namespace {

using Args = std::vector<std::string>;

// A console with one command that echoes its arguments back joined by "|".
ConsoleSystem& WithRecorder(ConsoleSystem& console) {
    console.RegisterCommand("rec", "records", [](const Args& args) {
        std::string reply = "rec";
        for (const std::string& a : args) reply += "|" + a;
        return reply;
    });
    return console;
}

} // namespace

TEST(Console, TokenizeTable) {
    struct Case {
        const char* line;
        std::string name;
        Args args;
    };
    const Case cases[] = {
        {"a b c", "a", {"b", "c"}},
        {"\t a\t\n b \r", "a", {"b"}},
        {"\"two words\"", "\"two", {"words\""}},
        {"\v\fx\v", "x", {}},
        {"   ", "", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string name = "stale";
        Args args{"stale"};
        ConsoleSystem::Tokenize(c.line, name, args);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(args, c.args);
    }
}

TEST(Console, BlankLinesRunNothingAndAreNotRecorded) {
    ConsoleSystem console;
    EXPECT_EQ(console.Execute(""), "");
    EXPECT_EQ(console.Execute("   "), "");
    EXPECT_TRUE(console.History().empty());
}

TEST(Console, HistoryKeepsTheLineAsTyped) {
    ConsoleSystem console;
    WithRecorder(console);
    EXPECT_EQ(console.Execute("  rec   a  b  "), "rec|a|b");
    EXPECT_EQ(console.History(), (std::vector<std::string>{"  rec   a  b  "}));
    EXPECT_EQ(console.ExecuteCommand("rec c"), "rec|c");  // not recorded
    EXPECT_EQ(console.History().size(), 1u);
}

TEST(Console, HistoryKeepsTheLatest256Lines) {
    ConsoleSystem console;
    WithRecorder(console);
    for (int i = 1; i <= 257; ++i) console.Execute("rec " + std::to_string(i));
    ASSERT_EQ(console.History().size(), 256u);
    EXPECT_EQ(console.History().front(), "rec 2");
    EXPECT_EQ(console.History().back(), "rec 257");
}

TEST(Console, UnknownCommandIsRecordedAndNamed) {
    ConsoleSystem console;
    WithRecorder(console);
    EXPECT_EQ(console.Execute("Rec x"), "Unknown command: Rec");  // names are case-sensitive
    EXPECT_EQ(console.History(), (std::vector<std::string>{"Rec x"}));
}

TEST(Console, SecondRegistrationReplacesTheFirst) {
    ConsoleSystem console;
    console.RegisterCommand("stat.fps", "first", [](const Args&) { return std::string("one"); });
    console.RegisterCommand("stat.fps", "second", [](const Args&) { return std::string("two"); });
    ASSERT_EQ(console.Commands().size(), 1u);
    EXPECT_EQ(console.Commands().at("stat.fps").description, "second");
    EXPECT_EQ(console.Execute("stat.fps"), "two");
    EXPECT_TRUE(console.HasCommand("stat.fps"));
    EXPECT_FALSE(console.HasCommand("stat"));
}

TEST(Console, CommandCanReplaceItselfWhileRunning) {
    ConsoleSystem console;
    console.RegisterCommand("once", "", [&console](const Args&) {
        console.RegisterCommand("once", "", [](const Args&) { return std::string("later"); });
        return std::string("first");
    });
    EXPECT_EQ(console.Execute("once"), "first");
    EXPECT_EQ(console.Execute("once"), "later");
}

TEST(Console, OtherNamesAreOfferedToConsoleVariables) {
    ConsoleSystem console;
    CVarInt count("test.console.count", 3);
    CVarInt shadowed("rec", 1);
    WithRecorder(console);
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"test.console.count", "test.console.count = 3"},
        {"test.console.count 9 extra", "test.console.count = 9"},
        {"test.console.count abc", "Failed to set test.console.count"},
        {"test.console.count", "test.console.count = 9"},
        {"nosuch 1", "Unknown command: nosuch"},
        {"rec 5", "rec|5"},  // a command wins over a variable of the same name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(console.ExecuteCommand(c.line), c.reply);
    }
    EXPECT_EQ(shadowed.Get(), 1);
}

TEST(Console, ProcessWideConsoleIsOneObject) {
    EXPECT_EQ(&ConsoleSystem::Get(), &ConsoleSystem::Get());
}
