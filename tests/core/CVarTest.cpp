/*
 * Checks how text turns into console variable values. ConfigFile parses INI text into keys of the
 * form section.key, and ApplyToCVars offers each value to the variable of that full name; command
 * line values are offered by name in the same way, after the file. Variables are found through one
 * process-wide registry while they are in scope, so the tests use names of their own. Text that a
 * variable's type refuses leaves the old value in place, and the config and command line paths log
 * it.
 */
#include "core/CVar.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/Log.h"

using nyra::core::CommandLine;
using nyra::core::ConfigFile;
using nyra::core::CVarBool;
using nyra::core::CVarFloat;
using nyra::core::CVarInt;
using nyra::core::CVarRegistry;
using nyra::core::CVarString;
using nyra::test::LogCapture;
using nyra::test::TempDir;

namespace {

using Table = std::map<std::string, std::string>;

// Copies the values because config ends with this function. An ordered map also lets the table
// compare without regard to the order of the lines.
Table ParsedIni(const std::string& contents) {
    ConfigFile config;
    config.Parse(contents);
    return Table(config.Values().begin(), config.Values().end());
}

// Parse skips the first argument as the program name. Without one put in front, the first option
// of a test would be lost.
CommandLine Args(std::vector<std::string> args) {
    args.insert(args.begin(), "NyraEngine");
    CommandLine cl;
    cl.Parse(args);
    return cl;
}

} // namespace

TEST(ConfigFile, GrammarTable) {
    struct Case {
        const char* why;
        std::string contents;
        Table expected;
    };
    // With these bytes in front, the first line no longer begins with a bracket. "[s]" is then
    // neither a header nor a key-value line and is skipped, so the k after it stays bare.
    const std::string bom = "\xEF\xBB\xBF";
    // A line is trimmed first, then taken as a header only if it has both brackets. "[open" has no
    // closing one and no equals sign, so it is skipped, while "[a=b" splits into the key "[a" and
    // the value "b". Inside a header the text is kept as it is: "[ s ]" gives the key " s .k", and
    // "[s]]" closes at its last bracket and gives "s].k".
    const Case cases[] = {
        {"keys before a section stay bare", "a=1\n[s]\nb=2\n", {{"a", "1"}, {"s.b", "2"}}},
        {"byte-order mark stays in the first key", bom + "key=v\n", {{bom + "key", "v"}}},
        {"byte-order mark hides the first header", bom + "[s]\nk=v\n", {{"k", "v"}}},
        {"spaces inside brackets stay, outside go", "  [ s ]  \nk=v\n", {{" s .k", "v"}}},
        {"split at the first equals sign", "k = a=b \n", {{"k", "a=b"}}},
        {"later duplicate wins", "[s]\nk=1\nk=2\n", {{"s.k", "2"}}},
        {"semicolon or hash after a value is value", "k=v ; note\nh=1 # x\n", {{"k", "v ; note"}, {"h", "1 # x"}}},
        {"whole-line comments", "# c=1\n; d=2\n   # e=3\n\t; f=4\n", {}},
        {"line without equals is skipped", "junk\nk=v\n", {{"k", "v"}}},
        {"unclosed header is a key-value line", "[open\n[a=b\nk=v\n", {{"[a", "b"}, {"k", "v"}}},
        {"empty key before a section", "=v\n", {{"", "v"}}},
        {"empty key in a section", "[s]\n=v\n", {{"s.", "v"}}},
        {"empty brackets end the section", "[s]\n[]\nk=v\n", {{"k", "v"}}},
        {"CRLF line ends", "[s]\r\nk=v\r\n", {{"s.k", "v"}}},
        {"tabs are trimmed", "\tk\t=\tv\t\n", {{"k", "v"}}},
        {"empty value", "k=\n", {{"k", ""}}},
        {"only four blanks are trimmed", "\vk=v\f\n", {{"\vk", "v\f"}}},
        {"last line without a line feed", "[s]\nk=v", {{"s.k", "v"}}},
        {"bracket inside a header", "[s]]\nk=v\n", {{"s].k", "v"}}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ParsedIni(c.contents), c.expected);
    }
}

TEST(ConfigFile, MissingFileLoadsNothing) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "good.ini", "[s]\nk=v\n");
    ConfigFile config;
    // The good file is loaded first so that there are values to lose: the failed load below must
    // empty the table, not leave the old entries behind.
    ASSERT_TRUE(config.Load(dir / "good.ini"));
    EXPECT_EQ(config.Values().size(), 1u);
    EXPECT_FALSE(config.Load(dir / "missing.ini"));
    EXPECT_TRUE(config.Values().empty());
    EXPECT_FALSE(config.Load(dir.Path()));  // a folder is not a file
}

TEST(ConfigFile, ValuesReachTheVariablesOfTheirFullKey) {
    CVarBool vsync("test.ini.vsync", true);
    CVarInt count("test.ini.count", 3);
    CVarString name("test.ini.name", "x");
    ConfigFile config;
    // A section name may hold dots itself: "test.ini" and "vsync" join to "test.ini.vsync". The
    // value of name keeps its inner space and loses only the blanks around it.
    config.Parse("[test.ini]\nvsync=off\ncount=many\nname = hello world\nunknown=1\n");
    // Started after Parse, so only lines logged while applying the values are counted.
    LogCapture log;
    config.ApplyToCVars();
    EXPECT_FALSE(vsync.Get());
    EXPECT_EQ(count.Get(), 3);  // refused, value kept
    EXPECT_EQ(name.Get(), "hello world");
    // The one line is for count. The key "unknown" matches no variable and is passed over in
    // silence.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("[Config] Failed to parse config value 'many' for CVar 'test.ini.count'"));
}

TEST(ConfigFile, LineWithoutEqualsIsSkippedWithOneWarning) {
    LogCapture log;
    ConfigFile config;
    // Line numbers start at 1 and include headers: "[a]" is 1, "x=1" is 2 and "just words" is 3.
    // Blank lines and comments give no warning.
    config.Parse("[a]\nx=1\njust words\n\n# comment\ny=2\n");
    EXPECT_EQ(log.Count("[Config] Ignoring config line 3 (no '=' in it): 'just words'"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(CVar, TextFormsTable) {
    struct Case {
        const char* text;
        bool accepted;
        const char* readBack;  // after the attempt
    };
    // The rows of each table run in order on one variable, so a refused row reads back the last
    // accepted value. After "-3" is taken, " 4" is refused and "-3" is still there.
    CVarInt integer("test.cvar.int", 1);
    // The whole text must be a decimal integer, so a leading blank, a trailing letter, a hex
    // prefix and a fraction are refused. 2147483648 is one more than a 32-bit int can hold, and is
    // refused rather than clamped or wrapped.
    const Case ints[] = {{"42", true, "42"},   {"+7", true, "7"},       {"-3", true, "-3"},
                         {" 4", false, "-3"},  {"4x", false, "-3"},     {"", false, "-3"},
                         {"0x10", false, "-3"}, {"2147483648", false, "-3"}, {"1.5", false, "-3"}};
    for (const Case& c : ints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integer.SetFromString(c.text), c.accepted);
        EXPECT_EQ(integer.GetString(), c.readBack);
    }
    CVarFloat real("test.cvar.float", 1.0f);
    // 1e40 lies beyond the largest float, about 3.4e38, so it would become infinity; it is refused
    // like "inf" and "nan" written out.
    const Case floats[] = {{"0.1", true, "0.1"}, {"-2e3", true, "-2000"}, {".5", true, "0.5"},
                           {"nan", false, "0.5"}, {"inf", false, "0.5"},  {"1e40", false, "0.5"},
                           {"abc", false, "0.5"}, {"", false, "0.5"}};
    for (const Case& c : floats) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(real.SetFromString(c.text), c.accepted);
        EXPECT_EQ(real.GetString(), c.readBack);
    }
    CVarBool flag("test.cvar.bool", false);
    // The words are matched without regard to case. "2" is refused although C++ would convert it
    // to true, and the value stays at the false set by "0".
    const Case bools[] = {{"TRUE", true, "true"}, {"off", true, "false"}, {"Yes", true, "true"},
                          {"0", true, "false"},   {"2", false, "false"},  {"", false, "false"}};
    for (const Case& c : bools) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(flag.SetFromString(c.text), c.accepted);
        EXPECT_EQ(flag.GetString(), c.readBack);
    }
    CVarString text("test.cvar.string", "a");
    // Empty text is a real value for a string variable, while the other three types refuse it.
    EXPECT_TRUE(text.SetFromString(""));
    EXPECT_EQ(text.GetString(), "");
}

TEST(CVarRegistry, VariablesRegisterForTheirLifetime) {
    CVarRegistry& registry = CVarRegistry::Get();
    EXPECT_EQ(registry.Find("test.reg.a"), nullptr);
    {
        CVarInt a("test.reg.a", 1);
        // Find returns the address of the variable itself, so the registry points at objects it
        // does not own.
        EXPECT_EQ(registry.Find("test.reg.a"), &a);
        EXPECT_EQ(registry.Find("test.reg.A"), nullptr);  // case-sensitive

        LogCapture log;
        {
            // The destructor of the second variable must tell whether the entry is its own.
            // Removing by name alone would unregister a, which is still alive.
            CVarInt duplicate("test.reg.a", 2);
            EXPECT_EQ(registry.Find("test.reg.a"), &a);
        }
        EXPECT_EQ(log.Count("[Config] CVar 'test.reg.a' is already registered; keeping the first"), 1u);
        EXPECT_EQ(registry.Find("test.reg.a"), &a);  // the duplicate's end left the first alone
    }
    // Once a is gone the entry must go too, or Find would hand out a dangling pointer.
    EXPECT_EQ(registry.Find("test.reg.a"), nullptr);
}

TEST(CVar, CommandLineValuesAreOfferedToEveryVariable) {
    CVarInt count("test.cl.count", 1);
    CVarBool flag("test.cl.flag", true);
    CVarInt untouched("test.cl.untouched", 7);
    LogCapture log;
    nyra::core::ApplyCommandLineCVars(CVarRegistry::Get(),
                                      Args({"--test.cl.count=5", "--test.cl.flag=maybe", "--test.cl.untouched"}));
    EXPECT_EQ(count.Get(), 5);
    EXPECT_TRUE(flag.Get());
    EXPECT_EQ(untouched.Get(), 7);  // a bare flag carries no value
    EXPECT_EQ(log.Count("[Config] CVar 'test.cl.count' set to '5' from command line"), 1u);
    EXPECT_EQ(log.Count("[Config] Failed to parse command line value for CVar 'test.cl.flag'"), 1u);
    EXPECT_EQ(log.Lines().size(), 2u);
    // A value that was set is logged as information, a refused one as a warning, so the level is
    // worked out from the text of each line.
    for (const auto& line : log.Lines()) {
        const bool warning = line.message.find("Failed") != std::string::npos;
        EXPECT_EQ(line.level, static_cast<uint8_t>(warning ? nyra::LogLevel::Warn : nyra::LogLevel::Info));
    }
}

TEST(CVar, EmptyRegistryFindsAndLogsNothing) {
    // A registry of its own, apart from the process-wide one that variables join, so it stays
    // empty. An option that matches no variable is not reported.
    const CVarRegistry empty;
    LogCapture log;
    nyra::core::ApplyCommandLineCVars(empty, Args({"--anything=1"}));
    EXPECT_EQ(empty.Find("anything"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CVar, EngineConfigLoadsTheFileThenTheCommandLine) {
    TempDir dir;
    const std::string path = dir / "Config/engine.ini";
    nyra::test::WriteTextFile(path, "[test.engine]\nfps=30\nhud=off\n");
    CVarInt fps("test.engine.fps", 60);
    CVarBool hud("test.engine.hud", true);
    {
        LogCapture log;
        // The file sets 30 and the command line then sets 144; in the opposite order fps would end
        // at 30. hud is only in the file and keeps what the file gave it.
        EXPECT_TRUE(nyra::core::LoadEngineConfig(path, Args({"--test.engine.fps=144"})));
        EXPECT_EQ(fps.Get(), 144);  // the command line comes after the file
        EXPECT_FALSE(hud.Get());
        EXPECT_EQ(log.Count("[Config] Loaded config from: " + path), 1u);
    }
    {
        LogCapture log;
        // The result tells only whether the file was loaded. The command line is applied even so,
        // taking fps from 144 to 90.
        EXPECT_FALSE(nyra::core::LoadEngineConfig(dir / "missing.ini", Args({"--test.engine.fps=90"})));
        EXPECT_EQ(fps.Get(), 90);
        EXPECT_EQ(log.Count("Loaded config"), 0u);
    }
    EXPECT_EQ(nyra::core::GetEngineConfigPath(), nyra::core::GetExecutableDir() + "/Config/engine.ini");
}
