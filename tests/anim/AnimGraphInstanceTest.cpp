// anim graph evaluation against clips built here (a bone at x = t, or held in place): clip
// times, the blend nodes, transitions and fades, parameters, nesting limits and the one-shot.
#include "anim/AnimGraphInstance.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "AnimFixtures.h"
#include "TestSupport.h"

using namespace nyra;
using namespace nyra::anim;

namespace {

// One bone; clips by name.
class Graph {
public:
    // Ties the asset, the clips and the instance together for one test. The instance keeps a
    // pointer to this object's asset and a resolver that captures this, so a Graph has to stay
    // where it was built; a copy would still read the first one's asset and clips.
    explicit Graph(const std::string& json) {
        std::optional<AnimGraphAsset> parsed = ReadAnimGraph(json);
        EXPECT_TRUE(parsed.has_value()) << json;
        // On a parse failure the expectation is already recorded and the asset keeps its default
        // value, so the rest of the constructor still runs.
        if (parsed) asset = std::move(*parsed);
        clips.emplace("Ramp", test::RampClip("Ramp", 1.0f));
        clips.emplace("Zero", test::HoldClip("Zero", {0, 0, 0}));
        clips.emplace("Four", test::HoldClip("Four", {4, 0, 0}));
        clips.emplace("Up", test::HoldClip("Up", {0, 1, 0}));
        instance.asset = &asset;
        instance.Reset();
        instance.boneCount = 1;
        CopyPose(instance.restPose, Skeleton1());
        instance.hasRestPose = true;
        // Hands out pointers into the map, which stay valid because std::map does not move its
        // elements on insertion. An unknown name gives null, which is how the "Nope" case below
        // gets a clip that cannot be found.
        instance.clipResolver = [this](const std::string& path) -> const AnimClip* {
            const auto it = clips.find(path);
            return it == clips.end() ? nullptr : &it->second;
        };
        // Loads the parameters the asset declares into the instance's maps. Tests that set a
        // parameter do it after construction, so their values are not overwritten here.
        instance.SetDefaults(asset);
        instance.Reset();
    }

    // Evaluates once and returns bone 0's position.
    glm::vec3 Step(float dt) {
        // Every call is one frame: it moves clip times, fades and the one-shot on by dt. A Step
        // inside an expectation therefore changes what the next line sees.
        instance.Evaluate(dt, pose);
        return pose.bones[0].position;
    }

    static Skeleton Skeleton1() {
        Skeleton s;
        s.boneCount = 1;
        return s;
    }

    AnimGraphAsset asset;
    std::map<std::string, AnimClip> clips;
    AnimGraphInstance instance;
    Pose pose;
};

// Builds a graph of a single state S without transitions whose tree starts at node 1, so the nodes
// passed in need one with id 1. Both arguments are pasted in as raw JSON arrays.
std::string OneState(const std::string& nodes, const std::string& params = "[]") {
    return R"({"entryState": "S", "params": )" + params + R"(, "states": [{"name": "S", "rootBT": 1}], "btNodes": )" +
           nodes + "}";
}

} // namespace

// Speed 2 turns each 0.3 s frame into 0.6 s of clip time. Over the one-second Ramp that runs 0.6,
// then 1.2 wrapped to 0.2, then 0.8; x equals the time, so the pose is checked against the same
// numbers.
TEST(AnimGraphInstance, LoopingClipTimesWrap) {
    Graph bp(OneState(R"([{"id": 1, "clipPath": "Ramp", "clipSpeed": 2}])"));
    const float expected[] = {0.6f, 0.2f, 0.8f};
    for (float t : expected) {
        const glm::vec3 p = bp.Step(0.3f);
        EXPECT_NEAR(bp.instance.nodeTimes[1], t, 1e-5f);
        EXPECT_NEAR(p.x, t, 1e-5f);
    }
}

// Clip time without looping is limited at the clip's end but not at its start: forwards it stops
// at exactly 1.0, backwards the stored time goes on falling below zero.
TEST(AnimGraphInstance, NonLoopingClipsHoldAndNegativeSpeedsRunBelowZero) {
    Graph hold(OneState(R"([{"id": 1, "clipPath": "Ramp", "clipSpeed": 2, "clipLooping": false}])"));
    // The second frame would already reach 1.2, so the later ones only test that the time stays on
    // the end.
    for (int i = 0; i < 4; ++i) hold.Step(0.3f);
    EXPECT_EQ(hold.instance.nodeTimes[1], 1.0f);
    EXPECT_NEAR(hold.Step(0.3f).x, 1.0f, 1e-6f);

    Graph back(OneState(R"([{"id": 1, "clipPath": "Ramp", "clipSpeed": -1, "clipLooping": false}])"));
    back.Step(0.5f);
    EXPECT_FLOAT_EQ(back.instance.nodeTimes[1], -0.5f);
    EXPECT_EQ(back.Step(0.5f).x, 0.0f); // sampling clamps
    // The Step in the line above was the second one, so the time is now 2 * -0.5, although the
    // pose stayed at the first key.
    EXPECT_FLOAT_EQ(back.instance.nodeTimes[1], -1.0f);
}

// The children are listed with threshold 1 before threshold 0, so an unsorted search would find no
// proper span. With Zero at 0 and Four at 1, v = 0.25 gives 0.25 * 4 = 1; values outside the
// thresholds take the nearest end child alone.
TEST(AnimGraphInstance, Blend1DSortsItsChildrenAndHoldsItsEnds) {
    const std::string nodes = R"([{"id": 1, "type": 1, "blendParam": "v", "children": [{"id": 3, "t": 1.0}, {"id": 2, "t": 0.0}]},
        {"id": 2, "clipPath": "Zero"}, {"id": 3, "clipPath": "Four"}, {"id": 9, "clipPath": "Ramp"}])";
    struct Case {
        float v;
        float x;
    };
    for (const Case c : {Case{0.25f, 1.0f}, Case{-3.0f, 0.0f}, Case{7.0f, 4.0f}, Case{0.0f, 0.0f}, Case{1.0f, 4.0f}}) {
        // A new graph for each value, so nodeTimes starts empty and its entries show which
        // children this one frame evaluated.
        Graph bp(OneState(nodes));
        bp.instance.floatParams["v"] = c.v;
        EXPECT_NEAR(bp.Step(0.1f).x, c.x, 1e-5f) << c.v;
        // Only the children used advance their clips.
        EXPECT_EQ(bp.instance.nodeTimes.count(2), c.v < 1.0f ? 1u : 0u) << c.v;
        // At v = 0 or below the child at threshold 1 has no share and gets no entry, just as the
        // child at threshold 0 gets none from v = 1 upward.
        EXPECT_EQ(bp.instance.nodeTimes.count(3), c.v > 0.0f ? 1u : 0u) << c.v;
    }
    Graph nan(OneState(nodes));
    // NaN compares false with every threshold. Since the Zero clip would also put the bone at x =
    // 0, the empty nodeTimes is what tells "nothing played" from "first child played".
    nan.instance.floatParams["v"] = std::nanf("");
    EXPECT_EQ(nan.Step(0.1f).x, 0.0f);
    EXPECT_TRUE(nan.instance.nodeTimes.empty()); // a reset pose; nothing played
}

// Two equal thresholds leave a span of zero width, where the usual weight would be 0 / 0. Either
// child is accepted; a mixture such as 2 fails, and so does NaN, which equals neither value.
TEST(AnimGraphInstance, Blend1DWithEqualThresholdsPlaysOneChildAlone) {
    Graph bp(OneState(R"([{"id": 1, "type": 1, "blendParam": "v", "children": [{"id": 2, "t": 0.5}, {"id": 3, "t": 0.5}]},
        {"id": 2, "clipPath": "Zero"}, {"id": 3, "clipPath": "Four"}])"));
    bp.instance.floatParams["v"] = 0.5f;
    const float x = bp.Step(0.1f).x;
    EXPECT_TRUE(x == 0.0f || x == 4.0f) << x;
}

// Type 4 interpolates between its two children and type 3 adds the second on top of the first.
// Only the first limits its weight to 0..1, so w = 2 doubles the layer in the additive case.
TEST(AnimGraphInstance, BlendClampsItsWeightAndAdditiveDoesNot) {
    struct Case {
        const char* type;
        const char* param;
        float value;
        glm::vec3 position;
    };
    const Case cases[] = {
        {"4", "", 0.0f, {0, 1, 0}},        // no parameter: the second child in full
        {"4", "w", 1.7f, {0, 1, 0}},       // clamped to 1
        {"4", "w", 0.25f, {3, 0.25f, 0}},  // Four toward Up
        {"4", "w", -2.0f, {4, 0, 0}},      // clamped to 0
        {"3", "w", 2.0f, {4, 2, 0}},       // the layer's position added twice
        {"3", "", 0.0f, {4, 1, 0}},        // no parameter: weight 1
    };
    for (const Case& c : cases) {
        Graph bp(OneState(std::string(R"([{"id": 1, "type": )") + c.type + R"(, "blendParam": ")" + c.param +
                              R"(", "children": [{"id": 2}, {"id": 3}]}, {"id": 2, "clipPath": "Four"}, {"id": 3, "clipPath": "Up"}])"));
        // Set even in the cases whose blendParam is empty. There w is 0, so a node that read it
        // anyway would give (4, 0, 0) and not the expected full weight.
        bp.instance.floatParams["w"] = c.value;
        EXPECT_TRUE(test::Near(bp.Step(0.1f), c.position)) << c.type << " " << c.param << " " << c.value;
    }
}

// False picks the first child and true the second. The loop then gives each of the node types 1 to
// 4 one child, which is passed through, and no child, which yields an identity pose.
TEST(AnimGraphInstance, BoolSelectAndListNodesWithFewChildren) {
    const std::string nodes = R"([{"id": 1, "type": 2, "blendParam": "b", "children": [{"id": 2}, {"id": 3}, {"id": 3}]},
        {"id": 2, "clipPath": "Zero"}, {"id": 3, "clipPath": "Four"}])";
    Graph bp(OneState(nodes));
    // Nothing has set b yet, so this frame also covers a select node whose parameter does not
    // exist.
    EXPECT_EQ(bp.Step(0.1f).x, 0.0f);
    bp.instance.boolParams["b"] = true;
    EXPECT_EQ(bp.Step(0.1f).x, 4.0f);
    for (const char* type : {"1", "2", "3", "4"}) {
        Graph one(OneState(std::string(R"([{"id": 1, "type": )") + type +
                               R"(, "children": [{"id": 2}]}, {"id": 2, "clipPath": "Four"}])"));
        EXPECT_EQ(one.Step(0.1f).x, 4.0f) << type;
        Graph none(OneState(std::string(R"([{"id": 1, "type": )") + type + R"(}])"));
        EXPECT_EQ(none.Step(0.1f).x, 0.0f) << type;
        // The result is filled up to the instance's bone count even when the tree produced no
        // pose, so a caller can index every bone.
        EXPECT_EQ(none.pose.boneCount, 1u);
    }
}

// Each file breaks the path from state to clip at another point: an entry state that does not
// exist, a state without a root, a root id without a node, a clip the resolver does not know, and
// an unknown node type.
TEST(AnimGraphInstance, NothingToPlayGivesTheIdentityForEveryBone) {
    const char* files[] = {
        R"({"entryState": "Missing", "states": [{"name": "S", "rootBT": 1}], "btNodes": [{"id": 1, "clipPath": "Four"}]})",
        R"({"entryState": "S", "states": [{"name": "S"}], "btNodes": [{"id": 1, "clipPath": "Four"}]})",
        R"({"entryState": "S", "states": [{"name": "S", "rootBT": 5}], "btNodes": [{"id": 1, "clipPath": "Four"}]})",
        R"({"entryState": "S", "states": [{"name": "S", "rootBT": 1}], "btNodes": [{"id": 1, "clipPath": "Nope"}]})",
        R"({"entryState": "S", "states": [{"name": "S", "rootBT": 1}], "btNodes": [{"id": 1, "type": 9, "clipPath": "Four"}]})",
    };
    for (const char* file : files) {
        Graph bp(file);
        // More bones than the one-bone rest pose has, so bone 2 can only be identity if the
        // evaluation fills it in itself.
        bp.instance.boneCount = 3;
        EXPECT_EQ(bp.Step(0.1f), glm::vec3(0.0f)) << file;
        EXPECT_EQ(bp.pose.boneCount, 3u) << file;
        EXPECT_TRUE(test::IsIdentity(bp.pose.bones[2])) << file;
    }
    // An instance that was given no asset, no resolver and no rest pose still has to size the pose
    // it returns.
    AnimGraphInstance empty;
    Pose pose;
    empty.boneCount = 2;
    empty.Evaluate(0.1f, pose);
    EXPECT_EQ(pose.boneCount, 2u);
}

// A transition without rules is taken at once. With a fade of zero length the same Step changes
// the state and already returns B's pose, so no frame of A is seen.
TEST(AnimGraphInstance, ACrossfadeOfZeroCompletesInOneFrame) {
    Graph bp(R"({"entryState": "A", "states": [
        {"name": "A", "rootBT": 1, "transitions": [{"target": "B", "crossfade": 0}]}, {"name": "B", "rootBT": 2}],
        "btNodes": [{"id": 1, "clipPath": "Zero"}, {"id": 2, "clipPath": "Four"}]})");
    EXPECT_EQ(bp.Step(0.016f).x, 4.0f);
    EXPECT_EQ(bp.instance.currentState, "B");
    EXPECT_FALSE(bp.instance.crossfading);
}

// Op 0 means greater and op 1 less, so Speed above 0.5 leads to B and below 0.5 back to A. Steps
// of 0.125 are exact in binary, and four of them add up to exactly the 0.5 s fade.
TEST(AnimGraphInstance, AFadeBlendsBothStatesUntilItsDurationAndIsNotInterrupted) {
    Graph bp(R"({"entryState": "A", "params": [{"name": "Speed"}], "states": [
        {"name": "A", "rootBT": 1, "transitions": [{"target": "B", "crossfade": 0.5, "rules": [{"param": "Speed", "op": 0, "fv": 0.5}]}]},
        {"name": "B", "rootBT": 2, "transitions": [{"target": "A", "crossfade": 0.5, "rules": [{"param": "Speed", "op": 1, "fv": 0.5}]}]}],
        "btNodes": [{"id": 1, "clipPath": "Zero"}, {"id": 2, "clipPath": "Four"}]})");
    EXPECT_EQ(bp.Step(0.125f).x, 0.0f);
    EXPECT_EQ(bp.instance.currentState, "A");
    bp.instance.floatParams["Speed"] = 2.0f;
    // The frame that takes the transition already counts toward the fade: 0.125 / 0.5 = 0.25, and
    // a quarter of the way from 0 to 4 is 1.
    EXPECT_NEAR(bp.Step(0.125f).x, 1.0f, 1e-5f); // a quarter of the way
    EXPECT_TRUE(bp.instance.crossfading);
    bp.instance.floatParams["Speed"] = 0.0f; // would lead back, but a fade runs
    EXPECT_NEAR(bp.Step(0.125f).x, 2.0f, 1e-5f);
    EXPECT_NEAR(bp.Step(0.125f).x, 3.0f, 1e-5f);
    EXPECT_NEAR(bp.Step(0.125f).x, 4.0f, 1e-5f);
    // The fade ends on the frame that reaches full weight. Speed has been 0 for three frames by
    // now, yet B's own transition is only looked at once no fade is running, on the next Step.
    EXPECT_EQ(bp.instance.currentState, "B");
    EXPECT_EQ(bp.instance.targetState, "");
    bp.Step(0.125f); // now the way back is taken
    EXPECT_EQ(bp.instance.targetState, "A");
}

// Ops 0 and 1 compare floats, 2 and 3 test integers for equal and unequal, 4 and 5 test a bool for
// true and false. An operand equal to the limit satisfies neither greater nor less.
TEST(AnimGraphInstance, RulesCompareStrictly) {
    struct Case {
        const char* rule;
        bool taken;
    };
    const Case cases[] = {
        {R"({"param": "f", "op": 0, "fv": 0.5})", false},  // 0.5 > 0.5
        {R"({"param": "f", "op": 1, "fv": 0.5})", false},  // 0.5 < 0.5
        {R"({"param": "f", "op": 0, "fv": 0.4})", true},
        {R"({"param": "i", "op": 2, "iv": 3})", true},
        {R"({"param": "i", "op": 3, "iv": 3})", false},
        {R"({"param": "b", "op": 4})", true},
        {R"({"param": "b", "op": 260})", true},  // the low 8 bits: IsTrue
        {R"({"param": "b", "op": 5})", false},
        {R"({"param": "b", "op": 6})", false},   // no such operator
        {R"({"param": "never", "op": 5})", true}, // an undeclared bool reads false
        {R"({"param": "never", "op": 0, "fv": -1})", true},
    };
    for (const Case& c : cases) {
        // A fade of zero makes a taken transition visible in currentState after one Step. State B
        // needs no tree, since only the name is checked.
        Graph bp(std::string(R"({"entryState": "A", "states": [{"name": "A", "rootBT": 1, "transitions": [
            {"target": "B", "crossfade": 0, "rules": [)") + c.rule + R"(]}]}, {"name": "B"}],
            "btNodes": [{"id": 1, "clipPath": "Four"}]})");
        bp.instance.floatParams["f"] = 0.5f;
        bp.instance.intParams["i"] = 3;
        bp.instance.boolParams["b"] = true;
        bp.Step(0.1f);
        EXPECT_EQ(bp.instance.currentState, c.taken ? "B" : "A") << c.rule;
    }
}

// The getters look a name up without creating it, unlike operator[] on a map. Parameter type 0,
// also the default, is a float, 1 a bool and 2 an int; each declared default lands in the map of
// its type.
TEST(AnimGraphInstance, UndeclaredParametersReadZeroAndAreNotAdded) {
    Graph bp(OneState(R"([{"id": 1, "clipPath": "Four"}])", R"([{"name": "Speed", "fdef": 2}, {"name": "On", "type": 1, "bdef": true},
        {"name": "N", "type": 2, "idef": 5}, {"name": "X", "type": 7, "fdef": 9}])"));
    EXPECT_EQ(bp.instance.GetFloatParam("Nope"), 0.0f);
    EXPECT_FALSE(bp.instance.GetBoolParam("Nope"));
    EXPECT_EQ(bp.instance.GetIntParam("Nope"), 0);
    // Checked with count, because reading the map with [] here would itself add the entry.
    EXPECT_EQ(bp.instance.floatParams.count("Nope"), 0u);
    EXPECT_EQ(bp.instance.GetFloatParam("Speed"), 2.0f);
    EXPECT_TRUE(bp.instance.GetBoolParam("On"));
    EXPECT_EQ(bp.instance.GetIntParam("N"), 5);
    EXPECT_EQ(bp.instance.floatParams.count("X"), 0u); // a type outside the three is skipped
}

// Reset writes the declared defaults back but does not clear the maps: Speed returns to 2, while
// Script, which no declaration mentions, keeps its 3.
TEST(AnimGraphInstance, ResetRestoresDefaultsAndKeepsOtherParameters) {
    Graph bp(OneState(R"([{"id": 1, "clipPath": "Ramp"}])", R"([{"name": "Speed", "fdef": 2}])"));
    // Gives node 1 a clip time, so the empty nodeTimes at the end is the work of Reset.
    bp.Step(0.5f);
    bp.instance.floatParams["Speed"] = 9.0f;
    bp.instance.floatParams["Script"] = 3.0f;
    bp.instance.currentState = "Elsewhere";
    OneShotDef def;
    // Time, weight and section index start away from zero and a callback is set, so the zeros and
    // the empty callback checked below can only come from Reset. The slot holds a plain pointer to
    // def, which has to outlive its use.
    bp.instance.oneShot = OneShotSlot{&def, 0.5f, 0.5f, 1, true, false, true, [](const OneShotNotify&) {}};
    bp.instance.Reset();
    EXPECT_EQ(bp.instance.oneShot.def, nullptr);
    EXPECT_FALSE(bp.instance.oneShot.active);
    EXPECT_EQ(bp.instance.oneShot.weight, 0.0f);
    EXPECT_EQ(bp.instance.oneShot.time, 0.0f);
    EXPECT_EQ(bp.instance.oneShot.sectionIndex, 0);
    EXPECT_FALSE(bp.instance.oneShot.blendingOut);
    EXPECT_FALSE(bp.instance.oneShot.onNotify);
    EXPECT_EQ(bp.instance.floatParams["Speed"], 2.0f);
    EXPECT_EQ(bp.instance.floatParams["Script"], 3.0f);
    EXPECT_EQ(bp.instance.currentState, "S");
    EXPECT_TRUE(bp.instance.nodeTimes.empty());
    // A cleared slot is ready to blend in, so starting a one-shot takes only def, active and, if
    // wanted, onNotify, as the one-shot test further down does.
    EXPECT_TRUE(bp.instance.oneShot.blendingIn);
}

// Source and target of the fade are the same tree. One second at speed 0.1 must move the clip to
// 0.1; evaluating it once for each side would give 0.2.
TEST(AnimGraphInstance, ASelfTransitionFadesForeverAndAdvancesOnce) {
    Graph bp(R"({"entryState": "A", "states": [{"name": "A", "rootBT": 1, "transitions": [{"target": "A", "crossfade": 10}]}],
        "btNodes": [{"id": 1, "clipPath": "Ramp", "clipLooping": false, "clipSpeed": 0.1}]})");
    bp.Step(1.0f);
    EXPECT_NEAR(bp.instance.nodeTimes[1], 0.1f, 1e-6f);
    EXPECT_TRUE(bp.instance.crossfading);
}

namespace {

// Node k blends node k + 1 with itself, `levels` deep, over a clip of x = t: 2^levels paths to
// the clip.
std::string Ladder(int levels) {
    // Ladder(2) gives node 1 with children 2 and 2, node 2 with children 3 and 3, and clip node 3.
    // The clip's id is always levels + 1.
    std::string nodes = "[";
    for (int id = 1; id <= levels; ++id)
        nodes += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "blendParam": "w", "children": [{"id": )" +
                 std::to_string(id + 1) + R"(}, {"id": )" + std::to_string(id + 1) + "}]},";
    return nodes + R"({"id": )" + std::to_string(levels + 1) + R"(, "clipPath": "Ramp", "clipSpeed": 0.5}])";
}

} // namespace

// Twenty levels make 2^20, about a million, paths to clip node 21. Its time must still move by
// only 0.1 * 0.5 = 0.05, and the frame must not walk every path.
TEST(AnimGraphInstance, ANodeReachedByManyPathsIsEvaluatedOncePerFrame) {
    Graph ladder(OneState(Ladder(20)));
    ladder.instance.floatParams["w"] = 0.5f;
    EXPECT_NEAR(ladder.Step(0.1f).x, 0.05f, 1e-6f);
    EXPECT_NEAR(ladder.instance.nodeTimes[21], 0.05f, 1e-6f);
    // The stored result holds for one frame only; if it were kept longer, x would stay at 0.05
    // here.
    EXPECT_NEAR(ladder.Step(0.1f).x, 0.1f, 1e-6f);

    // A node under both trees of a fade advances once too; the other clip of the target too.
    Graph fade(R"({"entryState": "A", "states": [
        {"name": "A", "rootBT": 1, "transitions": [{"target": "B", "crossfade": 10}]}, {"name": "B", "rootBT": 2}],
        "btNodes": [{"id": 1, "type": 4, "children": [{"id": 3}]}, {"id": 2, "type": 4, "children": [{"id": 3}, {"id": 4}]},
                    {"id": 3, "clipPath": "Ramp"}, {"id": 4, "clipPath": "Ramp", "clipSpeed": 2}]})");
    // The transition has no rules, so this first frame already evaluates both trees. Node 3 lies
    // under each of them and moves 0.25, not 0.5; node 4 runs at speed 2 and reaches 0.5.
    fade.Step(0.25f);
    EXPECT_NEAR(fade.instance.nodeTimes[3], 0.25f, 1e-6f);
    EXPECT_NEAR(fade.instance.nodeTimes[4], 0.5f, 1e-6f);
}

TEST(AnimGraphInstance, AFrameMakesAtMostItsNodeBudgetWithOneWarning) {
    // A full binary tree of blends 13 levels deep: 8191 distinct nodes, twice the budget.
    std::string nodes = "[";
    // Ids 1 to 4095 are blends, where node n has children 2n and 2n + 1, and ids 4096 to 8191 are
    // the clips. At 13 levels the depth limit plays no part, only the count of nodes.
    const int inner = (1 << 12) - 1;
    for (int id = 1; id <= inner; ++id)
        nodes += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "blendParam": "w", "children": [{"id": )" +
                 std::to_string(2 * id) + R"(}, {"id": )" + std::to_string(2 * id + 1) + "}]},";
    for (int id = inner + 1; id <= 2 * inner + 1; ++id)
        nodes += R"({"id": )" + std::to_string(id) + R"(, "clipPath": "Four"})" + (id == 2 * inner + 1 ? "]" : ",");
    test::LogCapture log;
    Graph wide(OneState(nodes));
    wide.instance.floatParams["w"] = 0.5f;
    wide.Step(0.1f);
    // The second frame exceeds the budget again, which shows that the warning is given once and
    // not once per frame.
    wide.Step(0.1f);
    EXPECT_EQ(log.Count("[Animation] anim graph: one frame needs more than 4096 blend-tree node evaluations; the rest "
                        "play nothing"),
              1u);
    // There are 4096 clip nodes, so fewer entries than that means some of them were never played.
    EXPECT_TRUE(wide.instance.nodeTimes.size() < 4096u);

    // Within the budget the same shape plays whole.
    std::string small = "[";
    for (int id = 1; id <= 3; ++id)
        small += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "blendParam": "w", "children": [{"id": )" +
                 std::to_string(2 * id) + R"(}, {"id": )" + std::to_string(2 * id + 1) + "}]},";
    small += R"({"id": 4, "clipPath": "Four"}, {"id": 5, "clipPath": "Four"}, {"id": 6, "clipPath": "Four"},
        {"id": 7, "clipPath": "Four"}])";
    // Drops the warning of the wide graph, which would otherwise satisfy the search below.
    log.Clear();
    Graph whole(OneState(small));
    whole.instance.floatParams["w"] = 0.5f;
    EXPECT_TRUE(test::Near(whole.Step(0.1f), {4, 0, 0}));
    EXPECT_FALSE(log.Contains("blend-tree node evaluations"));
}

// While the fade runs, a target that does not exist is left out and A plays at full strength, not
// fading toward identity. Two steps of 0.1 complete the 0.2 s; from then on the current state has
// no tree and the pose is identity.
TEST(AnimGraphInstance, AFadeToAMissingStateEndsInIt) {
    Graph bp(R"({"entryState": "A", "states": [{"name": "A", "rootBT": 1, "transitions": [{"target": "Gone", "crossfade": 0.2}]}],
        "btNodes": [{"id": 1, "clipPath": "Four"}]})");
    EXPECT_EQ(bp.Step(0.1f).x, 4.0f); // the current state alone
    EXPECT_EQ(bp.Step(0.1f).x, 4.0f);
    EXPECT_EQ(bp.instance.currentState, "Gone");
    EXPECT_EQ(bp.Step(0.1f).x, 0.0f);
}

// The limit counts levels with the clip included: 31 blends above a clip make 32 and still play,
// while 40 blends put the clip on level 41. The same guard ends cycles, where a node is its own
// descendant.
TEST(AnimGraphInstance, DeepOrSelfNestedTreesPlayNothingThereWithOneWarning) {
    // A chain of 40 single-child blends above the clip: the clip lies past the limit.
    std::string chain = "[";
    for (int id = 1; id <= 40; ++id) chain += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "children": [{"id": )" +
                                               std::to_string(id + 1) + "}]},";
    chain += R"({"id": 41, "clipPath": "Four"}])";
    test::LogCapture log;
    Graph deep(OneState(chain));
    EXPECT_EQ(deep.Step(0.1f).x, 0.0f);
    // A second frame over the same chain, so that the count below proves one warning for both.
    deep.Step(0.1f);
    EXPECT_EQ(log.Count("[Animation] anim graph: blend-tree node"), 1u);

    // 31 levels reach the clip.
    std::string shallow = "[";
    for (int id = 1; id <= 31; ++id) shallow += R"({"id": )" + std::to_string(id) + R"(, "type": 4, "children": [{"id": )" +
                                                 std::to_string(id + 1) + "}]},";
    shallow += R"({"id": 32, "clipPath": "Four"}])";
    Graph ok(OneState(shallow));
    EXPECT_EQ(ok.Step(0.1f).x, 4.0f);

    // Node 1 blends Up with itself: the inner 1 plays nothing, the outer blend still runs.
    log.Clear();
    Graph self(OneState(R"([{"id": 1, "type": 4, "blendParam": "w", "children": [{"id": 2}, {"id": 1}]},
        {"id": 2, "clipPath": "Four"}])"));
    self.instance.floatParams["w"] = 0.5f;
    // The inner one is a reset pose of no bones, which a blend leaves alone.
    EXPECT_TRUE(test::Near(self.Step(0.1f), {4, 0, 0}));
    EXPECT_EQ(log.Count("[Animation] anim graph: blend-tree node 1 lies deeper than 32 levels or inside itself"), 1u);
    // A two-node loop of single children ends too.
    Graph loop(OneState(R"([{"id": 1, "type": 1, "children": [{"id": 2}]}, {"id": 2, "type": 2, "children": [{"id": 1}]}])"));
    // Reaching this line at all shows that the cycle 1, 2, 1 ends; with no clip in it, the pose
    // stays at identity.
    EXPECT_EQ(loop.Step(0.1f).x, 0.0f);
}

// The graph itself holds x at 0 and the one-shot's clip at 4, so x / 4 is the one-shot's weight:
// 0.125 / 0.25 = 0.5 gives 2.
TEST(AnimGraphInstance, TheOneShotBlendsInPlaysItsNotifiesAndBlendsOut) {
    Graph bp(OneState(R"([{"id": 1, "clipPath": "Zero"}])"));
    OneShotDef def;
    def.clip = &bp.clips.at("Four");
    def.blendInTime = 0.25f;
    def.blendOutTime = 0.25f;
    def.notifies = {{"Hit", 0.15f}, {"Late", 5.0f}};
    std::vector<std::string> fired;
    bp.instance.oneShot.def = &def;
    bp.instance.oneShot.active = true;
    bp.instance.oneShot.onNotify = [&](const OneShotNotify& n) { fired.push_back(n.name); };
    EXPECT_NEAR(bp.Step(0.125f).x, 2.0f, 1e-5f); // half blended in
    EXPECT_NEAR(bp.Step(0.125f).x, 4.0f, 1e-5f);
    EXPECT_FALSE(bp.instance.oneShot.blendingIn);
    // Hit lies at 0.15, between the first frame's 0.125 and the second's 0.25, so it fires once as
    // the time passes it.
    EXPECT_EQ(fired, std::vector<std::string>{"Hit"});
    // Eight more frames add one second, which covers the rest of the clip as well as the 0.25 s of
    // blending out; only then does the slot turn inactive.
    for (int i = 0; i < 8; ++i) bp.Step(0.125f); // past the clip's end: blending out
    EXPECT_FALSE(bp.instance.oneShot.active);
    EXPECT_EQ(bp.Step(0.125f).x, 0.0f);
}

// Drives the slot without a graph. A section holds a name, a start, an end and the name of the
// next one: reaching Intro's end at 1 jumps to 5, and reaching 6 with no next section starts the
// blend-out, long before the clip's end at 10.
TEST(AnimGraphInstance, OneShotSectionsJumpAndFinish) {
    OneShotDef def;
    AnimClip clip = test::RampClip("Ramp", 10.0f);
    def.clip = &clip;
    def.sections = {{"Intro", 0.0f, 1.0f, "Loop"}, {"Loop", 5.0f, 6.0f, ""}};
    OneShotSlot slot;
    slot.def = &def;
    slot.active = true;
    slot.Advance(1.0f);
    EXPECT_EQ(slot.sectionIndex, 1);
    EXPECT_EQ(slot.time, 5.0f);
    slot.Advance(1.0f);
    EXPECT_TRUE(slot.blendingOut);
}
