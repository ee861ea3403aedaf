// Bodies for released pieces: their shapes, who gets none, and their removal.
#include "physics/DestructiblePhysicsProxy.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/EventBus.h"
#include "physics/DestructibleCollection.h"
#include "physics/PhysicsWorld.h"
#include "physics/VoronoiFracture.h"

namespace nyra::gameplay {
namespace {

constexpr float kPi = 3.14159265358979f;

// Volume 4/3 pi r^3 at 1000 kg per cubic metre. A radius of 0.7071 m gives about 1481 kg, and the
// 0.01 m minimum gives about 0.0042 kg.
float SphereMass(float r) { return 1000.0f * 4.0f / 3.0f * kPi * r * r * r; }

// The level comes out as 0 without a parent and 1 with one, so a deeper piece needs its level set
// afterwards, as piece 4 does below.
DestructiblePiece Piece(uint32_t id, uint32_t parent, std::vector<uint32_t> triangles, bool released = true) {
    DestructiblePiece p;
    p.id = id;
    p.parentId = parent;
    p.level = parent == kNoPiece ? 0 : 1;
    p.triangles = std::move(triangles);
    p.released = released;
    return p;
}

class DestructiblePhysicsProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bus is shared by the whole process, so it is cleared before and after each test to
        // keep one test's leftovers out of the next.
        core::EventBus::Get().Clear();
        physics.Init(physics::PhysicsSettings{});
        // Around (0, 6, 0): the root, one triangle (1), the z = min face (2), a released cluster
        // (3) with a leaf without triangles (4) under it, an intact piece (5).
        BuildBoxCollection(c, {0, 6, 0}, 1.5f);
        DestructiblePiece root = Piece(0, kNoPiece, {}, false);
        root.anchored = true;
        c.AddPiece(root);
        c.AddPiece(Piece(1, 0, {0}));
        std::vector<uint32_t> face;
        // One face is 3 x 3 cells of two triangles each, so indices 0 to 17 cover exactly one side
        // of the box.
        for (uint32_t t = 0; t < 18; ++t) face.push_back(t);
        c.AddPiece(Piece(2, 0, face));
        c.AddPiece(Piece(3, 0, {}));
        DestructiblePiece bare = Piece(4, 3, {});
        bare.level = 2;
        bare.center = {5, 5, 5};
        c.AddPiece(bare);
        c.AddPiece(Piece(5, 0, {40, 41}, false));
        // Runs after the last AddPiece, because the radius and centre that the bodies are built
        // from come from here and not from Piece.
        UpdateBounds(c);
        c.physicsProxy.physics = &physics;
        c.physicsProxy.collection = &c;
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    // Declared before c and so destroyed after it, which keeps the pointer stored in SetUp valid
    // while the collection goes.
    physics::PhysicsWorld physics;
    DestructibleCollection c;
};

TEST_F(DestructiblePhysicsProxyTest, ReleasedPiecesGetDynamicBodiesOnLayerEightAtTheirCentres) {
    EXPECT_EQ(c.physicsProxy.CreateBodies(), 3u);
    DestructiblePhysicsProxy& proxy = c.physicsProxy;
    // 0 and 5 are not released. 3 is released but has a child, and it is the child that gets the
    // body; piece 4 shows that lacking triangles alone does not rule a piece out.
    for (uint32_t id : {0u, 3u, 5u}) EXPECT_EQ(proxy.BodyOf(id), physics::kNoBody) << id;
    for (uint32_t id : {1u, 2u, 4u}) {
        SCOPED_TRACE(id);
        const physics::BodyId body = proxy.BodyOf(id);
        ASSERT_NE(body, physics::kNoBody);
        const auto props = physics.GetBodyProperties(body);
        ASSERT_TRUE(props.has_value());
        EXPECT_EQ(props->motionType, 2);
        EXPECT_EQ(props->layer, 8);
        EXPECT_EQ(props->userData, 0u);
        // Starts at the origin, so a transform that was not written would show for pieces 1 and 2,
        // which lie on the box around y = 6.
        glm::vec3 p(0.0f);
        glm::quat q(1, 0, 0, 0);
        physics.GetBodyTransform(body, p, q);
        EXPECT_NEAR(glm::length(p - c.FindPiece(id)->center), 0.0f, 1e-5f);
    }
    // One triangle: three vertices, a sphere of the piece's radius (half a 1 m cell's diagonal).
    EXPECT_NEAR(c.FindPiece(1)->radius, 0.7071f, 1e-4f);
    // The mass stands in for the radius: at this size half a kilogram is less than 0.1 mm of
    // radius.
    EXPECT_NEAR(physics.GetBodyProperties(proxy.BodyOf(1))->mass, SphereMass(0.70710678f), 0.5f);
    // The flat face: a 3 x 3 m box 0.12 m thick.
    EXPECT_NEAR(physics.GetBodyProperties(proxy.BodyOf(2))->mass, 1000.0f * 3.0f * 3.0f * 0.12f, 0.5f);
    // No vertex at all: the smallest sphere.
    EXPECT_NEAR(physics.GetBodyProperties(proxy.BodyOf(4))->mass, SphereMass(0.01f), 1e-4f);
    // Pieces that already have a body get no second one.
    EXPECT_EQ(proxy.CreateBodies(), 0u);
    EXPECT_EQ(physics.GetBodyCount(), 3u);
}

TEST_F(DestructiblePhysicsProxyTest, ATinyTriangleGetsASphereOfOneCentimetre) {
    DestructibleCollection tiny;
    // Legs of 1 mm give a radius of about 0.0007 m, far under the 0.01 m minimum. Without that
    // minimum the mass would be near zero and miss the expected 4.2 g by more than the tolerance.
    tiny.vertices = {{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}};
    tiny.indices = {0, 1, 2};
    tiny.AddPiece(Piece(0, kNoPiece, {0}));
    UpdateBounds(tiny);
    tiny.physicsProxy.physics = &physics;
    tiny.physicsProxy.collection = &tiny;
    ASSERT_EQ(tiny.physicsProxy.CreateBodies(), 1u);
    EXPECT_NEAR(physics.GetBodyProperties(tiny.physicsProxy.BodyOf(0))->mass, SphereMass(0.01f), 1e-4f);
}

TEST_F(DestructiblePhysicsProxyTest, RemoveBodiesTakesThemOutAndForgetsThem) {
    c.physicsProxy.CreateBodies();
    c.physicsProxy.RemoveBodies();
    // The count drops at once, without a simulation step in between.
    EXPECT_EQ(physics.GetBodyCount(), 0u);
    EXPECT_TRUE(c.physicsProxy.bodyOfPiece.empty());
    EXPECT_EQ(c.physicsProxy.BodyOf(1), physics::kNoBody);
}

TEST_F(DestructiblePhysicsProxyTest, WithoutAnInitialisedWorldOrABindingNothingIsMade) {
    DestructiblePhysicsProxy unbound;
    EXPECT_EQ(unbound.CreateBodies(), 0u);
    unbound.collection = &c;
    // A collection alone is not enough; the world pointer is still unset here.
    EXPECT_EQ(unbound.CreateBodies(), 0u);
    physics::PhysicsWorld off;
    c.physicsProxy.physics = &off;
    EXPECT_EQ(c.physicsProxy.CreateBodies(), 0u);
    // Made-up handles that this world never issued: the table must still be emptied when there is
    // no running world to remove bodies from.
    c.physicsProxy.bodyOfPiece = {7, 8};
    c.physicsProxy.RemoveBodies(); // only forgets
    EXPECT_TRUE(c.physicsProxy.bodyOfPiece.empty());
}

} // namespace
} // namespace nyra::gameplay
