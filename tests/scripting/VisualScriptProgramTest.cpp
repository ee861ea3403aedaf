// The compiled form of visual-script graphs: the same runs as node by node, variable slots,
// rebuilding after edits and the graphs it leaves to the node-by-node run.
#include "scripting/VisualScriptProgram.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VisualScriptTestGraph.h"
#include "scripting/VisualScriptExecutor.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
using Value = VisualScriptValue;
using test::GraphBuilder;
using nyra::test::LogCapture;

// Exact text of a value, floats in hex so that no rounding hides a difference.
std::string Text(const Value& value) {
    // Comparing text lets a NaN match a NaN, which comparing floats would not. snprintf cuts its
    // output to the buffer and ends it with a zero, so a string too long for 256 characters would
    // be compared by its beginning; the strings used here are short.
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "kind %d f %a b %d v %a %a %a e %u:%u s '%s'", static_cast<int>(value.kind),
                  value.f, value.b, value.v.x, value.v.y, value.v.z, value.entity.index, value.entity.generation,
                  value.s.c_str());
    return buffer;
}

// Everything a run leaves behind: its log lines in order, its variables, the entity it ran for
// and how many entities have a transform.
struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> variables;
    bool alive = false;
    // Stays empty when the entity has been destroyed or has no transform.
    std::string position;
    size_t transforms = 0;
    // Entries left on the executor's stack after the last event, so a run that unwinds differently
    // shows up as a difference.
    size_t stack = 0;
};

// "On Create", "On Update" steps of positive, zero, negative and NaN dt, a collision and "On Destroy", on a fresh world.
Outcome RunEvents(const VisualScriptGraph& graph, bool compiled, uint32_t maxValueDepth = 256) {
    LogCapture log;
    core::World world;
    const EntityID self = world.CreateEntity();
    world.AddComponent(self, Transform{});
    // Gets no transform, so the transform count covers self and the spawned entities alone.
    const EntityID other = world.CreateEntity();
    // One executor serves all eight dispatches: what On Create stores is there for the updates,
    // and what On Collision stores is there for On Destroy.
    VisualScriptExecutor executor;
    // Selects the compiled program or the node-by-node run, and has to be set before the first
    // dispatch for the whole outcome to come from one of them.
    executor.compiled = compiled;
    executor.maxValueDepth = maxValueDepth;
    executor.Dispatch(graph, kEventCreate, world, self, 0.1f);
    for (const float dt : {0.1f, 0.15f, 0.0f, -0.25f, std::numeric_limits<float>::quiet_NaN()})
        executor.Dispatch(graph, kEventUpdate, world, self, dt);
    executor.Dispatch(graph, kEventCollision, world, self, 0.1f, other);
    executor.Dispatch(graph, kEventDestroy, world, self, 0.1f);

    Outcome outcome;
    for (const auto& line : log.Lines()) outcome.lines.push_back(line.Line());
    for (const auto& [name, value] : executor.variables) outcome.variables.push_back(name + ": " + Text(value));
    // Sorting makes the comparison independent of the order in which the map hands out its
    // entries.
    std::sort(outcome.variables.begin(), outcome.variables.end());
    outcome.alive = world.IsAlive(self);
    // A script may have destroyed the entity during the collision event, so its transform is
    // looked up only while it is alive.
    if (const Transform* t = outcome.alive ? world.GetComponent<Transform>(self) : nullptr)
        outcome.position = Text(Value::Vec3(t->position));
    world.Each<Transform>([&](EntityID, Transform&) { ++outcome.transforms; });
    outcome.stack = executor.stack.size();
    return outcome;
}

// Variables of every kind, set by "On Create", for the reads below.
const char* const kKinds[] = {"f", "b", "v", "s", "z", "none"};

void SetKinds(GraphBuilder& g) {
    // Names, values and types are matched by index. The loop below stops at five, so the sixth
    // name, "none", stays unset and its reads cover a missing variable, while "z" is a float 0
    // that does exist.
    const Value values[] = {Value::Float(2.5f), Value::Bool(true), Value::Vec3({1, -2, 3}), Value::String("7"),
                            Value::Float(0.0f)};
    const Type types[] = {Type::Float, Type::Bool, Type::Vec3, Type::String, Type::Float};
    int32_t previous = g.Node(Type::OnCreate);
    for (int i = 0; i < 5; ++i) {
        const int32_t set = g.Variable(Type::SetVariable, kKinds[i]);
        g.Link(previous, 0, set, 0);
        g.Link(g.Value(types[i], values[i]), 0, set, 1);
        previous = set;
    }
}

// One "On Update" chain per operation, storing it over every pair of the variables above.
void EveryOperationOverEveryKind(GraphBuilder& g) {
    // RunEvents dispatches On Create before the updates, so the variables hold their kinds by the
    // time the operations read them.
    SetKinds(g);
    // Ten operations over 6 * 6 pairs give 360 results per update. The operands come from Get
    // Variable because its "any" output may feed every input type, while a typed constant such as
    // a String would be refused by a float input.
    const Type binary[] = {Type::Add,         Type::Subtract, Type::Multiply, Type::Divide, Type::Distance,
                           Type::GreaterThan, Type::LessThan, Type::Equals,   Type::And,    Type::Or};
    for (const Type type : binary) {
        // Each operation gets an event node of its own, so this also covers several On Update
        // nodes in one graph.
        int32_t previous = g.Node(Type::OnUpdate);
        for (const char* a : kKinds)
            for (const char* b : kKinds) {
                const int32_t op = g.Node(type);
                g.Link(g.Variable(Type::GetVariable, a), 0, op, 0);
                g.Link(g.Variable(Type::GetVariable, b), 0, op, 1);
                // The name joins the operation and both operands, as in Addfb, so no result
                // overwrites another and a difference points to its pair.
                const int32_t set = g.Variable(Type::SetVariable,
                                               std::string(VisualScriptNodeTypeName(static_cast<uint8_t>(type))) + a + b);
                g.Link(previous, 0, set, 0);
                g.Link(op, 0, set, 1);
                previous = set;
            }
    }
    int32_t previous = g.Node(Type::OnUpdate);
    for (const char* a : kKinds) {
        for (const Type type : {Type::Not, Type::Normalize}) {
            const int32_t op = g.Node(type);
            g.Link(g.Variable(Type::GetVariable, a), 0, op, 0);
            const int32_t set = g.Variable(Type::SetVariable, std::string(VisualScriptNodeTypeName(static_cast<uint8_t>(type))) + a);
            g.Link(previous, 0, set, 0);
            g.Link(op, 0, set, 1);
            previous = set;
        }
        const int32_t lerp = g.Node(Type::Lerp);
        g.Link(g.Variable(Type::GetVariable, a), 0, lerp, 0);
        g.Link(g.Variable(Type::GetVariable, "f"), 0, lerp, 1);
        // The third input is the weight, and the variable is a bool that reads as 1.
        g.Link(g.Variable(Type::GetVariable, "b"), 0, lerp, 2);
        previous = g.Print(previous, 0, lerp);
        previous = g.Print(previous, 0, g.Variable(Type::GetVariable, a));
        // The same random draw whatever the sequence: equal bounds give the bound.
        const int32_t random = g.Node(Type::RandomFloat);
        g.Link(g.Variable(Type::GetVariable, a), 0, random, 0);
        g.Link(g.Variable(Type::GetVariable, a), 0, random, 1);
        previous = g.Print(previous, 0, random);
    }
}

// Values of one node type read in the conversion of another pin: bool conditions from floats,
// vec3 inputs from floats, the events' own values, results printed as text.
void ConversionsBetweenPins(GraphBuilder& g) {
    SetKinds(g);
    const int32_t update = g.Node(Type::OnUpdate);
    // DeltaTime is added to "sum" at each update. With the steps of RunEvents it goes through 0.1,
    // 0.25, 0.25 and about 0 before NaN, so the limit of 0.2 below sends the branch both ways.
    const int32_t sum = g.Variable(Type::SetVariable, "sum");
    g.Link(update, 0, sum, 0);
    const int32_t add = g.Node(Type::Add);
    g.Link(g.Variable(Type::GetVariable, "sum"), 0, add, 0);
    g.Link(update, 1, add, 1); // DeltaTime
    g.Link(add, 0, sum, 1);
    const int32_t branch = g.Node(Type::Branch);
    g.Link(sum, 0, branch, 0);
    const int32_t greater = g.Node(Type::GreaterThan);
    g.Link(g.Variable(Type::GetVariable, "sum"), 0, greater, 0);
    g.Link(g.Number(0.2f), 0, greater, 1);
    g.Link(greater, 0, branch, 1);
    const int32_t big = g.Print(branch, 0, greater);
    g.Print(branch, 1, g.Text("small"));
    const int32_t distance = g.Node(Type::Distance);
    g.Link(add, 0, distance, 0);         // a float into a vec3 input
    g.Link(g.Node(Type::GetPosition), 0, distance, 1);
    const int32_t moved = g.Node(Type::SetPosition);
    g.Link(big, 0, moved, 0);
    const int32_t normal = g.Node(Type::Normalize);
    // The distance is a float again and fills all three components of the vec3 input before it is
    // normalised.
    g.Link(distance, 0, normal, 0);
    g.Link(normal, 0, moved, 1);
    // The order matters for the final position: Set Position replaces it, and Add Force then adds
    // force times dt on top.
    const int32_t pushed = g.Node(Type::AddForce);
    g.Link(moved, 0, pushed, 0);
    g.Link(g.Value(Type::Vec3, Value::Vec3({0, 4, 0})), 0, pushed, 1);
    int32_t previous = g.Print(pushed, 0, normal);
    previous = g.Print(previous, 0, g.Node(Type::GetPosition));
    previous = g.Print(previous, 0, branch); // an execution node read as a value
    const int32_t condition = g.Node(Type::Branch);
    g.Link(previous, 0, condition, 0);
    // At first this is the text "7", which reads as false, so output 1 is taken. Output 0 has no
    // link, so a true condition ends the chain here.
    g.Link(g.Variable(Type::GetVariable, "s"), 0, condition, 1);
    g.Print(condition, 1, g.Text("text is false"));
    // "s" holds text until the first step stores a float over it.
    const int32_t retyped = g.Variable(Type::SetVariable, "s");
    // Output 1 of the branch now feeds two nodes, the print above and this one, so both ways of
    // running have to follow its links in the same order.
    g.Link(condition, 1, retyped, 0);
    g.Link(add, 0, retyped, 1);
    // The event's execution pin yields its dt too, and may feed a condition: that node then also
    // runs after the event.
    const int32_t signs = g.Node(Type::Branch);
    g.Link(update, 0, signs, 1);
    // A dt of 0.1 takes this side and a dt of 0 the other, which is why RunEvents includes a zero
    // step.
    g.Print(signs, 0, g.Text("dt is true"));
    g.Print(signs, 1, g.Text("dt is false"));

    const int32_t collision = g.Node(Type::OnCollision);
    const int32_t other = g.Variable(Type::SetVariable, "other");
    g.Link(collision, 0, other, 0);
    // Output 1 carries the other entity of the collision, so the variable ends up holding an
    // entity, a kind that SetKinds does not cover.
    g.Link(collision, 1, other, 1);
    g.Print(other, 0, collision);
    const int32_t destroyed = g.Node(Type::OnDestroy);
    // Relies on the collision being dispatched earlier with the same executor; without it the
    // variable would be missing.
    g.Print(destroyed, 0, g.Variable(Type::GetVariable, "other"));
}

// 2 + 3 * 4 in three pure nodes over constants; the "Add".
int32_t TwoPlusThreeTimesFour(GraphBuilder& g) {
    // The product is 3 * 4 = 12 and the sum 2 + 12 = 14. The result of one pure node feeds
    // another, so folding has to work through more than one level.
    const int32_t product = g.Node(Type::Multiply);
    g.Link(g.Number(3.0f), 0, product, 0);
    g.Link(g.Number(4.0f), 0, product, 1);
    const int32_t sum = g.Node(Type::Add);
    g.Link(g.Number(2.0f), 0, sum, 0);
    g.Link(product, 0, sum, 1);
    return sum;
}

// Constant nodes and pure nodes over constants, which the program folds.
void FoldedConstants(GraphBuilder& g) {
    const int32_t update = g.Node(Type::OnUpdate);
    int32_t previous = g.Print(update, 0, TwoPlusThreeTimesFour(g));
    const int32_t lerp = g.Node(Type::Lerp);
    g.Link(g.Number(1.0f), 0, lerp, 0);
    g.Link(g.Number(3.0f), 0, lerp, 1);
    // The result is 1 + (3 - 1) * 0.25 = 1.5.
    g.Link(g.Number(0.25f), 0, lerp, 2);
    previous = g.Print(previous, 0, lerp);
    const int32_t divide = g.Node(Type::Divide);
    g.Link(g.Number(1.0f), 0, divide, 0);
    // Dividing by 0 yields 0 when run, and the folded value has to keep that rule.
    g.Link(g.Number(0.0f), 0, divide, 1);
    previous = g.Print(previous, 0, divide);
    previous = g.Print(previous, 0, g.Value(Type::Float, Value::String("abc"))); // a "Float" holding text
    previous = g.Print(previous, 0, g.Node(Type::Bool));                        // no constant: false
    const int32_t set = g.Variable(Type::SetVariable, "unit");
    g.Link(previous, 0, set, 0);
    const int32_t normal = g.Node(Type::Normalize);
    // The length is 5, so the unit vector is (0, 0.6, 0.8).
    g.Link(g.Value(Type::Vec3, Value::Vec3({0, 3, 4})), 0, normal, 0);
    g.Link(normal, 0, set, 1);
    const int32_t zero = g.Variable(Type::SetVariable, "zero");
    g.Link(set, 0, zero, 0);
    const int32_t none = g.Node(Type::Normalize);
    // A Vec3 node with no constant set feeds the Normalize. Its result goes into a variable, whose
    // text keeps each bit of the floats, so even a small difference between the two runs is seen.
    g.Link(g.Node(Type::Vec3), 0, none, 0);
    g.Link(none, 0, zero, 1);
    const int32_t branch = g.Node(Type::Branch);
    g.Link(zero, 0, branch, 0);
    const int32_t both = g.Node(Type::And);
    g.Link(g.Value(Type::Bool, Value::Bool(true)), 0, both, 0);
    const int32_t negated = g.Node(Type::Not);
    g.Link(g.Value(Type::Bool, Value::Bool(false)), 0, negated, 0);
    g.Link(negated, 0, both, 1);
    // The condition is true and (not false), so output 0 is taken.
    g.Link(both, 0, branch, 1);
    g.Print(branch, 0, g.Text("folded true"));
    g.Print(branch, 1, g.Text("folded false"));
}

// Loops, sequences, spawning and the end of the entity.
void LoopsSequencesAndSpawns(GraphBuilder& g) {
    const int32_t update = g.Node(Type::OnUpdate);
    const int32_t loop = g.Node(Type::ForLoop);
    g.Link(update, 0, loop, 0);
    g.Link(g.Number(0.0f), 0, loop, 1);
    // The end is excluded: Index runs from 0 to 4 and acc grows by 10 per update.
    g.Link(g.Number(5.0f), 0, loop, 2);
    const int32_t acc = g.Variable(Type::SetVariable, "acc");
    g.Link(loop, 0, acc, 0);
    const int32_t add = g.Node(Type::Add);
    g.Link(g.Variable(Type::GetVariable, "acc"), 0, add, 0);
    // The loop publishes its counter as the variable "Index", and the body reads it like any other
    // variable.
    g.Link(g.Variable(Type::GetVariable, "Index"), 0, add, 1);
    g.Link(add, 0, acc, 1);
    const int32_t sequence = g.Node(Type::Sequence);
    // Output 1 of the loop runs after its last round, so the nodes behind it see the finished
    // total.
    g.Link(loop, 1, sequence, 0);
    const int32_t spawn = g.Node(Type::SpawnEntity);
    g.Link(sequence, 0, spawn, 0);
    // The float acc becomes a vec3 here, so the first update spawns at (10, 10, 10).
    g.Link(g.Variable(Type::GetVariable, "acc"), 0, spawn, 2);
    const int32_t kept = g.Variable(Type::SetVariable, "spawned");
    g.Link(spawn, 0, kept, 0);
    g.Link(spawn, 1, kept, 1);
    // Runs from the next output of the sequence, so the entity is read from the spawn node after
    // the branch that spawned it has ended.
    g.Print(sequence, 1, spawn);
    const int32_t endless = g.Node(Type::ForLoop);
    g.Link(sequence, 2, endless, 0);
    // The start is left unlinked and reads 0, so this loop asks for 1000 rounds at each update.
    g.Link(g.Number(1000.0f), 0, endless, 2);
    g.Print(endless, 0, g.Variable(Type::GetVariable, "Index"));
    g.Print(endless, 1, g.Text("never"));

    const int32_t collision = g.Node(Type::OnCollision);
    const int32_t last = g.Node(Type::Sequence);
    g.Link(collision, 0, last, 0);
    const int32_t destroy = g.Node(Type::DestroyEntity);
    // The entity goes first, so the print after it reads the position of a dead entity, and
    // RunEvents then dispatches On Destroy for an entity that no longer exists.
    g.Link(last, 0, destroy, 0);
    g.Print(last, 1, g.Node(Type::GetPosition));
}

// Reads deeper than the limit, and reads past the budget, over variables and over constants.
void ReadsAtTheLimits(GraphBuilder& g) {
    const int32_t update = g.Node(Type::OnUpdate);
    int32_t previous = g.Print(update, 0, g.Adds(g.Number(1.0f), 300, false));
    previous = g.Print(previous, 0, g.Adds(g.Variable(Type::GetVariable, "x"), 300, false));
    previous = g.Print(previous, 0, g.Adds(g.Variable(Type::GetVariable, "x"), 200, false));
    previous = g.Print(previous, 0, g.Adds(g.Number(1.0f), 24, true));
    previous = g.Print(previous, 0, g.Adds(g.Number(1.0f), 11, true));
    // "x" is stored at the end of the chain: the first update reads it as a missing variable, and
    // later ones read what this node left.
    const int32_t set = g.Variable(Type::SetVariable, "x");
    g.Link(previous, 0, set, 0);
    g.Link(g.Adds(g.Variable(Type::GetVariable, "x"), 12, true), 0, set, 1);
}

TEST(VisualScriptProgram, RunsAsTheGraphDoesNodeByNode) {
    struct Case {
        const char* name;
        std::function<void(GraphBuilder&)> build;
        uint32_t maxValueDepth;
    };
    // The last three rows run one graph under different depth limits. Its lengths of 300 and 200
    // lie on either side of 256, while 150 is below both and 400 above both.
    const Case cases[] = {
        {"every operation over every kind", EveryOperationOverEveryKind, 256},
        {"conversions between pins", ConversionsBetweenPins, 256},
        {"folded constants", FoldedConstants, 256},
        {"loops, sequences and spawns", LoopsSequencesAndSpawns, 256},
        {"reads at the limits", ReadsAtTheLimits, 256},
        {"reads at a lower depth limit", ReadsAtTheLimits, 150},
        {"reads at a higher depth limit", ReadsAtTheLimits, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g;
        c.build(g);
        // Without this check the test could pass for nothing: a graph with no program runs node by
        // node, and the reference would be compared with itself.
        ASSERT_NE(g.graph.Program(), nullptr);
        // Both runs start from a fresh world and executor, so entity numbers, counts and log lines
        // can be compared directly.
        const Outcome compiled = RunEvents(g.graph, true, c.maxValueDepth);
        const Outcome reference = RunEvents(g.graph, false, c.maxValueDepth);
        EXPECT_EQ(compiled.lines, reference.lines);
        EXPECT_EQ(compiled.variables, reference.variables);
        EXPECT_EQ(compiled.alive, reference.alive);
        EXPECT_EQ(compiled.position, reference.position);
        EXPECT_EQ(compiled.transforms, reference.transforms);
        EXPECT_EQ(compiled.stack, reference.stack);
        EXPECT_FALSE(reference.lines.empty() && reference.variables.empty()) << "the case does something";
    }
}

TEST(VisualScriptProgram, ResultsOfTheTableAreTheNodes) {
    // Spot checks that the runs above are not equal by being empty or wrong alike.
    GraphBuilder folded;
    FoldedConstants(folded);
    const Outcome constants = RunEvents(folded.graph, true);
    // The lines are matched whole, with the log category in front. They stand for 2 + 3 * 4, the
    // lerp, the text in a Float node and the folded condition.
    for (const char* line : {"[Scripting] [VisualScript] PrintLog: 14", "[Scripting] [VisualScript] PrintLog: 1.5",
                             "[Scripting] [VisualScript] abc", "[Scripting] [VisualScript] folded true"})
        EXPECT_NE(std::find(constants.lines.begin(), constants.lines.end(), line), constants.lines.end()) << line;
    // The text holds the floats in hex, so the folded vector must equal 0.6f and 0.8f to the last
    // bit.
    EXPECT_NE(std::find(constants.variables.begin(), constants.variables.end(), "unit: " + Text(Value::Vec3({0, 0.6f, 0.8f}))),
              constants.variables.end());

    GraphBuilder loops;
    LoopsSequencesAndSpawns(loops);
    const Outcome looped = RunEvents(loops.graph, true);
    EXPECT_FALSE(looped.alive) << "\"Destroy Entity\" on the collision";
    EXPECT_EQ(looped.transforms, 5u) << "one spawned entity per update, the scripted one destroyed";
    // Each update adds 0 + 1 + 2 + 3 + 4 = 10, and there are five updates. The loop does not use
    // dt, so the zero, negative and NaN steps count as well.
    EXPECT_NE(std::find(looped.variables.begin(), looped.variables.end(), "acc: " + Text(Value::Float(50.0f))),
              looped.variables.end());

    GraphBuilder limits;
    ReadsAtTheLimits(limits);
    const Outcome limited = RunEvents(limits.graph, true);
    // The same graph is read at five updates, yet each limit is reported once in the run and does
    // not fill the log.
    EXPECT_EQ(std::count_if(limited.lines.begin(), limited.lines.end(),
                            [](const std::string& l) { return l.find("value chain deeper than 256") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count_if(limited.lines.begin(), limited.lines.end(),
                            [](const std::string& l) { return l.find("one read needs more than 4096") != std::string::npos; }),
              1);
}

struct ProgramFixture : ::testing::Test {
    GraphBuilder g;
    VisualScriptExecutor executor;
    core::World world;
    EntityID self = world.CreateEntity();
    LogCapture log;
    // Ids of the nodes that tests edit or extend after SetUp.
    int32_t set = 0, step = 0, printed = 0;

    // "On Update": t = t + step, then print "other".
    void SetUp() override {
        const int32_t update = g.Node(Type::OnUpdate);
        set = g.Variable(Type::SetVariable, "t");
        g.Link(update, 0, set, 0);
        const int32_t add = g.Node(Type::Add);
        // "t" has no entry before the first update and reads 0, so the first store gives 1.
        g.Link(g.Variable(Type::GetVariable, "t"), 0, add, 0);
        step = g.Number(1.0f);
        g.Link(step, 0, add, 1);
        g.Link(add, 0, set, 1);
        printed = g.Print(set, 0, g.Variable(Type::GetVariable, "other"));
    }
    void Update() { executor.Dispatch(g.graph, kEventUpdate, world, self, 0.1f); }
};

TEST_F(ProgramFixture, VariablesAreSlotsByNameAndTheMapStaysTheirHome) {
    const VisualScriptProgram* program = g.graph.Program();
    ASSERT_NE(program, nullptr);
    // "Index" has the first slot even though this graph has no loop. The other names follow in
    // node order, by first use: the set node of "t" was added before the read of "other".
    EXPECT_EQ(program->slotNames, (std::vector<std::string>{"Index", "t", "other"}));
    // The ops lie in node order, so the first three that carry a slot are Set t, Get t and Get
    // other. Ops without a variable hold kNoSlot and are passed over.
    uint32_t slots[3] = {};
    int found = 0;
    for (const VisualScriptProgram::Op& op : program->ops)
        if (op.slot != VisualScriptProgram::kNoSlot && found < 3) slots[found++] = op.slot;
    EXPECT_EQ(slots[0], slots[1]) << "\"Set Variable\" and \"Get Variable\" of t share a slot";
    EXPECT_NE(slots[1], slots[2]);

    Update();
    EXPECT_EQ(executor.variables["t"].f, 1.0f);
    executor.variables["t"] = Value::Float(10.0f); // assigned outside: the slot reads it
    Update();
    EXPECT_EQ(executor.variables["t"].f, 11.0f);
    // The two updates so far found no entry for "other", so a failed lookup must not be remembered
    // past this insertion.
    executor.SetVariable("other", Value::String("hi")); // a new entry outside
    Update();
    EXPECT_TRUE(log.Contains("[VisualScript] hi"));
    EXPECT_EQ(executor.variables["t"].f, 12.0f);
    for (int i = 0; i < 40; ++i) executor.SetVariable("pad" + std::to_string(i), Value::Float(0.0f)); // rehashes
    Update();
    EXPECT_EQ(executor.variables["t"].f, 13.0f);
}

TEST(VisualScriptProgram, PureNodesOverConstantsAreFolded) {
    GraphBuilder g;
    const int32_t sum = TwoPlusThreeTimesFour(g);
    // This is x + 14: one input is fixed and the other is not, so the node must not be folded.
    const int32_t read = g.Node(Type::Add);
    g.Link(g.Variable(Type::GetVariable, "x"), 0, read, 0);
    g.Link(sum, 0, read, 1);
    const int32_t random = g.Node(Type::RandomFloat);
    // Even with constant inputs a random node may not be folded, or it would give the same number
    // at each read.
    g.Link(g.Number(1.0f), 0, random, 0);
    const VisualScriptProgram* program = g.graph.Program();
    ASSERT_NE(program, nullptr);
    // The ids of these nodes count from 1 in the order they were added, and the ops keep that
    // order, so a node's op sits at its id minus 1. The constants below are indexed the same way.
    const auto op = [&](int32_t node) { return program->ops[static_cast<size_t>(node) - 1]; };
    EXPECT_EQ(op(sum).yields, VisualScriptProgram::Yields::Constant);
    // The folded result is stored in more than one form: 14 as a float and, since 14 is not 0,
    // true as a bool.
    EXPECT_EQ(op(sum).f, 14.0f);
    EXPECT_TRUE(op(sum).b);
    EXPECT_EQ(program->constants[static_cast<size_t>(sum) - 1].kind, Value::Kind::Float);
    // The longest path is Add, Multiply, constant, so the depth is 3. The size counts two
    // operations and three constants, so it is 5. Keeping both lets a folded read hit the limits
    // at the same point as the node-by-node run.
    EXPECT_EQ(op(sum).depth, 3u) << "the limits still count the folded nodes";
    EXPECT_EQ(op(sum).size, 5u);
    EXPECT_EQ(op(read).yields, VisualScriptProgram::Yields::Float) << "a variable is read at run time";
    EXPECT_EQ(op(random).yields, VisualScriptProgram::Yields::Float) << "every read draws anew";
}

TEST_F(ProgramFixture, AnEditRebuildsTheProgramAndNothingElseDoes) {
    const VisualScriptProgram* first = g.graph.Program();
    ASSERT_NE(first, nullptr);
    // The number is copied out because an edit rebuilds the program, and the pointer should not be
    // relied on after that.
    const uint64_t serial = first->serial;
    Update();
    EXPECT_EQ(g.graph.Program()->serial, serial) << "compiled once";

    // Changing a value counts as an edit although nodes and links stay the same, since the old
    // constant is built into the program. The next update then gives 1 + 5 = 6.
    g.graph.SetConstant(step, Value::Float(5.0f));
    EXPECT_NE(g.graph.Program()->serial, serial);
    Update();
    EXPECT_EQ(executor.variables["t"].f, 6.0f);

    // The set node now writes "other": the slots trade names, and the old slot's entry must not
    // be written.
    g.graph.SetVariableName(set, "other");
    EXPECT_EQ(g.graph.Program()->slotNames, (std::vector<std::string>{"Index", "other", "t"}));
    Update();
    // The add still reads "t", so "t" keeps 6 and "other" receives 6 + 5 = 11.
    EXPECT_EQ(executor.variables["t"].f, 6.0f);
    EXPECT_EQ(executor.variables["other"].f, 11.0f);

    const int32_t again = g.Node(Type::PrintLog);
    // Adding a node and links is an edit too: a program kept from before would end at the old
    // print and not reach this one.
    g.Link(printed, 0, again, 0);
    g.Link(g.Text("linked later"), 0, again, 1);
    Update();
    EXPECT_TRUE(log.Contains("[VisualScript] linked later"));
}

TEST_F(ProgramFixture, AGraphTheTablesCannotHoldRunsNodeByNode) {
    // A node with four inputs: only the plain node-graph interface makes one.
    VisualScriptNode wide;
    wide.typeName = "Script Node";
    // The node is linked to nothing, yet its four inputs are enough to leave the whole graph
    // without a program.
    for (int i = 0; i < 4; ++i) wide.inputs.push_back({0, "In", 0, kPinAny});
    g.graph.AddNode(wide);
    EXPECT_EQ(g.graph.Program(), nullptr);
    executor.SetVariable("other", Value::String("still runs"));
    // With no program to run, Dispatch walks the nodes instead: two updates print twice and bring
    // "t" to 2, as the compiled form would.
    Update();
    Update();
    EXPECT_EQ(log.Count("[VisualScript] still runs"), 2u);
    EXPECT_EQ(executor.variables["t"].f, 2.0f);
}

} // namespace
} // namespace nyra::editor
