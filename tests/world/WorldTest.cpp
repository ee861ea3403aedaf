#include "world/World.h"

#include <gtest/gtest.h>

#include "WorldTestAccess.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/WorldSettings.h"

using namespace nyra;
using nyra::core::World;

namespace {

struct X { int32_t value = 0; };
struct Y { double value = 0.0; };
struct Z { uint8_t bytes[24] = {}; };

} // namespace

TEST(EntityWorld, FirstIdsAreSequentialWithGenerationOne) {
    World world;
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    EXPECT_EQ(a, (EntityID{0, 1}));
    EXPECT_EQ(a.Value(), uint64_t{1} << 32);
    EXPECT_EQ(b, (EntityID{1, 1}));
    EXPECT_EQ(world.LiveCount(), 2);
}

TEST(EntityWorld, ReusesLastFreedIndexFirstWithRaisedGeneration) {
    World world;
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    world.DestroyEntity(a);
    world.DestroyEntity(b);
    const EntityID first = world.CreateEntity();
    const EntityID second = world.CreateEntity();
    EXPECT_EQ(first, (EntityID{b.index, 2}));
    EXPECT_EQ(second, (EntityID{a.index, 2}));
    EXPECT_FALSE(world.IsAlive(a));
    EXPECT_FALSE(world.IsAlive(b));
    EXPECT_TRUE(world.IsAlive(first));
    EXPECT_TRUE(world.IsAlive(second));
}

TEST(EntityWorld, IsAliveRejectsNullStaleAndOutOfRangeIds) {
    World world;
    const EntityID e = world.CreateEntity();
    EXPECT_FALSE(world.IsAlive(kNullEntity));
    EXPECT_FALSE(world.IsAlive(EntityID{e.index, 0}));
    EXPECT_FALSE(world.IsAlive(EntityID{e.index, e.generation + 1}));
    EXPECT_FALSE(world.IsAlive(EntityID{12345, 1}));
    EXPECT_TRUE(world.IsAlive(e));
}

TEST(EntityWorld, StaleIdNeverReachesTheEntityNowInItsSlot) {
    World world;
    const EntityID old = world.CreateEntity();
    world.AddComponent(old, X{1});
    world.DestroyEntity(old);
    const EntityID fresh = world.CreateEntity();
    ASSERT_EQ(fresh.index, old.index);
    world.AddComponent(fresh, X{2});

    EXPECT_EQ(world.GetComponent<X>(old), nullptr);
    EXPECT_FALSE(world.HasComponent<X>(old));
    EXPECT_EQ(world.AddComponent(old, X{3}), nullptr);
    EXPECT_FALSE(world.RemoveComponent<X>(old));
    world.DestroyEntity(old); // must not kill `fresh` or free its slot twice
    EXPECT_TRUE(world.IsAlive(fresh));
    EXPECT_EQ(world.GetComponent<X>(fresh)->value, 2);
    EXPECT_EQ(world.LiveCount(), 1);
    const EntityID next = world.CreateEntity();
    EXPECT_NE(next.index, fresh.index);
}

TEST(EntityWorld, MissingComponentGivesNull) {
    World world;
    const EntityID e = world.CreateEntity();
    EXPECT_EQ(world.GetComponent<X>(e), nullptr); // no archetype at all
    world.AddComponent(e, Y{1.0});
    EXPECT_EQ(world.GetComponent<X>(e), nullptr); // archetype without X
    EXPECT_FALSE(world.RemoveComponent<X>(e));
    EXPECT_EQ(world.GetComponent<Y>(e)->value, 1.0);
}

TEST(EntityWorld, GenerationNeverWrapsToZero) {
    World world;
    const EntityID first = world.CreateEntity();
    core::WorldTestAccess::SetGeneration(world, first.index, 0xFFFFFFFEu);
    world.DestroyEntity(EntityID{first.index, 0xFFFFFFFEu});
    const EntityID last = world.CreateEntity();
    EXPECT_EQ(last, (EntityID{first.index, 0xFFFFFFFFu}));
    world.DestroyEntity(last);
    // The slot is retired: the next entity gets a new index, never generation 0 or 1 again.
    const EntityID next = world.CreateEntity();
    EXPECT_NE(next.index, first.index);
    EXPECT_EQ(next.generation, 1u);
    EXPECT_FALSE(world.IsAlive(last));
    EXPECT_FALSE(world.IsAlive(EntityID{first.index, 0}));
}

TEST(EntityWorld, SameSetInAnyOrderSharesOneArchetype) {
    World world;
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    world.AddComponent(a, X{1});
    world.AddComponent(a, Y{2.0});
    world.AddComponent(b, Y{3.0});
    world.AddComponent(b, X{4});
    EXPECT_EQ(world.ArchetypeOf(a), world.ArchetypeOf(b));
    EXPECT_EQ(world.ArchetypeCount(), 3u); // {X}, {Y}, {X, Y}
    world.DestroyEntity(a);
    world.DestroyEntity(b);
    EXPECT_EQ(world.ArchetypeCount(), 3u);
}

uint64_t CollidingHash(const uint32_t*, size_t) { return 42; }

TEST(EntityWorld, HashCollisionNeverAliasesTwoArchetypes) {
    World world;
    core::WorldTestAccess::SetSetHash(world, &CollidingHash);
    const EntityID a = world.CreateEntity();
    const EntityID b = world.CreateEntity();
    const EntityID c = world.CreateEntity();
    world.AddComponent(a, X{7});
    world.AddComponent(b, Y{8.0});
    world.AddComponent(c, Y{9.0});
    world.AddComponent(c, X{10});

    EXPECT_EQ(world.ArchetypeCount(), 3u);
    EXPECT_NE(world.ArchetypeOf(a), world.ArchetypeOf(b));
    EXPECT_EQ(world.GetComponent<Y>(a), nullptr);
    EXPECT_EQ(world.GetComponent<X>(b), nullptr);
    EXPECT_EQ(world.GetComponent<X>(a)->value, 7);
    EXPECT_EQ(world.GetComponent<Y>(b)->value, 8.0);
    EXPECT_EQ(world.GetComponent<X>(c)->value, 10);
    EXPECT_EQ(world.GetComponent<Y>(c)->value, 9.0);
    // Finding an existing set through the shared bucket returns that set's archetype.
    const EntityID d = world.CreateEntity();
    world.AddComponent(d, Y{1.0});
    EXPECT_EQ(world.ArchetypeOf(d), world.ArchetypeOf(b));
    EXPECT_EQ(world.ArchetypeCount(), 3u);
}

TEST(EntityWorld, SwapRemoveFixesTheMovedEntity) {
    World world;
    EntityID ids[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = world.CreateEntity();
        world.AddComponent(ids[i], X{100 + i});
        world.AddComponent(ids[i], Y{200.0 + i});
    }
    const core::Archetype* archetype = world.ArchetypeOf(ids[0]);
    world.DestroyEntity(ids[2]); // last row: nobody moves
    EXPECT_EQ(world.GetComponent<X>(ids[1])->value, 101);
    world.DestroyEntity(ids[0]); // first row: the last row's entity moves into it
    ASSERT_EQ(archetype->RowCount(), 1u);
    EXPECT_EQ(archetype->EntityIds()[0], ids[1]);
    EXPECT_EQ(world.GetComponent<X>(ids[1])->value, 101);
    EXPECT_EQ(world.GetComponent<Y>(ids[1])->value, 201.0);
}

TEST(EntityWorld, RemovingTheOnlyComponentLeavesAnAliveEntityOutOfEveryWalk) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, X{1});
    EXPECT_TRUE(world.RemoveComponent<X>(e));
    EXPECT_TRUE(world.IsAlive(e));
    EXPECT_EQ(world.ArchetypeOf(e), nullptr);
    EXPECT_FALSE(world.HasComponent<X>(e));
    int visited = 0;
    world.Each<X>([&](EntityID, X&) { ++visited; });
    EXPECT_EQ(visited, 0);
}

// The first change a fresh World makes, to an entity without components, may name a type no
// code has asked an id for yet: it must not be taken for a repeat of the (unset) last change.
TEST(EntityWorld, ATypeWithoutAnIdYetIsAddedAndRemovedLikeAnyOther) {
    struct NeverRemovedBefore {
        int32_t value = 0;
    };
    struct NeverAddedBefore {
        int32_t value = 0;
    };
    World world;
    const EntityID e = world.CreateEntity();
    EXPECT_FALSE(world.RemoveComponent<NeverRemovedBefore>(e));
    ASSERT_NE(world.AddComponent(e, NeverAddedBefore{7}), nullptr);
    ASSERT_NE(world.GetComponent<NeverAddedBefore>(e), nullptr);
    EXPECT_EQ(world.GetComponent<NeverAddedBefore>(e)->value, 7);
    EXPECT_FALSE(world.HasComponent<NeverRemovedBefore>(e));
}

TEST(EntityWorld, MovesKeepValuesAndNewComponentsStartFromTheGivenValue) {
    World world;
    // Leave garbage behind in the {X, Z} archetype's Z column.
    const EntityID junk = world.CreateEntity();
    world.AddComponent(junk, X{});
    Z dirty;
    std::fill(std::begin(dirty.bytes), std::end(dirty.bytes), uint8_t{0xAB});
    world.AddComponent(junk, dirty);
    world.DestroyEntity(junk);

    const EntityID e = world.CreateEntity();
    world.AddComponent(e, X{5});
    world.AddComponent(e, Y{6.5});
    world.AddComponent(e, Z{});
    EXPECT_EQ(world.GetComponent<X>(e)->value, 5);
    EXPECT_EQ(world.GetComponent<Y>(e)->value, 6.5);
    for (uint8_t byte : world.GetComponent<Z>(e)->bytes) EXPECT_EQ(byte, 0);
    world.RemoveComponent<Y>(e);
    EXPECT_EQ(world.GetComponent<X>(e)->value, 5);
    EXPECT_FALSE(world.HasComponent<Y>(e));
}

// Each entity below sits in another archetype, and they change in turn: every add and remove
// must take the edge of the entity's own archetype, not the one the change before it took.
TEST(EntityWorld, InterleavedChangesFromDifferentArchetypesEachTakeTheirOwnEdge) {
    World world;
    const EntityID none = world.CreateEntity();
    const EntityID x = world.CreateEntityWith(X{1});
    const EntityID y = world.CreateEntityWith(Y{2.0});
    const EntityID xy = world.CreateEntityWith(X{3}, Y{4.0});
    const EntityID xy2 = world.CreateEntityWith(X{5}, Y{6.0});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const EntityID e : {xy, none, x, xy2, y}) world.AddComponent(e, Z{{static_cast<uint8_t>(e.index)}});
        struct Case {
            EntityID id;
            size_t columns;
            bool hasX, hasY;
        };
        for (const Case& c : {Case{none, 1, false, false}, Case{x, 2, true, false}, Case{y, 2, false, true},
                              Case{xy, 3, true, true}, Case{xy2, 3, true, true}}) {
            ASSERT_NE(world.ArchetypeOf(c.id), nullptr);
            EXPECT_EQ(world.ArchetypeOf(c.id)->Columns().size(), c.columns);
            EXPECT_EQ(world.HasComponent<X>(c.id), c.hasX);
            EXPECT_EQ(world.HasComponent<Y>(c.id), c.hasY);
            EXPECT_EQ(world.GetComponent<Z>(c.id)->bytes[0], c.id.index);
        }
        EXPECT_EQ(world.ArchetypeOf(xy), world.ArchetypeOf(xy2));
        // Removing Z in another order, X from {X, Z} and from {X, Y, Z} in turn, then X back.
        for (const EntityID e : {x, xy, y, none, xy2}) EXPECT_TRUE(world.RemoveComponent<Z>(e));
        EXPECT_TRUE(world.RemoveComponent<X>(xy));
        EXPECT_TRUE(world.RemoveComponent<X>(x));
        EXPECT_FALSE(world.RemoveComponent<X>(none));
        EXPECT_TRUE(world.RemoveComponent<X>(xy2));
        EXPECT_EQ(world.ArchetypeOf(x), nullptr);
        EXPECT_EQ(world.ArchetypeOf(none), nullptr);
        EXPECT_EQ(world.ArchetypeOf(xy), world.ArchetypeOf(y));
        EXPECT_EQ(world.GetComponent<Y>(xy)->value, 4.0);
        EXPECT_EQ(world.GetComponent<Y>(xy2)->value, 6.0);
        world.AddComponent(x, X{1});
        world.AddComponent(xy, X{3});
        world.AddComponent(xy2, X{5});
        EXPECT_EQ(world.GetComponent<X>(xy2)->value, 5);
        EXPECT_EQ(world.ArchetypeOf(xy), world.ArchetypeOf(xy2));
    }
}

// Enough rows that every column and the slot table outgrow the allocator's small blocks and are
// grown by remapping: every value, id and location survives each growth and the moves after it.
TEST(EntityWorld, LargeTablesKeepEveryRowThroughTheirGrowth) {
    World world;
    constexpr uint32_t kCount = 120000; // 120k Transforms: about 4.8 MB of column
    std::vector<EntityID> ids;
    ids.reserve(kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        ids.push_back(world.CreateEntityWith(Transform{glm::vec3(static_cast<float>(i), 0.0f, 0.0f)}, X{static_cast<int32_t>(i)}));
    for (uint32_t i = 0; i < kCount; i += 2) world.AddComponent(ids[i], Y{static_cast<double>(i)});
    for (uint32_t i = 0; i < kCount; i += 3) world.RemoveComponent<X>(ids[i]);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(world.IsAlive(ids[i])) << i;
        ASSERT_EQ(world.GetComponent<Transform>(ids[i])->position.x, static_cast<float>(i)) << i;
        ASSERT_EQ(world.HasComponent<X>(ids[i]), i % 3 != 0) << i;
        if (i % 3 != 0) ASSERT_EQ(world.GetComponent<X>(ids[i])->value, static_cast<int32_t>(i)) << i;
        ASSERT_EQ(world.HasComponent<Y>(ids[i]), i % 2 == 0) << i;
        if (i % 2 == 0) ASSERT_EQ(world.GetComponent<Y>(ids[i])->value, static_cast<double>(i)) << i;
    }
    EXPECT_EQ(world.Slots().size(), kCount);
}

TEST(EntityWorld, AddingAPresentComponentReplacesItInPlace) {
    World world;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, X{1});
    const core::Archetype* before = world.ArchetypeOf(e);
    EXPECT_EQ(world.AddComponent(e, X{2})->value, 2);
    EXPECT_EQ(world.ArchetypeOf(e), before);
    EXPECT_EQ(before->Columns().size(), 1u);
    EXPECT_EQ(world.GetComponent<X>(e)->value, 2);
}

TEST(EntityWorld, AddingAValueThatLivesInTheWorldCopiesItBeforeMoving) {
    World world;
    // `source` lives in the {Transform} archetype, the one every add below grows: the value
    // is read from the very column the add reallocates.
    const EntityID source = world.CreateEntity();
    world.AddComponent(source, Transform{glm::vec3(1.0f, 2.0f, 3.0f)});
    for (int i = 0; i < 64; ++i) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, *world.GetComponent<Transform>(source));
        ASSERT_EQ(world.GetComponent<Transform>(e)->position, glm::vec3(1.0f, 2.0f, 3.0f));
    }
    // The same from another archetype, whose column the move leaves alone.
    const EntityID other = world.CreateEntity();
    world.AddComponent(other, X{});
    world.AddComponent(other, Transform{glm::vec3(4.0f, 5.0f, 6.0f)});
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, *world.GetComponent<Transform>(other));
    EXPECT_EQ(world.GetComponent<Transform>(e)->position, glm::vec3(4.0f, 5.0f, 6.0f));
}

TEST(EntityWorld, CreateWithComponentsLandsInTheFinalArchetypeAtOnce) {
    World world;
    const EntityID a = world.CreateEntityWith(X{1}, Y{2.5});
    // No archetype of X alone on the way: the entity was placed in {X, Y} directly.
    EXPECT_EQ(world.ArchetypeCount(), 1u);
    ASSERT_TRUE(world.IsAlive(a));
    EXPECT_EQ(world.GetComponent<X>(a)->value, 1);
    EXPECT_EQ(world.GetComponent<Y>(a)->value, 2.5);

    // The same set in another order, or built one component at a time, is the same archetype.
    const EntityID b = world.CreateEntityWith(Y{4.0}, X{3});
    EXPECT_EQ(world.ArchetypeOf(b), world.ArchetypeOf(a));
    const EntityID c = world.CreateEntity();
    world.AddComponent(c, X{5});
    world.AddComponent(c, Y{6.0});
    EXPECT_EQ(world.ArchetypeOf(c), world.ArchetypeOf(a));
    EXPECT_EQ(world.GetComponent<X>(b)->value, 3);
    EXPECT_EQ(world.GetComponent<Y>(b)->value, 4.0);

    // Such an entity changes archetype like any other.
    EXPECT_TRUE(world.RemoveComponent<X>(a));
    EXPECT_EQ(world.GetComponent<Y>(a)->value, 2.5);
    world.AddComponent(a, Z{});
    EXPECT_EQ(world.GetComponent<Y>(a)->value, 2.5);
    int visited = 0;
    world.Each<X, Y>([&](EntityID, X&, Y&) { ++visited; });
    EXPECT_EQ(visited, 2);
}

TEST(EntityWorld, CreateWithComponentsWritesEveryColumnFromTheGivenValues) {
    World world;
    // Leave garbage in the {X, Z} archetype's rows, then reuse them.
    Z dirty;
    std::fill(std::begin(dirty.bytes), std::end(dirty.bytes), uint8_t{0xAB});
    for (int i = 0; i < 4; ++i) world.DestroyEntity(world.CreateEntityWith(X{-1}, dirty));
    const EntityID e = world.CreateEntityWith(X{7}, Z{});
    EXPECT_EQ(world.GetComponent<X>(e)->value, 7);
    for (uint8_t byte : world.GetComponent<Z>(e)->bytes) EXPECT_EQ(byte, 0);

    // A value read from the archetype being grown survives the growth.
    const EntityID source = world.CreateEntityWith(X{42}, Y{1.5});
    for (int i = 0; i < 64; ++i) {
        const EntityID copy = world.CreateEntityWith(*world.GetComponent<X>(source), *world.GetComponent<Y>(source));
        ASSERT_EQ(world.GetComponent<X>(copy)->value, 42);
        ASSERT_EQ(world.GetComponent<Y>(copy)->value, 1.5);
    }
}

TEST(EntityWorld, EachVisitsMatchingArchetypesInCreationOrderAndHonoursExclusion) {
    World world;
    const EntityID onlyX = world.CreateEntity();
    world.AddComponent(onlyX, X{1});
    const EntityID xy = world.CreateEntity();
    world.AddComponent(xy, X{2});
    world.AddComponent(xy, Y{2.0});
    const EntityID onlyY = world.CreateEntity();
    world.AddComponent(onlyY, Y{3.0});

    std::vector<int> seen;
    world.Each<X>([&](EntityID, X& x) { seen.push_back(x.value); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    seen.clear();
    world.Each<X>(core::Exclude<Y>{}, [&](EntityID id, X& x) {
        EXPECT_EQ(id, onlyX);
        seen.push_back(x.value);
    });
    EXPECT_EQ(seen, (std::vector<int>{1}));

    world.Each<X, Y>([&](EntityID id, X& x, Y& y) {
        EXPECT_EQ(id, xy);
        x.value = 20;
        y.value = 20.0;
    });
    EXPECT_EQ(world.GetComponent<X>(xy)->value, 20);
    EXPECT_EQ(world.GetComponent<Y>(xy)->value, 20.0);

    const World& readOnly = world;
    int sum = 0;
    readOnly.Each<X>(core::Exclude<Y>{}, [&](EntityID, const X& x) { sum += x.value; });
    readOnly.Each<X, Y>([&](EntityID, const X& x, const Y&) { sum += x.value; });
    EXPECT_EQ(sum, 21);
}

TEST(EntityWorld, WalkSurvivesACallbackThatGrowsTheVisitedArchetype) {
    World world;
    for (int i = 0; i < 4; ++i) world.AddComponent(world.CreateEntity(), X{i});
    int visited = 0;
    // Breaks the walk rule on purpose: each visit adds a row to the archetype being walked,
    // which moves its arrays. The walk must keep reading valid memory (ASan checks this).
    world.Each<X>([&](EntityID, X& x) {
        if (++visited > 64) return;
        const int value = x.value;
        world.AddComponent(world.CreateEntity(), X{value});
    });
    EXPECT_GT(visited, 4);
}

TEST(EntityWorld, ResourcesDefaultOnFirstGetAndKeepWhatWasSet) {
    World world;
    EXPECT_FALSE(world.HasResource<WorldSettings>());
    WorldSettings& settings = world.GetResource<WorldSettings>();
    EXPECT_TRUE(world.HasResource<WorldSettings>());
    EXPECT_EQ(settings.gravity, glm::vec3(0.0f, -9.81f, 0.0f));
    EXPECT_TRUE(settings.fogEnabled);
    EXPECT_FALSE(settings.overrideGravity || settings.overrideAmbient || settings.overrideFog || settings.killZEnabled);
    EXPECT_EQ(settings.killZ, -1000.0f);
    EXPECT_EQ(settings.timeScale, 1.0f);

    WorldSettings changed;
    changed.timeScale = 0.5f;
    changed.killZEnabled = true;
    world.SetResource(changed);
    EXPECT_EQ(world.GetResource<WorldSettings>().timeScale, 0.5f);
    EXPECT_TRUE(world.GetResource<WorldSettings>().killZEnabled);
    EXPECT_EQ(&world.GetResource<WorldSettings>(), &settings); // stored in place
}
