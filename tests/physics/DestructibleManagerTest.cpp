// Detonations through the manager (damage, release, bodies, the push through the physics
// facade), clearing, and "DestructionTick" moving the released pieces' entities.
#include "physics/DestructibleManager.h"

#include <cmath>
#include <memory>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "core/EventBus.h"
#include "physics/DestructionSystem.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "physics/VoronoiFracture.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {
namespace {

const glm::vec3 kCenter(0.0f, 6.0f, 0.0f);

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class DestructibleManagerTest : public ::testing::Test {
protected:
    // Physics is initialized before a test can make bodies. Register gives the world a system that
    // works on this fixture's manager, so both have to live as long as the world is run.
    void SetUp() override {
        core::EventBus::Get().Clear();
        physics.Init(physics::PhysicsSettings{});
        destruction_system::Register(world, manager);
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    // A 3 m box around kCenter split by four sites (west, east, up, down) into four cells, each
    // leaf shown by an entity.
    uint32_t AddBox() {
        auto c = std::make_unique<DestructibleCollection>();
        // The half extent is 1.5, which makes the 3 m box.
        BuildBoxCollection(*c, kCenter, 1.5f);
        DestructiblePiece root;
        root.center = kCenter;
        root.mass = 1.0f;
        root.anchored = true;
        // The root owns triangles 0 to 107 of the box, and the split hands them on to the cells.
        for (uint32_t t = 0; t < 108; ++t) root.triangles.push_back(t);
        c->AddPiece(root);
        const std::vector<glm::vec3> sites = {kCenter + glm::vec3(-1, 0, 0), kCenter + glm::vec3(1, 0, 0),
                                              kCenter + glm::vec3(0, 1.5f, 0), kCenter + glm::vec3(0, -1.5f, 0)};
        // The cells get ids 1 to 4 in the order of the sites, so piece 2 is the east one. The root
        // must already be added, since the split works on piece 0.
        VoronoiSplit(*c, 0, sites, 1);
        // Works out the centres from the vertices, so it has to run after the split and before the
        // entities below are placed by those centres.
        UpdateBounds(*c);
        c->leafIds = c->GetLeafIds();
        c->physicsProxy.physics = &physics;
        // A raw pointer to the collection. It stays valid when the unique_ptr is moved into the
        // manager, because the object itself does not move.
        c->physicsProxy.collection = c.get();
        for (uint32_t id : c->leafIds) {
            Transform t;
            t.position = c->FindPiece(id)->center;
            // A scale other than 1, so that a tick that overwrote the scale would be noticed.
            t.scale = glm::vec3(0.5f);
            c->entityOfPiece[id] = world.CreateEntityWith(t, MeshComponent{});
        }
        return manager.AddCollection(std::move(c));
    }
    DestructibleCollection& Collection(uint32_t index) { return *manager.Collections()[index]; }
    glm::vec3 Velocity(physics::BodyId body) { return physics.GetPhysicsSystem()->GetLinearVelocity(body); }
    float Mass(physics::BodyId body) { return physics.GetBodyProperties(body)->mass; }

    physics::PhysicsWorld physics;
    core::World world;
    // Declared last because it keeps pointers to the world and the physics: it is built after them
    // and destroyed before them.
    DestructibleManager manager{&world, &physics};
};

TEST_F(DestructibleManagerTest, RegistersTheTickAfterThePhysicsStep) {
    ASSERT_EQ(world.Systems().size(), 1u);
    EXPECT_EQ(world.Systems()[0].name, "DestructionTick");
    EXPECT_EQ(world.Systems()[0].phase, core::SystemPhase::PostUpdate);
    EXPECT_EQ(world.Systems()[0].order, 85);
}

TEST_F(DestructibleManagerTest, DetonationBreaksCellsInReachAndPushesThemThroughTheFacade) {
    const uint32_t index = AddBox();
    DestructibleCollection& c = Collection(index);
    ASSERT_EQ(c.leafIds, (std::vector<uint32_t>{1, 2, 3, 4}));
    // Radius 3, damage 5: a cell breaks within 2.4 m of the centre.
    EXPECT_EQ(manager.Detonate(index, kCenter, 3.0f, 5.0f), 4u);
    for (uint32_t id : c.leafIds) {
        SCOPED_TRACE(id);
        const DestructiblePiece& piece = *c.FindPiece(id);
        ASSERT_TRUE(piece.released);
        const physics::BodyId body = c.physicsProxy.BodyOf(id);
        ASSERT_NE(body, physics::kNoBody);
        // 0.5 x damage, falling off to 0 at twice the radius, as a change of velocity.
        const glm::vec3 d = piece.center - kCenter;
        // For example, a cell 1.5 m away gets 2.5 x (1 - 1.5 / 6) = 1.875, which is then divided
        // by the mass of its body.
        const float strength = 2.5f * (1.0f - glm::length(d) / 6.0f);
        ExpectNear(Velocity(body), glm::normalize(d) * strength / Mass(body), 1e-5f);
    }
    EXPECT_FALSE(c.FindPiece(0)->released) << "the anchored root stays";
}

TEST_F(DestructibleManagerTest, NoDamageOrNoRadiusBreaksNothingButRadiusZeroStillPushes) {
    const uint32_t index = AddBox();
    DestructibleCollection& c = Collection(index);
    // Each call has a damage or a radius that is zero or negative. With nothing released there are
    // no bodies yet, so there is nothing to push either.
    EXPECT_EQ(manager.Detonate(index, kCenter, 3.0f, 0.0f), 0u);
    EXPECT_EQ(manager.Detonate(index, kCenter, 3.0f, -1.0f), 0u);
    EXPECT_EQ(manager.Detonate(index, kCenter, 0.0f, 5.0f), 0u);
    EXPECT_EQ(manager.Detonate(index, kCenter, -2.0f, 5.0f), 0u);
    for (uint32_t id : c.leafIds) EXPECT_FALSE(c.FindPiece(id)->released);
    EXPECT_EQ(physics.GetBodyCount(), 0u);

    ASSERT_EQ(manager.Detonate(index, kCenter, 3.0f, 5.0f), 4u);
    // Stops the pieces, so that the velocities read below come from the second blast alone.
    for (uint32_t id : c.leafIds) physics.SetLinearVelocity(c.physicsProxy.BodyOf(id), {0, 0, 0});
    // Radius 0: nothing breaks, and the earlier pieces are pushed at full strength.
    EXPECT_EQ(manager.Detonate(index, kCenter, 0.0f, 5.0f), 0u);
    for (uint32_t id : c.leafIds) {
        const physics::BodyId body = c.physicsProxy.BodyOf(id);
        const glm::vec3 d = c.FindPiece(id)->center - kCenter;
        // With radius 0 there is no falloff to work out: each piece gets the full 0.5 x 5 = 2.5,
        // whatever its distance.
        ExpectNear(Velocity(body), glm::normalize(d) * 2.5f / Mass(body), 1e-5f);
    }
}

TEST_F(DestructibleManagerTest, APieceOnTheCentreTakesFullDamageAndGoesUp) {
    auto c = std::make_unique<DestructibleCollection>();
    // A flat square whose middle is exactly kCenter, so the distance to the blast is zero and
    // gives no direction to normalize.
    c->vertices = {{-0.5f, 6, -0.5f}, {0.5f, 6, -0.5f}, {-0.5f, 6, 0.5f}, {0.5f, 6, 0.5f}};
    c->indices = {0, 1, 2, 2, 1, 3};
    DestructiblePiece root;
    root.anchored = true;
    c->AddPiece(root);
    DestructiblePiece cell;
    cell.id = 1;
    cell.parentId = 0;
    cell.level = 1;
    cell.triangles = {0, 1};
    c->AddPiece(cell);
    UpdateBounds(*c);
    c->physicsProxy.physics = &physics;
    c->physicsProxy.collection = c.get();
    const uint32_t index = manager.AddCollection(std::move(c));
    DestructibleCollection& added = Collection(index);
    ExpectNear(added.FindPiece(1)->center, kCenter);
    // At distance zero the damage is the full 1.0, equal to the default threshold: reaching it is
    // enough to break.
    EXPECT_EQ(manager.Detonate(index, kCenter, 1.0f, 1.0f), 1u);
    EXPECT_FLOAT_EQ(added.FindPiece(1)->damage, 1.0f);
    const physics::BodyId body = added.physicsProxy.BodyOf(1);
    // Up stands in for the missing direction, with strength 0.5 x 1 = 0.5.
    ExpectNear(Velocity(body), glm::vec3(0, 0.5f, 0) / Mass(body), 1e-6f);
}

TEST_F(DestructibleManagerTest, ABrokenClusterReleasesItsDescendantsAndOnlyShapedOnesGetBodies) {
    // Root > cluster 1 (no triangles, at the blast) > cell 2 (one triangle, far) and leaf 3 (no
    // triangles, far); cell 4 hangs on the root, far too.
    auto c = std::make_unique<DestructibleCollection>();
    c->vertices = {{20, 0, 0}, {21, 0, 0}, {20, 1, 0}, {-20, 0, 0}, {-21, 0, 0}, {-20, 1, 0}};
    c->indices = {0, 1, 2, 3, 4, 5};
    // Centres are set by hand and UpdateBounds is not called, because the cluster has no triangles
    // from which a centre could be worked out.
    auto add = [&](uint32_t id, uint32_t parent, uint32_t level, std::vector<uint32_t> triangles, glm::vec3 center) {
        DestructiblePiece p;
        p.id = id;
        p.parentId = parent;
        p.level = level;
        p.anchored = id == 0;
        p.center = center;
        p.triangles = std::move(triangles);
        c->AddPiece(p);
    };
    add(0, kNoPiece, 0, {}, {0, 50, 0});
    add(1, 0, 1, {}, kCenter);
    // About 20 m from the blast, whose radius is 1, so this cell can only be released through its
    // parent.
    add(2, 1, 2, {0}, {20.3f, 0.3f, 0});
    add(3, 1, 2, {}, {0, 30, 0});
    add(4, 0, 1, {1}, {-20.3f, 0.3f, 0});
    // Bounds as given: the blast must find the cluster where it is put.
    c->physicsProxy.physics = &physics;
    c->physicsProxy.collection = c.get();
    const uint32_t index = manager.AddCollection(std::move(c));
    DestructibleCollection& added = Collection(index);
    // Only the cluster is broken by the damage; its descendants go with it, uncounted.
    EXPECT_EQ(manager.Detonate(index, kCenter, 1.0f, 5.0f), 1u);
    EXPECT_TRUE(added.FindPiece(2)->released);
    EXPECT_TRUE(added.FindPiece(3)->released);
    EXPECT_FALSE(added.FindPiece(4)->released);
    EXPECT_EQ(added.physicsProxy.BodyOf(1), physics::kNoBody) << "a pure cluster has no shape";
    EXPECT_NE(added.physicsProxy.BodyOf(2), physics::kNoBody);
    // Having no triangles does not by itself deny a body: leaf 3 gets one, while cluster 1, which
    // has children, does not. Together with cell 2 that makes two bodies.
    EXPECT_NE(added.physicsProxy.BodyOf(3), physics::kNoBody);
    EXPECT_EQ(added.physicsProxy.BodyOf(4), physics::kNoBody);
    EXPECT_EQ(physics.GetBodyCount(), 2u);
}

TEST_F(DestructibleManagerTest, ADetonationPastTheLastCollectionChangesNothing) {
    // An index is good only below the number of collections: 0 is refused while there are none,
    // and 1 while there is one.
    EXPECT_EQ(manager.Detonate(0, kCenter, 3.0f, 5.0f), 0u);
    AddBox();
    EXPECT_EQ(manager.Detonate(1, kCenter, 3.0f, 5.0f), 0u);
    for (uint32_t id : Collection(0).leafIds) EXPECT_FALSE(Collection(0).FindPiece(id)->released);
}

TEST_F(DestructibleManagerTest, ReleasedCellsFollowTheirBodiesEveryStep) {
    const uint32_t index = AddBox();
    DestructibleCollection& c = Collection(index);
    // Only the east cell breaks: a small blast on its centre.
    const glm::vec3 east = c.FindPiece(2)->center;
    // With radius 0.5 a piece breaks within 0.4 m, since 5 x (1 - 0.4 / 0.5) = 1. The other cells
    // are farther away than that.
    manager.Detonate(index, east, 0.5f, 5.0f);
    ASSERT_TRUE(c.FindPiece(2)->released);
    ASSERT_FALSE(c.FindPiece(1)->released);
    // A copy, not a reference, so that the comparison at the end is with the state before the
    // steps.
    const Transform intactBefore = *world.GetComponent<Transform>(c.entityOfPiece.at(1));
    // Turned, so that the rotation is copied as well as the position.
    const glm::quat turned = glm::angleAxis(0.8f, glm::normalize(glm::vec3(1, 2, 0)));
    physics.GetPhysicsSystem()->SetPositionAndRotation(c.physicsProxy.BodyOf(2), east, turned);
    for (int step = 0; step < 30; ++step) {
        // Physics first, then the systems, as in a frame. The other way round the entity would
        // show the pose of the step before, and the exact comparisons would fail.
        physics.Step(1.0f / 60.0f);
        world.RunSystems(1.0 / 60.0);
        const Transform& moved = *world.GetComponent<Transform>(c.entityOfPiece.at(2));
        glm::vec3 p(0.0f);
        glm::quat q(1, 0, 0, 0);
        physics.GetBodyTransform(c.physicsProxy.BodyOf(2), p, q);
        // Exact equality is meant: the tick copies the pose without calculating with it.
        ASSERT_EQ(moved.position, p);
        ASSERT_EQ(moved.rotation, q);
        ASSERT_EQ(moved.scale, glm::vec3(0.5f));
    }
    EXPECT_LT(world.GetComponent<Transform>(c.entityOfPiece.at(2))->position.y, east.y - 0.5f) << "it falls";
    // A turn of 0.8 radians has w = cos(0.4), about 0.92, while no turn has 1. The absolute value
    // is taken because q and -q are the same rotation.
    EXPECT_LT(std::abs(world.GetComponent<Transform>(c.entityOfPiece.at(2))->rotation.w), 0.99f) << "turned";
    const Transform& intact = *world.GetComponent<Transform>(c.entityOfPiece.at(1));
    EXPECT_EQ(intact.position, intactBefore.position);
    EXPECT_EQ(intact.rotation, intactBefore.rotation);
}

TEST_F(DestructibleManagerTest, ClearRemovesBodiesAndEntities) {
    const uint32_t index = AddBox();
    manager.Detonate(index, kCenter, 3.0f, 5.0f);
    // A second box that stays whole: it adds four entities but no bodies, so Clear has to deal
    // with released and intact pieces alike.
    AddBox();
    ASSERT_EQ(physics.GetBodyCount(), 4u);
    ASSERT_EQ(world.LiveCount(), 8);
    // An entity destroyed elsewhere is passed over.
    world.DestroyEntity(Collection(1).entityOfPiece.at(3));
    manager.Clear();
    EXPECT_TRUE(manager.Collections().empty());
    EXPECT_EQ(physics.GetBodyCount(), 0u);
    EXPECT_EQ(world.LiveCount(), 0);
    // The system is still registered after Clear and must run with no collections; a second Clear
    // must find nothing to do.
    world.RunSystems(1.0 / 60.0);
    manager.Clear();
}

TEST_F(DestructibleManagerTest, WithoutPhysicsPiecesBreakButNothingMoves) {
    // Init is not called on this world, so no body can be made in it.
    physics::PhysicsWorld off;
    DestructibleManager offline(&world, &off);
    auto c = std::make_unique<DestructibleCollection>();
    BuildBoxCollection(*c, kCenter, 1.5f);
    DestructiblePiece root;
    root.anchored = true;
    for (uint32_t t = 0; t < 108; ++t) root.triangles.push_back(t);
    c->AddPiece(root);
    // A single site gives a single cell, piece 1, around the blast's own centre, so it takes the
    // full damage and breaks.
    VoronoiSplit(*c, 0, {kCenter}, 1);
    UpdateBounds(*c);
    c->leafIds = c->GetLeafIds();
    c->physicsProxy.physics = &off;
    c->physicsProxy.collection = c.get();
    const uint32_t index = offline.AddCollection(std::move(c));
    EXPECT_EQ(offline.Detonate(index, kCenter, 3.0f, 5.0f), 1u);
    EXPECT_EQ(offline.Collections()[0]->physicsProxy.BodyOf(1), physics::kNoBody);
    // With neither a world nor physics and no collections, both the tick and Clear must still get
    // through. It is registered on a world of its own, apart from the fixture's.
    DestructibleManager nothing(nullptr, nullptr);
    core::World other;
    destruction_system::Register(other, nothing);
    other.RunSystems(1.0 / 60.0);
    nothing.Clear();
}

} // namespace
} // namespace nyra::gameplay
