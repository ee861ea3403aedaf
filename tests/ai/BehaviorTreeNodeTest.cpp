/*
 * Ticks behavior tree nodes directly and checks the status they answer, the progress they keep
 * between ticks and how often their children ran. Composites and decorators are filled by hand
 * with scripted leaves, which add to counters owned by the test; nodes with file parameters come
 * from Build, given a type number and JSON. A BTContext carries the time step, entity, world and
 * blackboard into each Tick, while progress stays in the node. The custom task registry and the
 * random engine outlive a single node, so the tests that use them unregister their tasks or set
 * the seed.
 */
#include "ai/BehaviorTreeNode.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "ai/BehaviorTree.h"
#include "ai/BehaviorTreeTasks.h"
#include "ai/Blackboard.h"
#include "ai/CompositeNodes.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::ai {
namespace {

// A leaf that answers a script of statuses (the last one repeats) and counts its ticks.
class ScriptedNode final : public BehaviorTreeNode {
public:
    // The script needs at least one status, because Tick reads its front without checking. The
    // counter is borrowed and has to outlive the node.
    ScriptedNode(std::initializer_list<BTStatus> script, int* ticks)
        : BehaviorTreeNode("Scripted"), m_Script(script), m_Ticks(ticks) {}
    // The last status is never popped, so {S, F, S} answers S, then F, then S on every later tick.
    BTStatus Tick(BTContext&) override {
        ++*m_Ticks;
        const BTStatus status = m_Script.front();
        if (m_Script.size() > 1) m_Script.pop_front();
        return status;
    }
    uint8_t Category() const override { return 3; }

private:
    std::deque<BTStatus> m_Script;
    int* m_Ticks;
};

constexpr BTStatus S = BTStatus::Success;
constexpr BTStatus F = BTStatus::Failure;
constexpr BTStatus R = BTStatus::Running;

// The order of the calls is the child order in parent, which decides what a Selector or Sequence
// tries first. The caller keeps ownership of ticks.
template <typename Node>
void Add(Node& parent, std::initializer_list<BTStatus> script, int* ticks) {
    parent.children.push_back(std::make_unique<ScriptedNode>(script, ticks));
}

// The first tick gets F from child 0, moves on to child 1 and stops there on R, so current stays
// 1. The second tick starts at child 1, gets S and puts current back to 0.
TEST(BehaviorTreeNodes, SelectorResumesTheRunningChild) {
    int first = 0, second = 0;
    SelectorNode selector;
    Add(selector, {F}, &first);
    Add(selector, {R, S}, &second);
    BTContext context;
    EXPECT_EQ(selector.Tick(context), R);
    EXPECT_EQ(selector.current, 1u);
    EXPECT_EQ(selector.Tick(context), S);
    EXPECT_EQ(first, 1) << "the first child is not ticked again while the second runs";
    EXPECT_EQ(second, 2);
    EXPECT_EQ(selector.current, 0u);
}

// A root is ticked again after it finishes, never reset: a Selector whose children all failed
// starts the next tick at its first child.
TEST(BehaviorTreeNodes, SelectorThatFailedStartsAgainAtItsFirstChild) {
    int first = 0, second = 0;
    SelectorNode selector;
    Add(selector, {F, S}, &first);
    Add(selector, {F}, &second);
    BTContext context;
    EXPECT_EQ(selector.Tick(context), F);
    EXPECT_EQ(selector.current, 0u);
    EXPECT_EQ(selector.Tick(context), S);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1) << "the second child is not ticked once the first succeeds";
}

// The first tick passes child 0 and waits on child 1. The second resumes at child 1, and its F
// ends the run with current back at 0, so child 0 has still run only once.
TEST(BehaviorTreeNodes, SequenceResumesAndStartsOverOnFailure) {
    int first = 0, second = 0;
    SequenceNode sequence;
    Add(sequence, {S}, &first);
    Add(sequence, {R, F}, &second);
    BTContext context;
    EXPECT_EQ(sequence.Tick(context), R);
    EXPECT_EQ(sequence.current, 1u);
    EXPECT_EQ(sequence.Tick(context), F);
    EXPECT_EQ(sequence.current, 0u);
    EXPECT_EQ(first, 1);
}

// With no child to ask, each node has a fixed answer: a Selector found nothing that succeeded, a
// Sequence found nothing that failed, and a decorator without a child fails, even a Repeater with
// a count of 3.
TEST(BehaviorTreeNodes, EmptyCompositesAndDecorators) {
    BTContext context;
    SelectorNode selector;
    SequenceNode sequence;
    InverterNode inverter;
    RepeaterNode repeater(3);
    ParallelNode parallel;
    EXPECT_EQ(selector.Tick(context), F);
    EXPECT_EQ(sequence.Tick(context), S);
    EXPECT_EQ(inverter.Tick(context), F);
    EXPECT_EQ(repeater.Tick(context), F);
    EXPECT_EQ(parallel.Tick(context), R) << "no child succeeded or failed";
}

// The three children give one success, one failure and one Running, and the thresholds alone
// decide the answer.
TEST(BehaviorTreeNodes, ParallelCountsEveryChildEveryTick) {
    struct Case {
        uint32_t success, failure;
        BTStatus expected;
    };
    // With {1, 1} both thresholds are met and Success wins, so success takes precedence. A success
    // threshold of 0 is met by any number of successes, and one of 2^32 - 1 is out of reach for
    // three children, which leaves the node Running.
    const Case cases[] = {{2, 2, R}, {1, 1, S}, {2, 1, F}, {0, 5, S}, {0xFFFFFFFFu, 0xFFFFFFFFu, R}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.success);
        int ticks = 0;
        ParallelNode parallel(c.success, c.failure);
        Add(parallel, {S}, &ticks);
        Add(parallel, {F}, &ticks);
        Add(parallel, {R}, &ticks);
        BTContext context;
        EXPECT_EQ(parallel.Tick(context), c.expected);
        // All three children run even when the first one already meets the success threshold, as
        // in {1, 1}.
        EXPECT_EQ(ticks, 3);
    }
    const auto fromFile = Build(static_cast<int32_t>(BTNodeType::Parallel), nlohmann::json::object());
    const auto* defaults = dynamic_cast<const ParallelNode*>(fromFile.get());
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->successThreshold, 1u);
    EXPECT_EQ(defaults->failureThreshold, 1u);
    // The -1 wraps to 2^32 - 1 when it becomes unsigned, which is the unreachable threshold from
    // the table above.
    const auto negative = Build(2, nlohmann::json{{"successThreshold", -1}, {"failureThreshold", 2}});
    EXPECT_EQ(dynamic_cast<const ParallelNode&>(*negative).successThreshold, 0xFFFFFFFFu);
}

// A second child is accepted but never ticked, and Running passes through unchanged because there
// is no result to swap yet.
TEST(BehaviorTreeNodes, InverterSwapsTheFirstChildOnly) {
    const std::pair<BTStatus, BTStatus> cases[] = {{S, F}, {F, S}, {R, R}};
    for (const auto& [child, expected] : cases) {
        int ticks = 0, other = 0;
        InverterNode inverter;
        Add(inverter, {child}, &ticks);
        Add(inverter, {S}, &other);
        BTContext context;
        EXPECT_EQ(inverter.Tick(context), expected);
        EXPECT_EQ(other, 0);
    }
}

TEST(BehaviorTreeNodes, RepeaterRunsItsChildRepeatCountTimesInOneTick) {
    int ticks = 0;
    RepeaterNode repeater(3);
    Add(repeater, {S}, &ticks);
    BTContext context;
    EXPECT_EQ(repeater.Tick(context), S);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(repeater.count, 0u);

    // Running does not count as a repetition. The first tick counts S and stops at R with count 1;
    // the second gets S, reaches 2 and succeeds.
    int running = 0;
    RepeaterNode waits(2);
    Add(waits, {S, R, S}, &running);
    EXPECT_EQ(waits.Tick(context), R);
    EXPECT_EQ(waits.count, 1u);
    EXPECT_EQ(waits.Tick(context), S);

    int zero = 0;
    RepeaterNode none(0);
    Add(none, {F}, &zero);
    EXPECT_EQ(none.Tick(context), S);
    EXPECT_EQ(zero, 0) << "a count of 0 succeeds without ticking the child";
}

// A child's Failure starts the count again: the next tick repeats the child repeatCount times.
TEST(BehaviorTreeNodes, RepeaterCountsAgainAfterAFailure) {
    int ticks = 0;
    RepeaterNode repeater(3);
    // The first tick gets S and F, so two child ticks and a count of 0. The script then stays on
    // its last S, and the next tick needs three more, 2 + 3 = 5.
    Add(repeater, {S, F, S}, &ticks);
    BTContext context;
    EXPECT_EQ(repeater.Tick(context), F);
    EXPECT_EQ(repeater.count, 0u);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(repeater.Tick(context), S);
    EXPECT_EQ(ticks, 5) << "three successes after the failure";
}

// A count of -1 in a file is 2^32 - 1: one tick runs a bounded share and answers Running.
TEST(BehaviorTreeNodes, ATickRunsAtMostItsShareOfRepetitions) {
    int ticks = 0;
    RepeaterNode forever(0xFFFFFFFFu);
    Add(forever, {S}, &ticks);
    for (int tick = 1; tick <= 3; ++tick) {
        // A new context stands for a new tick and brings a full share of repetitions, while the
        // count lives in the node and keeps growing.
        BTContext context;
        EXPECT_EQ(forever.Tick(context), R);
        EXPECT_EQ(ticks, tick * static_cast<int>(kMaxRepeatsPerTick));
        EXPECT_EQ(forever.count, tick * kMaxRepeatsPerTick) << "the count carries over to the next tick";
    }

    // Nested repeaters share the tick's repetitions instead of multiplying them.
    int leaf = 0;
    RepeaterNode outer(0xFFFFFFFFu);
    auto inner = std::make_unique<RepeaterNode>(0xFFFFFFFFu);
    Add(*inner, {S}, &leaf);
    outer.children.push_back(std::move(inner));
    BTContext context;
    EXPECT_EQ(outer.Tick(context), R);
    // If each repeater had a share of its own, the leaf could run up to kMaxRepeatsPerTick squared
    // times in this one tick.
    EXPECT_EQ(leaf, static_cast<int>(kMaxRepeatsPerTick));

    // A count above the share finishes over several ticks.
    int some = 0;
    // Two ticks use up a full share each and the third does the remaining 5, so the third one
    // succeeds.
    RepeaterNode twoAndABit(2 * kMaxRepeatsPerTick + 5);
    Add(twoAndABit, {S}, &some);
    BTStatus status = R;
    int tickCount = 0;
    // The limit of 10 ends the loop if the repeater never finishes, so the test fails instead of
    // hanging.
    while (status == R && tickCount < 10) {
        BTContext fresh;
        status = twoAndABit.Tick(fresh);
        ++tickCount;
    }
    EXPECT_EQ(status, S);
    EXPECT_EQ(tickCount, 3);
    EXPECT_EQ(some, static_cast<int>(2 * kMaxRepeatsPerTick + 5));
    EXPECT_EQ(twoAndABit.count, 0u);
}

// Steps of 0.25 add up without rounding, so the elapsed time is exactly 0.25, 0.5 and 0.75 while
// Running and reaches 1.0 on the fourth tick. Finishing clears it, which is why the fifth tick is
// Running again.
TEST(BehaviorTreeNodes, WaitCountsFixedStepsAndStartsAgain) {
    WaitNode wait(1.0f);
    BTContext context;
    context.dt = 0.25f;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wait.Tick(context), R) << i;
    EXPECT_EQ(wait.Tick(context), S);
    EXPECT_EQ(wait.elapsed, 0.0f);
    EXPECT_EQ(wait.Tick(context), R);
    wait.Reset();
    EXPECT_EQ(wait.elapsed, 0.0f);
}

TEST(BehaviorTreeNodes, ResetReachesTheWholeSubtree) {
    SequenceNode sequence;
    auto wait = std::make_unique<WaitNode>(1.0f);
    // The raw pointer stays valid after the move below, since only the ownership passes to the
    // sequence.
    WaitNode* inner = wait.get();
    sequence.children.push_back(std::move(wait));
    BTContext context;
    context.dt = 0.5f;
    EXPECT_EQ(sequence.Tick(context), R);
    EXPECT_EQ(inner->elapsed, 0.5f);
    sequence.Reset();
    EXPECT_EQ(inner->elapsed, 0.0f);
    EXPECT_EQ(sequence.current, 0u);
}

TEST(BehaviorTreeNodes, LogMessageWithoutTextLogsThePlaceholder) {
    test::LogCapture capture;
    auto node = Build(6, nlohmann::json::object());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "Log Message");
    BTContext context;
    context.entity = EntityID{7, 3};
    EXPECT_EQ(node->Tick(context), S);
    // The prefix shows only the first of the two EntityID values, 7.
    EXPECT_TRUE(capture.Contains("[AI] [BT entity 7] (behavior tree log)"));
    auto said = Build(6, nlohmann::json{{"logMessage", "hello"}});
    said->Tick(context);
    EXPECT_TRUE(capture.Contains("[AI] [BT entity 7] hello"));
}

TEST(BehaviorTreeNodes, BlackboardSetThenCheckCompareText) {
    Blackboard board;
    BTContext context;
    context.blackboard = &board;
    auto set = Build(7, nlohmann::json{{"blackboardKey", "ammo"}, {"blackboardValue", "5"}});
    auto check = Build(8, nlohmann::json{{"blackboardKey", "ammo"}, {"blackboardValue", "5"}});
    // 5 and 5.0 are the same number but different text, so this check has to fail.
    auto wrong = Build(8, nlohmann::json{{"blackboardKey", "ammo"}, {"blackboardValue", "5.0"}});
    EXPECT_EQ(set->Tick(context), S);
    EXPECT_EQ(std::get<std::string>(*board.Find("ammo")), "5") << "stored as text";
    EXPECT_EQ(check->Tick(context), S);
    EXPECT_EQ(wrong->Tick(context), F);

    // The nodes reach the blackboard only through the context, so the same two nodes fail once a
    // context has none.
    BTContext noBoard;
    EXPECT_EQ(set->Tick(noBoard), F);
    EXPECT_EQ(check->Tick(noBoard), F);
}

TEST(BehaviorTreeNodes, RandomPointStaysOnTheDiscAtTheAgentsHeight) {
    core::World world;
    const EntityID agent = world.CreateEntity();
    Transform transform;
    transform.position = glm::vec3(2.0f, 1.5f, -3.0f);
    world.AddComponent(agent, transform);
    Blackboard board;
    BTContext context;
    context.blackboard = &board;
    context.world = &world;
    context.entity = agent;

    // A radius of 0 leaves only the agent's own position, which must come back exactly, without a
    // tolerance.
    auto atZero = Build(11, nlohmann::json{{"blackboardKey", "p"}, {"radius", 0.0}});
    EXPECT_EQ(atZero->Tick(context), S);
    EXPECT_EQ(std::get<glm::vec3>(*board.Find("p")), transform.position);

    SeedAIRandomEngine(42);
    auto disc = Build(11, nlohmann::json{{"blackboardKey", "p"}, {"radius", 4.0}});
    glm::vec3 first(0.0f);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(disc->Tick(context), S);
        const glm::vec3 p = std::get<glm::vec3>(*board.Find("p"));
        if (i == 0) first = p;
        EXPECT_EQ(p.y, 1.5f);
        // The distance is measured in x and z from the agent at (2, -3), hence p.x - 2 and p.z +
        // 3. The 1e-5 allows for float rounding at the rim.
        EXPECT_LE(std::hypot(p.x - 2.0f, p.z + 3.0f), 4.0f + 1e-5f);
    }
    // The same node is ticked again, so an equal point shows that the draw depends on the engine's
    // seed and not on the node's earlier 50 draws.
    SeedAIRandomEngine(42);
    disc->Tick(context);
    EXPECT_EQ(std::get<glm::vec3>(*board.Find("p")), first) << "the same seed draws the same point";

    // Copying the context keeps the blackboard and the entity, which leaves the missing world as
    // the only reason to fail.
    BTContext noWorld = context;
    noWorld.world = nullptr;
    EXPECT_EQ(disc->Tick(noWorld), F);
    world.DestroyEntity(agent);
    EXPECT_EQ(disc->Tick(context), F) << "a dead agent has no Transform";
}

TEST(BehaviorTreeNodes, CustomTasksComeFromTheRegistry) {
    test::LogCapture capture;
    // An unregistered name still yields a node, which keeps the tree's shape and fails when
    // ticked.
    auto missing = Build(9, nlohmann::json{{"customTaskName", "Dance"}});
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->name, "Unregistered: Dance");
    BTContext context;
    EXPECT_EQ(missing->Tick(context), F);
    EXPECT_EQ(capture.Count("[AI] Behavior tree: custom task 'Dance' is not registered by the game; it fails"), 1u);

    CustomTaskRegistry::Instance().Register("Dance", [](const nlohmann::json& params) -> std::unique_ptr<BehaviorTreeNode> {
        // steps is captured by value, because params refers to a JSON object that is gone once
        // Build's statement ends.
        const int steps = params.value("steps", 0);
        return std::make_unique<TaskNode>("Dance", [steps](BTContext&) { return steps > 0 ? S : F; });
    });
    auto registered = Build(9, nlohmann::json{{"customTaskName", "Dance"}, {"steps", 2}});
    EXPECT_EQ(registered->name, "Dance");
    EXPECT_EQ(registered->Tick(context), S);
    // A registered factory that returns null makes Build return null, unlike an unregistered name.
    CustomTaskRegistry::Instance().Register("Nothing", [](const nlohmann::json&) { return std::unique_ptr<BehaviorTreeNode>(); });
    EXPECT_EQ(Build(9, nlohmann::json{{"customTaskName", "Nothing"}}), nullptr);
    // Registering an empty function removes the name. The registry is one shared instance, so
    // tasks left in it would still be there for later tests.
    CustomTaskRegistry::Instance().Register("Dance", {});
    CustomTaskRegistry::Instance().Register("Nothing", {});
    EXPECT_EQ(CustomTaskRegistry::Instance().Find("Dance"), nullptr);
}

TEST(BehaviorTreeNodes, CategoriesAndNames) {
    struct Case {
        int32_t type;
        const char* name;
        uint8_t category;
    };
    // Type 9 is absent because its node is named after the custom task, which the registry test
    // covers.
    const Case cases[] = {{0, "Selector", 0},       {1, "Sequence", 1},         {2, "Parallel", 2},
                          {3, "Inverter", 4},       {4, "Repeater", 4},         {5, "Wait", 3},
                          {6, "Log Message", 3},    {7, "Blackboard Set", 3},   {8, "Blackboard Check", 3},
                          {10, "Move To", 3},       {11, "Random Point", 3}};
    for (const Case& c : cases) {
        auto node = Build(c.type, nlohmann::json::object());
        ASSERT_NE(node, nullptr) << c.type;
        EXPECT_EQ(node->name, c.name);
        EXPECT_EQ(node->Category(), c.category);
    }
    EXPECT_EQ(Build(12, nlohmann::json::object()), nullptr);
    EXPECT_EQ(Build(-1, nlohmann::json::object()), nullptr);
    // Params of the wrong kind do not stop Build; the node is made as if they were empty.
    // BuildBehaviorTree is stricter and refuses such a file.
    EXPECT_NE(Build(5, nlohmann::json("params that are not an object")), nullptr);
    EXPECT_EQ(dynamic_cast<WaitNode&>(*Build(5, nlohmann::json{{"waitDuration", "long"}})).waitDuration, 1.0f)
        << "a wrongly typed parameter takes its default";
}

} // namespace
} // namespace nyra::ai
