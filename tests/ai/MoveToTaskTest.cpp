/*
 * Drives a move-to task tick by tick and checks where it leaves the agent's Transform. The fixture
 * owns the world, the board and the grid, and the context passes their addresses to the task,
 * which reads its target from the board on each tick. Start has to run before the first Tick,
 * because it creates both the agent and the task. Without UseGrid the agent walks in a straight
 * line; with it, the task plans over the grid and keeps its plan in the shared state that the
 * tests inspect.
 */
#include "ai/MoveToTask.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "ai/BehaviorTree.h"
#include "ai/Blackboard.h"
#include "ai/NavGrid.h"
#include "core/Files.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::ai {
namespace {

using nlohmann::json;

// At the default speed of 3 one tick covers 3 / 60 = 0.05 m, the figure many checks below rest on.
constexpr float kDt = 1.0f / 60.0f;
constexpr BTStatus S = BTStatus::Success;
constexpr BTStatus F = BTStatus::Failure;
constexpr BTStatus R = BTStatus::Running;

class MoveTo : public testing::Test {
protected:
    EntityID Spawn(const glm::vec3& position) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(e, t);
        return e;
    }
    // The task hands out its internal state through the last argument, so a test can watch the
    // plan. The context's navGrid is left alone, so UseGrid may come before or after this call.
    void Start(const glm::vec3& position, float speed = 3.0f, float acceptRadius = 0.5f) {
        agent = Spawn(position);
        task = MakeMoveToTask("target", speed, acceptRadius, &state);
        context.blackboard = &board;
        context.world = &world;
        context.entity = agent;
        context.dt = kDt;
    }
    // Dereferences the component without a check, so call it only while the agent is alive and has
    // a Transform.
    glm::vec3 Position() const { return world.GetComponent<Transform>(agent)->position; }
    // Ticks until the task stops running (at most `limit` ticks); the final status.
    BTStatus RunToEnd(int limit, std::vector<glm::vec3>* trail = nullptr) {
        for (int i = 0; i < limit; ++i) {
            const BTStatus status = task->Tick(context);
            // Recorded before the status is examined, so the trail includes the position of the
            // final tick.
            if (trail) trail->push_back(Position());
            if (status != R) return status;
        }
        // Still running at the limit: a caller expecting Success then fails instead of looping
        // forever.
        return R;
    }
    void UseGrid(const std::string& navmeshText) {
        // A failed ASSERT leaves only this helper, not the calling test, and the context then
        // keeps its earlier navGrid.
        ASSERT_TRUE(grid.LoadJson(json::parse(navmeshText)));
        context.navGrid = &grid;
    }

    // Members are destroyed in reverse order, so the world, board and grid outlive the context
    // that points to them.
    core::World world;
    Blackboard board;
    NavGrid grid;
    BTContext context;
    EntityID agent{};
    std::unique_ptr<TaskNode> task;
    std::shared_ptr<MoveToState> state;
};

TEST_F(MoveTo, WalksStraightWithoutAGridAndFacesTheWay) {
    Start(glm::vec3(0.0f, 1.25f, 0.0f));
    // The target's height of 7 differs from the agent's 1.25, so climbing towards it would show in
    // y.
    board.Set("target", glm::vec3(10.0f, 7.0f, 0.0f));
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_NEAR(Position().x, 0.05f, 1e-6f) << "speed 3 at 1/60 s is 0.05 m per tick";
    EXPECT_EQ(Position().y, 1.25f) << "the height stays without a grid";
    const glm::quat rotation = world.GetComponent<Transform>(agent)->rotation;
    // A rotation about y stores the sine and cosine of half the angle: half of 90 degrees is 0.25
    // pi, so y and w are both about 0.707.
    EXPECT_NEAR(rotation.y, std::sin(0.25f * 3.14159265f), 1e-6f) << "a yaw of 90 degrees faces +x";
    EXPECT_NEAR(rotation.w, std::cos(0.25f * 3.14159265f), 1e-6f);
    EXPECT_EQ(rotation.x, 0.0f);
    EXPECT_EQ(rotation.z, 0.0f);

    // The target's x equals the x reached by the first step, so the way is purely along -z. That
    // is a half turn, whose w is cos(90 degrees) = 0.
    board.Set("target", glm::vec3(0.05f, 0.0f, -10.0f));
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_NEAR(Position().z, -0.05f, 1e-6f);
    EXPECT_NEAR(world.GetComponent<Transform>(agent)->rotation.w, 0.0f, 1e-6f) << "facing -z";
}

TEST_F(MoveTo, LandsExactlyOnAnAimPointCloserThanOneStep) {
    // The target is about 0.032 m away, less than a step of 0.05 m, so a full step would
    // overshoot. Arrival is tested before moving: the landing tick still reports Running, and the
    // next one finds distance 0 within radius 0.
    Start(glm::vec3(0.0f), 3.0f, 0.0f);
    board.Set("target", glm::vec3(0.03f, 0.0f, 0.01f));
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_EQ(Position(), glm::vec3(0.03f, 0.0f, 0.01f));
    EXPECT_EQ(task->Tick(context), S);
}

TEST_F(MoveTo, ArrivalIgnoresHeight) {
    Start(glm::vec3(0.0f));
    // On the ground plane the distance is 0.4 m, inside the radius of 0.5, although the target is
    // 10 m higher.
    board.Set("target", glm::vec3(0.4f, 10.0f, 0.0f));
    EXPECT_EQ(task->Tick(context), S);
    EXPECT_EQ(Position(), glm::vec3(0.0f)) << "nothing moves on arrival";
    EXPECT_FALSE(state->hasPath);
}

TEST_F(MoveTo, FailsWithoutWhatItNeeds) {
    Start(glm::vec3(0.0f));
    EXPECT_EQ(task->Tick(context), F) << "no key";
    board.SetString("target", "home");
    EXPECT_EQ(task->Tick(context), F) << "a value of another type";
    // From here the target is valid, so each later failure has one cause. The null pointers go
    // into copies of the context, which leaves the original intact for the checks that follow.
    board.Set("target", glm::vec3(5.0f));
    BTContext noBoard = context;
    noBoard.blackboard = nullptr;
    EXPECT_EQ(task->Tick(noBoard), F);
    BTContext noWorld = context;
    noWorld.world = nullptr;
    EXPECT_EQ(task->Tick(noWorld), F);
    world.RemoveComponent<Transform>(agent);
    EXPECT_EQ(task->Tick(context), F) << "no Transform";
    world.DestroyEntity(agent);
    EXPECT_EQ(task->Tick(context), F) << "a dead agent";
}

TEST_F(MoveTo, FollowsAnEntityAndFailsOnceItIsGone) {
    Start(glm::vec3(0.0f));
    const EntityID leader = Spawn(glm::vec3(0.0f, 0.0f, 5.0f));
    // The board holds the id, not a position. After the leader moves to z = 0.3 the gap is 0.25 m
    // and the task succeeds; once the leader is destroyed, the id left on the board leads to
    // Failure.
    board.Set("target", leader);
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_NEAR(Position().z, 0.05f, 1e-6f);
    world.GetComponent<Transform>(leader)->position = glm::vec3(0.0f, 0.0f, 0.3f);
    EXPECT_EQ(task->Tick(context), S) << "the target's position is read every tick";
    world.DestroyEntity(leader);
    EXPECT_EQ(task->Tick(context), F);
}

TEST_F(MoveTo, AMovedTargetKeepsThePathWithinHalfAMetre) {
    // The lambda writes a flat 20 x 5 field as column, row, height triples, with a comma before
    // every triple but the first.
    UseGrid(R"({"cols": 20, "rows": 5, "cell": 1, "cells": [)" + [] {
        std::string cells;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 20; ++c) cells += (cells.empty() ? "" : ",") + std::to_string(c) + "," + std::to_string(r) + ",0";
        return cells;
    }() + "]}");
    Start(glm::vec3(0.5f, 0.0f, 0.5f));
    board.Set("target", glm::vec3(15.5f, 0.0f, 0.5f));
    EXPECT_EQ(task->Tick(context), R);
    ASSERT_TRUE(state->hasPath);
    EXPECT_EQ(state->goal, glm::vec3(15.5f, 0.0f, 0.5f));

    board.Set("target", glm::vec3(15.5f, 0.0f, 0.9f));
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_EQ(state->goal, glm::vec3(15.5f, 0.0f, 0.5f)) << "0.4 m keeps the plan";

    // The shift is measured from the planned goal, not from the last target: 1.1 - 0.5 = 0.6,
    // although this move alone is only 0.2. Small moves therefore add up until they cause a new
    // plan.
    board.Set("target", glm::vec3(15.5f, 0.0f, 1.1f));
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_EQ(state->goal, glm::vec3(15.5f, 0.0f, 1.1f)) << "0.6 m plans again";
    // The path ends at the target itself, not at the centre of its cell, which would be z = 1.5.
    EXPECT_EQ(state->path.back(), glm::vec3(15.5f, 0.0f, 1.1f));

    EXPECT_EQ(RunToEnd(2000), S);
    EXPECT_FALSE(state->hasPath) << "arrival clears the plan";
    EXPECT_LE(std::hypot(Position().x - 15.5f, Position().z - 1.1f), 0.5f);
}

TEST_F(MoveTo, KeepsItsHeightAboveTheGround) {
    // Every node 2 m up; the agent's pivot stands 0.9 m above it.
    std::string cells;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c) cells += (cells.empty() ? "" : ",") + std::to_string(c) + "," + std::to_string(r) + ",2000";
    UseGrid(R"({"cols": 10, "rows": 4, "cell": 1, "cells": [)" + cells + "]}");
    Start(glm::vec3(0.5f, 2.9f, 0.5f));
    board.Set("target", glm::vec3(9.5f, 0.0f, 3.5f));
    std::vector<glm::vec3> trail;
    EXPECT_EQ(RunToEnd(2000, &trail), S);
    // Roughly 9 m at 0.05 m per tick takes about 180 ticks, so a short trail would mean the height
    // check below had covered no real walk.
    ASSERT_GT(trail.size(), 100u);
    for (const glm::vec3& p : trail) ASSERT_NEAR(p.y, 2.9f, 1e-5f);
}

TEST_F(MoveTo, WalksAroundAHoleAndUpAStep) {
    const std::optional<std::string> text =
        core::ReadWholeFile(std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/hole_and_step.navmesh.json");
    ASSERT_TRUE(text.has_value());
    UseGrid(*text);
    // The start is 0.5 m above ground level 0, and this offset has to survive the whole walk.
    Start(glm::vec3(-3.5f, 0.5f, -2.5f));
    board.Set("target", glm::vec3(3.5f, 0.3f, -2.5f));
    std::vector<glm::vec3> trail;
    EXPECT_EQ(RunToEnd(1200, &trail), S);
    bool reachedFarRow = false;
    for (const glm::vec3& p : trail) {
        // The wall of missing cells covers x in [-1, 1) and z in [-3, 2).
        ASSERT_FALSE(p.x >= -1.0f && p.x < 1.0f && p.z < 2.0f) << p.x << ", " << p.z;
        // Staying out of the wall is not enough; this shows that the agent really went round its
        // far end.
        reachedFarRow |= p.z >= 2.0f;
        const float ground = p.x >= 2.0f ? 0.3f : 0.0f;
        ASSERT_NEAR(p.y, ground + 0.5f, 1e-5f) << "0.5 m above the ground, up the step too";
    }
    EXPECT_TRUE(reachedFarRow);
    EXPECT_LE(std::hypot(Position().x - 3.5f, Position().z + 2.5f), 0.5f);
}

TEST_F(MoveTo, NoPathOnTheGridFails) {
    // Column 2 is missing, which splits the row into two islands with the agent on one and the
    // target on the other.
    UseGrid(R"({"cols": 5, "rows": 1, "cell": 1, "cells": [0, 0, 0, 1, 0, 0, 3, 0, 0, 4, 0, 0]})");
    Start(glm::vec3(0.5f, 0.0f, 0.5f));
    board.Set("target", glm::vec3(4.5f, 0.0f, 0.5f));
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_FALSE(state->hasPath);
    EXPECT_EQ(Position(), glm::vec3(0.5f, 0.0f, 0.5f));
}

TEST_F(MoveTo, AnUnreachableTargetIsSearchedForOnceUntilTheGridTheTargetOrTheAgentMoves) {
    const std::string islands = R"({"cols": 5, "rows": 1, "cell": 1, "cells": [0, 0, 0, 1, 0, 0, 3, 0, 0, 4, 0, 0]})";
    UseGrid(islands);
    Start(glm::vec3(0.5f, 0.0f, 0.5f));
    board.Set("target", glm::vec3(4.5f, 0.0f, 0.5f));
    // A failed search is remembered, so five failing ticks cost one search. SearchesRun is what
    // tells a remembered failure from a repeated one, as both return Failure.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), 1u);
    board.Set("target", glm::vec3(4.5f, 0.0f, 0.9f)); // 0.4 m: the same target
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), 1u);
    board.Set("target", glm::vec3(3.5f, 0.0f, 0.5f)); // moved: searched again
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), 2u);
    world.GetComponent<Transform>(agent)->position = glm::vec3(1.5f, 0.0f, 0.5f); // the agent moved
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), 3u);
    // The failure found from the new position is remembered as well.
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), 3u);
    // The grid changes: the gap is filled, and the same target is reached.
    grid.SetCell(2, 0, 0.0f);
    grid.Finalize();
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_EQ(grid.SearchesRun(), 4u);
    EXPECT_TRUE(state->hasPath);
    // A grid loaded anew is a change too: the islands again (from the start, no path planned),
    // then the bridge.
    UseGrid(islands);
    // The tick above left a plan over the filled gap; dropping it makes the next tick plan from
    // the new start.
    state->hasPath = false;
    world.GetComponent<Transform>(agent)->position = glm::vec3(0.5f, 0.0f, 0.5f);
    const uint64_t before = grid.SearchesRun();
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(task->Tick(context), F);
    EXPECT_EQ(grid.SearchesRun(), before + 1);
    // The grid is the same object at the same address, so the task has to notice that its contents
    // changed.
    UseGrid(R"({"cols": 5, "rows": 1, "cell": 1, "cells": [0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0]})");
    EXPECT_EQ(task->Tick(context), R);
}

TEST_F(MoveTo, AHostCanKeepTheHeightItself) {
    UseGrid(R"({"cols": 4, "rows": 1, "cell": 1, "cells": [0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0]})");
    Start(glm::vec3(0.5f, 5.0f, 0.5f));
    board.Set("target", glm::vec3(3.5f, 0.0f, 0.5f));
    int asked = 0;
    // The callback holds a reference to a local counter while the context belongs to the fixture,
    // so it may be called only while this test body runs.
    context.skipHeightSnap = [&](core::World&, EntityID id) {
        ++asked;
        return id == agent;
    };
    EXPECT_EQ(task->Tick(context), R);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Position().y, 5.0f);
    EXPECT_NEAR(Position().x, 0.55f, 1e-6f);
}

TEST_F(MoveTo, TheBuilderReadsItsParameters) {
    Start(glm::vec3(0.0f));
    auto built = Build(10, json{{"blackboardKey", "goal"}, {"speed", 6.0}, {"acceptRadius", 0.1}});
    ASSERT_NE(built, nullptr);
    // Only "goal" is set, so the walk proves that the key parameter is used. The first tick goes
    // from 0.15 m away to 0.05 m, which is within the radius of 0.1 on the second.
    board.Set("goal", glm::vec3(0.0f, 0.0f, 0.15f));
    EXPECT_EQ(built->Tick(context), R) << "0.15 m is outside an accept radius of 0.1";
    EXPECT_NEAR(Position().z, 0.1f, 1e-6f) << "speed 6 is 0.1 m per tick";
    EXPECT_EQ(built->Tick(context), S);
    // Reset does not stop the task from succeeding at once, since the agent still stands within
    // the radius.
    built->Reset();
    EXPECT_EQ(built->Tick(context), S);
}

} // namespace
} // namespace nyra::ai
