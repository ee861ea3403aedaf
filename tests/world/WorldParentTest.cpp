#include "world/World.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "WorldTestAccess.h"
#include "world/Transform.h"
#include "world/TransformSystem.h"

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

// The second of two removes of the tag from one archetype repeats the first one's move (taken
// inline); it too must make the subtree stamps stale, or marking the root again skips the child.
TEST(ParentLinks, RemovingTheDirtyTagInARunLetsTheSubtreeBeMarkedAgain) {
    World world;
    const EntityID other = world.CreateEntity();
    const EntityID otherChild = world.CreateEntity();
    const EntityID root = world.CreateEntity();
    const EntityID child = world.CreateEntity();
    ASSERT_TRUE(world.SetParent(otherChild, other));
    ASSERT_TRUE(world.SetParent(child, root));
    ASSERT_TRUE(world.RemoveComponent<TransformDirty>(otherChild)); // {Parent, TransformDirty} loses the tag
    world.MarkTransformDirty(root);                                 // stamps root and child anew
    ASSERT_TRUE(world.RemoveComponent<TransformDirty>(child));      // the same move again
    world.MarkTransformDirty(root);
    EXPECT_TRUE(world.HasComponent<TransformDirty>(child));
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

TEST(ParentLinks, MarkingAgainReachesDescendantsWhoseTagWasRemoved) {
    // The ways a tag leaves an entity of a marked subtree: removed by hand, and removed by the
    // transform system from a child that has a WorldTransform while its parent, without one,
    // keeps its tag. Marking the root again must reach them, each time.
    World world;
    const EntityID root = world.CreateEntity();
    const EntityID child = world.CreateEntity();
    const EntityID leaf = world.CreateEntity();
    world.AddComponent(leaf, Transform{});
    world.AddComponent(leaf, WorldTransform{});
    ASSERT_TRUE(world.SetParent(child, root));
    ASSERT_TRUE(world.SetParent(leaf, child));
    world.MarkTransformDirty(root);
    ASSERT_TRUE(world.HasComponent<TransformDirty>(leaf));

    core::TransformSystem::Tick(world, 1.0 / 60.0);
    ASSERT_FALSE(world.HasComponent<TransformDirty>(leaf));
    ASSERT_TRUE(world.HasComponent<TransformDirty>(child));  // no WorldTransform: keeps its tag
    world.MarkTransformDirty(root);
    EXPECT_TRUE(world.HasComponent<TransformDirty>(leaf));

    world.RemoveComponent<TransformDirty>(child);
    world.MarkTransformDirty(root);
    EXPECT_TRUE(world.HasComponent<TransformDirty>(child));

    // A new entity in a slot whose last owner was marked starts unmarked.
    world.DestroyEntity(leaf);
    const EntityID reused = world.CreateEntity();
    ASSERT_EQ(reused.index, leaf.index);
    ASSERT_TRUE(world.SetParent(reused, child));
    EXPECT_TRUE(world.HasComponent<TransformDirty>(reused));
}

TEST(ParentLinks, LinkingAChainInEitherOrderMarksEachEntityOnce) {
    constexpr uint32_t kCount = 20000;
    for (const bool childFirst : {false, true}) {
        SCOPED_TRACE(childFirst ? "child first" : "parent first");
        World world;
        std::vector<EntityID> chain;
        for (uint32_t i = 0; i < kCount; ++i) chain.push_back(world.CreateEntity());
        // chain[i + 1] is chain[i]'s child. Child first links the deepest pair first, so each
        // link hangs the whole chain built so far under a new parent.
        for (uint32_t n = 0; n + 1 < kCount; ++n) {
            const uint32_t i = childFirst ? kCount - 2 - n : n;
            ASSERT_TRUE(world.SetParent(chain[i + 1], chain[i]));
        }
        EXPECT_LE(core::WorldTestAccess::DirtyMarksVisited(world), uint64_t{2} * kCount);
        for (uint32_t i = 1; i < kCount; ++i) {
            ASSERT_TRUE(world.HasComponent<TransformDirty>(chain[i])) << i;
            ASSERT_EQ(world.GetComponent<Parent>(chain[i])->entity, chain[i - 1]) << i;
        }
        EXPECT_FALSE(world.HasComponent<TransformDirty>(chain[0]));
    }
}
