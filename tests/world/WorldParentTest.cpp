#include "world/World.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "world/Transform.h"

using namespace nyra;
using nyra::core::World;

namespace {
struct Marker { int32_t value = 0; };
}

TEST(ParentLinks, ReparentingMovesTheChildAndDirtiesItsSubtree) {
    World world;
    const EntityID p = world.CreateEntity();
    const EntityID q = world.CreateEntity();
    const EntityID c = world.CreateEntity();
    const EntityID grandChild = world.CreateEntity();
    ASSERT_TRUE(world.SetParent(grandChild, c));
    ASSERT_TRUE(world.SetParent(c, p));
    EXPECT_EQ(world.GetChildren(p.index), (std::vector<EntityID>{c}));
    ASSERT_TRUE(world.SetParent(c, p)); // the same parent again: still one entry
    EXPECT_EQ(world.GetChildren(p.index), (std::vector<EntityID>{c}));

    world.RemoveComponent<TransformDirty>(c);
    world.RemoveComponent<TransformDirty>(grandChild);
    ASSERT_TRUE(world.SetParent(c, q));
    EXPECT_TRUE(world.GetChildren(p.index).empty());
    EXPECT_EQ(world.GetChildren(q.index), (std::vector<EntityID>{c}));
    EXPECT_EQ(world.GetComponent<Parent>(c)->entity, q);
    EXPECT_TRUE(world.HasComponent<TransformDirty>(c));
    EXPECT_TRUE(world.HasComponent<TransformDirty>(grandChild));
    EXPECT_FALSE(world.HasComponent<TransformDirty>(q));
}

TEST(ParentLinks, RefusesCycles) {
    World world;
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    const EntityID c = world.CreateEntity();
    ASSERT_TRUE(world.SetParent(b, a));
    ASSERT_TRUE(world.SetParent(c, b));

    test::LogCapture log;
    EXPECT_FALSE(world.SetParent(a, c)); // a -> c -> b -> a
    EXPECT_TRUE(log.Contains("[ECS] SetParent: making entity"));
    EXPECT_FALSE(world.SetParent(a, a));
    EXPECT_FALSE(world.SetParent(a, b));
    EXPECT_FALSE(world.HasComponent<Parent>(a));
    EXPECT_TRUE(world.GetChildren(c.index).empty());
    EXPECT_TRUE(world.GetChildren(b.index).size() == 1);
    // Moving a subtree sideways is not a cycle.
    const EntityID d = world.CreateEntity();
    EXPECT_TRUE(world.SetParent(c, d));
    EXPECT_TRUE(world.SetParent(d, a));
}

TEST(ParentLinks, RefusesDeadChildOrParent) {
    World world;
    const EntityID alive = world.CreateEntity();
    const EntityID dead = world.CreateEntity();
    world.DestroyEntity(dead);
    EXPECT_FALSE(world.SetParent(alive, dead));
    EXPECT_FALSE(world.SetParent(dead, alive));
    EXPECT_FALSE(world.SetParent(alive, kNullEntity));
    EXPECT_FALSE(world.HasComponent<Parent>(alive));
    EXPECT_TRUE(world.GetChildren(alive.index).empty());
}

TEST(ParentLinks, DestroyingAParentLeavesChildrenWithTheDeadId) {
    World world;
    const EntityID p = world.CreateEntity();
    const EntityID c = world.CreateEntity();
    world.SetParent(c, p);
    world.DestroyEntity(p);
    EXPECT_TRUE(world.IsAlive(c));
    EXPECT_EQ(world.GetComponent<Parent>(c)->entity, p);
    EXPECT_TRUE(world.GetChildren(p.index).empty());
}

TEST(ParentLinks, RecursiveDestroyGoesDeepestFirstLaterChildrenFirst) {
    World world;
    const EntityID root = world.CreateEntity();
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    const EntityID a1 = world.CreateEntity();
    const EntityID a2 = world.CreateEntity();
    world.SetParent(a, root);
    world.SetParent(b, root);
    world.SetParent(a1, a);
    world.SetParent(a2, a);
    const EntityID bystander = world.CreateEntity();

    // Each destroyed entity frees its index onto the free stack, so the order of the next
    // creations reads the destroy order backwards: a1, a2, a, b, root.
    world.DestroyEntityRecursive(root);
    EXPECT_EQ(world.LiveCount(), 1);
    EXPECT_TRUE(world.IsAlive(bystander));
    const std::vector<uint32_t> expectedReuse{root.index, b.index, a.index, a2.index, a1.index};
    for (uint32_t index : expectedReuse) EXPECT_EQ(world.CreateEntity().index, index);
}

TEST(ParentLinks, StaleChildIdsAreSkippedEvenWhenTheirSlotIsReused) {
    World world;
    const EntityID p = world.CreateEntity();
    const EntityID c = world.CreateEntity();
    world.SetParent(c, p);
    world.DestroyEntity(c);
    const EntityID reused = world.CreateEntity();
    ASSERT_EQ(reused.index, c.index);
    world.AddComponent(reused, Marker{1});

    world.MarkTransformDirty(p);
    EXPECT_FALSE(world.HasComponent<TransformDirty>(reused));
    world.DestroyEntityRecursive(p);
    EXPECT_TRUE(world.IsAlive(reused));
    EXPECT_EQ(world.GetComponent<Marker>(reused)->value, 1);
}

TEST(ParentLinks, StaleRootDoesNotReachTheNewOwnerOfItsIndex) {
    World world;
    const EntityID old = world.CreateEntity();
    world.DestroyEntity(old);
    const EntityID owner = world.CreateEntity();
    const EntityID child = world.CreateEntity();
    ASSERT_EQ(owner.index, old.index);
    world.SetParent(child, owner);
    world.RemoveComponent<TransformDirty>(child);

    world.DestroyEntityRecursive(old);
    world.MarkTransformDirty(old);
    EXPECT_TRUE(world.IsAlive(owner));
    EXPECT_TRUE(world.IsAlive(child));
    EXPECT_FALSE(world.HasComponent<TransformDirty>(child));
}

TEST(ParentLinks, DeepHierarchyDoesNotOverflowTheStack) {
    constexpr int kDepth = 100000;
    World world;
    std::vector<EntityID> chain{world.CreateEntity()};
    for (int i = 1; i < kDepth; ++i) {
        const EntityID next = world.CreateEntity();
        ASSERT_TRUE(world.SetParent(next, chain.back()));
        chain.push_back(next);
    }
    EXPECT_FALSE(world.SetParent(chain.front(), chain.back())); // a cycle, found without recursion
    for (EntityID id : chain) world.RemoveComponent<TransformDirty>(id);
    world.MarkTransformDirty(chain.front());
    EXPECT_TRUE(world.HasComponent<TransformDirty>(chain.back()));
    world.DestroyEntityRecursive(chain.front());
    EXPECT_EQ(world.LiveCount(), 0);
}
