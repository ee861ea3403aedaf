/*
 * Checks the system that turns local Transforms into world matrices for entities tagged
 * TransformDirty. A tick writes the WorldTransform, combining it with the parent's matrix if there
 * is one, and takes the tag off. The tests set up entities, mark them and tick by hand; the last
 * one goes through system registration and RunSystems instead.
 */
#include "world/TransformSystem.h"

#include <gtest/gtest.h>

#include "world/Transform.h"
#include "world/World.h"

using namespace nyra;
using nyra::core::TransformSystem;
using nyra::core::World;

namespace {

Transform At(float x, float y, float z) {
    Transform t;
    t.position = {x, y, z};
    return t;
}

} // namespace

TEST(TransformSystem, RootGetsItsLocalMatrixAndLosesTheTag) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, At(1, 2, 3));
    // Starts from an all-zero matrix, so the expected result can only come from the tick having
    // written it.
    world.AddComponent(e, WorldTransform{glm::mat4(0.0f)});
    world.MarkTransformDirty(e);
    TransformSystem::Tick(world, 0.0);
    EXPECT_EQ(world.GetComponent<WorldTransform>(e)->matrix, At(1, 2, 3).ToMatrix());
    EXPECT_FALSE(world.HasComponent<TransformDirty>(e));
}

TEST(TransformSystem, TagStaysWithoutWorldTransform) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, At(1, 2, 3));
    world.MarkTransformDirty(e);
    TransformSystem::Tick(world, 0.0);
    // With no WorldTransform to write to, the entity is not handled and stays marked.
    EXPECT_TRUE(world.HasComponent<TransformDirty>(e));
}

TEST(TransformSystem, ChildCombinesParentWorldMatrix) {
    World world;
    const EntityID parent = world.CreateEntity();
    world.AddComponent(parent, At(10, 0, 0));
    world.AddComponent(parent, WorldTransform{});
    const EntityID child = world.CreateEntity();
    world.AddComponent(child, At(0, 1, 0));
    world.AddComponent(child, WorldTransform{});
    world.MarkTransformDirty(parent);
    // This first tick brings the parent's matrix to x = 10 and clears its tag, so the next tick
    // has just the child to handle.
    TransformSystem::Tick(world, 0.0);

    // The parent's matrix is current; attaching the child marks only the child dirty.
    ASSERT_TRUE(world.SetParent(child, parent));
    TransformSystem::Tick(world, 0.0);
    const glm::vec4 origin = world.GetComponent<WorldTransform>(child)->matrix * glm::vec4(0, 0, 0, 1);
    // The child's y of 1 is added to the parent's x of 10. These small whole numbers are exact in
    // float, so plain equality works.
    EXPECT_EQ(origin, glm::vec4(10, 1, 0, 1));
    EXPECT_FALSE(world.HasComponent<TransformDirty>(child));
}

TEST(TransformSystem, ChildHandledBeforeItsParentUsesThePreviousParentMatrix) {
    World world;
    // The child's archetype {Parent, Transform, WorldTransform, TransformDirty} is created
    // before the parent's, so the tick visits the child first.
    const EntityID parent = world.CreateEntity();
    // Creating the parent first does not decide the visiting order; the child gets its components
    // first, and that does.
    const EntityID child = world.CreateEntity();
    world.AddComponent(child, At(0, 1, 0));
    world.AddComponent(child, WorldTransform{});
    world.AddComponent(parent, At(5, 0, 0));
    world.AddComponent(parent, WorldTransform{}); // identity: the "previous" matrix
    world.SetParent(child, parent);
    world.MarkTransformDirty(parent);
    TransformSystem::Tick(world, 0.0);
    // The child was combined with the parent's identity matrix, so it lacks the parent's x of 5,
    // although the parent itself is at 5 after the same tick.
    EXPECT_EQ(world.GetComponent<WorldTransform>(child)->matrix * glm::vec4(0, 0, 0, 1), glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(world.GetComponent<WorldTransform>(parent)->matrix * glm::vec4(0, 0, 0, 1), glm::vec4(5, 0, 0, 1));
}

TEST(TransformSystem, RegistersAsFirstPreUpdateSystem) {
    World world;
    core::RegisterTransformSystem(world);
    ASSERT_EQ(world.Systems().size(), 1u);
    EXPECT_EQ(world.Systems()[0].name, "TransformSystem");
    EXPECT_EQ(world.Systems()[0].phase, core::SystemPhase::PreUpdate);
    EXPECT_EQ(world.Systems()[0].order, 0);
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, At(0, 0, 2));
    world.AddComponent(e, WorldTransform{});
    world.MarkTransformDirty(e);
    world.RunSystems(1.0 / 60.0);
    EXPECT_FALSE(world.HasComponent<TransformDirty>(e));
}
