// The visual-script executor: chains, budgets, loops, fan-out order, pauses and input links.
#include "scripting/VisualScriptExecutor.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VisualScriptTestGraph.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
using nyra::test::LogCapture;

struct ExecutorFixture : ::testing::Test {
    test::GraphBuilder g;
    VisualScriptExecutor executor;
    core::World world;
    EntityID self = world.CreateEntity();
    LogCapture log;

    void Update(float dt = 0.1f) { executor.Dispatch(g.graph, kEventUpdate, world, self, dt); }
    // A chain of `length` "Print Log" nodes of `text` after `from`.
    void Chain(int32_t from, int length, const std::string& text) {
        const int32_t message = g.Text(text);
        int32_t previous = from;
        for (int i = 0; i < length; ++i) previous = g.Print(previous, 0, message);
    }
    // `levels` "Add" nodes over the number 1, each reading the one before on its first input
    // and, when `shared`, on its second too; the last one.
    int32_t Adds(int levels, bool shared) { return g.Adds(g.Number(1.0f), levels, shared); }
};

TEST_F(ExecutorFixture, EachEventChainRunsInNodeOrderWithItsOwnBudget) {
    const int32_t first = g.Node(Type::OnUpdate);
    const int32_t second = g.Node(Type::OnUpdate);
    // 1 event node + 299 nodes: the budget of 256 runs the first 255 of them.
    Chain(first, 299, "first");
    Chain(second, 299, "second");
    Update();
    EXPECT_EQ(log.Count("[VisualScript] first"), 255u);
    EXPECT_EQ(log.Count("[VisualScript] second"), 255u) << "the second chain starts with a fresh budget";
    EXPECT_LT(log.IndexOf("[VisualScript] first"), log.IndexOf("[VisualScript] second"));
    EXPECT_TRUE(executor.stack.empty());
}

TEST_F(ExecutorFixture, AnOutputRunsItsLinksInLinkOrderEachChainToItsEnd) {
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t a = g.Print(event, 0, g.Text("a"));
    g.Print(event, 0, g.Text("b"));
    g.Print(a, 0, g.Text("a-child"));
    Update();
    const int ia = log.IndexOf("[VisualScript] a"), child = log.IndexOf("[VisualScript] a-child"),
              ib = log.IndexOf("[VisualScript] b");
    ASSERT_GE(ia, 0);
    EXPECT_LT(ia, child);
    EXPECT_LT(child, ib);
}

TEST_F(ExecutorFixture, ForLoopRunsItsBodyWithinBoundsAndTheBudget) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float start, end;
        int bodies;
        float lastIndex;
        bool completed;
    };
    const Case cases[] = {
        {0.0f, 3.0f, 3, 2.0f, true},
        {3.0f, 3.0f, 0, 0.0f, true},
        {2.9f, 3.0f, 1, 2.0f, true},        // truncated toward zero: counts from 2
        {0.0f, nan, 0, 0.0f, true},         // NaN gives the i32 minimum
        {0.0f, 1000.0f, 254, 253.0f, false}, // the event and the loop node count: "Completed" dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        g = test::GraphBuilder{};
        executor = VisualScriptExecutor{};
        log.Clear();
        const int32_t event = g.Node(Type::OnUpdate);
        const int32_t loop = g.Node(Type::ForLoop);
        g.Link(event, 0, loop, 0);
        g.Link(g.Number(c.start), 0, loop, 1);
        g.Link(g.Number(c.end), 0, loop, 2);
        g.Print(loop, 0, g.Variable(Type::GetVariable, "Index"));
        g.Print(loop, 1, g.Text("done"));
        Update();
        EXPECT_EQ(log.Count("[VisualScript] PrintLog: "), static_cast<size_t>(c.bodies));
        if (c.bodies) EXPECT_EQ(executor.variables["Index"].f, c.lastIndex);
        EXPECT_EQ(log.Contains("[VisualScript] done"), c.completed);
    }
}

TEST_F(ExecutorFixture, APausedExecutorIgnoresDispatchesButKeepsTheInputDt) {
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t input = g.Value(Type::OnInput, VisualScriptValue::String("Jump"));
    const int32_t print = g.Print(event, 0, g.Text("ran"));
    g.Print(input, 0, g.Text("jumped"));
    executor.breakpoint = [&](int32_t node) { return node == print; };
    Update(0.25f);
    ASSERT_TRUE(executor.paused);
    EXPECT_EQ(executor.pausedNode, print);
    const std::vector<VisualScriptFrame> stack = executor.stack;
    ASSERT_EQ(stack.size(), 1u);

    Update(0.5f);
    EXPECT_EQ(executor.eventDt, 0.25f) << "a paused dispatch changes nothing";
    int asked = 0;
    executor.DispatchInput(g.graph, world, self, 0.75f, [&](const std::string& action) {
        ++asked;
        return action == "Jump";
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(executor.eventDt, 0.75f) << "\"On Input\" stores its dt even while paused";
    ASSERT_EQ(executor.stack.size(), stack.size());
    EXPECT_EQ(executor.stack[0].node, stack[0].node);
    EXPECT_FALSE(log.Contains("[VisualScript] ran"));
    EXPECT_FALSE(log.Contains("[VisualScript] jumped"));

    // Resume lets exactly the stopped node pass.
    executor.paused = 0;
    executor.resume = 1;
    executor.Run(g.graph, world);
    EXPECT_TRUE(log.Contains("[VisualScript] ran"));
    EXPECT_FALSE(executor.paused);
}

TEST_F(ExecutorFixture, AnInputWithTwoLinksReadsTheFirst) {
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t print = g.Print(event, 0, g.Text("one"));
    g.Link(g.Text("two"), 0, print, 1);
    Update();
    EXPECT_TRUE(log.Contains("[VisualScript] one"));
    EXPECT_FALSE(log.Contains("[VisualScript] two"));
}

// The executor's lookups are kept between runs; every kind of edit shows in the next run.
TEST_F(ExecutorFixture, EditsBetweenRunsShowInTheNextRun) {
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t print = g.Print(event, 0, 0);
    const int32_t message = g.Text("linked");
    Update();
    EXPECT_EQ(log.Count("[VisualScript] PrintLog: 0"), 1u);
    g.Link(message, 0, print, 1); // a new value link, nothing else
    Update();
    EXPECT_EQ(log.Count("[VisualScript] linked"), 1u);
    const int32_t next = g.Node(Type::PrintLog);
    g.Link(print, 0, next, 0); // a new execution link
    Update();
    EXPECT_EQ(log.Count("[VisualScript] PrintLog: 0"), 2u) << "the new node after the chain runs";
    g.graph.SetConstant(message, VisualScriptValue::String("changed"));
    g.Link(g.Node(Type::OnUpdate), 0, g.Variable(Type::SetVariable, "v"), 0);
    Update();
    EXPECT_EQ(log.Count("[VisualScript] changed"), 1u);
    EXPECT_EQ(executor.variables.count("v"), 1u) << "a new event node starts with the others";
}

TEST_F(ExecutorFixture, AValueChainDeeperThanTheLimitReadsZeroWithOneWarning) {
    const int32_t event = g.Node(Type::OnUpdate);
    g.Print(event, 0, Adds(300, false));
    Update();
    Update();
    EXPECT_EQ(log.Count("[VisualScript] PrintLog: 0"), 2u) << "301 nodes deep under a limit of 256";
    EXPECT_EQ(log.Count("value chain deeper than 256"), 1u) << "one warning per executor";
    log.Clear();
    executor.maxValueDepth = 512;
    Update();
    EXPECT_TRUE(log.Contains("[VisualScript] PrintLog: 1"));
}

TEST_F(ExecutorFixture, AReadOfSharedValueNodesStopsAtItsBudgetWithOneWarning) {
    // Each "Add" reads the node before it on both inputs: 2^24 evaluations for the last one.
    const int32_t event = g.Node(Type::OnUpdate);
    g.Print(event, 0, Adds(24, true));
    Update();
    Update();
    EXPECT_EQ(log.Count("[VisualScript] PrintLog: "), 2u);
    EXPECT_EQ(log.Count("[Scripting] ScriptGraph: one read needs more than 4096 value nodes"), 1u);

    // Eleven levels (2047 nodes) stay within it: 2^11.
    log.Clear();
    g = test::GraphBuilder{};
    const int32_t again = g.Node(Type::OnUpdate);
    g.Print(again, 0, Adds(11, true));
    VisualScriptExecutor fresh;
    fresh.Dispatch(g.graph, kEventUpdate, world, self, 0.1f);
    EXPECT_TRUE(log.Contains("[VisualScript] PrintLog: 2048"));
    EXPECT_FALSE(log.Contains("value nodes"));
}

} // namespace
} // namespace nyra::editor
