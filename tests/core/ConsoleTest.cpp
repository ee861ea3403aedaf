/*
 * Follows a line through ConsoleSystem using small commands registered by each test. The line is
 * split into a name and arguments, a command of that name is run, and a name without a command is
 * tried as a console variable. Execute records the line in the history and ExecuteCommand does
 * not. Both carry an origin, the user unless told otherwise; lines run from inside a content line
 * stay content, and some commands are refused to them. An exception from a handler is turned into
 * a reply and a log line.
 */
#include "core/Console.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/CVar.h"
#include "core/ContentCommands.h"
#include "support/TestSupport.h"

using nyra::core::ConsoleSystem;
using nyra::core::FileOrigin;
using nyra::core::CVarInt;
using nyra::core::FirstNonFiniteArgument;

namespace {

using Args = std::vector<std::string>;

// A console with one command that echoes its arguments back joined by "|".
ConsoleSystem& WithRecorder(ConsoleSystem& console) {
    // The separator makes the argument boundaries visible: "rec   a  b" must answer "rec|a|b", so
    // a stray blank or an empty argument would show in the reply.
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
    // Quotes do not group words: they stay in the text, and the line is still split at the blank
    // between them. Vertical tab and form feed count as blanks too.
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
        // Both outputs start with old content, so the blank rows also prove that Tokenize clears
        // them when it finds no word.
        std::string name = "stale";
        Args args{"stale"};
        ConsoleSystem::Tokenize(c.line, name, args);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(args, c.args);
    }
}

// The argument check of the commands that hand numbers to the GPU: infinity always, NaN unless
// allowed, found by strtof's longest prefix; an overflow is left to the command's own reading.
TEST(Console, FirstNonFiniteArgumentFindsInfinityAndNan) {
    struct Words {
        std::vector<std::string> args;
        bool nanAllowed;
        const char* found;
    };
    // "infx" is reported because strtof reads "inf" and stops at the x. "1e99" is not reported
    // although it is too large for a float, as only infinity or NaN written as a word counts here.
    // Words that are no number at all pass as well.
    for (const Words& c : {Words{{"1", "2.5"}, false, nullptr}, Words{{"1", "inf"}, true, "inf"}, Words{{"nan"}, false, "nan"},
                           Words{{"nan"}, true, nullptr}, Words{{"0", "-Infinity"}, true, "-Infinity"}, Words{{"infx"}, true, "infx"},
                           Words{{"1e99"}, false, nullptr}, Words{{"off", "aces", "x"}, false, nullptr}, Words{{}, false, nullptr}}) {
        // Null means that no argument was refused. It is mapped to "none" for the comparison, as
        // building a string from a null pointer is not allowed.
        const std::string* word = FirstNonFiniteArgument(c.args, c.nanAllowed);
        EXPECT_EQ(word ? *word : std::string("none"), std::string(c.found ? c.found : "none"));
    }
}

TEST(Console, BlankLinesRunNothingAndAreNotRecorded) {
    ConsoleSystem console;
    EXPECT_EQ(console.Execute(""), "");
    // A line of blanks has an empty name after splitting, so it must neither be answered as an
    // unknown command nor enter the history.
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
    // One line more than the history holds, so "rec 1" is dropped from the front and "rec 2"
    // becomes the oldest.
    for (int i = 1; i <= 257; ++i) console.Execute("rec " + std::to_string(i));
    ASSERT_EQ(console.History().size(), 256u);
    EXPECT_EQ(console.History().front(), "rec 2");
    EXPECT_EQ(console.History().back(), "rec 257");
}

TEST(Console, UnknownCommandIsRecordedAndNamed) {
    ConsoleSystem console;
    WithRecorder(console);
    EXPECT_EQ(console.Execute("Rec x"), "Unknown command: Rec");  // names are case-sensitive
    // The line is recorded even though no command was found for it.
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
    // Names are matched whole; the part before a dot is not a command.
    EXPECT_FALSE(console.HasCommand("stat"));
}

TEST(Console, CommandCanReplaceItselfWhileRunning) {
    ConsoleSystem console;
    // The handler replaces its own table entry while it is running. The console must therefore run
    // a callable that outlives the entry, such as a copy, or the return below would execute inside
    // a destroyed lambda.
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
    // A variable with the name of the recorder command, to show which of the two gets the line.
    CVarInt shadowed("rec", 1);
    WithRecorder(console);
    struct Case {
        const char* line;
        const char* reply;
    };
    // The rows share one variable and run in order. The second sets 9, the third is refused, and
    // the fourth reads back 9 to show that the refusal changed nothing.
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
    // "rec 5" went to the command, so the variable never saw the 5.
    EXPECT_EQ(shadowed.Get(), 1);
}

TEST(Console, ProcessWideConsoleIsOneObject) {
    EXPECT_EQ(&ConsoleSystem::Get(), &ConsoleSystem::Get());
}

TEST(Console, ThrowingCommandIsCaughtLoggedAndAnsweredAsAFailure) {
    nyra::test::LogCapture log;
    ConsoleSystem console;
    // The three handlers cover an exception with a message of its own, one from the standard
    // library, and a thrown int. The int is no std::exception and has no what(), so it needs a
    // catch-all and a fixed text.
    console.RegisterCommand("boom", "throws", [](const Args&) -> std::string { throw std::runtime_error("bad state"); });
    console.RegisterCommand("alloc", "throws", [](const Args&) -> std::string { throw std::bad_alloc(); });
    console.RegisterCommand("odd", "throws", [](const Args&) -> std::string { throw 7; });
    EXPECT_EQ(console.Execute("boom now"), "boom failed: bad state");
    EXPECT_EQ(console.ExecuteCommand("alloc"), "alloc failed: std::bad_alloc");
    EXPECT_EQ(console.Execute("odd"), "odd failed: unknown exception");
    EXPECT_EQ(log.Count("[Core] Console command 'boom' failed: bad state"), 1u);
    EXPECT_EQ(log.Count("[Core] Console command 'alloc' failed: std::bad_alloc"), 1u);
    EXPECT_EQ(log.Count("[Core] Console command 'odd' failed: unknown exception"), 1u);
    // The console keeps working, and keeps no stale origin.
    EXPECT_EQ(WithRecorder(console).Execute("rec a"), "rec|a");
    // The origin has to be restored on the way out of a throwing handler too, not only after a
    // normal return.
    EXPECT_EQ(console.CurrentOrigin(), FileOrigin::User);
}

// A handler sees where its line came from; a line a content line runs is content too, whatever
// its caller asks for, so a script cannot get a user's rights by running a nested line.
TEST(Console, LinesCarryTheirOriginAndContentNeverRunsAsUser) {
    ConsoleSystem console;
    std::vector<FileOrigin> seen;
    // The origin is read while the handler runs, because it describes the line being executed and
    // goes back to the user's afterwards.
    console.RegisterCommand("where", "origin", [&](const Args&) {
        seen.push_back(console.CurrentOrigin());
        return std::string("ok");
    });
    // Asks for the user's origin outright. That is granted when nest itself came from the user and
    // overridden when it came from content.
    console.RegisterCommand("nest", "runs where as a user line", [&](const Args&) {
        return console.Execute("where", FileOrigin::User);
    });
    console.Execute("where");
    console.Execute("where", FileOrigin::Content);
    console.Execute("nest");
    console.Execute("nest", FileOrigin::Content);
    console.ExecuteCommand("where", FileOrigin::Content);
    // The third entry is nest run by the user. The fourth is nest run from content, which stays
    // content although the handler asked for the user's origin.
    EXPECT_EQ(seen, (std::vector<FileOrigin>{FileOrigin::User, FileOrigin::Content, FileOrigin::User,
                                             FileOrigin::Content, FileOrigin::Content}));
    EXPECT_EQ(console.CurrentOrigin(), FileOrigin::User);
}

// Saves, quitting, the network, crash reports and the rest of the list never run from a line a
// file supplied, nested or not; the user's own lines run them all.
TEST(Console, ContentLinesAreRefusedTheCommandsContentMayNotRun) {
    ConsoleSystem console;
    std::vector<std::string> ran;
    // These names are registered below, so a refusal cannot be mistaken for the reply to an
    // unknown command.
    const char* const refused[] = {"save",    "load",   "savedel",   "saves",     "screen.saveload", "online",
                                   "quit",    "exec",   "telemetry", "crash.drain", "crash.list",    "net.status",
                                   "net.reptest", "dlc.mount", "seq.play", "spawn", "r.worldstream"};
    // Each handler keeps its own copy of the name, since the loop variable moves on, and they
    // share the ran list by reference.
    for (const char* name : refused)
        console.RegisterCommand(name, "", [&ran, name](const Args&) {
            ran.emplace_back(name);
            return std::string("ran");
        });
    console.RegisterCommand("stat.fps", "", [](const Args&) { return std::string("fps"); });
    // Passes on only its first argument, so "nest save" runs a bare "save". at() throws when there
    // is no argument, which the console would answer as a failed command.
    console.RegisterCommand("nest", "", [&](const Args& args) { return console.Execute(args.at(0), FileOrigin::User); });
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(console.Execute(std::string(name) + " slot0", FileOrigin::Content),
                  "refused: '" + std::string(name) + "' may not run from content (only the user's own lines may)");
        // nest is itself allowed from content. The reply names the inner command, which shows that
        // the refusal happened on the nested line.
        EXPECT_EQ(console.Execute(std::string("nest ") + name, FileOrigin::Content),
                  "refused: '" + std::string(name) + "' may not run from content (only the user's own lines may)")
            << "a nested line of a content line is content";
        // The check skips leading blanks and looks only at the first word, and it returns the name
        // it refused.
        EXPECT_EQ(nyra::core::RefusedContentCommand(std::string("  ") + name + " x"), std::string(name));
    }
    // Must come before the user's lines below, which do fill the list.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(console.Execute("stat.fps", FileOrigin::Content), "fps") << "other commands still run";
    EXPECT_EQ(nyra::core::RefusedContentCommand("stat.fps"), std::nullopt);
    // A blank line has no command to refuse, so it gives the same empty answer as an allowed one.
    EXPECT_EQ(nyra::core::RefusedContentCommand("   "), std::nullopt);
    for (const char* name : refused) EXPECT_EQ(console.Execute(std::string(name) + " slot0"), "ran") << name;
    // One entry for each name, so each user line reached its handler exactly once.
    EXPECT_EQ(ran.size(), std::size(refused));
    EXPECT_EQ(console.Execute("nest save"), "ran") << "a user's nested line is the user's";
}

TEST(Console, CommandPatternsMatchNamesAndDottedPrefixes) {
    using nyra::core::MatchesCommandPattern;
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // A pattern ending in ".*" needs the dot and at least one character after it: "net" and "net."
    // fail, and "network" fails for want of the dot. What follows may hold more dots, as
    // "quest.a.b" does. A pattern without a star must equal the whole name, so neither "saves" nor
    // "sav" matches "save".
    const Case cases[] = {
        {"net.status", "net.*", true}, {"net", "net.*", false},       {"net.", "net.*", false},
        {"network", "net.*", false},   {"save", "save", true},        {"saves", "save", false},
        {"sav", "save", false},        {"r.taa", "r.*", true},        {"quest.a.b", "quest.*", true},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchesCommandPattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
}
