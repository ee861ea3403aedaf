/*
 * Exercises a board of named values held as variants: bool, int32_t, float, glm::vec3, std::string
 * or EntityID. Values go in through Set, SetString or Load from json. The tests take them out with
 * Find, which gives a null pointer for an absent key, or compare them with text through Matches.
 * Each test or table row starts with a new board, so no value carries over from one to the next.
 */
#include "ai/Blackboard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Files.h"

namespace nyra::ai {
namespace {

using nlohmann::json;

// The stored alternative picks the comparison, so the text "1" matches true but not a point. Float
// text is read from the front after blanks: "  1.5xyz" gives 1.5 and "0x8" gives 8. Text with no
// number in front fails even against 0, while the tiny "1e-60" counts as 0.
TEST(Blackboard, MatchesComparesByTheStoredType) {
    struct Case {
        BlackboardValue stored;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        // float: the leading number within 1e-4
        {1.00005f, "1.0", true},      {1.0002f, "1.0", false},     {1.5f, "abc", false},
        {1.5f, "  1.5xyz", true},     {1.5f, "+1.5", true},        {-2.0f, "-2", true},
        {-1.5f, "+-1.5", false},       {8.0f, "0x8", true},         {0.0f, "", false},
        {0.0f, "1e-60", true},        {1.0f, "1e60", false},       {0.0f, ".", false},
        // int: plain decimal, exactly
        {int32_t{5}, "5", true},      {int32_t{5}, "05", false},   {int32_t{5}, "+5", false},
        {int32_t{5}, "5.0", false},   {int32_t{-7}, "-7", true},   {int32_t{5}, " 5", false},
        // bool: "true" or "1" asks for true, anything else for false
        {true, "true", true},         {true, "1", true},           {false, "true", false},
        {false, "false", true},       {false, "0", true},          {false, "True", true},
        {true, "True", false},
        // string: byte for byte
        {std::string("true"), "true", true}, {std::string("a"), "A", false},
        // no comparison for points and entities
        {glm::vec3(1.0f), "1", false}, {EntityID{1, 1}, "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("index ") + std::to_string(c.stored.index()) + " text '" + c.text + "'");
        Blackboard board;
        board.Set("k", c.stored);
        EXPECT_EQ(board.Matches("k", c.text), c.expected);
    }
    // The text "false" matches a stored false, so this shows that an absent key is not treated as
    // one.
    Blackboard empty;
    EXPECT_FALSE(empty.Matches("missing", ""));
    EXPECT_FALSE(empty.Matches("missing", "false"));
}

TEST(Blackboard, LoadSkipsEntriesThatDoNotFitTheirType) {
    // The type numbers select bool (0), int32_t (1), float (2), glm::vec3 (3) and string (4 and
    // 5), and an entry without a type is read as bool. Values must fit: 2147483647 loads as an
    // int, 2147483648 is skipped. A skipped entry does not stop the ones after it.
    const json file = json::parse(R"({"keys": [
        {"name": "flag", "type": 0, "value": true},
        {"name": "flagAsNumber", "type": 0, "value": 1},
        {"name": "count", "type": 1, "value": 5.9},
        {"name": "negative", "type": 1, "value": -5.9},
        {"name": "tooBig", "type": 1, "value": 2147483648},
        {"name": "tooSmall", "type": 1, "value": -2147483649},
        {"name": "huge", "type": 1, "value": 1e300},
        {"name": "intMax", "type": 1, "value": 2147483647},
        {"name": "speed", "type": 2, "value": 2.5},
        {"name": "beyondFloat", "type": 2, "value": 1e300},
        {"name": "point", "type": 3, "value": [1, 2, 3]},
        {"name": "twoNumbers", "type": 3, "value": [1, 2]},
        {"name": "textInPoint", "type": 3, "value": [1, "2", 3]},
        {"name": "label4", "type": 4, "value": "hello"},
        {"name": "label5", "type": 5, "value": "world"},
        {"name": "labelNumber", "type": 5, "value": 3},
        {"name": "typeSix", "type": 6, "value": "x"},
        {"name": "typeNegative", "type": -1, "value": "x"},
        {"name": "typeText", "type": "1", "value": 1},
        {"name": "noValue", "type": 0},
        {"name": "", "type": 0, "value": true},
        {"name": 7, "type": 0, "value": true},
        {"name": "defaultType", "value": false},
        "not an object",
        {"name": "replaced", "type": 3, "value": [0, 0, 0]},
        {"name": "replaced", "type": 5, "value": "text now"}
    ]})");
    Blackboard board;
    board.Load(file);

    auto has = [&](const char* key) { return board.Find(key) != nullptr; };
    // If nothing was loaded, stop here instead of dereferencing a null pointer below.
    ASSERT_TRUE(has("flag"));
    EXPECT_EQ(std::get<bool>(*board.Find("flag")), true);
    // Fractions are cut towards zero, so 5.9 gives 5 and -5.9 gives -5, not -6.
    EXPECT_EQ(std::get<int32_t>(*board.Find("count")), 5);
    EXPECT_EQ(std::get<int32_t>(*board.Find("negative")), -5);
    EXPECT_EQ(std::get<int32_t>(*board.Find("intMax")), 2147483647);
    EXPECT_EQ(std::get<float>(*board.Find("speed")), 2.5f);
    EXPECT_EQ(std::get<glm::vec3>(*board.Find("point")), glm::vec3(1, 2, 3));
    EXPECT_EQ(std::get<std::string>(*board.Find("label4")), "hello");
    EXPECT_EQ(std::get<std::string>(*board.Find("label5")), "world");
    EXPECT_EQ(std::get<bool>(*board.Find("defaultType")), false);
    EXPECT_EQ(std::get<std::string>(*board.Find("replaced")), "text now");
    for (const char* skipped : {"flagAsNumber", "tooBig", "tooSmall", "huge", "beyondFloat", "twoNumbers",
                                "textInPoint", "labelNumber", "typeSix", "typeNegative", "typeText", "noValue", ""}) {
        EXPECT_FALSE(has(skipped)) << skipped;
    }
    // 26 entries less 15 skipped leave 11, and the two named "replaced" share one key. The total
    // also covers the entry named 7 and the bare string, which no lookup above can ask for.
    EXPECT_EQ(board.Size(), 10u);
}

TEST(Blackboard, DocumentsWithoutKeysAddNothing) {
    // Neither the root nor "keys" can be relied on to have the right shape, so each wrong shape
    // must leave the board empty.
    for (const char* text : {"[]", "{}", R"({"keys": 3})", R"({"keys": {"name": "a"}})", "5", "null"}) {
        Blackboard board;
        board.Load(json::parse(text));
        EXPECT_EQ(board.Size(), 0u) << text;
    }
}

TEST(Blackboard, SetReplacesAValueOfAnotherType) {
    Blackboard board;
    board.Set("target", glm::vec3(1.0f, 2.0f, 3.0f));
    // A key is not bound to the type it was first given; the size of 1 below shows the old value
    // was replaced, not kept beside the new one.
    board.SetString("target", "home");
    ASSERT_NE(board.Find("target"), nullptr);
    EXPECT_EQ(std::get<std::string>(*board.Find("target")), "home");
    EXPECT_TRUE(board.Matches("target", "home"));
    EXPECT_EQ(board.Size(), 1u);
}

TEST(Blackboard, LoadsTheHandWrittenFixture) {
    const std::optional<std::string> text = core::ReadWholeFile(std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/guard.nyrabb");
    ASSERT_TRUE(text.has_value());
    Blackboard board;
    board.Load(json::parse(*text));
    EXPECT_EQ(std::get<glm::vec3>(*board.Find("target")), glm::vec3(3.5f, 0.3f, -2.5f));
    EXPECT_TRUE(board.Matches("arrived", "false"));
    EXPECT_TRUE(board.Matches("alertLevel", "2"));
}

} // namespace
} // namespace nyra::ai
