// The anim graph file: defaults of every missing key, list keys that hold no array, numbers
// converted by range, and files refused for their syntax or their kinds of values.
#include "anim/AnimGraphAsset.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/ContentNumbers.h"

using namespace nyra::anim;

namespace {
// Reports a refused file with EXPECT and then hands back a default asset, because gtest's ASSERT
// macros can't be used in a function that returns a value. A failed parse therefore doesn't end
// the calling test; callers that index into a list check its size with ASSERT first where an empty
// asset would otherwise be read out of bounds.
AnimGraphAsset Parse(const std::string& text) {
    std::optional<AnimGraphAsset> asset = ReadAnimGraph(text);
    EXPECT_TRUE(asset.has_value()) << text;
    return asset ? std::move(*asset) : AnimGraphAsset{};
}
} // namespace

TEST(AnimGraphAsset, AnEmptyObjectTakesEveryDefault) {
    const AnimGraphAsset a = Parse("{}");
    EXPECT_TRUE(a.params.empty());
    EXPECT_TRUE(a.states.empty());
    EXPECT_TRUE(a.btNodes.empty());
    EXPECT_EQ(a.entryState, "");
    // The counter starts at 1, while a missing rootBT or child id reads as 0, so the two defaults
    // differ.
    EXPECT_EQ(a.nextBTID, 1);
}

// Each list holds one empty object, nested down to rules and children, so an element without keys
// must still be added and filled with defaults rather than dropped.
TEST(AnimGraphAsset, MissingKeysOfElementsTakeTheirDefaults) {
    const AnimGraphAsset a = Parse(R"({"params": [{}], "states": [{"transitions": [{"rules": [{}]}]}],
        "btNodes": [{"children": [{}]}]})");
    ASSERT_EQ(a.params.size(), 1u);
    EXPECT_EQ(a.params[0].type, AnimParamType::Float);
    EXPECT_EQ(a.params[0].fdef, 0.0f);
    EXPECT_FALSE(a.params[0].bdef);
    ASSERT_EQ(a.states.size(), 1u);
    EXPECT_EQ(a.states[0].rootBT, 0);
    ASSERT_EQ(a.states[0].transitions.size(), 1u);
    EXPECT_FLOAT_EQ(a.states[0].transitions[0].crossfade, 0.2f);
    ASSERT_EQ(a.states[0].transitions[0].rules.size(), 1u);
    EXPECT_EQ(a.states[0].transitions[0].rules[0].op, AnimRuleOp::Greater);
    ASSERT_EQ(a.btNodes.size(), 1u);
    EXPECT_EQ(a.btNodes[0].type, AnimNodeType::Clip);
    EXPECT_EQ(a.btNodes[0].clipSpeed, 1.0f);
    EXPECT_TRUE(a.btNodes[0].clipLooping);
    ASSERT_EQ(a.btNodes[0].children.size(), 1u);
    EXPECT_EQ(a.btNodes[0].children[0].id, 0);
    EXPECT_EQ(a.btNodes[0].children[0].t, 0.0f);
}

// A list key of the wrong kind reads as an empty list and reading goes on, as the entryState after
// it shows. This leniency is for the list itself: a scalar of the wrong kind, or an array element
// that is no object, refuses the file in ValuesOfTheWrongKindRefuseTheFile.
TEST(AnimGraphAsset, ListKeysThatHoldNoArrayAreIgnored) {
    const AnimGraphAsset a = Parse(R"({"params": {}, "states": "Idle", "btNodes": 3,
        "entryState": "Idle"})");
    EXPECT_TRUE(a.params.empty());
    EXPECT_TRUE(a.states.empty());
    EXPECT_TRUE(a.btNodes.empty());
    EXPECT_EQ(a.entryState, "Idle");
    // The same holds for lists inside an element: null and a bare object both leave the list
    // empty, and the state and node around them are kept.
    const AnimGraphAsset b = Parse(R"({"states": [{"name": "A", "transitions": null}],
        "btNodes": [{"id": 1, "children": {"id": 2}}]})");
    EXPECT_TRUE(b.states[0].transitions.empty());
    EXPECT_TRUE(b.btNodes[0].children.empty());
}

TEST(AnimGraphAsset, EveryFieldIsReadInFileOrder) {
    const AnimGraphAsset a = Parse(R"({"entryState": "Walk", "nextBTID": 9,
        "params": [{"name": "Speed", "type": 0, "fdef": 1.5}, {"name": "Armed", "type": 1, "bdef": true},
                   {"name": "Stance", "type": 2, "idef": -4}],
        "states": [{"name": "Walk", "rootBT": 3, "transitions": [
            {"target": "Run", "crossfade": 0.5, "rules": [{"param": "Speed", "op": 0, "fv": 2.5, "iv": 7, "bv": true}]}]},
            {"name": "Walk", "rootBT": 4}],
        "btNodes": [{"id": 3, "type": 1, "clipPath": "Models/a.gltf#Walk", "clipSpeed": -1, "clipLooping": false,
                     "blendParam": "Speed", "children": [{"id": 5, "t": 0.5}, {"id": 6, "t": -1}]}]})");
    EXPECT_EQ(a.entryState, "Walk");
    EXPECT_EQ(a.nextBTID, 9);
    ASSERT_EQ(a.params.size(), 3u);
    EXPECT_EQ(a.params[1].name, "Armed");
    EXPECT_EQ(a.params[1].type, AnimParamType::Bool);
    EXPECT_TRUE(a.params[1].bdef);
    EXPECT_EQ(a.params[2].idef, -4);
    ASSERT_EQ(a.states.size(), 2u); // both of the same name are kept
    EXPECT_EQ(a.states[1].rootBT, 4);
    const AnimTransitionRule& rule = a.states[0].transitions[0].rules[0];
    EXPECT_EQ(rule.param, "Speed");
    EXPECT_EQ(rule.fv, 2.5f);
    EXPECT_EQ(rule.iv, 7);
    EXPECT_TRUE(rule.bv);
    const AnimBTNode& n = a.btNodes[0];
    // Fields are read whatever the node's type: this Blend1D node keeps its clip path, speed and
    // looping flag beside its children.
    EXPECT_EQ(n.type, AnimNodeType::Blend1D);
    EXPECT_EQ(n.clipPath, "Models/a.gltf#Walk");
    EXPECT_EQ(n.clipSpeed, -1.0f);
    EXPECT_FALSE(n.clipLooping);
    ASSERT_EQ(n.children.size(), 2u);
    // Children stay in file order and aren't sorted by t: id 6 with t -1 remains behind id 5 with
    // t 0.5.
    EXPECT_EQ(n.children[1].id, 6);
    EXPECT_EQ(n.children[1].t, -1.0f);
}

TEST(AnimGraphAsset, NumbersAreConvertedWithinRange) {
    struct Case {
        const char* value;
        int op;       // rule "op": low 8 bits
        int32_t idef; // parameter "idef"
    };
    // Fractions are cut toward zero, so -2.9 gives -2, whose low 8 bits are 254. idef is clamped
    // to 32 bits, but op must not be taken from that clamped value: 4294967300 is 2^32 + 4, so op
    // is 4, where the clamped 2147483647 would give 255. A JSON true counts as 1 in a number
    // field.
    const Case cases[] = {
        {"6", 6, 6},          {"260", 4, 260},  {"256", 0, 256},       {"-1", 255, -1},
        {"2.9", 2, 2},        {"-2.9", 254, -2}, {"true", 1, 1},       {"4294967300", 4, 2147483647},
        {"1e30", 255, 2147483647}, {"-1e30", 0, -2147483647 - 1},
        {"18446744073709551615", 255, 2147483647},
    };
    for (const Case& c : cases) {
        // The value is spliced in as raw JSON, unquoted, so one literal goes through both
        // conversions: type and op by their low 8 bits, idef by clamping.
        const std::string text = std::string(R"({"params": [{"type": )") + c.value + R"(, "idef": )" + c.value +
                                 R"(}], "states": [{"transitions": [{"rules": [{"op": )" + c.value + "}]}]}]}";
        const std::optional<AnimGraphAsset> a = ReadAnimGraph(text);
        ASSERT_TRUE(a.has_value()) << c.value;
        EXPECT_EQ(static_cast<int>(a->states[0].transitions[0].rules[0].op), c.op) << c.value;
        // The enum keeps whatever byte results, even 255; reading neither refuses it nor replaces
        // it with the default.
        EXPECT_EQ(static_cast<int>(a->params[0].type), c.op) << c.value;
        EXPECT_EQ(a->params[0].idef, c.idef) << c.value;
    }
    // Floats beyond the float range keep their defaults, counted by the reader's scope.
    nyra::test::LogCapture log;
    // Declared outside the block so that it can still be examined after the number scope has
    // closed; the log is counted only then as well.
    AnimGraphAsset big;
    {
        // Parse gets text alone, so the category, the kind and the file name in the expected log
        // line come from this scope.
        const nyra::core::ContentNumberScope numbers(nyra::LogAnimation, "Anim graph", "big.nyraanimgraph");
        // Both numbers fit a double but not a float, whose largest value is about 3.4e38.
        big = Parse(R"({"btNodes": [{"clipSpeed": 1e300, "children": [{"t": -1e300}]}]})");
    }
    EXPECT_EQ(big.btNodes[0].clipSpeed, 1.0f);
    EXPECT_EQ(big.btNodes[0].children[0].t, 0.0f);
    // Two refusals share one line, which gives their count and names just the first, clipSpeed, as
    // it was read before the child's t.
    EXPECT_EQ(log.Count("[Animation] Anim graph 'big.nyraanimgraph': 2 numbers beyond the float range refused, defaults "
                        "kept (first: clipSpeed = 1e+300)"),
              1u);
    // A number past a double's range reads like any other number out of its field's range,
    // rather than refusing the whole file.
    const std::optional<AnimGraphAsset> huge = ReadAnimGraph(R"({"nextBTID": 1e400})");
    // 1e300 is still finite as a double and 1e400 is not. Comparing the two results ties the
    // overflowing literal to the ordinary out-of-range path without fixing the number it yields.
    const std::optional<AnimGraphAsset> large = ReadAnimGraph(R"({"nextBTID": 1e300})");
    ASSERT_TRUE(huge.has_value());
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(huge->nextBTID, large->nextBTID);
}

TEST(AnimGraphAsset, FilesThatAreNoJsonObjectAreRefused) {
    // Covers blank text, well-formed JSON whose top level is no object, text after the closing
    // brace, and broken syntax. Comments count as broken syntax too, even around a valid object.
    const char* files[] = {"", "   ", "[]", "[{}]", "\"Idle\"", "42", "null", "not json", "{\"a\": 1} trailing",
                           "{} {}", "// comment\n{}", "{/* c */}", "{\"states\": [}"};
    for (const char* text : files) EXPECT_FALSE(ReadAnimGraph(text).has_value()) << text;
}

TEST(AnimGraphAsset, ValuesOfTheWrongKindRefuseTheFile) {
    // Each text has a single wrong value, and one is enough to refuse the whole file however deep
    // it sits. Number and boolean fields aren't symmetric: true is accepted as a number above, but
    // 1 or 0 for bdef or clipLooping is refused. Likewise null is ignored in place of a list but
    // refused for fdef or a rule.
    const char* files[] = {
        R"({"entryState": 3})",
        R"({"nextBTID": "1"})",
        R"({"params": [1]})",
        R"({"params": [{"name": 7}]})",
        R"({"params": [{"type": "float"}]})",
        R"({"params": [{"fdef": null}]})",
        R"({"params": [{"bdef": 1}]})",
        R"({"params": [{"idef": [1]}]})",
        R"({"states": [[]]})",
        R"({"states": [{"rootBT": {}}]})",
        R"({"states": [{"transitions": ["Run"]}]})",
        R"({"states": [{"transitions": [{"target": false}]}]})",
        R"({"states": [{"transitions": [{"crossfade": "0.2"}]}]})",
        R"({"states": [{"transitions": [{"rules": [null]}]}]})",
        R"({"states": [{"transitions": [{"rules": [{"param": 1}]}]}]})",
        R"({"states": [{"transitions": [{"rules": [{"op": "Greater"}]}]}]})",
        R"({"states": [{"transitions": [{"rules": [{"bv": "yes"}]}]}]})",
        R"({"btNodes": ["Walk"]})",
        R"({"btNodes": [{"clipPath": 5}]})",
        R"({"btNodes": [{"clipLooping": 0}]})",
        R"({"btNodes": [{"children": [3]}]})",
        R"({"btNodes": [{"children": [{"t": "0.5"}]}]})",
    };
    for (const char* text : files) EXPECT_FALSE(ReadAnimGraph(text).has_value()) << text;
}

// ParseAnimGraph starts from JSON that is already parsed, so it has to apply the top-level object
// rule itself, with the same outcome as the texts "[]" and "{}" have in ReadAnimGraph.
TEST(AnimGraphAsset, ParseTakesOnlyAnObject) {
    EXPECT_FALSE(ParseAnimGraph(nlohmann::json::array()).has_value());
    EXPECT_TRUE(ParseAnimGraph(nlohmann::json::object()).has_value());
}
