// What the visual-script nodes do when run and yield when read.
#include "scripting/VisualScriptExecutor.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VisualScriptTestGraph.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
using Value = VisualScriptValue;
using nyra::test::LogCapture;

TEST(VisualScriptNodes, ConversionsFollowTheTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Value value;
        float f;
        bool b;
        glm::vec3 v;
    };
    // Each row reads one value in three ways. A float spreads to all three vec3 components, but a
    // bool becomes 1 as a float and the zero vector as a vec3. A vec3 reads as 0 and false even
    // when it is not zero, and the string "7" is not parsed as a number.
    const Case cases[] = {
        {"float", Value::Float(2.5f), 2.5f, true, glm::vec3(2.5f)},
        {"float 0", Value::Float(0.0f), 0.0f, false, glm::vec3(0.0f)},
        {"bool", Value::Bool(true), 1.0f, true, glm::vec3(0.0f)},
        {"vec3", Value::Vec3({1, 2, 3}), 0.0f, false, {1, 2, 3}},
        {"string", Value::String("7"), 0.0f, false, glm::vec3(0.0f)},
        {"entity", Value::Entity(EntityID{3, 1}), 0.0f, false, glm::vec3(0.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisualScriptToFloat(c.value), c.f);
        EXPECT_EQ(VisualScriptToBool(c.value), c.b);
        EXPECT_EQ(VisualScriptToVec3(c.value), c.v);
    }
    // NaN has no row in the table because comparing the converted float with EXPECT_EQ would fail:
    // NaN does not equal itself.
    EXPECT_TRUE(VisualScriptToBool(Value::Float(nan))) << "NaN is not 0";
}

struct NodesFixture : ::testing::Test {
    test::GraphBuilder g;
    VisualScriptExecutor executor;
    core::World world;
    // Created from world, so it must be declared after it: members are initialised in declaration
    // order.
    EntityID self = world.CreateEntity();
    LogCapture log;

    Value Read(int32_t node) { return executor.EvaluateOutput(g.graph, node, world, self); }
    // Builds a two-input node fed by constants and returns its id. The type of each constant node
    // follows the kind of the value, because a bool input would refuse the output of a Float node.
    int32_t Binary(Type type, Value a, Value b) {
        const int32_t node = g.Node(type);
        g.Link(g.Value(a.kind == Value::Kind::Bool ? Type::Bool : Type::Float, a), 0, node, 0);
        g.Link(g.Value(b.kind == Value::Kind::Bool ? Type::Bool : Type::Float, b), 0, node, 1);
        return node;
    }
};

TEST_F(NodesFixture, ArithmeticAndComparisonsOnFloats) {
    struct Case {
        Type type;
        float a, b;
        Value expected;
    };
    // The two Equals rows bracket the tolerance: a difference of 0.00005 counts as equal and one
    // of 0.0002 does not.
    const Case cases[] = {
        {Type::Add, 2, 3, Value::Float(5)},
        {Type::Subtract, 2, 3, Value::Float(-1)},
        {Type::Multiply, 2, 3, Value::Float(6)},
        {Type::Divide, 3, 2, Value::Float(1.5f)},
        {Type::Divide, 3, 0, Value::Float(0)}, // no division by 0
        {Type::GreaterThan, 3, 2, Value::Bool(true)},
        {Type::LessThan, 3, 2, Value::Bool(false)},
        {Type::Equals, 1.0f, 1.00005f, Value::Bool(true)},
        {Type::Equals, 1.0f, 1.0002f, Value::Bool(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << VisualScriptNodeTypeName(static_cast<uint8_t>(c.type)) << " " << c.a << " " << c.b);
        const Value v = Read(Binary(c.type, Value::Float(c.a), Value::Float(c.b)));
        // After the kind, both f and b are compared, so a result of the right kind with a stray
        // value in its other field fails too.
        ASSERT_EQ(v.kind, c.expected.kind);
        EXPECT_EQ(v.f, c.expected.f);
        EXPECT_EQ(v.b, c.expected.b);
    }
    // A float reaches a bool input only through an "any" output such as "Get Variable".
    executor.SetVariable("half", Value::Float(0.5f));
    const int32_t both = g.Node(Type::And);
    g.Link(g.Value(Type::Bool, Value::Bool(true)), 0, both, 0);
    g.Link(g.Variable(Type::GetVariable, "half"), 0, both, 1);
    // The variable holds 0.5, which is not 0 and so counts as true beside the constant true.
    EXPECT_TRUE(Read(both).b);
    const int32_t either = g.Node(Type::Or);
    g.Link(g.Value(Type::Bool, Value::Bool(false)), 0, either, 0);
    g.Link(g.Variable(Type::GetVariable, "none"), 0, either, 1);
    EXPECT_FALSE(Read(either).b) << "a missing variable reads float 0";
    const int32_t add = g.Node(Type::Add);
    g.Link(g.Number(4.0f), 0, add, 0);
    EXPECT_EQ(Read(add).f, 4.0f) << "an unlinked input reads 0";
}

TEST_F(NodesFixture, RandomFloatDrawsTheEngineGeneratorWithinItsRange) {
    const int32_t random = Binary(Type::RandomFloat, Value::Float(-2.0f), Value::Float(3.0f));
    for (int i = 0; i < 200; ++i) {
        const float v = Read(random).f;
        EXPECT_GE(v, -2.0f);
        EXPECT_LE(v, 3.0f);
    }
    // Whole numbers in 0..32767: r itself, drawn anew at every read.
    const int32_t unit = Binary(Type::RandomFloat, Value::Float(0.0f), Value::Float(32767.0f));
    const float first = Read(unit).f;
    EXPECT_EQ(first, std::floor(first));
    bool changed = false;
    // Two draws may be equal by chance, so up to eight more reads are tried, and the loop stops at
    // the first that differs.
    for (int i = 0; i < 8 && !changed; ++i) changed = Read(unit).f != first;
    EXPECT_TRUE(changed);
}

TEST_F(NodesFixture, PrintLogWritesTextOrTheShortestFloat) {
    const int32_t event = g.Node(Type::OnUpdate);
    // Print returns its new node, so each call hangs on output 0 of the one before and all four
    // lines come from a single chain.
    const int32_t a = g.Print(event, 0, g.Text("hello"));
    const int32_t b = g.Print(a, 0, g.Value(Type::Bool, Value::Bool(true)));
    const int32_t c = g.Print(b, 0, g.Value(Type::Float, Value::String("abc")));
    g.Print(c, 0, g.Number(0.1f));
    executor.Dispatch(g.graph, kEventUpdate, world, self, 0.1f);
    EXPECT_TRUE(log.Contains("[VisualScript] hello"));
    // Text is logged bare, while a number gets the "PrintLog: " prefix, and a bool is written as
    // the number 1.
    EXPECT_TRUE(log.Contains("[VisualScript] PrintLog: 1"));
    EXPECT_TRUE(log.Contains("[VisualScript] abc")) << "a \"Float\" node holding text";
    // 0.1f is slightly more than 0.1, but 0.1 is the shortest text that reads back as the same
    // float.
    EXPECT_TRUE(log.Contains("[VisualScript] PrintLog: 0.1"));
}

TEST_F(NodesFixture, BranchTakesFalseWithoutACondition) {
    for (const bool linked : {false, true}) {
        // Each round needs a fresh graph and an empty log. Otherwise the first round's nodes would
        // run again and its line would still be found in the second.
        g = test::GraphBuilder{};
        log.Clear();
        const int32_t event = g.Node(Type::OnUpdate);
        const int32_t branch = g.Node(Type::Branch);
        g.Link(event, 0, branch, 0);
        executor.SetVariable("half", Value::Float(0.5f));
        if (linked) g.Link(g.Variable(Type::GetVariable, "half"), 0, branch, 1);
        g.Print(branch, 0, g.Text("true"));
        g.Print(branch, 1, g.Text("false"));
        executor.Dispatch(g.graph, kEventUpdate, world, self, 0.1f);
        // Output 0 is the true side and output 1 the false side. An unlinked condition reads false
        // and a linked 0.5 reads true, so one of the two lines appears per round.
        EXPECT_EQ(log.Contains("[VisualScript] true"), linked);
        EXPECT_EQ(log.Contains("[VisualScript] false"), !linked);
    }
}

TEST_F(NodesFixture, SpawnWithoutAPrefabMakesAnEntityAtThePosition) {
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t spawn = g.Node(Type::SpawnEntity);
    g.Link(event, 0, spawn, 0);
    g.Link(g.Value(Type::Vec3, Value::Vec3({1, 2, 3})), 0, spawn, 2);
    // Reading the node does not spawn anything. The read after the dispatch returns what the run
    // left in the executor, so the same executor has to serve both.
    EXPECT_EQ(Read(spawn).entity, kNullEntity) << "nothing spawned yet";
    executor.Dispatch(g.graph, kEventUpdate, world, self, 0.1f);
    const EntityID made = Read(spawn).entity;
    ASSERT_TRUE(world.IsAlive(made));
    EXPECT_EQ(world.GetComponent<Transform>(made)->position, glm::vec3(1, 2, 3));
}

TEST_F(NodesFixture, SequenceRunsOnAfterDestroyEntityEndsItsBranch) {
    world.AddComponent(self, Transform{});
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t sequence = g.Node(Type::Sequence);
    g.Link(event, 0, sequence, 0);
    const int32_t destroy = g.Node(Type::DestroyEntity);
    g.Link(sequence, 0, destroy, 0);
    g.Print(sequence, 1, g.Text("then 1"));
    // This branch starts when the entity is already gone. Set Position has nothing left to move,
    // yet the run goes on to its output and reaches the print.
    const int32_t set = g.Node(Type::SetPosition);
    g.Link(sequence, 2, set, 0);
    g.Link(g.Number(5.0f), 0, set, 1);
    g.Print(set, 0, g.Node(Type::GetPosition));
    executor.Dispatch(g.graph, kEventUpdate, world, self, 0.1f);
    EXPECT_FALSE(world.IsAlive(self));
    EXPECT_TRUE(log.Contains("[VisualScript] Destroyed entity"));
    // The order of the lines shows that output 0 of the Sequence is finished before output 1
    // starts.
    EXPECT_LT(log.IndexOf("Destroyed entity"), log.IndexOf("[VisualScript] then 1"));
    EXPECT_TRUE(log.Contains("[VisualScript] PrintLog: 0")) << "a dead entity's position reads as the origin";
}

TEST_F(NodesFixture, AddForceMovesByForceTimesDtWithoutTheBody) {
    world.AddComponent(self, Transform{});
    const int32_t event = g.Node(Type::OnUpdate);
    const int32_t force = g.Node(Type::AddForce);
    g.Link(event, 0, force, 0);
    g.Link(g.Value(Type::Vec3, Value::Vec3({2, 0, 0})), 0, force, 1);
    executor.Dispatch(g.graph, kEventUpdate, world, self, 0.5f);
    // From the origin, 2 * 0.5 = 1 along x. These numbers are exact in binary, so the comparison
    // needs no tolerance.
    EXPECT_EQ(world.GetComponent<Transform>(self)->position, glm::vec3(1, 0, 0));
}

} // namespace
} // namespace nyra::editor
