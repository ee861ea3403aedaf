/*
 * Checks localized text from three sides: string tables read from JSON, the service that searches
 * the registered tables in the active locale, and the console command on top of it. The fixture
 * registers the built-in table with the process-wide service before each test and takes it out
 * afterwards. Files are parsed into separate tables, which never reach the service. A table
 * answers a missing text with an empty string, while the service answers with the key itself.
 */
#include "gameplay/Localization.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    // The locale is set here as well as in TearDown, so a test starts from en-US whatever ran
    // earlier in the process.
    void SetUp() override {
        InstallBuiltinUIStrings(m_Engine);
        LocalizationService::Instance().SetActiveLocale("en-US");
        LocalizationService::Instance().AddTable(&m_Engine);
    }
    // The service keeps the addresses of these members and outlives the fixture, so both have to
    // be removed before they are destroyed. Removing a table that was never added, or was already
    // removed, is allowed; some tests rely on it.
    void TearDown() override {
        LocalizationService::Instance().RemoveTable(&m_Engine);
        LocalizationService::Instance().RemoveTable(&m_Game);
        LocalizationService::Instance().SetActiveLocale("en-US");
    }
    StringTable m_Engine;
    StringTable m_Game;
};

TEST_F(LocalizationTest, BuiltinTableHoldsTwelveKeysInFourLocales) {
    EXPECT_EQ(m_Engine.Name(), "Engine");
    EXPECT_EQ(m_Engine.KeyCount(), 12u);
    // Locales come back in the order they were recorded, unlike the sorted list that the "locales"
    // command prints.
    EXPECT_EQ(m_Engine.RecordedLocales(), (std::vector<std::string>{"en-US", "fr-FR", "de-DE", "es-ES"}));
}

TEST_F(LocalizationTest, CommandReplies) {
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    };
    // The rows depend on their order: each "set" changes the locale for those after it. A locale
    // that no table knows is accepted, after which lookups give back the key and the table counts
    // as 0% complete.
    const Case cases[] = {
        {{}, "active locale: en-US\ntables:\n  Engine: 12 keys, 100% complete\n"},
        {{"lookup", "ui.pause.resume"}, "ui.pause.resume = Resume"},
        {{"lookup", "no.such.key"}, "no.such.key = no.such.key"},
        {{"lookup"}, "usage: loc lookup <key>"},
        {{"locales"}, "locales: de-DE en-US es-ES fr-FR"},
        {{"set"}, "usage: loc set <locale>"},
        {{"set", "fr-FR"}, "active locale = fr-FR"},
        {{"lookup", "ui.pause.resume"}, "ui.pause.resume = Reprendre"},
        {{"set", "xx-XX"}, "active locale = xx-XX"},
        {{"lookup", "ui.pause.resume"}, "ui.pause.resume = ui.pause.resume"},
        {{"status"}, "active locale: xx-XX\ntables:\n  Engine: 12 keys, 0% complete\n"},
    };
    int changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(RunLocalizationCommand(c.args, [&] { ++changes; }), c.reply);
    }
    // Two of the three "set" rows name a locale; the one that only prints the usage does not call
    // the callback.
    EXPECT_EQ(changes, 2);
    LocalizationService::Instance().RemoveTable(&m_Engine);
    EXPECT_EQ(RunLocalizationCommand({}, {}), "active locale: xx-XX\ntables:\n  (none registered)\n");
}

TEST_F(LocalizationTest, TablesAnswerInOrderWithoutLocaleFallback) {
    LocalizationService& service = LocalizationService::Instance();
    m_Game.Set("ui.pause.resume", "en-US", "");
    m_Game.Set("game.title", "fr-FR", "Jeu");
    service.AddTable(&m_Game);
    // A repeated pointer and a null pointer are both ignored, which leaves the built-in table and
    // the game table.
    service.AddTable(&m_Game);
    service.AddTable(nullptr);
    EXPECT_EQ(service.Tables().size(), 2u);
    // An empty text counts as missing; the later table is consulted.
    EXPECT_EQ(service.Lookup("ui.pause.resume"), "Resume");
    // The title exists only in fr-FR, so under en-US the key comes back instead of the French
    // text. The same lookup succeeds once the locale is switched.
    EXPECT_EQ(service.Lookup("game.title"), "game.title");
    service.SetActiveLocale("fr-FR");
    EXPECT_EQ(service.Lookup("game.title"), "Jeu");
}

TEST_F(LocalizationTest, StringTableFiles) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        size_t keys;
    };
    // Only a broken document, a root that is no object, or "strings" that is missing or no object
    // fails the file. Wrong values further in are skipped, and a key left without any text is not
    // counted. When "strings" is repeated the later one decides, so the 5 fails the file and drops
    // the key read before it.
    const Case cases[] = {
        {"good", R"({"name":"Sample","strings":{"a":{"en-US":"A","fr-FR":"Ah"},"b":{"en-US":"B","de-DE":7}}})", true, 2},
        {"not json", "{", false, 0},
        {"array root", "[]", false, 0},
        {"no strings", R"({"name":"x"})", false, 0},
        {"strings not object", R"({"strings":[1]})", false, 0},
        {"entry not object", R"({"strings":{"a":"A"}})", true, 0},
        {"text after the root", R"({"strings":{}} 1)", false, 0},
        {"a later strings that is not an object", R"({"strings":{"a":{"en-US":"A"}},"strings":5})", false, 0},
        {"a later object beside strings", R"({"strings":{"a":{"en-US":"A"}},"meta":{"b":{"en-US":"B"}}})", true, 1},
        {"nested values are not texts", R"({"strings":{"a":{"en-US":{"x":"y"},"de-DE":["z"]}}})", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so that messages of earlier cases are not counted.
        test::LogCapture log;
        StringTable table("Fallback");
        EXPECT_EQ(ParseStringTableJson(c.text, "test.json", "Fallback", table), c.ok);
        EXPECT_EQ(table.KeyCount(), c.keys);
        EXPECT_EQ(log.Count("[Gameplay] String table test.json"), c.ok ? 0u : 1u);
    }
    // Text that does not parse says so, with the parser's words, not that it is no object.
    const struct {
        const char* text;
        const char* reason;
    } broken[] = {
        {"{", "does not parse: [json.exception.parse_error.101] parse error at line 1, column 2: "},
        {R"({"strings":{"a":{"en-US":1e999}}})", "does not parse: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
        {R"({"strings":{}} 1)", "does not parse: [json.exception.parse_error.101]"},
        {"[]", "is not a JSON object; skipped"},
    };
    for (const auto& c : broken) {
        test::LogCapture log;
        StringTable table("Fallback");
        EXPECT_FALSE(ParseStringTableJson(c.text, "test.json", "Fallback", table)) << c.text;
        EXPECT_EQ(log.Count(std::string("[Gameplay] String table test.json ") + c.reason), 1u) << c.text;
    }
    StringTable table;
    ASSERT_TRUE(ParseStringTableJson(R"({"name":"Sample","strings":{"a":{"fr-FR":"Ah","en-US":"A"}}})", "t", "x", table));
    EXPECT_EQ(table.Name(), "Sample");
    // File order, not sorted: going through a default nlohmann::json object would have put en-US
    // before fr-FR.
    EXPECT_EQ(table.RecordedLocales(), (std::vector<std::string>{"fr-FR", "en-US"}));
    EXPECT_EQ(table.Lookup("a", "fr-FR"), "Ah");
}

TEST_F(LocalizationTest, RepeatedKeysInAStringTableFileTakeTheLaterValueAtTheEarlierPlace) {
    StringTable table;
    // The second "a" replaces the first outright, so its de-DE and fr-FR texts are gone. Inside it
    // A2 overrides A, and the 7 removes the it-IT text before it. The later "b" is no object and
    // removes that key, which leaves "a" and "c".
    ASSERT_TRUE(ParseStringTableJson(R"({"name":"One","strings":{
        "a":{"de-DE":"first","fr-FR":"Ah"},
        "b":{"es-ES":"B"},
        "a":{"en-US":"A","en-US":"A2","it-IT":"I","it-IT":7},
        "c":{"de-DE":"C"},
        "b":"gone"},
        "name":"Two"})",
                                     "t", "x", table));
    EXPECT_EQ(table.Name(), "Two");
    EXPECT_EQ(table.Keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(table.Lookup("a", "en-US"), "A2");
    EXPECT_EQ(table.Lookup("a", "de-DE"), "");
    EXPECT_EQ(table.Lookup("a", "it-IT"), "");
    // Locales in the order the kept entries first name them.
    EXPECT_EQ(table.RecordedLocales(), (std::vector<std::string>{"en-US", "de-DE"}));
    // A name that is not text, or empty, keeps the fallback.
    ASSERT_TRUE(ParseStringTableJson(R"({"name":"N","strings":{},"name":3})", "t", "Fallback", table));
    EXPECT_EQ(table.Name(), "Fallback");
}

TEST_F(LocalizationTest, ALargeStringTableKeepsEveryKeyAndLocaleInOrder) {
    std::string text = R"({"strings":{)";
    // Key i uses locale i % 5000, so 20000 keys share 5000 locales, four keys to each. The locales
    // first appear in the order l0 to l4999, which puts l4999 at index 4999.
    for (int i = 0; i < 20000; ++i)
        text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":{\"l" + std::to_string(i % 5000) + "\":\"t\"}");
    text += "}}";
    StringTable table;
    ASSERT_TRUE(ParseStringTableJson(text, "big.json", "Big", table));
    EXPECT_EQ(table.KeyCount(), 20000u);
    ASSERT_EQ(table.RecordedLocales().size(), 5000u);
    EXPECT_EQ(table.RecordedLocales()[4999], "l4999");
    // 19999 % 5000 is 4999, the locale that the last key was written with.
    EXPECT_EQ(table.Lookup("k19999", "l4999"), "t");
}

} // namespace
} // namespace nyra
