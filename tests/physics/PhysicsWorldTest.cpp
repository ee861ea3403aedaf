// The physics world on its own: its life cycle, what bodies are made of, shapes, height fields,
// layers, materials and contact events.
#include "physics/PhysicsWorld.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "PhysicsTestWorlds.h"
#include "TestSupport.h"
#include "core/EventBus.h"
#include "physics/PhysicsSystem.h"

namespace nyra::physics {
namespace {

using namespace test;
using nyra::test::LogCapture;

// Drives the physics world directly, without entities or systems: the tests build worlds with the
// settings they need, add bodies, step, and read back transforms, velocities, ray hits, events or
// log lines. Ray casts straight down are the usual probe for where a shape really is. A refused
// call shows itself twice, as kNoBody or -1 and as a log line, so the log capture has to exist
// before the call. LandsOn and BounceApex each play a whole scene in a world of their own and
// return one result, which lets a test compare several setups.
size_t PhysicsLines(const LogCapture& log) {
    size_t n = 0;
    for (const auto& line : log.Lines()) n += line.category == "Physics";
    return n;
}

// Holds no world, because some tests need one before Init and others need several. Contact events
// queue on the global bus even when a test ignores them, so it is emptied on both sides; otherwise
// a later test would count them.
class PhysicsWorldTest : public ::testing::Test {
protected:
    void SetUp() override { core::EventBus::Get().Clear(); }
    void TearDown() override { core::EventBus::Get().Clear(); }
};

// Changes only the gravity and leaves the other settings at their defaults. Tests that compare
// velocities pass zero, so that nothing else accelerates the bodies.
PhysicsSettings Settings(glm::vec3 gravity = {0.0f, -9.81f, 0.0f}) {
    PhysicsSettings s;
    s.gravity = gravity;
    return s;
}

// ---- Life cycle ------------------------------------------------------------------------------

TEST_F(PhysicsWorldTest, InitTwiceKeepsTheFirstSettings) {
    LogCapture log;
    PhysicsWorld world;
    EXPECT_TRUE(world.Init(Settings({0.0f, -1.0f, 0.0f})));
    // A second Init reports success, since the world is ready, but its settings are dropped.
    EXPECT_TRUE(world.Init(Settings({0.0f, -20.0f, 0.0f})));
    EXPECT_TRUE(world.IsInitialized());
    EXPECT_EQ(world.GetGravity(), glm::vec3(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(log.Count("[Physics] Physics world initialized (max bodies: 10240)"), 1u);
}

TEST_F(PhysicsWorldTest, CallsBeforeInitDoNothingSilently) {
    LogCapture log;
    PhysicsWorld world;
    // Two by two samples are a valid field, as the shapes below are valid too: only the missing
    // Init can be the reason for the refusals.
    const float samples[4] = {0, 0, 0, 0};
    EXPECT_EQ(world.AddBody(Box({0.5f, 0.5f, 0.5f}), {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_EQ(world.AddHeightField(samples, 2, {0, 0, 0}, {1, 1, 1}), kNoBody);
    EXPECT_EQ(world.RegisterConvexHull(BoxCorners({0, 0, 0}, {1, 1, 1})), -1);
    EXPECT_EQ(world.RegisterTriangleMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2}), -1);
    EXPECT_EQ(world.GetPhysicsSystem(), nullptr);
    world.SetGravity({0.0f, -3.0f, 0.0f});
    world.Step(kStep);
    world.RemoveBody(0x00010000u);
    // Counts every line of the category, so a message with any wording would fail the test.
    EXPECT_EQ(PhysicsLines(log), 0u);
    // The gravity set before Init is lost: Init takes the settings' gravity.
    world.Init(Settings({0.0f, -5.0f, 0.0f}));
    EXPECT_EQ(world.GetGravity(), glm::vec3(0.0f, -5.0f, 0.0f));
}

TEST_F(PhysicsWorldTest, TooFewHullPointsAreReportedEvenBeforeInit) {
    LogCapture log;
    PhysicsWorld world;
    const std::vector<glm::vec3> three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The number of points is checked before the state of the world. That is why this call logs
    // before Init, while the eight points in the test above are refused without a word.
    EXPECT_EQ(world.RegisterConvexHull(three), -1);
    EXPECT_EQ(log.Count("[Physics] RegisterConvexHull: need >= 4 points, got 3"), 1u);
}

TEST_F(PhysicsWorldTest, ShutdownTwiceLogsOnceAndForgetsEverything) {
    LogCapture log;
    PhysicsWorld world;
    world.Init(Settings());
    const BodyId body = world.AddBody(Box({0.5f, 0.5f, 0.5f}), {0, 0, 0}, kIdentity);
    ASSERT_NE(body, kNoBody);
    EXPECT_EQ(world.RegisterConvexHull(BoxCorners({0, 0, 0}, {1, 1, 1})), 0);
    world.Shutdown();
    world.Shutdown();
    EXPECT_FALSE(world.IsInitialized());
    EXPECT_EQ(log.Count("[Physics] Physics world shut down"), 1u);
    world.Init(Settings());
    // An id from before the shutdown must not match anything in the restarted world.
    EXPECT_FALSE(world.HasBody(body));
    EXPECT_EQ(world.GetBodyCount(), 0u);
    // Hull ids start again at 0.
    EXPECT_EQ(world.RegisterConvexHull(BoxCorners({0, 0, 0}, {1, 1, 1})), 0);
}

// ---- Bodies ----------------------------------------------------------------------------------

TEST_F(PhysicsWorldTest, OnlyDynamicBodiesTakeTheirMaterialValues) {
    PhysicsWorld world;
    world.Init(Settings());
    struct Case {
        uint8_t motion;
        float friction, restitution;
    };
    // Static and kinematic bodies keep friction 0.2 and restitution 0 whatever the description
    // says. Motion type 7 is out of range and is treated as dynamic.
    const Case cases[] = {{0, 0.2f, 0.0f}, {1, 0.2f, 0.0f}, {2, 0.9f, 0.8f}, {7, 0.9f, 0.8f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.motion));
        BodyDesc d = Box({0.5f, 0.5f, 0.5f}, c.motion);
        d.friction = 0.9f;
        d.restitution = 0.8f;
        // The bodies stay in the same place for all cases; no step is run, so they do not act on
        // each other.
        const BodyId id = world.AddBody(d, {0, 10, 0}, kIdentity);
        const auto props = world.GetBodyProperties(id);
        ASSERT_TRUE(props.has_value());
        EXPECT_FLOAT_EQ(props->friction, c.friction);
        EXPECT_FLOAT_EQ(props->restitution, c.restitution);
        EXPECT_EQ(props->motionType, c.motion <= 1 ? c.motion : 2);
    }
}

TEST_F(PhysicsWorldTest, ImpulseChangesVelocityByImpulseOverMass) {
    PhysicsWorld world;
    world.Init(Settings({0, 0, 0}));
    struct Case {
        float massOverride;
        float expectedMass;
    };
    // A 1 m cube at 1000 kg/m3 weighs 1000 kg; an override replaces that.
    const Case cases[] = {{0.0f, 1000.0f}, {2.0f, 2.0f}, {-1.0f, 1000.0f}};
    PhysicsSystem& system = *world.GetPhysicsSystem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.massOverride);
        BodyDesc d = Box({0.5f, 0.5f, 0.5f});
        d.mass = c.massOverride;
        const BodyId id = world.AddBody(d, {0, 0, 0}, kIdentity);
        EXPECT_FLOAT_EQ(world.GetBodyProperties(id)->mass, c.expectedMass);
        system.AddImpulse(id, {0.0f, 0.0f, 10.0f});
        // The same impulse of 10 gives 0.01 m/s at 1000 kg and 5 m/s at 2 kg.
        EXPECT_NEAR(system.GetLinearVelocity(id).z, 10.0f / c.expectedMass, 1e-6f);
        world.RemoveBody(id);
    }
}

TEST_F(PhysicsWorldTest, DynamicTriangleMeshIsRefusedKinematicIsNot) {
    LogCapture log;
    PhysicsWorld world;
    world.Init(Settings());
    const int32_t mesh = world.RegisterTriangleMesh({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1, 2});
    ASSERT_EQ(mesh, 0);
    BodyDesc d;
    d.shapeType = 4;
    d.triangleMeshId = 0;
    d.motionType = 2;
    EXPECT_EQ(world.AddBody(d, {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_EQ(log.Count("[Physics] AddBody: an exact (triangle mesh) collider must be Static or Kinematic; use a "
                        "convex hull for moving bodies"),
              1u);
    // Only the motion type changes from the refused description, so it alone decides.
    d.motionType = 1;
    EXPECT_NE(world.AddBody(d, {0, 0, 0}, kIdentity), kNoBody);
    d.motionType = 0;
    EXPECT_NE(world.AddBody(d, {0, 0, 0}, kIdentity), kNoBody);
}

TEST_F(PhysicsWorldTest, UnregisteredShapeIdsAndUnknownShapesAreRefused) {
    LogCapture log;
    PhysicsWorld world;
    world.Init(Settings());
    // No hull has been registered yet, so every id is out of range.
    BodyDesc hull = Hull(3);
    EXPECT_EQ(world.AddBody(hull, {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_TRUE(log.Contains("[Physics] AddBody: invalid convex hull id 3"));
    BodyDesc mesh;
    mesh.shapeType = 4;
    mesh.motionType = 0;
    EXPECT_EQ(world.AddBody(mesh, {0, 0, 0}, kIdentity), kNoBody);
    // The mesh id was left at its default, which has all 32 bits set and prints as this number.
    EXPECT_TRUE(log.Contains("[Physics] AddBody: invalid triangle mesh id 4294967295"));
    BodyDesc odd;
    odd.shapeType = 9;
    EXPECT_EQ(world.AddBody(odd, {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_TRUE(log.Contains("[Physics] AddBody: unknown shape type 9; no body"));
    EXPECT_EQ(world.GetBodyCount(), 0u);
}

TEST_F(PhysicsWorldTest, FlatHullsAreRefused) {
    LogCapture log;
    PhysicsWorld world;
    world.Init(Settings());
    // Five points at y = 0 pass the count check and get an id. Their shape is built only by
    // AddBody, so the refusal comes there.
    const int32_t flat = world.RegisterConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0.5f, 0, 0.5f}});
    // Four points satisfy the minimum, but they are all the same corner.
    const int32_t repeated = world.RegisterConvexHull({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    EXPECT_EQ(world.AddBody(Hull(flat), {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_TRUE(log.Contains("[Physics] AddBody: convex hull creation failed: the points lie on one plane"));
    EXPECT_EQ(world.AddBody(Hull(repeated), {0, 0, 0}, kIdentity), kNoBody);
    EXPECT_TRUE(log.Contains("[Physics] AddBody: convex hull creation failed: the points have fewer than 4 distinct corners"));
}

// Where a shape sits inside its body, seen by a ray cast straight down onto it.
TEST_F(PhysicsWorldTest, BoxOffsetMovesTheShapeHullsAreNeverOffset) {
    PhysicsWorld world;
    world.Init(Settings({0, 0, 0}));
    const int32_t centred = world.RegisterConvexHull(BoxCorners({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}));
    const int32_t offCentre = world.RegisterConvexHull(BoxCorners({0, 0, 0}, {1, 1, 1}));
    struct Case {
        const char* name;
        BodyDesc desc;
        float top; // the top face's height for a body at x = z = 0.5
    };
    BodyDesc box = Box({0.5f, 0.5f, 0.5f}, 0);
    box.offset = {0.0f, 1.0f, 0.0f};
    BodyDesc hull = Hull(centred, 0);
    hull.offset = {0.0f, 1.0f, 0.0f};
    // Expected tops for a body at y = 0: the box gives 1 + 0.5 = 1.5, the centred hull ignores the
    // offset and gives 0.5, and the hull from 0 to 1 gives 1. The dynamic case must agree with the
    // static one.
    const Case cases[] = {
        {"offset box", box, 1.5f},
        {"offset hull", hull, 0.5f},
        {"off-centre hull", Hull(offCentre, 0), 1.0f},
        {"off-centre dynamic hull", Hull(offCentre, 2), 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BodyId id = world.AddBody(c.desc, {0.25f, 0.0f, 0.25f}, kIdentity);
        ASSERT_NE(id, kNoBody);
        // The ray at x = z = 0.5 passes 0.25 m beside the body's origin. That is inside both
        // footprints, -0.5 to 0.5 and 0 to 1.
        const auto hit = world.GetPhysicsSystem()->CastRay({0.5f, 10.0f, 0.5f}, {0.0f, -20.0f, 0.0f});
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->body, id);
        EXPECT_NEAR(hit->point.y, c.top, 0.01f);
        // The transform reports the origin the body was given, not its centre of mass. For the
        // off-centre hull that centre lies half a metre away on each axis.
        const glm::vec3 origin = PositionOf(world, id);
        EXPECT_NEAR(origin.x, 0.25f, 1e-5f);
        EXPECT_NEAR(origin.y, 0.0f, 1e-5f);
        EXPECT_NEAR(origin.z, 0.25f, 1e-5f);
        world.RemoveBody(id);
    }
}

TEST_F(PhysicsWorldTest, OffCentreHullRestsWithItsOriginAtItsLowCorner) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world);
    const int32_t offCentre = world.RegisterConvexHull(BoxCorners({0, 0, 0}, {1, 2, 1}));
    // The points run from 0 to (1, 2, 1), so the body's origin is the hull's low corner and its
    // centre of mass is 1 m higher.
    BodyDesc d = Hull(offCentre);
    d.restitution = 0.0f;
    const BodyId id = world.AddBody(d, {3.0f, 1.0f, -2.0f}, kIdentity);
    // Three seconds are plenty for a drop of 1 m. At rest the low corner is on the ground's top
    // face, so the origin must read y = 0.
    StepN(world, 180);
    glm::vec3 p(0.0f);
    glm::quat q = kIdentity;
    world.GetBodyTransform(id, p, q);
    EXPECT_NEAR(p.x, 3.0f, 0.02f);
    EXPECT_NEAR(p.y, 0.0f, 0.02f);
    EXPECT_NEAR(p.z, -2.0f, 0.02f);
    // q and -q are the same rotation, so the sign of the dot product does not matter.
    EXPECT_NEAR(std::abs(glm::dot(q, kIdentity)), 1.0f, 1e-3f);
}

TEST_F(PhysicsWorldTest, DynamicBoxFallsAndRestsOnTheGround) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world);
    const BodyId box = world.AddBody(Box({0.25f, 0.25f, 0.25f}), {0.0f, 3.0f, 0.0f}, kIdentity);
    // After half a second the box must be lower than it started; the further 4.5 s let it come to
    // rest with its centre half its height, 0.25 m, above the ground.
    StepN(world, 30);
    EXPECT_LT(PositionOf(world, box).y, 3.0f);
    StepN(world, 270);
    EXPECT_NEAR(PositionOf(world, box).y, 0.25f, 0.02f);
    EXPECT_NEAR(glm::length(world.GetPhysicsSystem()->GetLinearVelocity(box)), 0.0f, 0.05f);
}

TEST_F(PhysicsWorldTest, GravityFactorScalesGravity) {
    PhysicsWorld world;
    world.Init(Settings());
    BodyDesc floating = Sphere(0.5f);
    floating.gravityFactor = 0.0f;
    // Without damping the velocity after 60 steps is simply factor x gravity x 1 s.
    floating.linearDamping = 0.0f;
    BodyDesc doubled = floating;
    doubled.gravityFactor = 2.0f;
    const BodyId a = world.AddBody(floating, {0, 10, 0}, kIdentity);
    const BodyId b = world.AddBody(doubled, {5, 10, 0}, kIdentity);
    StepN(world, 60);
    // Factor 0 means no pull at all, so the height must not drift over the 60 steps.
    EXPECT_FLOAT_EQ(PositionOf(world, a).y, 10.0f);
    EXPECT_NEAR(world.GetPhysicsSystem()->GetLinearVelocity(b).y, -2.0f * 9.81f, 0.05f);
    // A new world gravity reaches every dynamic body, times its factor.
    world.SetGravity({0.0f, 0.0f, -1.0f});
    const glm::vec3 before = world.GetPhysicsSystem()->GetLinearVelocity(b);
    StepN(world, 60);
    // One second at 1 m/s2 times the factor 2 gives -2 m/s.
    EXPECT_NEAR(world.GetPhysicsSystem()->GetLinearVelocity(b).z - before.z, -2.0f, 0.05f);
}

// Damping c scales a velocity by (1 - c dt) each step: 10 m/s at c = 0.5 keeps
// 10 (1 - 0.5 / 60)^60 = 6.05 m/s after a second of steps, whatever the library's own rule.
TEST_F(PhysicsWorldTest, LinearDampingDecaysVelocityEachStep) {
    PhysicsWorld world;
    world.Init(Settings({0, 0, 0}));
    BodyDesc d = Sphere(0.5f);
    d.linearDamping = 0.5f;
    const BodyId id = world.AddBody(d, {0, 0, 0}, kIdentity);
    world.SetLinearVelocity(id, {10.0f, 0.0f, 0.0f});
    StepN(world, 60);
    const glm::vec3 v = world.GetPhysicsSystem()->GetLinearVelocity(id);
    EXPECT_NEAR(v.x, 10.0f * std::pow(1.0f - 0.5f / 60.0f, 60.0f), 1e-3f);
    // A fixed number beside the formula. Exponential decay would give 10 e^-0.5 = 6.065 m/s, which
    // is outside this tolerance.
    EXPECT_NEAR(v.x, 6.05f, 0.005f);
}

TEST_F(PhysicsWorldTest, AThinFastBodyWithContinuousCollisionCannotPassThroughAThinFloor) {
    struct Case {
        bool continuous;
        bool stopsOnTheFloor;
    };
    // A 4 cm plate falling at 30 m/s covers half a metre a step: twelve times the 4 cm floor.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.continuous ? "continuous" : "discrete");
        PhysicsWorld world;
        world.Init(Settings());
        world.AddBody(Box({5.0f, 0.02f, 5.0f}, 0), {0.0f, 0.0f, 0.0f}, kIdentity);
        BodyDesc thin = Box({0.3f, 0.02f, 0.3f});
        thin.restitution = 0.0f;
        const BodyId plate = world.AddBody(thin, {0.0f, 3.0f, 0.0f}, kIdentity);
        world.SetContinuousCollision(plate, c.continuous);
        EXPECT_EQ(world.HasContinuousCollision(plate), c.continuous);
        // Without sweeping, the plate's centre goes from about 0.46 m above the floor's centre
        // after five steps to just below the floor after six. At no step do the two overlap, so a
        // discrete test finds nothing.
        world.SetLinearVelocity(plate, {0.0f, -30.0f, 0.0f});
        StepN(world, 60);
        const float y = PositionOf(world, plate).y;
        if (c.stopsOnTheFloor) {
            // Half the floor plus half the plate: 0.02 + 0.02 = 0.04 m between the centres when
            // the plate lies on top.
            EXPECT_NEAR(y, 0.04f, 0.02f);
        } else {
            EXPECT_LT(y, -1.0f);
        }
    }
    // Fixed bodies move only where they are put: they are never swept.
    PhysicsWorld world;
    world.Init(Settings());
    const BodyId fixed = world.AddBody(Box({1.0f, 1.0f, 1.0f}, 0), {0.0f, 0.0f, 0.0f}, kIdentity);
    // The call is accepted without effect on a static body, so the flag reads back as false.
    world.SetContinuousCollision(fixed, true);
    EXPECT_FALSE(world.HasContinuousCollision(fixed));
}

// ---- Height fields ---------------------------------------------------------------------------

TEST_F(PhysicsWorldTest, HeightFieldNeedsAnEvenCountOfAtLeastTwo) {
    PhysicsWorld world;
    world.Init(Settings());
    // A field takes count x count samples: 16 values cover the largest case, 4 x 4.
    const std::vector<float> samples(16, 0.0f);
    struct Case {
        uint32_t count;
        bool accepted;
    };
    const Case cases[] = {{0, false}, {1, false}, {3, false}, {2, true}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // A new capture for each case, so that only this case's message is counted.
        LogCapture log;
        const BodyId id = world.AddHeightField(samples.data(), c.count, {0, 0, 0}, {1, 1, 1});
        EXPECT_EQ(id != kNoBody, c.accepted);
        const std::string line = "[Physics] AddHeightField: sampleCount " + std::to_string(c.count) + " must be >= 2 and even";
        EXPECT_EQ(log.Count(line), c.accepted ? 0u : 1u);
        if (c.accepted) {
            // Height fields are given no layer or motion type; they are static bodies on layer 5.
            EXPECT_EQ(world.GetBodyProperties(id)->layer, 5);
            EXPECT_EQ(world.GetBodyProperties(id)->motionType, 0);
        }
    }
    // The count is valid here, so the null pointer alone leads to the refusal.
    EXPECT_EQ(world.AddHeightField(nullptr, 4, {0, 0, 0}, {1, 1, 1}), kNoBody);
}

TEST_F(PhysicsWorldTest, RayPassesThroughAHeightFieldHole) {
    PhysicsWorld world;
    world.Init(Settings());
    std::vector<float> samples(16, 0.0f);
    // Samples are stored row by row, z x count + x. The largest float marks a hole, and NaN in the
    // far corner counts as one too.
    samples[1 * 4 + 1] = std::numeric_limits<float>::max(); // [z=1][x=1]
    samples[3 * 4 + 3] = std::numeric_limits<float>::quiet_NaN();
    // A scale of 2 along x and z puts the samples 2 m apart, so the field covers 0 to 6 m.
    const BodyId field = world.AddHeightField(samples.data(), 4, {0, 0, 0}, {2, 1, 2});
    ASSERT_NE(field, kNoBody);
    PhysicsSystem& system = *world.GetPhysicsSystem();
    struct Case {
        float x, z;
        bool hit;
    };
    // Cell (0, 0) spans x, z in [0, 2]: both its triangles touch the hole at (2, 2).
    const Case cases[] = {{1.8f, 1.8f, false}, {0.2f, 0.2f, false}, {5.0f, 5.0f, false}, {4.5f, 1.0f, true},
                          {1.0f, 4.5f, true},   {3.9f, 0.1f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        const auto hit = system.CastRay({c.x, 5.0f, c.z}, {0.0f, -10.0f, 0.0f});
        EXPECT_EQ(hit.has_value(), c.hit);
        if (hit) {
            EXPECT_EQ(hit->body, field);
            EXPECT_NEAR(hit->point.y, 0.0f, 1e-4f);
        }
    }
}

TEST_F(PhysicsWorldTest, HeightFieldOfHolesOnlyIsRefused) {
    LogCapture log;
    PhysicsWorld world;
    world.Init(Settings());
    // One cell with four holes: no triangle is left to build a shape from.
    const std::vector<float> holes(4, std::numeric_limits<float>::max());
    EXPECT_EQ(world.AddHeightField(holes.data(), 2, {0, 0, 0}, {1, 1, 1}), kNoBody);
    EXPECT_TRUE(log.Contains("[Physics] AddHeightField: shape creation failed: every triangle touches a hole"));
}

// ---- Registered shapes -----------------------------------------------------------------------

TEST_F(PhysicsWorldTest, ShapeRegistrationsCountFromZero) {
    PhysicsWorld world;
    world.Init(Settings());
    const std::vector<glm::vec3> corners = BoxCorners({0, 0, 0}, {1, 1, 1});
    const std::vector<glm::vec3> tri{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    EXPECT_EQ(world.RegisterConvexHull(corners), 0);
    EXPECT_EQ(world.RegisterTriangleMesh(tri, {0, 1, 2}), 0);
    // The same points get a new id each time, since the world does not look for duplicates. Hulls
    // and meshes keep separate counts.
    EXPECT_EQ(world.RegisterConvexHull(corners), 1);
    EXPECT_EQ(world.RegisterTriangleMesh(tri, {0, 1, 2}), 1);
    // Nothing usable: no id is spent.
    EXPECT_EQ(world.RegisterTriangleMesh(tri, {0, 1}), -1);
    // Index 3 equals the number of vertices, so it is one past the end. The only triangle is
    // dropped and nothing remains to register.
    EXPECT_EQ(world.RegisterTriangleMesh(tri, {0, 1, 3}), -1);
    EXPECT_EQ(world.RegisterTriangleMesh({}, {0, 1, 2}), -1);
    EXPECT_EQ(world.RegisterTriangleMesh(tri, {0, 1, 2}), 2);
}

TEST_F(PhysicsWorldTest, TriangleMeshUsesWholeTrianglesWithValidIndices) {
    PhysicsWorld world;
    world.Init(Settings());
    // Three unit triangles side by side along x, at x = 0, 2 and 4.
    std::vector<glm::vec3> vertices;
    // The corners are wound so that each normal points up, towards the rays. Vertices 0 to 2 are
    // the first triangle, 3 to 5 the second and 6 to 8 the third.
    for (float x : {0.0f, 2.0f, 4.0f}) {
        vertices.push_back({x, 0, 0});
        vertices.push_back({x, 0, 1});
        vertices.push_back({x + 1, 0, 0});
    }
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        bool hits[3];
    };
    // Seven indices make two whole triangles and the odd one is ignored. In the second case index
    // 9 is one past the nine vertices: it costs the middle triangle, but not the one after it.
    const Case cases[] = {
        {"seven indices: the first two triangles", {0, 1, 2, 3, 4, 5, 6}, {true, true, false}},
        {"an index equal to the vertex count drops its triangle", {0, 1, 2, 3, 4, 9, 6, 7, 8}, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t mesh = world.RegisterTriangleMesh(vertices, c.indices);
        ASSERT_GE(mesh, 0);
        BodyDesc d;
        d.shapeType = 4;
        d.triangleMeshId = static_cast<uint32_t>(mesh);
        d.motionType = 0;
        const BodyId id = world.AddBody(d, {0, 0, 0}, kIdentity);
        for (int t = 0; t < 3; ++t) {
            // A quarter metre in from the right-angled corner on both axes is well inside a
            // triangle with sides of 1 m.
            const auto hit = world.GetPhysicsSystem()->CastRay({2.0f * t + 0.25f, 1.0f, 0.25f}, {0.0f, -2.0f, 0.0f});
            EXPECT_EQ(hit.has_value(), c.hits[t]) << "triangle " << t;
        }
        world.RemoveBody(id);
    }
}

// ---- Layers ----------------------------------------------------------------------------------

// A dynamic box dropped onto a static box: does it stay on top?
bool LandsOn(uint8_t fallingLayer, uint8_t groundLayer) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world, groundLayer);
    const BodyId box = world.AddBody(Box({0.5f, 0.5f, 0.5f}, 2, fallingLayer), {0, 1.0f, 0}, kIdentity);
    StepN(world, 90);
    // The box starts half a metre above the ground. If it is held, its centre rests at 0.5; if
    // not, 1.5 s of free fall take it about 11 m down, so the sign is enough.
    return PositionOf(world, box).y > 0.0f;
}

TEST_F(PhysicsWorldTest, LayerFourPassesThroughItselfOnly) {
    struct Case {
        uint8_t a, b;
        bool collide;
    };
    // The mask has eight layers, and 9 and 12 lie beyond them. That 12 collides with itself shows
    // that it is not wrapped to 12 - 8 = 4, which would pass through itself.
    const Case cases[] = {{4, 4, false}, {4, 5, true}, {5, 4, true}, {4, 9, true}, {12, 12, true}, {0, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.a) << "/" << int(c.b));
        EXPECT_EQ(LandsOn(c.a, c.b), c.collide);
    }
}

TEST_F(PhysicsWorldTest, CollisionMatrixIsWrittenSymmetricallyFromTheUpperTriangle) {
    PhysicsWorld world;
    world.Init(Settings());
    // 0xEF has only bit 4 clear: by default row 4 forbids the pair (4, 4) and everything else is
    // allowed.
    EXPECT_EQ(world.GetLayerMasks(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF}));
    // Row 0 forbids (0, 1) although row 1's bit 0 allows it; row 7 forbids everything, but
    // only its own bit 7 is read: (0, 7) stays as row 0 says.
    world.SetCollisionMatrix({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    // 0xFD clears bit 1 in row 0, and the mirror of that is bit 0 in row 1, hence 0xFE. Row 7
    // loses only its own bit and becomes 0x7F, as its lower bits come from the rows above.
    const std::array<uint8_t, 8> masks = world.GetLayerMasks();
    EXPECT_EQ(masks[0], 0xFD);
    EXPECT_EQ(masks[1], 0xFE);
    EXPECT_EQ(masks[4], 0xFF); // (4, 4) allowed by row 4
    EXPECT_EQ(masks[7], 0x7F);
}

TEST_F(PhysicsWorldTest, ForbiddingAPairDropsItsContactsAtOnce) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world, 0);
    // Added touching the ground, so there is a contact to drop when the pair is forbidden.
    const BodyId box = world.AddBody(Box({0.5f, 0.5f, 0.5f}, 2, 1), {0, 0.5f, 0}, kIdentity);
    StepN(world, 120); // at rest, asleep
    EXPECT_NEAR(PositionOf(world, box).y, 0.5f, 0.02f);
    world.SetLayerPair(0, 1, false);
    world.GetPhysicsSystem()->AddImpulse(box, {0, 0, 0}); // wakes it
    StepN(world, 60);
    // One second of free fall is about 4.9 m, far past the bound, so a contact that lingered for
    // some steps would show.
    EXPECT_LT(PositionOf(world, box).y, -1.0f);
    // Allowed again while the box is inside the ground: the pair comes back.
    world.SetLayerPair(0, 1, true);
    // The check uses a new box at x = 5, clear of the first one, which has fallen for a second.
    const BodyId second = world.AddBody(Box({0.5f, 0.5f, 0.5f}, 2, 1), {5, 0.5f, 0}, kIdentity);
    StepN(world, 60);
    EXPECT_NEAR(PositionOf(world, second).y, 0.5f, 0.02f);
}

// Two boxes added side by side, overlapping 0.2 m while their pair is forbidden, lie still in
// each other: the broad phase has no reason to look at them again. Allowing the pair finds them
// at once, and the contact pushes them apart.
TEST_F(PhysicsWorldTest, AllowingAPairAgainFindsBodiesAlreadyOverlappingAtRest) {
    PhysicsWorld world;
    world.Init(Settings({0, 0, 0}));
    // Forbidden before the bodies exist, so no contact is ever made between them until the pair is
    // allowed.
    world.SetLayerPair(1, 2, false);
    const BodyId a = world.AddBody(Box({0.5f, 0.5f, 0.5f}, 2, 1), {0, 0, 0}, kIdentity);
    const BodyId b = world.AddBody(Box({0.5f, 0.5f, 0.5f}, 2, 2), {0.8f, 0, 0}, kIdentity);
    StepN(world, 150); // long enough to fall asleep
    // No gravity and no contact: the distance must not have changed while they overlapped.
    EXPECT_NEAR(PositionOf(world, b).x - PositionOf(world, a).x, 0.8f, 1e-4f);
    world.SetLayerPair(1, 2, true);
    StepN(world, 60);
    // The faces just touch at 1 m; the last 2 cm are left to the overlap that the solver may
    // tolerate.
    EXPECT_GT(PositionOf(world, b).x - PositionOf(world, a).x, 0.98f);
}

// ---- Materials and contacts ------------------------------------------------------------------

float BounceApex(float restitution) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world); // restitution 0, as every static body
    BodyDesc ball = Sphere(0.5f);
    ball.restitution = restitution;
    ball.linearDamping = 0.0f;
    const BodyId id = world.AddBody(ball, {0.0f, 3.0f, 0.0f}, kIdentity);
    bool bounced = false;
    float apex = 0.0f;
    for (int i = 0; i < 240; ++i) {
        world.Step(kStep);
        const float vy = world.GetPhysicsSystem()->GetLinearVelocity(id).y;
        // Only a rebound moves the ball upwards. Waiting for it keeps the drop height itself from
        // being taken for the apex; a ball that never rebounds returns 0.
        if (vy > 0.5f) bounced = true;
        // Less the radius, so the result is the gap under the ball and can be compared with the
        // 2.5 m drop.
        if (bounced) apex = std::max(apex, PositionOf(world, id).y - 0.5f);
    }
    return apex;
}

TEST_F(PhysicsWorldTest, RestitutionIsTheLargerOfThePair) {
    // Dropped 2.5 m onto ground of restitution 0: e = 0.8 climbs back to about 0.64 x 2.5 m.
    EXPECT_GT(BounceApex(0.8f), 1.2f);
    // With 0 on both sides the larger is 0 and the ball stays down. The bound of 1.2 m above also
    // rules out other mixes: an average of 0.4 would reach 0.16 x 2.5 = 0.4 m, and a product would
    // not bounce at all.
    EXPECT_LT(BounceApex(0.0f), 0.05f);
}

TEST_F(PhysicsWorldTest, OneBeganEventPerTouchingPair) {
    PhysicsWorld world;
    world.Init(Settings());
    const BodyId ground = AddGround(world);
    // Events name entities, not bodies, and take them from the user data, so it must be set before
    // the first contact.
    world.SetBodyUserData(ground, EntityID{7, 1}.Value());
    std::vector<BodyId> boxes;
    for (int i = 0; i < 3; ++i) {
        BodyDesc d = Box({0.25f, 0.25f, 0.25f});
        d.restitution = 0.0f;
        // The boxes are 2 m apart, so they touch only the ground, and start at 1, 2 and 3 m, so
        // they land one after another. The events therefore arrive in the order of the loop.
        boxes.push_back(world.AddBody(d, {2.0f * i, 1.0f + i, 0.0f}, kIdentity));
        world.SetBodyUserData(boxes.back(), EntityID{static_cast<uint32_t>(10 + i), 1}.Value());
    }
    std::vector<PhysicsContactEvent> events;
    core::EventBus& bus = core::EventBus::Get();
    const uint64_t subscription = bus.Subscribe<PhysicsContactEvent>([&](const PhysicsContactEvent& e) { events.push_back(e); });
    for (int i = 0; i < 240; ++i) {
        world.Step(kStep);
        // Step only queues the events; the subscriber is called here.
        bus.DispatchQueued();
    }
    // The callback refers to the local vector and the bus outlives this test, so the subscription
    // must end here.
    bus.Unsubscribe(subscription);
    // Four seconds of resting contact add nothing: an event comes when a pair begins to touch, not
    // at each step.
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const PhysicsContactEvent& e = events[static_cast<size_t>(i)];
        const EntityID box{static_cast<uint32_t>(10 + i), 1};
        // Which of the two is entityA is left open, so both orders are accepted.
        EXPECT_TRUE((e.entityA == box && e.entityB == EntityID{7, 1}) || (e.entityB == box && e.entityA == EntityID{7, 1}));
        EXPECT_TRUE(e.began);
        EXPECT_EQ(e.normal, glm::vec3(0, 1, 0));
    }
}

TEST_F(PhysicsWorldTest, SensorsReportContactsButDoNotCollide) {
    PhysicsWorld world;
    world.Init(Settings());
    AddGround(world);
    BodyDesc sensor = Box({0.5f, 0.5f, 0.5f});
    sensor.isTrigger = true;
    const BodyId id = world.AddBody(sensor, {0.0f, 1.0f, 0.0f}, kIdentity);
    StepN(world, 60);
    // The sensor is dynamic and falls for a second from 1 m: it ends near -3.9, straight through
    // the ground.
    EXPECT_LT(PositionOf(world, id).y, -1.0f);
    EXPECT_TRUE(world.GetBodyProperties(id)->isSensor);
    // Nothing dispatches here, so the events are still in the queue, which SetUp had emptied.
    EXPECT_GE(core::EventBus::Get().GetQueuedCount(), 1u);
}

TEST_F(PhysicsWorldTest, KinematicTeleportLaunchesNothingRestingOnIt) {
    PhysicsWorld world;
    world.Init(Settings());
    const BodyId platform = world.AddBody(Box({2.0f, 0.25f, 2.0f}, 1), {0, 0, 0}, kIdentity);
    BodyDesc d = Box({0.25f, 0.25f, 0.25f});
    d.restitution = 0.0f;
    // Rests from the start: the platform's top is at 0.25 and half the box is another 0.25.
    const BodyId box = world.AddBody(d, {0, 0.5f, 0}, kIdentity);
    StepN(world, 60);
    ASSERT_NEAR(PositionOf(world, box).y, 0.5f, 0.02f);
    PhysicsSystem& system = *world.GetPhysicsSystem();
    // Up by 20 cm and sideways by 50 cm in one step: as velocities that would be 12 and 30 m/s.
    system.SetPositionAndRotation(platform, {0.5f, 0.2f, 0.0f}, kIdentity);
    float fastest = 0.0f;
    for (int i = 0; i < 30; ++i) {
        world.Step(kStep);
        // Sampled after each step, since a kick could have died away by the end of the loop.
        fastest = std::max(fastest, glm::length(system.GetLinearVelocity(box)));
    }
    EXPECT_LT(fastest, 2.0f);
    // The platform's new top is at 0.45, so the box is lifted out of it to 0.45 + 0.25 = 0.7.
    EXPECT_NEAR(PositionOf(world, box).y, 0.7f, 0.03f);
    // The sideways move is not passed on. The platform now covers x = -1.5 to 2.5, so the box
    // still has it underneath.
    EXPECT_NEAR(PositionOf(world, box).x, 0.0f, 0.05f);
    EXPECT_EQ(system.GetLinearVelocity(platform), glm::vec3(0.0f));
}

} // namespace
} // namespace nyra::physics
