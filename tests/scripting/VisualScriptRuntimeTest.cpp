// The visual-script runtime on a real world: loading, instances, contacts, retiring and the
// debugger.
#include "scripting/VisualScriptRuntime.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using nyra::test::LogCapture;

// "On Create" prints "<tag> created", "On Update" prints "<tag> update", "On Destroy" prints
// "<tag> destroyed", "On Collision" and "On Trigger" print "<tag> collision" / "<tag> trigger".
std::string EventsFile(const std::string& tag) {
    // Event i takes ids 10*i+1 to 10*i+3 for the event, its Print Log and its String, so "On
    // Destroy" (i = 2) gets 21, 22 and 23. The tag goes into the JSON unescaped, so it must hold
    // no quote or backslash.
    std::string nodes, links;
    const char* events[] = {"On Create", "On Update", "On Destroy", "On Collision", "On Trigger"};
    const char* words[] = {"created", "update", "destroyed", "collision", "trigger"};
    for (int i = 0; i < 5; ++i) {
        const int e = 10 * i + 1, p = e + 1, s = e + 2;
        nodes += (i ? "," : "") + std::string("{\"id\":") + std::to_string(e) + ",\"type\":\"" + events[i] + "\"}," +
                 "{\"id\":" + std::to_string(p) + ",\"type\":\"Print Log\"}," + "{\"id\":" + std::to_string(s) +
                 ",\"type\":\"String\",\"value\":\"" + tag + " " + words[i] + "\"}";
        // Two links per event: the event's output 0 drives the print's input 0, and the String's
        // output 0 feeds the message on input 1.
        links += (i ? "," : "") + std::string("{\"from\":") + std::to_string(e) + ",\"fromPin\":0,\"to\":" +
                 std::to_string(p) + ",\"toPin\":0}," + "{\"from\":" + std::to_string(s) + ",\"fromPin\":0,\"to\":" +
                 std::to_string(p) + ",\"toPin\":1}";
    }
    return "{\"nodes\":[" + nodes + "],\"links\":[" + links + "]}";
}

// Members are destroyed in reverse order, so the runtime goes before the world it ticked, and the
// temporary directory goes last.
struct RuntimeFixture : ::testing::Test {
    nyra::test::TempDir content;
    core::World world;
    VisualScriptRuntime runtime;
    LogCapture log;

    // Bare names such as "a.json" resolve inside the temporary directory. The file system is
    // shared through Get(), so TearDown has to replace the root before that directory is
    // destroyed.
    void SetUp() override { core::VirtualFileSystem::Get().SetLooseRoot(content.Path()); }
    void TearDown() override { core::VirtualFileSystem::Get().SetLooseRoot(""); }

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next Tick can load it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(content / name) << text; }
    EntityID Scripted(const std::string& path) {
        const EntityID id = world.CreateEntity();
        world.AddComponent(id, Transform{});
        SetPath(id, path);
        return id;
    }
    // Starts from a copy of the present component, so its instance index and enabled flag survive
    // and the runtime sees an edited path, not a new component. A path too long for the buffer is
    // cut, and still ends in a null.
    void SetPath(EntityID id, const std::string& path) {
        ScriptGraph scriptGraph;
        if (ScriptGraph* old = world.GetComponent<ScriptGraph>(id)) scriptGraph = *old;
        std::snprintf(scriptGraph.path, sizeof(scriptGraph.path), "%s", path.c_str());
        world.AddComponent(id, scriptGraph);
    }
    // The body has no script until SetPath adds one. Boxes reach 0.5 either side of their
    // position, so two of them touch along x when their centres are 1 apart.
    EntityID Body(glm::vec3 at, bool trigger) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = at;
        world.AddComponent(id, t);
        RigidBody body;
        body.shapeType = 1; // a unit box
        body.isTrigger = trigger;
        world.AddComponent(id, body);
        return id;
    }
    void Tick() { runtime.Tick(world, 0.1f); }
};

// On Create and the first On Update share one step, so two ticks give one "created" and two
// "update" lines.
TEST_F(RuntimeFixture, RunsCreateOnceAndUpdateEveryStep) {
    Write("a.json", EventsFile("a"));
    const EntityID id = Scripted("a.json");
    Tick();
    Tick();
    EXPECT_EQ(log.Count("[VisualScript] a created"), 1u);
    EXPECT_EQ(log.Count("[VisualScript] a update"), 2u);
    EXPECT_LT(log.IndexOf("a created"), log.IndexOf("a update"));
    // The component's instance is an index into Instances(), and the first script started gets 0.
    EXPECT_EQ(world.GetComponent<ScriptGraph>(id)->instance, 0);
}

TEST_F(RuntimeFixture, FilesThatDoNotLoadAreLoggedOnceAndRunNothing) {
    std::string big = "{\"nodes\":[";
    for (int i = 0; i < 5; ++i) big += std::string(i ? "," : "") + "{\"type\":\"On Update\"}";
    big += "]}";
    Write("big.json", big);
    Write("array.json", "[1, 2]");
    Write("noevent.json", R"({"nodes":[{"type":"Print Log"}]})");
    // Must be set before the first Tick, when the files get loaded. The five nodes of big.json
    // exceed it, while the single node of noevent.json does not.
    runtime.fileLimits.maxNodes = 4;
    const EntityID missing = Scripted("missing.json");
    Scripted("big.json");
    Scripted("array.json");
    Scripted("noevent.json");
    // Three steps with one log line per file show that a failed load is remembered and not
    // reported again each step.
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(log.Count("ScriptGraph missing.json: not found"), 1u);
    EXPECT_EQ(log.Count("ScriptGraph big.json: 5 nodes: more than the limit of 4"), 1u) << "over the node cap";
    EXPECT_EQ(log.Count("ScriptGraph array.json: not a script graph file"), 1u);
    EXPECT_EQ(log.Count("ScriptGraph noevent.json: No event node: nothing will ever run"), 1u) << "loads all the same";
    EXPECT_EQ(world.GetComponent<ScriptGraph>(missing)->instance, -1);
    EXPECT_EQ(runtime.LoadGraph("missing.json"), nullptr);
    EXPECT_EQ(runtime.LoadGraph("noevent.json"), runtime.LoadGraph("noevent.json")) << "parsed once, shared";
    // Of the four entities only the one with noevent.json got an instance: its message is a
    // warning, while the other three are load failures.
    EXPECT_EQ(runtime.Instances().size(), 1u);
}

TEST_F(RuntimeFixture, APathChangeRetiresWithoutDestroyAndAClearedPathKeepsRunning) {
    Write("a.json", EventsFile("a"));
    Write("b.json", EventsFile("b"));
    const EntityID id = Scripted("a.json");
    Tick();
    // The component still carries instance 0, which runs a.json, so the next Tick finds a path
    // that no longer matches its instance.
    SetPath(id, "b.json");
    log.Clear();
    Tick();
    EXPECT_FALSE(log.Contains("a destroyed"));
    EXPECT_TRUE(log.Contains("[VisualScript] b created")) << "in the same step";
    EXPECT_FALSE(log.Contains("a update"));
    // A retired instance keeps its slot with a null graph, so the indices held by other components
    // stay valid. Code that walks Instances() has to check for null.
    EXPECT_EQ(runtime.Instances()[0]->graph, nullptr);
    // The copied component still names b's instance, and an empty path does not retire it.
    SetPath(id, "");
    log.Clear();
    Tick();
    EXPECT_TRUE(log.Contains("[VisualScript] b update"));
    EXPECT_FALSE(log.Contains("b destroyed"));
}

TEST_F(RuntimeFixture, ContactsBeginOncePerTouchAndFollowTheTriggerRules) {
    Write("a.json", EventsFile("a"));
    Write("b.json", EventsFile("b"));
    Write("t.json", EventsFile("t"));
    const EntityID a = Body({0, 0, 0}, false);
    SetPath(a, "a.json");
    const EntityID b = Body({5, 0, 0}, false);
    SetPath(b, "b.json");
    const EntityID trigger = Body({0, 0, 0}, true); // overlaps a from the start
    SetPath(trigger, "t.json");
    // It spans x from 0 to 1 and so overlaps both a and the first trigger. The single "t trigger"
    // line below shows that two overlapping triggers raise no event for each other.
    Body({0.5f, 0, 0}, true); // a second trigger, inside the first
    world.GetComponent<ScriptGraph>(a)->enabled = false; // a disabled component still hears contacts

    Tick();
    EXPECT_EQ(log.Count("[VisualScript] t trigger"), 1u) << "a entered the trigger";
    EXPECT_FALSE(log.Contains("a trigger")) << "a non-trigger body gets nothing from a trigger";
    EXPECT_FALSE(log.Contains("a created"));
    EXPECT_FALSE(log.Contains("collision"));
    // b moves to touch a (faces meet: touching counts).
    world.GetComponent<Transform>(b)->position = {1, 0, 0};
    // b now spans 0.5 to 1.5 and meets a, which ends at 0.5. Two steps follow, so a contact
    // reported on each step of a lasting touch would be counted twice.
    log.Clear();
    Tick();
    Tick();
    EXPECT_EQ(log.Count("[VisualScript] a collision"), 1u);
    EXPECT_EQ(log.Count("[VisualScript] b collision"), 1u);
    // Still one: a has been inside since the first step, so only b's arrival is new.
    EXPECT_EQ(log.Count("t trigger"), 1u) << "b entered the trigger too";
    // Apart and together again: a new event.
    world.GetComponent<Transform>(b)->position = {5, 0, 0};
    // This step lets the runtime see the two apart. Without it the move away and back would look
    // like one unbroken touch and give no new event.
    Tick();
    world.GetComponent<Transform>(b)->position = {1, 0, 0};
    log.Clear();
    Tick();
    EXPECT_EQ(log.Count("[VisualScript] a collision"), 1u);
}

TEST_F(RuntimeFixture, DestroyingAnEntityGivesOnDestroyAfterTheContactPass) {
    Write("a.json", EventsFile("a"));
    Write("b.json", EventsFile("b"));
    const EntityID a = Body({0, 0, 0}, false);
    SetPath(a, "a.json");
    const EntityID b = Body({5, 0, 0}, false);
    SetPath(b, "b.json");
    Tick();
    // a now ends at 4.5, where b's box began, but b is destroyed before the runtime steps again.
    world.GetComponent<Transform>(a)->position = {4, 0, 0};
    // Nothing runs here. The runtime notices the missing entity in the next Tick and runs On
    // Destroy then.
    world.DestroyEntity(b);
    const EntityID c = Scripted("b.json"); // a fresh instance of the same file
    log.Clear();
    Tick();
    EXPECT_EQ(log.Count("[VisualScript] b destroyed"), 1u);
    // The log was cleared after the first step, so this "b created" comes from c, which runs the
    // same file.
    EXPECT_LT(log.IndexOf("b created"), log.IndexOf("b destroyed")) << "the new one starts first";
    // Slot 0 is a, slot 1 was b and c gets slot 2: the freed slot is not handed to the new script.
    EXPECT_EQ(runtime.Instances()[1]->graph, nullptr);
    EXPECT_EQ(world.GetComponent<ScriptGraph>(c)->instance, 2);
    log.Clear();
    Tick();
    EXPECT_FALSE(log.Contains("destroyed"));
}

TEST_F(RuntimeFixture, ABreakpointStopsEveryScriptUntilContinuedOrStepped) {
    // On Update -> Set Variable "b" (1) -> Set Variable "a" (2) -> Print Log "after".
    Write("bp.json", R"({"nodes":[
        {"id":1,"type":"On Update"},
        {"id":2,"type":"Set Variable","variable":"b"}, {"id":3,"type":"Float","value":1},
        {"id":4,"type":"Set Variable","variable":"a"}, {"id":5,"type":"Float","value":2},
        {"id":6,"type":"Print Log"}, {"id":7,"type":"String","value":"after"}],
      "links":[{"from":1,"fromPin":0,"to":2,"toPin":0},{"from":3,"fromPin":0,"to":2,"toPin":1},
               {"from":2,"fromPin":0,"to":4,"toPin":0},{"from":5,"fromPin":0,"to":4,"toPin":1},
               {"from":4,"fromPin":0,"to":6,"toPin":0},{"from":7,"fromPin":0,"to":6,"toPin":1}]})");
    Write("other.json", EventsFile("o"));
    std::vector<bool> stops;
    runtime.onStop = [&](bool stopped) { stops.push_back(stopped); };
    // Breakpoints take the node's index in the file, not its id: index 5 is the node with id 6.
    runtime.AddBreakpoint("bp.json", 5); // the "Print Log"
    Scripted("bp.json");
    Scripted("other.json");
    Tick();
    ASSERT_TRUE(runtime.StopRecord().stopped);
    EXPECT_EQ(log.Count("ScriptGraph bp.json stopped at node 5 (Print Log)"), 1u);
    const auto& vars = runtime.StopRecord().variables;
    // Both variables are set before the stop, b first and then a, so the order checked below comes
    // from sorting.
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0].name, "a") << "sorted by name";
    EXPECT_EQ(vars[1].name, "b");
    // bp.json was added first and runs first, so its stop keeps other.json from starting in this
    // step.
    EXPECT_FALSE(log.Contains("o created")) << "the step ends at the stop";
    Tick();
    Tick();
    EXPECT_FALSE(log.Contains("o created")) << "a stop freezes every visual script";
    EXPECT_FALSE(log.Contains("after"));

    // Continue runs exactly the stopped node on; the next step stops at it again.
    ASSERT_TRUE(runtime.Continue(world));
    EXPECT_EQ(log.Count("[VisualScript] after"), 1u);
    EXPECT_FALSE(runtime.StopRecord().stopped);
    Tick();
    ASSERT_TRUE(runtime.StopRecord().stopped) << "the first script stops again before the others run";
    EXPECT_EQ(log.Count("stopped at node 5"), 2u);

    // Step: remove the breakpoint, stop on the next "On Update" by stepping through.
    EXPECT_TRUE(runtime.RemoveBreakpoint("bp.json", 5));
    EXPECT_FALSE(runtime.RemoveBreakpoint("bp.json", 5));
    // Index 1 is the Set Variable for "b". The Continue below first finishes the stopped Print
    // Log, and the next Tick then meets the new breakpoint.
    runtime.AddBreakpoint("bp.json", 1);
    ASSERT_TRUE(runtime.Continue(world));
    Tick(); // stops at the first Set Variable
    ASSERT_TRUE(runtime.StopRecord().stopped);
    EXPECT_EQ(runtime.StopRecord().nodeIndex, 1);
    ASSERT_TRUE(runtime.Step(world));
    ASSERT_TRUE(runtime.StopRecord().stopped) << "stopped again before the next node";
    // The step runs node 1 and halts at node 3. Index 2 is a Float, which supplies a value and is
    // not a stop on the execution path.
    EXPECT_EQ(runtime.StopRecord().nodeIndex, 3);
    runtime.RemoveBreakpoint("bp.json", 1);
    ASSERT_TRUE(runtime.Continue(world));
    EXPECT_FALSE(runtime.StopRecord().stopped);
    // With no stop to resume, Continue returns false.
    EXPECT_FALSE(runtime.Continue(world)) << "nothing stopped";
    // No breakpoint is left, so bp.json runs through and other.json gets its first step.
    Tick();
    EXPECT_TRUE(log.Contains("[VisualScript] o created"));
    // The callback gets true on a stop and false on resuming, so the list begins with the first
    // stop and ends with the last Continue.
    ASSERT_GE(stops.size(), 2u);
    EXPECT_TRUE(stops.front());
    EXPECT_FALSE(stops.back());
}

} // namespace
} // namespace nyra::editor
