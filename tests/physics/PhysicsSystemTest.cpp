// The body calls of the physics world's facade: impulses, forces, velocities, teleports and
// ray casts.
#include "physics/PhysicsSystem.h"

#include <gtest/gtest.h>

#include "PhysicsTestWorlds.h"
#include "core/EventBus.h"
#include "physics/PhysicsWorld.h"

namespace nyra::physics {
namespace {

using namespace test;

// Drives the facade in a world without gravity, made anew for each test, so that a body's velocity
// and position change only through the calls under test. Bodies come from the world, and their ids
// are then handed to the facade. Results are read back as the facade's velocities and ray hits or
// as the world's transforms. SetUp has to run Init before it takes the facade, because the world
// gives a null pointer until then. The event bus is shared by the whole process, so it is emptied
// on both sides of a test.
class PhysicsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        core::EventBus::Get().Clear();
        PhysicsSettings settings;
        settings.gravity = glm::vec3(0.0f);
        world.Init(settings);
        system = world.GetPhysicsSystem();
        ASSERT_NE(system, nullptr);
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    PhysicsWorld world;
    PhysicsSystem* system = nullptr;
};

TEST_F(PhysicsSystemTest, OnlyDynamicBodiesTakeImpulsesForcesAndVelocities) {
    struct Case {
        uint8_t motion;
        bool moves;
    };
    // Motion 0 is static, 1 kinematic and 2 dynamic; the calls below must have no effect on the
    // first two.
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.motion));
        BodyDesc d = Sphere(0.5f, c.motion);
        // With 2 kg the impulse of 4 below gives 4 / 2 = 2 m/s, and without damping the velocities
        // hold their values from step to step.
        d.mass = 2.0f;
        d.linearDamping = 0.0f;
        const BodyId id = world.AddBody(d, {0, 0, 0}, kIdentity);
        system->AddImpulse(id, {4, 0, 0});
        EXPECT_EQ(system->GetLinearVelocity(id).x, c.moves ? 2.0f : 0.0f);
        // This replaces the whole velocity and adds nothing to it: the 2 m/s along x from the
        // impulse must be gone.
        system->SetLinearVelocity(id, {0, 0, 3});
        EXPECT_EQ(system->GetLinearVelocity(id), c.moves ? glm::vec3(0, 0, 3) : glm::vec3(0));
        // F = m a for one step: 2 kg, 120 N, 1/60 s gives 1 m/s.
        system->AddForce(id, {0, 120, 0});
        world.Step(kStep);
        EXPECT_NEAR(system->GetLinearVelocity(id).y, c.moves ? 1.0f : 0.0f, 1e-4f);
        // The force lasted one step only.
        world.Step(kStep);
        EXPECT_NEAR(system->GetLinearVelocity(id).y, c.moves ? 1.0f : 0.0f, 1e-4f);
        // Two steps at 3 m/s carry the dynamic body 0.1 m along z; the others must still be
        // exactly at the origin.
        EXPECT_EQ(PositionOf(world, id) != glm::vec3(0.0f), c.moves);
        // The next case adds its body at the same point, so this one has to go first.
        world.RemoveBody(id);
    }
}

TEST_F(PhysicsSystemTest, VelocitiesAreClampedToFiveHundred) {
    const BodyId id = world.AddBody(Sphere(0.5f), {0, 0, 0}, kIdentity);
    // The length is clamped and the direction kept: 5000 m/s is scaled by 500 / 5000 to (300, 0,
    // 400). Clamping each component would give (500, 0, 500).
    system->SetLinearVelocity(id, {3000, 0, 4000});
    EXPECT_NEAR(system->GetLinearVelocity(id).x, 300.0f, 1e-3f);
    EXPECT_NEAR(system->GetLinearVelocity(id).z, 400.0f, 1e-3f);
}

TEST_F(PhysicsSystemTest, StaleIdsAreIgnored) {
    const BodyId id = world.AddBody(Sphere(0.5f), {0, 0, 0}, kIdentity);
    world.RemoveBody(id);
    // Added after the removal, so that a call through the old id would show up here if the two
    // bodies shared a slot.
    const BodyId other = world.AddBody(Sphere(0.5f), {5, 0, 0}, kIdentity);
    // A removed body's id, the "no body" value, zero, and a number that was not handed out here.
    for (BodyId stale : {id, kNoBody, BodyId(0), BodyId(0x12345678)}) {
        system->AddImpulse(stale, {1, 0, 0});
        system->AddForce(stale, {1, 0, 0});
        system->SetLinearVelocity(stale, {1, 0, 0});
        system->SetPositionAndRotation(stale, {9, 9, 9}, kIdentity);
        EXPECT_EQ(system->GetLinearVelocity(stale), glm::vec3(0.0f));
        world.RemoveBody(stale);
    }
    EXPECT_TRUE(world.HasBody(other));
    EXPECT_EQ(PositionOf(world, other), glm::vec3(5, 0, 0));
    EXPECT_EQ(system->GetLinearVelocity(other), glm::vec3(0.0f));
}

TEST_F(PhysicsSystemTest, TeleportKeepsADynamicBodysVelocityAndNormalisesTheRotation) {
    const BodyId id = world.AddBody(Box({0.5f, 0.5f, 0.5f}), {0, 0, 0}, kIdentity);
    system->SetLinearVelocity(id, {1, 0, 0});
    system->SetPositionAndRotation(id, {10, 0, 0}, glm::quat(2.0f, 0.0f, 0.0f, 0.0f));
    glm::vec3 p(0.0f);
    // Not a valid rotation, so the check of w fails if the transform is not written.
    glm::quat q(0.0f, 0.0f, 0.0f, 0.0f);
    world.GetBodyTransform(id, p, q);
    EXPECT_EQ(p, glm::vec3(10, 0, 0));
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);
    // The jump of 10 m must not be turned into a velocity.
    EXPECT_EQ(system->GetLinearVelocity(id), glm::vec3(1, 0, 0));
    // A rotation of length 0 is the identity.
    system->SetPositionAndRotation(id, {10, 0, 0}, glm::quat(0.0f, 0.0f, 0.0f, 0.0f));
    world.GetBodyTransform(id, p, q);
    EXPECT_EQ(q, kIdentity);
    // A ray finds the body where it was put, without a step.
    const auto hit = system->CastRay({10, 5, 0}, {0, -10, 0});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->body, id);
}

TEST_F(PhysicsSystemTest, CastRayFindsTheClosestBodyAlongTheRay) {
    const BodyId ground = AddGround(world);
    BodyDesc sensor = Box({0.5f, 0.5f, 0.5f}, 0);
    sensor.isTrigger = true;
    // Stands on the ground with its top at y = 1. The ray from y = 10 meets it after 9 of 20 m, at
    // 0.45, before the ground at 0.5.
    const BodyId trigger = world.AddBody(sensor, {3, 0.5f, 0}, kIdentity);
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        bool hit;
        BodyId body;
        // A share of the direction vector, not metres: 10 m along a vector of 20 m is 0.5.
        float fraction;
    };
    const Case cases[] = {
        {"down onto the ground", {0, 10, 0}, {0, -20, 0}, true, ground, 0.5f},
        {"the direction's length is the ray's", {0, 10, 0}, {0, -5, 0}, false, kNoBody, 0.0f},
        {"sensors are hit", {3, 10, 0}, {0, -20, 0}, true, trigger, 0.45f},
        {"zero direction", {0, 10, 0}, {0, 0, 0}, false, kNoBody, 0.0f},
        {"away from everything", {0, 10, 0}, {0, 20, 0}, false, kNoBody, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hit = system->CastRay(c.origin, c.direction);
        ASSERT_EQ(hit.has_value(), c.hit);
        if (!hit) continue;
        EXPECT_EQ(hit->body, c.body);
        EXPECT_NEAR(hit->fraction, c.fraction, 1e-4f);
        EXPECT_NEAR(glm::length(hit->point - (c.origin + c.direction * c.fraction)), 0.0f, 1e-4f);
        // The cases that hit all come straight down onto a top face, so the normal points up.
        EXPECT_NEAR(hit->normal.y, 1.0f, 1e-4f);
    }
}

} // namespace
} // namespace nyra::physics
