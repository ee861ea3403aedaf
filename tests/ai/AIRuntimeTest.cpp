/*
 * Tests the AI runtime from outside, through a real World whose systems are stepped at 60 Hz. The
 * fixture writes tree and blackboard files to a temporary folder, and agents are entities whose
 * AIController names those files. Loading happens inside Step, so a test writes its files and
 * makes its agents first, then steps, then checks the controller's slots, the runtime's containers
 * and the captured log. A custom "Probe" task records its ticks in the global g_Probe.
 */
#include "ai/AIRuntime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "ai/BehaviorTree.h"
#include "ai/BehaviorTreeTasks.h"
#include "ai/Blackboard.h"
#include "ai/CompositeNodes.h"
#include "ai/NavGrid.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::ai {
namespace {

constexpr double kStep = 1.0 / 60.0;

// What the "Probe" custom task saw: ticks per entity slot and the last grid it was given.
struct ProbeRecord {
    std::map<uint32_t, int> ticks;
    const NavGrid* grid = nullptr;
};
// Global because the task's callback captures nothing; SetUp resets it so that counts don't carry
// over between tests.
ProbeRecord g_Probe;

class AIRuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
        g_Probe = {};
        // Registered before a tree that names it is built, which happens in the first Step.
        CustomTaskRegistry::Instance().Register("Probe", [](const nlohmann::json&) -> std::unique_ptr<BehaviorTreeNode> {
            return std::make_unique<TaskNode>("Probe", [](BTContext& context) {
                ++g_Probe.ticks[context.entity.index];
                g_Probe.grid = context.navGrid;
                return BTStatus::Success;
            });
        });
        ai_system::Register(world, runtime);
        // A tree that probes, then waits a second; a Wait that probes nothing.
        Write("probe.nyrabt", R"({"nodes": [{"id": 1, "btType": 1}, {"id": 2, "pos": [0], "btType": 9,
            "params": {"customTaskName": "Probe"}}, {"id": 3, "pos": [1], "btType": 5}],
            "links": [{"from": 1, "to": 2}, {"from": 1, "to": 3}]})");
        Write("wait.nyrabt", R"({"nodes": [{"id": 1, "btType": 5, "params": {"waitDuration": 1.0}}]})");
        Write("set.nyrabt", R"({"nodes": [{"id": 1, "btType": 1}, {"id": 2, "pos": [0], "btType": 7,
            "params": {"blackboardKey": "seen", "blackboardValue": "yes"}}, {"id": 3, "pos": [1], "btType": 5}],
            "links": [{"from": 1, "to": 2}, {"from": 1, "to": 3}]})");
        Write("a.nyrabb", R"({"keys": [{"name": "origin", "type": 5, "value": "a"}]})");
        Write("b.nyrabb", R"({"keys": [{"name": "origin", "type": 5, "value": "b"}]})");
    }
    void TearDown() override {
        // The task registry and the file system are singletons that outlive the fixture, so both
        // are reset here.
        CustomTaskRegistry::Instance().Register("Probe", {});
        core::VirtualFileSystem::Get().SetLooseRoot("");
    }
    void Write(const std::string& name, const std::string& text) { test::WriteTextFile(content / name, text); }

    // Creates the entity but loads nothing; treeIndex and blackboardIndex are filled in by the
    // next Step.
    EntityID Agent(const char* tree, const char* blackboard = "", bool active = true) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
        AIController controller;
        SetFixedText(controller.behaviorTree, tree);
        SetFixedText(controller.blackboard, blackboard);
        controller.active = active;
        world.AddComponent(e, controller);
        return e;
    }
    AIController& Controller(EntityID e) { return *world.GetComponent<AIController>(e); }
    // Gives null both for an agent without a slot and for a slot whose tree was released.
    BehaviorTree* TreeOf(EntityID e) {
        const int32_t slot = Controller(e).treeIndex;
        return slot >= 0 && static_cast<size_t>(slot) < runtime.trees.size() ? runtime.trees[static_cast<size_t>(slot)].get()
                                                                              : nullptr;
    }
    // Use it just for agents whose tree is a lone Wait: the reference cast throws on another node
    // type, and a null tree or root is not checked.
    WaitNode& WaitOf(EntityID e) { return dynamic_cast<WaitNode&>(*TreeOf(e)->root); }
    void Step(int count = 1) {
        for (int i = 0; i < count; ++i) world.RunSystems(kStep);
    }

    // Built with the fixture, so it already hears the registration made in SetUp.
    test::LogCapture capture;
    test::TempDir content;
    core::World world;
    AIRuntime runtime;
};

TEST_F(AIRuntimeTest, RegistersAsAnUpdateSystemOfOrderFive) {
    core::World other;
    AIRuntime second;
    ai_system::Register(other, second);
    other.RunSystems(kStep);
    ASSERT_EQ(other.Systems().size(), 1u);
    EXPECT_EQ(other.Systems()[0].name, "AISystem");
    EXPECT_EQ(other.Systems()[0].phase, core::SystemPhase::Update);
    EXPECT_EQ(other.Systems()[0].order, 5);
    // Two, because SetUp has registered the fixture's own runtime as well.
    EXPECT_EQ(capture.Count("[AI] AISystem registered"), 2u);
}

TEST_F(AIRuntimeTest, AgentsShareOneParsedFileButNotTheirState) {
    const EntityID a = Agent("wait.nyrabt");
    const EntityID b = Agent("wait.nyrabt");
    Step();
    EXPECT_EQ(runtime.fileCache.size(), 1u);
    // Slots are given out in order, and an agent gets its own blackboard slot even when it names
    // no blackboard file.
    EXPECT_EQ(Controller(a).treeIndex, 0);
    EXPECT_EQ(Controller(b).treeIndex, 1);
    EXPECT_EQ(Controller(a).blackboardIndex, 0);
    EXPECT_EQ(Controller(b).blackboardIndex, 1);
    EXPECT_NE(TreeOf(a), TreeOf(b));
    EXPECT_EQ(runtime.LoadFile("wait.nyrabt"), runtime.LoadFile("wait.nyrabt"));

    Controller(b).active = false;
    Step(10);
    // One step before the pause and ten during it, about 0.18 s in all, so the one-second Wait is
    // still running.
    EXPECT_NEAR(WaitOf(a).elapsed, 11 * kStep, 1e-5);
    EXPECT_NEAR(WaitOf(b).elapsed, kStep, 1e-6) << "a paused agent keeps its place";
    Controller(b).active = true;
    Step();
    EXPECT_NEAR(WaitOf(b).elapsed, 2 * kStep, 1e-6);
}

TEST_F(AIRuntimeTest, AMissingFileWarnsOnceAndIsNeverTicked) {
    const EntityID first = Agent("missing.nyrabt", "a.nyrabb");
    const EntityID second = Agent("missing.nyrabt");
    Step(5);
    // Two agents over five steps make one warning, because the failed path is remembered in
    // failedFiles.
    EXPECT_EQ(capture.Count("[AI] AI file missing.nyrabt is missing or not JSON"), 1u);
    EXPECT_EQ(Controller(first).treeIndex, -1);
    EXPECT_EQ(Controller(second).treeIndex, -1);
    ASSERT_GE(Controller(first).blackboardIndex, 0) << "a blackboard all the same";
    EXPECT_TRUE(runtime.blackboards[static_cast<size_t>(Controller(first).blackboardIndex)]->Matches("origin", "a"));
    EXPECT_TRUE(runtime.trees.empty());
    EXPECT_EQ(runtime.failedFiles.count("missing.nyrabt"), 1u);

    Write("broken.nyrabt", "{ not json");
    // This is valid JSON but an array, which is a different failure from text that doesn't parse.
    Write("list.nyrabt", "[1, 2]");
    Agent("broken.nyrabt");
    Agent("list.nyrabt", "missing.nyrabb");
    Step(2);
    // A file that is there says what is wrong with it.
    EXPECT_EQ(capture.Count("[AI] AI file broken.nyrabt is not JSON: [json.exception.parse_error.101]"), 1u);
    EXPECT_EQ(capture.Count("[AI] AI file list.nyrabt is not a JSON object"), 1u);
    EXPECT_EQ(capture.Count("is missing or not JSON"), 2u) << "missing.nyrabt and missing.nyrabb only";
    EXPECT_EQ(capture.Count("[AI] AI file missing.nyrabb is missing or not JSON"), 1u);

    // A folder that bears a tree file's name, and a path that climbs out of the content root, are
    // both reported like a missing file.
    std::filesystem::create_directories(content / "folder.nyrabt");
    Agent("../outside.nyrabt");
    Agent("folder.nyrabt");
    Step();
    EXPECT_EQ(capture.Count("[AI] AI file folder.nyrabt is missing or not JSON"), 1u);
    EXPECT_EQ(capture.Count("[AI] AI file ../outside.nyrabt is missing or not JSON"), 1u) << "the content root holds";
}

TEST_F(AIRuntimeTest, AFaultyTreeIsReportedPerAgentAndNotTicked) {
    Write("nonodes.nyrabt", R"({"links": []})");
    const EntityID a = Agent("nonodes.nyrabt");
    Agent("nonodes.nyrabt");
    Step(3);
    // The file itself parses and is shared, but building the tree fails for each of the two
    // agents. Three steps still give two messages, so a failed build isn't retried.
    EXPECT_EQ(capture.Count("[AI] Behavior tree nonodes.nyrabt: not a behavior tree file"), 2u);
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38, so the tree builder
    // rejects it. 1e999 doesn't fit a double either, so the JSON parser stops first and the
    // message comes from loading the file.
    Write("range.nyrabt", R"({"nodes": [{"id": 1, "btType": 5, "params": {"waitDuration": 1e39}}]})");
    Write("overflow.nyrabt", R"({"nodes": [{"id": 1, "btType": 5, "params": {"waitDuration": 1e999}}]})");
    Agent("range.nyrabt");
    Agent("overflow.nyrabt");
    Step();
    EXPECT_EQ(capture.Count("[AI] Behavior tree range.nyrabt: not a behavior tree file: node 0: \"params.waitDuration\" is "
                            "1e+39, not a number in the float range"),
              1u);
    EXPECT_EQ(capture.Count("[AI] AI file overflow.nyrabt is not JSON: [json.exception.out_of_range.406] number overflow "
                            "parsing '1e999'"),
              1u);
    // A failed build differs from a missing file here: the agent holds a tree with a null root
    // instead of index -1.
    EXPECT_EQ(Controller(a).treeIndex, 0) << "the rootless tree still has its slot";
    ASSERT_NE(TreeOf(a), nullptr);
    EXPECT_EQ(TreeOf(a)->root, nullptr);

    // Twelve layers where each node links twice to each node of the next: 8,190 copies of a
    // 24-node file are fine, twenty layers are not.
    auto doubling = [](int layers) {
        // The extra braces round the first node make "nodes" an array of one object, which
        // push_back can then extend.
        nlohmann::json file = {{"nodes", {{{"id", 0}, {"btType", 1}}}}, {"links", nlohmann::json::array()}};
        std::vector<int> previous = {0};
        int next = 1;
        for (int layer = 0; layer < layers; ++layer) {
            const std::vector<int> current = {next, next + 1};
            next += 2;
            for (int id : current) file["nodes"].push_back({{"id", id}, {"btType", 1}});
            // Links both nodes of the last layer to both of the new one, so the copies double per
            // layer: 2 + 4 + ... + 2^12 is 8,190, while twenty layers come to 2,097,150.
            for (int from : previous)
                for (int to : current) file["links"].push_back({{"from", from}, {"to", to}});
            previous = current;
        }
        return file.dump();
    };
    Write("small.nyrabt", doubling(12));
    Write("huge.nyrabt", doubling(20));
    const EntityID small = Agent("small.nyrabt");
    const EntityID huge = Agent("huge.nyrabt");
    Step();
    EXPECT_NE(TreeOf(small)->root, nullptr);
    EXPECT_EQ(TreeOf(huge)->root, nullptr);
    EXPECT_EQ(capture.Count("[AI] Behavior tree huge.nyrabt: too many nodes"), 1u);
}

// The two-node tree of a Repeater with "repeatCount" -1 over a task that succeeds: each step
// runs a bounded share of the repetitions.
TEST_F(AIRuntimeTest, ARepeatForeverTreeHoldsEachStepForABoundedShare) {
    Write("forever.nyrabt", R"({"nodes": [{"id": 1, "btType": 4, "params": {"repeatCount": -1}},
        {"id": 2, "pos": [0], "btType": 9, "params": {"customTaskName": "Probe"}}],
        "links": [{"from": 1, "to": 2}]})");
    const EntityID agent = Agent("forever.nyrabt");
    Step(2);
    // The probe succeeds at once, so a step ends when the repeat limit is reached, and the next
    // step carries on with a full share.
    EXPECT_EQ(g_Probe.ticks[agent.index], static_cast<int>(2 * kMaxRepeatsPerTick));
}

TEST_F(AIRuntimeTest, AnEmptyTreePathIsNeverTicked) {
    const EntityID idle = Agent("", "a.nyrabb");
    const EntityID busy = Agent("probe.nyrabt");
    Step(4);
    // Four steps are well short of the one-second Wait, so the sequence doesn't get back to its
    // first child.
    EXPECT_EQ(g_Probe.ticks[busy.index], 1) << "the Wait holds the sequence after the first probe";
    EXPECT_EQ(g_Probe.ticks.count(idle.index), 0u);
    EXPECT_EQ(Controller(idle).treeIndex, -1);
    // Naming a blackboard isn't enough to get a state; the tree path decides.
    EXPECT_EQ(runtime.states.count(idle), 0u);
}

TEST_F(AIRuntimeTest, ChangingTheBlackboardRebuildsEverything) {
    const EntityID agent = Agent("set.nyrabt", "a.nyrabb");
    Step(3);
    const int32_t firstTree = Controller(agent).treeIndex;
    const int32_t firstBoard = Controller(agent).blackboardIndex;
    // This reference and the one to the Wait below point into slots that the next Step releases,
    // so they are used before it and not after.
    Blackboard& before = *runtime.blackboards[static_cast<size_t>(firstBoard)];
    EXPECT_TRUE(before.Matches("seen", "yes"));
    auto& wait = dynamic_cast<WaitNode&>(*TreeOf(agent)->root->children[1]);
    // Setting the key takes no step of its own: the Wait is ticked in the first step too, which
    // makes three ticks in three steps.
    EXPECT_NEAR(wait.elapsed, 3 * kStep, 1e-6);

    SetFixedText(Controller(agent).blackboard, "b.nyrabb");
    Step();
    EXPECT_EQ(runtime.trees[static_cast<size_t>(firstTree)], nullptr) << "the old tree is gone";
    EXPECT_EQ(runtime.blackboards[static_cast<size_t>(firstBoard)], nullptr);
    // The rebuilt tree and blackboard go into new slots at the end; the old slots stay empty.
    EXPECT_EQ(Controller(agent).treeIndex, firstTree + 1);
    EXPECT_EQ(Controller(agent).blackboardIndex, firstBoard + 1);
    EXPECT_NEAR(dynamic_cast<WaitNode&>(*TreeOf(agent)->root->children[1]).elapsed, kStep, 1e-6) << "starts over";
    Blackboard& after = *runtime.blackboards[static_cast<size_t>(Controller(agent).blackboardIndex)];
    EXPECT_TRUE(after.Matches("origin", "b"));
    EXPECT_EQ(runtime.states.at(agent).blackboardPath, "b.nyrabb");
    // The three files are set.nyrabt, a.nyrabb and b.nyrabb.
    EXPECT_EQ(runtime.fileCache.size(), 3u) << "set.nyrabt is not read again";

    // Emptying the tree path keeps the state that was built last running.
    SetFixedText(Controller(agent).behaviorTree, "");
    Step();
    EXPECT_EQ(Controller(agent).treeIndex, firstTree + 1);
    // One tick after the rebuild and one after the path was emptied, in the same slot.
    EXPECT_NEAR(dynamic_cast<WaitNode&>(*TreeOf(agent)->root->children[1]).elapsed, 2 * kStep, 1e-6);
}

TEST_F(AIRuntimeTest, ADestroyedAgentsSlotIsDroppedForGood) {
    const EntityID first = Agent("wait.nyrabt");
    const EntityID second = Agent("wait.nyrabt");
    Step();
    world.DestroyEntity(first);
    Step();
    // The slot is emptied rather than erased, so the second agent's index of 1 stays right.
    EXPECT_EQ(runtime.trees[0], nullptr);
    EXPECT_EQ(runtime.blackboards[0], nullptr);
    EXPECT_EQ(runtime.states.count(first), 0u);
    EXPECT_EQ(runtime.states.size(), 1u);

    const EntityID reused = Agent("wait.nyrabt");
    EXPECT_EQ(reused.index, first.index) << "the world reuses the slot";
    Step();
    // Slots 0 and 1 were used before, and the emptied slot 0 isn't filled again, so the new agent
    // gets 2.
    EXPECT_EQ(Controller(reused).treeIndex, 2) << "the runtime does not";
    world.RemoveComponent<AIController>(second);
    Step();
    // The entity itself lives on here; the missing AIController is enough for the runtime to let
    // go.
    EXPECT_EQ(runtime.trees[1], nullptr) << "losing the component drops the state too";
    EXPECT_EQ(runtime.states.size(), 1u);
}

TEST_F(AIRuntimeTest, TheGridIsHandedOnlyWhileItHoldsANode) {
    NavGrid grid;
    runtime.navGrid = &grid;
    Agent("probe.nyrabt");
    Step();
    // The runtime has a grid pointer, but the grid is still empty, so the task is handed null.
    EXPECT_EQ(g_Probe.grid, nullptr);
    ASSERT_TRUE(grid.LoadJson(nlohmann::json::parse(R"({"cols": 1, "rows": 1, "cell": 1, "cells": [0, 0, 0]})")));
    // The probe comes round again when the one-second Wait, sixty steps long, has finished and the
    // sequence restarts; 61 more steps are enough to see the loaded grid.
    Step(61);
    EXPECT_EQ(g_Probe.grid, &grid);
}

} // namespace
} // namespace nyra::ai
