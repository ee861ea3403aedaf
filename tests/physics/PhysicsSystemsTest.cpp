// The physics systems on a real entity world: bodies for pending RigidBody components, the
// step with kinematic and dynamic bodies, removals, model colliders and physical materials.
#include "physics/PhysicsSystems.h"

#include <string>

#include <gtest/gtest.h>

#include "PhysicsTestWorlds.h"
#include "TestSupport.h"
#include "core/EventBus.h"
#include "core/VirtualFileSystem.h"
#include "physics/ColliderShapeCache.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

using namespace test;
using nyra::test::LogCapture;
using nyra::test::TempDir;

// Runs the registered systems over a real entity world and checks both sides: the components on
// the entity and the bodies in the physics world. Spawn makes an entity tagged as pending, and
// Tick runs the systems, which create its body, store the id in its RigidBody and then step.
// Afterwards dynamic bodies write their Transform, while kinematic bodies read it. The shape
// provider is global like the event bus, so both are reset before and after each test.
class PhysicsSystems : public ::testing::Test {
protected:
    void SetUp() override {
        core::EventBus::Get().Clear();
        physics.Init(PhysicsSettings{});
        RegisterPhysicsSystems(world, &physics);
        SetShapeProvider({});
    }
    void TearDown() override {
        // A test's provider may hold references to its local variables; it must be gone before
        // another test ticks.
        SetShapeProvider({});
        core::EventBus::Get().Clear();
    }

    // The body appears only at the next Tick, so a test can still change the scale or add a model
    // in between.
    EntityID Spawn(const RigidBody& body, glm::vec3 position, bool pending = true) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(id, t);
        world.AddComponent(id, body);
        if (pending) world.AddComponent(id, RigidBodyPending{});
        return id;
    }
    void Tick(int steps = 1) {
        for (int i = 0; i < steps; ++i) world.RunSystems(1.0 / 60.0);
    }
    // The entity must still have its RigidBody. Copy the body id out before destroying the entity
    // or removing the component.
    RigidBody& Body(EntityID id) { return *world.GetComponent<RigidBody>(id); }
    glm::vec3 Position(EntityID id) { return world.GetComponent<Transform>(id)->position; }

    // Declared before `world` so that it is destroyed after it: the systems registered there were
    // given its address.
    PhysicsWorld physics;
    core::World world;
};

TEST_F(PhysicsSystems, RegistersTwoSystemsInOrder) {
    // The fixture's world already has its systems, and their log line came before the capture. A
    // second world shows one registration by itself.
    core::World other;
    LogCapture log;
    RegisterPhysicsSystems(other, &physics);
    EXPECT_EQ(log.Count("[Physics] Physics system registered with ECS world"), 1u);
    other.RunSystems(1.0 / 60.0);
    ASSERT_EQ(other.Systems().size(), 2u);
    EXPECT_EQ(other.Systems()[0].name, "PhysicsAddBodies");
    // The lower order runs first, so a body made in a run already takes part in that run's step.
    EXPECT_EQ(other.Systems()[0].order, -10);
    EXPECT_EQ(other.Systems()[1].name, "PhysicsStep");
    EXPECT_EQ(other.Systems()[1].order, 0);
    EXPECT_EQ(other.Systems()[1].phase, core::SystemPhase::Update);
}

TEST_F(PhysicsSystems, OnlyPendingRigidBodiesGetBodies) {
    const EntityID pending = Spawn(Box({0.5f, 0.5f, 0.5f}), {0, 5, 0});
    const EntityID plain = Spawn(Box({0.5f, 0.5f, 0.5f}), {3, 5, 0}, false);
    Tick();
    EXPECT_NE(Body(pending).bodyId, kNoBody);
    EXPECT_FALSE(world.HasComponent<RigidBodyPending>(pending));
    EXPECT_TRUE(world.HasComponent<PhysicsBodyCreated>(pending));
    // The body carries its entity's packed id, which is how a body leads back to its entity.
    EXPECT_EQ(physics.GetBodyUserData(Body(pending).bodyId), pending.Value());
    Tick(30);
    EXPECT_EQ(Body(plain).bodyId, kNoBody);
    // After 31 ticks under gravity the position is exactly the spawn position: without a body
    // nothing moves the entity.
    EXPECT_EQ(Position(plain), glm::vec3(3, 5, 0));
    EXPECT_EQ(physics.GetBodyCount(), 1u);
}

TEST_F(PhysicsSystems, EachMotionTypeMovesAsItShould) {
    Spawn(Box({20, 0.5f, 20}, 0), {0, -0.5f, 0});
    const EntityID falling = Spawn(Sphere(0.5f), {0, 5, 0});
    const EntityID carried = Spawn(Box({0.5f, 0.5f, 0.5f}, 1), {5, 5, 0});
    const EntityID fixed = Spawn(Box({0.5f, 0.5f, 0.5f}, 0), {-5, 5, 0});
    // Creates the bodies at the spawn positions, before the loop starts to edit the Transforms.
    Tick();
    float previous = Position(falling).y;
    for (int i = 0; i < 20; ++i) {
        // A script moves the kinematic and the static entity.
        world.GetComponent<Transform>(carried)->position.x += 0.1f;
        world.GetComponent<Transform>(fixed)->position.x += 0.1f;
        Tick();
        EXPECT_LT(Position(falling).y, previous);
        previous = Position(falling).y;
    }
    // The kinematic body follows its Transform: 5 + 20 x 0.1 = 7.
    EXPECT_NEAR(PositionOf(physics, Body(carried).bodyId).x, 7.0f, 1e-4f);
    // The static body stays where it was created although its Transform has gone on to x = -3.
    EXPECT_EQ(PositionOf(physics, Body(fixed).bodyId), glm::vec3(-5, 5, 0));
    // The Transform follows the body, scale untouched.
    EXPECT_EQ(Position(falling), PositionOf(physics, Body(falling).bodyId));
    EXPECT_EQ(world.GetComponent<Transform>(falling)->scale, glm::vec3(1.0f));
    // Four more seconds let the sphere land and settle with its centre one radius, 0.5 m, above
    // the ground.
    Tick(240);
    EXPECT_NEAR(Position(falling).y, 0.5f, 0.02f);
}

TEST_F(PhysicsSystems, DestroyingTheEntityOrItsRigidBodyRemovesTheBody) {
    const EntityID destroyed = Spawn(Sphere(0.5f), {0, 5, 0});
    const EntityID stripped = Spawn(Sphere(0.5f), {3, 5, 0});
    const EntityID kept = Spawn(Sphere(0.5f), {6, 5, 0});
    Tick();
    // Copied now, because the components that hold these ids are about to go.
    const BodyId a = Body(destroyed).bodyId, b = Body(stripped).bodyId;
    world.DestroyEntity(destroyed);
    world.RemoveComponent<RigidBody>(stripped);
    // Removing the entity or component does not touch the physics world; the body goes in the next
    // run.
    EXPECT_TRUE(physics.HasBody(a));
    Tick();
    EXPECT_FALSE(physics.HasBody(a));
    EXPECT_FALSE(physics.HasBody(b));
    EXPECT_TRUE(physics.HasBody(Body(kept).bodyId));
    EXPECT_EQ(physics.GetBodyCount(), 1u);
}

TEST_F(PhysicsSystems, RewrittenRigidBodyReplacesItsBody) {
    const EntityID id = Spawn(Sphere(0.5f), {0, 5, 0});
    Tick();
    const BodyId first = Body(id).bodyId;
    // A scene reload writes the record again, keeping the body id, and tags it pending.
    RigidBody reloaded = Box({0.25f, 0.25f, 0.25f});
    reloaded.bodyId = first;
    world.AddComponent(id, reloaded);
    world.AddComponent(id, RigidBodyPending{});
    Tick();
    EXPECT_FALSE(physics.HasBody(first));
    // The new body needs an id of its own, so that a holder of the old one cannot reach it by
    // mistake.
    EXPECT_NE(Body(id).bodyId, first);
    EXPECT_TRUE(physics.HasBody(Body(id).bodyId));
    // A count of 1 shows that the old body was replaced and not left behind beside the new one.
    EXPECT_EQ(physics.GetBodyCount(), 1u);
}

TEST_F(PhysicsSystems, InitialVelocityStartsOnlyDynamicBodies) {
    RigidBody dynamic = Sphere(0.5f);
    dynamic.initialVelocity = {0, 8, 0};
    // Copies the initial velocity too, so that only the motion type differs between the two.
    RigidBody kinematic = dynamic;
    kinematic.motionType = 1;
    const EntityID a = Spawn(dynamic, {0, 5, 0});
    const EntityID b = Spawn(kinematic, {3, 5, 0});
    Tick();
    EXPECT_GT(Position(a).y, 5.0f);
    // One tick takes little off the 8 m/s: a gravity of 9.81 m/s2 would leave about 7.84.
    EXPECT_GT(physics.GetPhysicsSystem()->GetLinearVelocity(Body(a).bodyId).y, 7.0f);
    EXPECT_EQ(Position(b).y, 5.0f);
}

TEST_F(PhysicsSystems, ModelColliderWithoutAModelGetsNoBodyAndIsNotRetried) {
    RigidBody mesh;
    mesh.shapeType = 4;
    // Triangle meshes cannot be dynamic, so a static body leaves the missing model as the only
    // reason to refuse.
    mesh.motionType = 0;
    LogCapture log;
    const EntityID id = Spawn(mesh, {0, 0, 0});
    // Three ticks and one message: the first attempt takes the pending tag away, so the later runs
    // pass the entity by.
    Tick(3);
    EXPECT_EQ(log.Count("[Physics] Entity " + std::to_string(id.index) +
                        ": its collider needs a model (Mesh Asset) for its shape; no body"),
              1u);
    EXPECT_EQ(Body(id).bodyId, kNoBody);
    // Set although there is no body: the tag says that the entity was dealt with, not that it has
    // a body. Check bodyId for that.
    EXPECT_TRUE(world.HasComponent<PhysicsBodyCreated>(id));
    EXPECT_FALSE(world.HasComponent<RigidBodyPending>(id));
}

TEST_F(PhysicsSystems, ProviderGivesModelCollidersTheirShapes) {
    // Counts the calls of the loader, failed ones included, to show what the cache answers by
    // itself.
    int loads = 0;
    ColliderShapeCache cache([&](const std::string& path, ModelTriangles& out) {
        ++loads;
        if (path != "Models/Rock.nmesh") return false;
        out.positions = BoxCorners({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
        out.normals.assign(out.positions.size(), glm::vec3(0, 1, 0));
        out.indices = {0, 1, 2};
        return true;
    });
    SetShapeProvider([&](core::World& w, EntityID e, BodyDesc& d) { return cache.Provide(w, e, d, &physics); });
    struct Case {
        const char* name;
        const char* model;
        float scale;
        uint8_t shape;
        // Hulls and triangle meshes are numbered separately, which is why the exact mesh in the
        // last case gets id 0 again.
        int32_t expectedHull; // -1: no body
    };
    const Case cases[] = {
        {"first rock", "Models/Rock.nmesh", 1.0f, 3, 0},
        {"same model and scale share the hull", "Models/Rock.nmesh", 1.0f, 3, 0},
        {"another scale is another hull", "Models/Rock.nmesh", 2.0f, 3, 1},
        {"a model that does not load", "Models/None.nmesh", 1.0f, 3, -1},
        {"the exact mesh of the rock", "Models/Rock.nmesh", 1.0f, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigidBody body;
        body.shapeType = c.shape;
        body.motionType = c.shape == 4 ? 0 : 2;
        const EntityID id = Spawn(body, {0, 10, 0});
        // Must be set before the Tick, since the scale is part of what the cache tells shapes
        // apart by.
        world.GetComponent<Transform>(id)->scale = glm::vec3(c.scale);
        MeshAsset asset;
        std::snprintf(asset.path, sizeof(asset.path), "%s", c.model);
        world.AddComponent(id, asset);
        Tick();
        const RigidBody& made = Body(id);
        EXPECT_EQ(made.bodyId != kNoBody, c.expectedHull >= 0);
        if (c.expectedHull >= 0) {
            EXPECT_EQ(c.shape == 4 ? made.triangleMeshId : made.convexHullId, static_cast<uint32_t>(c.expectedHull));
        }
    }
    // Five cases, four loads: the rock's hull at scale 1 and at scale 2, the missing model, and
    // the rock's exact mesh. The second case reuses the first one's hull.
    EXPECT_EQ(loads, 4); // the shared key was not loaded again
    // The failed model is remembered too.
    RigidBody body;
    body.shapeType = 3;
    // Same path, shape and scale 1 as the failed case, so it asks for the same key.
    const EntityID again = Spawn(body, {0, 10, 0});
    MeshAsset asset;
    std::snprintf(asset.path, sizeof(asset.path), "Models/None.nmesh");
    world.AddComponent(again, asset);
    Tick();
    EXPECT_EQ(loads, 4);
}

TEST_F(PhysicsSystems, PhysicalMaterialOverridesTheScenesValues) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "Physics/Grip.nyraphysm", R"({"friction": 0.9, "restitution": 0.6})");
    // Material paths are looked up below this root, so it must be set before the Tick that creates
    // the bodies.
    core::VirtualFileSystem::Get().SetLooseRoot(dir.Path());
    RigidBody body = Sphere(0.5f);
    body.friction = 0.2f;
    std::snprintf(body.physicalMaterial, sizeof(body.physicalMaterial), "Physics/Grip.nyraphysm");
    RigidBody missing = body;
    std::snprintf(missing.physicalMaterial, sizeof(missing.physicalMaterial), "Physics/Missing.nyraphysm");
    LogCapture log;
    const EntityID a = Spawn(body, {0, 5, 0});
    const EntityID b = Spawn(missing, {3, 5, 0});
    const EntityID c = Spawn(missing, {6, 5, 0});
    Tick();
    // The root is global and the directory lasts only as long as this test, so it is reset before
    // the checks.
    core::VirtualFileSystem::Get().SetLooseRoot("");
    EXPECT_FLOAT_EQ(Body(a).friction, 0.9f);
    // The file gives a single friction value, and it replaces the static friction as well.
    EXPECT_FLOAT_EQ(Body(a).staticFriction, 0.9f);
    EXPECT_FLOAT_EQ(physics.GetBodyProperties(Body(a).bodyId)->friction, 0.9f);
    EXPECT_FLOAT_EQ(physics.GetBodyProperties(Body(a).bodyId)->restitution, 0.6f);
    // A missing material never stops the body; it is reported once.
    EXPECT_NE(Body(b).bodyId, kNoBody);
    EXPECT_NE(Body(c).bodyId, kNoBody);
    EXPECT_FLOAT_EQ(Body(b).friction, 0.2f);
    EXPECT_EQ(log.Count("[Physics] Physical material Physics/Missing.nyraphysm: not found"), 1u);
}

TEST_F(PhysicsSystems, BodyThatLeavesTheFiniteRangeLeavesItsEntityWhereItLastWas) {
    RigidBody feather = Sphere(0.5f);
    // A force of 1e38 N on 1e-30 kg asks for 1e68 m/s2, far beyond the largest float of about
    // 3.4e38, so the body's state overflows in the next step.
    feather.mass = 1e-30f;
    const EntityID id = Spawn(feather, {0, 5, 0});
    Tick(5);
    const glm::vec3 last = Position(id);
    physics.GetPhysicsSystem()->AddForce(Body(id).bodyId, {1e38f, 0, 0});
    LogCapture log;
    Tick(3);
    EXPECT_TRUE(log.Contains("left the finite range"));
    // Exactly the position from before the force: no value from the overflowed body may reach the
    // Transform.
    EXPECT_EQ(Position(id), last);
}

TEST_F(PhysicsSystems, NothingRunsWithoutAnInitialisedWorld) {
    const EntityID id = Spawn(Sphere(0.5f), {0, 5, 0});
    // Comes before the first Tick, so the entity is still waiting for its body when the world goes
    // away.
    physics.Shutdown();
    Tick(3);
    EXPECT_EQ(Body(id).bodyId, kNoBody);
    // The tag stays, so the entity still counts as waiting and is not marked as dealt with.
    EXPECT_TRUE(world.HasComponent<RigidBodyPending>(id));
    EXPECT_EQ(Position(id), glm::vec3(0, 5, 0));
}

} // namespace
} // namespace nyra::physics
