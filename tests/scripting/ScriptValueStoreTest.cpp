// The numbers scripts keep across runs: one JSON object per saved-data folder and project.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"
#include "scripting/ScriptValueStore.h"

namespace nyra::scripting {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ScriptValueStore, SavesIntoAMissingFolderAndReadsBack) {
    test::TempDir dir;
    const ScriptValueStore store(dir / "saved", std::nullopt);
    store.SaveNumber("best", 3);
    EXPECT_EQ(ReadText(dir / "saved/script_values.json"), "{\n  \"best\": 3.0\n}");
    double value = 0;
    ASSERT_TRUE(store.LoadNumber("best", value));
    EXPECT_EQ(value, 3.0);
    EXPECT_FALSE(store.LoadNumber("other", value));
    EXPECT_EQ(value, 3.0);
}

TEST(ScriptValueStore, KeepsOtherKeysAndValuesOfOtherTypes) {
    test::TempDir dir;
    test::WriteTextFile(dir / "script_values.json", R"({"hand": 7, "note": "keep me"})");
    const ScriptValueStore store(dir.Path(), std::nullopt);
    double value = 0;
    ASSERT_TRUE(store.LoadNumber("hand", value));
    EXPECT_EQ(value, 7.0);
    EXPECT_FALSE(store.LoadNumber("note", value));
    store.SaveNumber("a", 1);
    store.SaveNumber("b", 2);
    store.SaveNumber("a", 5);
    EXPECT_EQ(ReadText(dir / "script_values.json"),
              "{\n  \"a\": 5.0,\n  \"b\": 2.0,\n  \"hand\": 7,\n  \"note\": \"keep me\"\n}");
}

TEST(ScriptValueStore, PathPutsTheProjectInOneFolderOfItsOwn) {
    const struct {
        const char* saved;
        std::optional<std::string> project;
        const char* path;
    } cases[] = {
        {"", std::nullopt, "Saved/script_values.json"},
        {"/data/Saved", std::string("Sample"), "/data/Saved/Sample/script_values.json"},
        {"/s", std::string("../../etc"), "/s/.._.._etc/script_values.json"},
        {"/s", std::string(".."), "/s/_/script_values.json"},
        {"/s", std::string("."), "/s/_/script_values.json"},
        {"/s", std::string("a\\b"), "/s/a_b/script_values.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptValueStore(c.saved, c.project).Path(), c.path) << c.path;
}

TEST(ScriptValueStore, AFileThatIsNotAnObjectIsLeftAsItIs) {
    test::TempDir dir;
    test::WriteTextFile(dir / "script_values.json", "[1, 2, 3]");
    test::LogCapture log;
    ScriptValueStore(dir.Path(), std::nullopt).SaveNumber("best", 3);
    EXPECT_EQ(ReadText(dir / "script_values.json"), "[1, 2, 3]");
    EXPECT_EQ(log.Count("does not hold a JSON object"), 1u);
}

TEST(ScriptValueStore, ADamagedFileIsKeptBesideTheNewOne) {
    test::TempDir dir;
    test::WriteTextFile(dir / "script_values.json", "{\"best\": 9, oops");
    test::LogCapture log;
    const ScriptValueStore store(dir.Path(), std::nullopt);
    double value = 0;
    EXPECT_FALSE(store.LoadNumber("best", value));
    store.SaveNumber("laps", 2);
    EXPECT_EQ(ReadText(dir / "script_values.json.damaged"), "{\"best\": 9, oops");
    EXPECT_EQ(ReadText(dir / "script_values.json"), "{\n  \"laps\": 2.0\n}");
    EXPECT_EQ(log.Count("is not JSON; kept as"), 1u);
}

TEST(ScriptValueStore, KeysThatAreNotUtf8AreWrittenReplaced) {
    test::TempDir dir;
    const ScriptValueStore store(dir.Path(), std::nullopt);
    store.SaveNumber("ok", 1);
    store.SaveNumber(std::string("bad\xff", 4), 2);
    EXPECT_EQ(ReadText(dir / "script_values.json"), "{\n  \"bad\xef\xbf\xbd\": 2.0,\n  \"ok\": 1.0\n}");
}

TEST(ScriptValueStore, AFailedWriteWarnsAndKeepsTheOldFile) {
    test::TempDir dir;
    const ScriptValueStore store(dir.Path(), std::nullopt);
    store.SaveNumber("best", 1);
    test::LogCapture log;
    core::detail::g_FailAtomicWriteAt = "rename";
    store.SaveNumber("best", 2);
    core::detail::g_FailAtomicWriteAt = nullptr;
    EXPECT_EQ(log.Count("nyra.saveNumber: could not write '" + dir / "script_values.json'"), 1u);
    double value = 0;
    ASSERT_TRUE(store.LoadNumber("best", value));
    EXPECT_EQ(value, 1.0);
}

} // namespace
} // namespace nyra::scripting
