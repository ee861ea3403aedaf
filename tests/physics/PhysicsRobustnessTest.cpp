// The physics world under bad and heavy input: values that are not finite, odd step lengths,
// a full body table, a large pile, and bit-identical runs.
#include "physics/PhysicsWorld.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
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

// Pushes a PhysicsWorld to its limits and checks that it refuses, clamps or removes what it cannot
// handle while the rest carries on. The fixture tests share a world with a ground and one resting
// reference ball, and LogCapture shows how many warnings a call caused. The capacity, pile and
// determinism tests build worlds of their own. The event bus is a single shared instance, so the
// fixture and the larger runs clear it to keep one test's leftovers from the next.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class PhysicsRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        core::EventBus::Get().Clear();
        world.Init(PhysicsSettings{});
        ground = AddGround(world);
        ball = world.AddBody(Sphere(0.5f), {0, 2, 0}, kIdentity);
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    PhysicsWorld world;
    BodyId ground = kNoBody;
    BodyId ball = kNoBody;
};

// Every call with a value that is not finite is refused with one Physics warning and leaves
// the world as it was.
TEST_F(PhysicsRobustness, NonFiniteInputIsRefusedWithOneLine) {
    PhysicsSystem& system = *world.GetPhysicsSystem();
    // Builds a call to run later: it starts from a valid box, lets edit spoil one field, and
    // expects AddBody to return kNoBody. Since the rest stays valid, the warning can only be about
    // the spoiled value.
    auto withDesc = [&](std::function<void(BodyDesc&)> edit, glm::vec3 p = {0, 5, 0}, glm::quat q = kIdentity) {
        // Copies edit, p and q, because they are parameters of withDesc and are gone by the time
        // the case runs.
        return [=, this] {
            BodyDesc d = Box({0.5f, 0.5f, 0.5f});
            edit(d);
            EXPECT_EQ(world.AddBody(d, p, q), kNoBody);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> call;
        // Only a part of the message, searched for as a substring.
        const char* line;
    };
    // Besides NaN and infinity, the table holds finite values that are out of range, such as a
    // position of 2e8 against the limit of 1e8. The mass of 1e-40 is finite and positive, but its
    // inverse, 1e40, does not fit in a float. Body calls report refusal with kNoBody, shape
    // registration with -1.
    const Case cases[] = {
        {"position", withDesc([](BodyDesc&) {}, {kNaN, 0, 0}), "AddBody: position is not finite; no body"},
        {"rotation", withDesc([](BodyDesc&) {}, {0, 0, 0}, glm::quat(kInf, 0, 0, 0)), "AddBody: rotation is not finite"},
        {"box size", withDesc([](BodyDesc& d) { d.halfExtents.y = kNaN; }), "AddBody: box half extents (0.5, nan, 0.5)"},
        {"sphere size", withDesc([](BodyDesc& d) { d.shapeType = 0; d.radius = kInf; }), "AddBody: sphere radius inf"},
        {"capsule size", withDesc([](BodyDesc& d) { d.shapeType = 2; d.capsuleHalfHeight = kNaN; }), "AddBody: capsule radius"},
        {"offset", withDesc([](BodyDesc& d) { d.offset.x = -kInf; }), "AddBody: offset is not finite"},
        {"friction", withDesc([](BodyDesc& d) { d.friction = kNaN; }), "AddBody: friction is not finite"},
        {"restitution", withDesc([](BodyDesc& d) { d.restitution = kInf; }), "AddBody: restitution is not finite"},
        {"mass", withDesc([](BodyDesc& d) { d.mass = kInf; }), "AddBody: mass is not finite"},
        {"damping", withDesc([](BodyDesc& d) { d.linearDamping = kNaN; }), "AddBody: linearDamping is not finite"},
        {"gravity factor", withDesc([](BodyDesc& d) { d.gravityFactor = kNaN; }), "AddBody: gravityFactor is not finite"},
        {"zero size", withDesc([](BodyDesc& d) { d.halfExtents.x = 0.0f; }), "AddBody: box half extents (0, 0.5, 0.5)"},
        {"negative size", withDesc([](BodyDesc& d) { d.shapeType = 0; d.radius = -1.0f; }), "AddBody: sphere radius -1"},
        {"far position", withDesc([](BodyDesc&) {}, {0, 0, 2e8f}), "AddBody: position is out of range (beyond 1e8 m)"},
        {"far offset", withDesc([](BodyDesc& d) { d.offset.y = -3e30f; }), "AddBody: offset is out of range"},
        {"huge size", withDesc([](BodyDesc& d) { d.halfExtents.z = 1e9f; }), "AddBody: box half extents (0.5, 0.5, 1000000000) must be finite, above 0 and at most 1e8"},
        {"mass too small to invert", withDesc([](BodyDesc& d) { d.mass = 1e-40f; }), "kg) or inertia is out of range; no body"},
        {"height field offset", [&] { const float s[4] = {}; EXPECT_EQ(world.AddHeightField(s, 2, {kNaN, 0, 0}, {1, 1, 1}), kNoBody); },
         "AddHeightField: offset or scale is not finite"},
        {"hull point", [&] { std::vector<glm::vec3> p = BoxCorners({0, 0, 0}, {1, 1, 1}); p[5].z = kNaN; EXPECT_EQ(world.RegisterConvexHull(p), -1); },
         "RegisterConvexHull: point 5 is not finite"},
        {"mesh vertex", [&] { EXPECT_EQ(world.RegisterTriangleMesh({{0, 0, 0}, {kInf, 0, 0}, {0, 0, 1}}, {0, 1, 2}), -1); },
         "RegisterTriangleMesh: vertex 1 is not finite"},
        {"gravity", [&] { world.SetGravity({0, kNaN, 0}); EXPECT_EQ(world.GetGravity(), glm::vec3(0, -9.81f, 0)); },
         "SetGravity: (0, nan, 0) is not finite or out of range; gravity unchanged"},
        {"velocity", [&] { world.SetLinearVelocity(ball, {kNaN, 0, 0}); }, "SetLinearVelocity: (nan, 0, 0) is not finite"},
        {"impulse", [&] { system.AddImpulse(ball, {0, kInf, 0}); }, "AddImpulse: (0, inf, 0) is not finite"},
        {"force", [&] { system.AddForce(ball, {0, 0, kNaN}); }, "AddForce: (0, 0, nan) is not finite"},
        {"teleport", [&] { system.SetPositionAndRotation(ball, {0, kNaN, 0}, kIdentity); }, "SetPositionAndRotation: position or rotation is not finite"},
        {"ray", [&] { EXPECT_FALSE(system.CastRay({0, 10, 0}, {0, -kInf, 0}).has_value()); }, "CastRay: origin or direction is not finite"},
        {"far ray", [&] { EXPECT_FALSE(system.CastRay({0, 10, 0}, {0, -1e30f, 0}).has_value()); }, "CastRay: origin or direction is not finite or out of range"},
        {"step", [&] { world.Step(kNaN); }, "Step: dt nan is not finite; step skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const uint32_t bodies = world.GetBodyCount();
        c.call();
        const auto lines = log.Lines();
        // Stops the test on any other count, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, "Physics");
        EXPECT_NE(lines[0].message.find(c.line), std::string::npos) << lines[0].message;
        EXPECT_EQ(world.GetBodyCount(), bodies);
        // Exact equality holds because no case advances the world: the only Step call gets NaN and
        // is skipped. A refused teleport, velocity or impulse must therefore leave the ball
        // exactly where SetUp put it and at rest.
        EXPECT_EQ(PositionOf(world, ball), glm::vec3(0, 2, 0));
        EXPECT_EQ(system.GetLinearVelocity(ball), glm::vec3(0.0f));
    }
}

TEST_F(PhysicsRobustness, StepLengthsOutsideTheRangeAreSkippedOrClamped) {
    PhysicsSystem& system = *world.GetPhysicsSystem();
    struct Case {
        float dt;
        bool moves;
        size_t lines;
    };
    // Zero and negative steps are skipped without a word, while negative infinity is reported, so
    // being finite is judged before the sign. The last two entries are the same on purpose and
    // depend on their order: the clamp warning appears for the first long step and not again in
    // this world.
    const Case cases[] = {{0.0f, false, 0}, {-1.0f, false, 0}, {kNaN, false, 1}, {-kInf, false, 1}, {1e6f, true, 1}, {1e6f, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        LogCapture log;
        // Resets the ball for each case, since all of them share one world. From 20 m up, a
        // quarter second of fall covers less than a metre, so no contact disturbs the speed.
        system.SetPositionAndRotation(ball, {0, 20, 0}, kIdentity);
        system.SetLinearVelocity(ball, {0, 0, 0});
        world.Step(c.dt);
        EXPECT_EQ(log.Lines().size(), c.lines);
        const float vy = system.GetLinearVelocity(ball).y;
        if (c.moves) {
            // Clamped to a quarter second of fall: v = g t, less a little damping.
            EXPECT_NEAR(vy, -9.81f * 0.25f, 0.05f);
        } else {
            EXPECT_EQ(vy, 0.0f);
        }
    }
}

TEST_F(PhysicsRobustness, NaNHeightSamplesAreHoles) {
    LogCapture log;
    std::vector<float> samples(4, kNaN);
    samples[0] = 0.0f;
    // A 2 x 2 field is a single cell of two triangles. With only sample 0 valid, neither triangle
    // has three usable corners, so there is nothing to build a body from.
    EXPECT_EQ(world.AddHeightField(samples.data(), 2, {0, 0, 0}, {1, 1, 1}), kNoBody);
    EXPECT_TRUE(log.Contains("every triangle touches a hole"));
    // One NaN corner of a 4 x 4 field takes only the triangles that touch it.
    samples.assign(16, 0.0f);
    // Sample 15 is the far corner at (13, 13) in world x and z, given the offset of 10 and a
    // spacing of 1 m.
    samples[15] = kNaN;
    const BodyId field = world.AddHeightField(samples.data(), 4, {10, 1, 10}, {1, 1, 1});
    ASSERT_NE(field, kNoBody);
    // The rays end above the ground: only the field (at y = 1) can be hit.
    const auto throughHole = world.GetPhysicsSystem()->CastRay({12.9f, 5, 12.9f}, {0, -4.5f, 0});
    const auto onField = world.GetPhysicsSystem()->CastRay({10.5f, 5, 10.5f}, {0, -4.5f, 0});
    EXPECT_FALSE(throughHole.has_value());
    ASSERT_TRUE(onField.has_value());
    EXPECT_EQ(onField->body, field);
}

TEST_F(PhysicsRobustness, BodyWhoseStateStopsBeingFiniteIsRemoved) {
    LogCapture log;
    BodyDesc feather = Sphere(0.5f);
    // Small, yet its inverse of 1e30 still fits in a float, so AddBody accepts it.
    feather.mass = 1e-30f;
    const BodyId id = world.AddBody(feather, {10, 5, 0}, kIdentity);
    ASSERT_NE(id, kNoBody);
    // The force is finite and gets past the input check. Divided by the mass it gives 1e68, far
    // above the float range, so the overflow only arises inside Step, which then has to remove the
    // body.
    world.GetPhysicsSystem()->AddForce(id, {1e38f, 0, 0});
    world.Step(kStep);
    EXPECT_FALSE(world.HasBody(id));
    EXPECT_EQ(log.Count("[Physics] Body " + std::to_string(id) + " left the finite range"), 1u);
    // Everything else goes on.
    StepN(world, 10);
    EXPECT_TRUE(world.HasBody(ball));
    EXPECT_TRUE(std::isfinite(PositionOf(world, ball).y));
}

TEST_F(PhysicsRobustness, HugeImpulseOnALightBodyIsClampedNotOverflowed) {
    BodyDesc feather = Sphere(0.5f);
    feather.mass = 1e-30f;
    const BodyId id = world.AddBody(feather, {10, 5, 0}, kIdentity);
    PhysicsSystem& system = *world.GetPhysicsSystem();
    // The resulting speed would be 1e68 m/s. Unlike the force in the test above, an impulse
    // changes the velocity at once, and the speed is limited to 500 within the call, so the body
    // survives.
    system.AddImpulse(id, {1e38f, 0, 0});
    EXPECT_FLOAT_EQ(system.GetLinearVelocity(id).x, 500.0f);
    // Finite, but its square is not within float range, so a limit that relied on a plain squared
    // length would overflow here.
    system.SetLinearVelocity(id, {0, 3e38f, 0});
    EXPECT_FLOAT_EQ(system.GetLinearVelocity(id).y, 500.0f);
}

TEST(PhysicsCapacity, TheBodyAfterTheLastIsRefusedSilently) {
    PhysicsWorld world;
    world.Init(PhysicsSettings{});
    BodyDesc d = Sphere(0.25f);
    // This world has no ground; without gravity the spheres stay where they are placed.
    d.gravityFactor = 0.0f;
    std::vector<BodyId> ids;
    for (uint32_t i = 0; i < 10240; ++i) {
        // A grid of 128 by 80 with 2 m between centres, so spheres of radius 0.25 never touch.
        const BodyId id = world.AddBody(d, {float(i % 128) * 2.0f, 1.0f, float(i / 128) * 2.0f}, kIdentity);
        ASSERT_NE(id, kNoBody) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(world.GetBodyCount(), 10240u);
    StepN(world, 3);
    // Starts after the table is full, so it sees only what the refused call logs.
    LogCapture log;
    EXPECT_EQ(world.AddBody(d, {0, 50, 0}, kIdentity), kNoBody);
    EXPECT_TRUE(log.Lines().empty());
    // A freed slot comes back under a new id; the old id stays stale.
    world.RemoveBody(ids[17]);
    const BodyId again = world.AddBody(d, {0, 50, 0}, kIdentity);
    ASSERT_NE(again, kNoBody);
    EXPECT_NE(again, ids[17]);
    // The low 16 bits hold the slot, which is reused, so the difference between the two ids lies
    // in the upper bits. That is how an old id is told apart from the new owner of its slot.
    EXPECT_EQ(again & 0xFFFFu, ids[17] & 0xFFFFu);
    // Removing through the stale id must do nothing, or it would take out the body that now has
    // the slot.
    world.RemoveBody(ids[17]);
    EXPECT_TRUE(world.HasBody(again));
    // A marker value: for a stale id GetBodyTransform leaves its outputs alone, so the -1 has to
    // survive.
    glm::vec3 p(-1.0f);
    glm::quat q = kIdentity;
    world.GetBodyTransform(ids[17], p, q);
    EXPECT_EQ(p, glm::vec3(-1.0f));
    // One body removed, one added, and the stale removal without effect leave the table full
    // again.
    EXPECT_EQ(world.GetBodyCount(), 10240u);
}

TEST(PhysicsPile, TenThousandBoxesStayFinite) {
    PhysicsWorld world;
    world.Init(PhysicsSettings{});
    AddGround(world);
    std::vector<BodyId> ids;
    for (int i = 0; i < 10000; ++i) {
        // Layers of 25 x 25 = 625 boxes, 16 of them. For example, i = 9999 gives x = 24, z = 24
        // and y = 15.
        const int x = i % 25, z = (i / 25) % 25, y = i / 625;
        // Every other layer shifted by half a box, so the pile is not a neat stack.
        const float shift = (y % 2) * 0.25f;
        // Boxes 0.5 m wide sit 0.55 m apart, so they start with gaps of 0.05 m and no overlap.
        ids.push_back(world.AddBody(Box({0.25f, 0.25f, 0.25f}), {x * 0.55f + shift - 7.0f, 0.3f + y * 0.55f, z * 0.55f + shift - 7.0f},
                                    kIdentity));
        ASSERT_NE(ids.back(), kNoBody);
    }
    StepN(world, 30);
    for (BodyId id : ids) {
        // Has to come before the finite checks: the world removes bodies that stop being finite,
        // and for a removed one p and q would keep their harmless starting values and pass.
        ASSERT_TRUE(world.HasBody(id));
        glm::vec3 p(0.0f);
        glm::quat q = kIdentity;
        world.GetBodyTransform(id, p, q);
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        // Leaves room for boxes pressed a little into the ground, but catches any that fall
        // through it.
        EXPECT_GT(p.y, -0.5f);
    }
    core::EventBus::Get().Clear();
}

// A run of bodies of every kind with impulses, teleports and removals along the way.
std::vector<float> RunScript() {
    // Everything below derives from loop counters, with no clock or random source, so two runs
    // make the same calls in the same order.
    PhysicsWorld world;
    world.Init(PhysicsSettings{});
    std::vector<float> samples(64 * 64);
    // Heights stay within -1 and 1, which the field's offset of -2 moves to between -3 and -1,
    // below the platform at y = 1.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(float(i % 64) * 0.3f) * std::cos(float(i / 64) * 0.2f);
    world.AddHeightField(samples.data(), 64, {-32, -2, -32}, {1, 1, 1});
    const int32_t hull = world.RegisterConvexHull(BoxCorners({0, 0, 0}, {0.6f, 0.3f, 0.9f}));
    std::vector<BodyId> ids;
    for (int i = 0; i < 240; ++i) {
        BodyDesc d = i % 3 == 0 ? Box({0.3f, 0.2f, 0.4f}) : i % 3 == 1 ? Sphere(0.3f) : Hull(hull);
        // Shape repeats every 3 bodies, friction every 5 and restitution every 4. These share no
        // factor, so the 60 combinations each occur four times among the 240 bodies.
        d.friction = 0.3f + 0.1f * (i % 5);
        d.restitution = 0.1f * (i % 4);
        const float a = float(i) * 0.7f;
        // A rising spiral of 6 m radius: each body is 0.7 rad further round and 0.3 m higher than
        // the last, from y = 2 up to 73.7.
        ids.push_back(world.AddBody(d, {std::cos(a) * 6.0f, 2.0f + i * 0.3f, std::sin(a) * 6.0f},
                                    glm::angleAxis(a, glm::normalize(glm::vec3(1, 2, 3)))));
    }
    const BodyId platform = world.AddBody(Box({3, 0.2f, 3}, 1), {0, 1, 0}, kIdentity);
    PhysicsSystem& system = *world.GetPhysicsSystem();
    for (int step = 0; step < 600; ++step) {
        // Steps 0, 50 and so on up to 550 push bodies 0 to 11 in turn, never the one removed at
        // step 300.
        if (step % 50 == 0) system.AddImpulse(ids[static_cast<size_t>(step / 50)], {3, 8, -2});
        if (step % 40 == 0) system.SetPositionAndRotation(platform, {std::sin(step * 0.1f), 1, 0}, kIdentity);
        if (step == 300) world.RemoveBody(ids[100]);
        world.Step(kStep);
    }
    std::vector<float> state;
    for (BodyId id : ids) {
        // The starting values matter for ids[100]: its transform is not written once it is
        // removed, and uninitialised values could differ between runs.
        glm::vec3 p(0.0f);
        glm::quat q = kIdentity;
        world.GetBodyTransform(id, p, q);
        const glm::vec3 v = system.GetLinearVelocity(id);
        // Ten floats per body, so index 1 of the result is the height of body 0.
        state.insert(state.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w, v.x, v.y, v.z});
    }
    core::EventBus::Get().Clear();
    return state;
}

TEST(PhysicsDeterminism, TwoFreshWorldsGivenTheSameCallsEndBitIdentical) {
    const std::vector<float> first = RunScript();
    const std::vector<float> second = RunScript();
    ASSERT_EQ(first.size(), second.size());
    // Compares the raw bits, which is stricter than comparing floats: 0 and -0 would count as
    // different.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    // The run moved things: it is not trivially equal.
    EXPECT_NE(first[1], 2.0f);
}

} // namespace
} // namespace nyra::physics
