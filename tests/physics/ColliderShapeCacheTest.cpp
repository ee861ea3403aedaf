// Collider shapes from models: winding, scaling, the key that shares shapes, remembered failures.
#include "physics/ColliderShapeCache.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "PhysicsTestWorlds.h"
#include "core/EventBus.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

using namespace test;

// Two triangles in the XZ plane with normals up: the first wound with its face normal up, the
// second against it.
ModelTriangles TwoTriangles() {
    ModelTriangles m;
    // The cross product of the edges has y = +1 for the first triangle and -1 for the second,
    // while all six normals point up.
    m.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 0, 1}};
    m.normals.assign(6, glm::vec3(0, 1, 0));
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
}

TEST(ColliderShapeCache, WindingAgreesWithTheNormalsAndWithAMirroringScale) {
    struct Case {
        const char* name;
        glm::vec3 scale;
        std::vector<uint32_t> expected;
    };
    // A triangle turns over by swapping its last two indices, for either of two reasons: its
    // winding disagrees with its normals, or the product of the scale's axes is negative. Both
    // together cancel: under (-1, 1, 1) the second triangle comes back as 3, 4, 5, while the first
    // becomes 0, 2, 1.
    const Case cases[] = {
        {"unit scale: only the second turns over", {1, 1, 1}, {0, 1, 2, 3, 5, 4}},
        {"a positive scale changes nothing", {2, 3, 0.5f}, {0, 1, 2, 3, 5, 4}},
        {"one negative axis mirrors: both turn once more", {-1, 1, 1}, {0, 2, 1, 3, 4, 5}},
        {"two negative axes do not mirror", {-1, -1, 1}, {0, 1, 2, 3, 5, 4}},
        {"three negative axes mirror", {-1, -2, -1}, {0, 2, 1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ColliderIndices(TwoTriangles(), c.scale), c.expected);
    }
}

TEST(ColliderShapeCache, MirroredMeshStillFacesItsNormals) {
    // The face normals of the scaled triangles point along the model's normals (scaled sign).
    const ModelTriangles model = TwoTriangles();
    const glm::vec3 scale(-1, 1, 1);
    const std::vector<uint32_t> indices = ColliderIndices(model, scale);
    for (size_t t = 0; t < indices.size(); t += 3) {
        const glm::vec3 a = model.positions[indices[t]] * scale, b = model.positions[indices[t + 1]] * scale,
                        c = model.positions[indices[t + 2]] * scale;
        // The y scale is +1, so up stays up. The first triangle, now 0, 2, 1, has edges (-1, 0, 0)
        // and (0, 0, 1), whose cross product has y = +1; without the turn it would be -1.
        EXPECT_GT(glm::cross(b - a, c - a).y, 0.0f) << t / 3;
    }
}

class ColliderShapeCacheWorld : public ::testing::Test {
protected:
    void SetUp() override { physics.Init(PhysicsSettings{}); }
    // The bus is shared by the whole process, so it is emptied before the next test builds its own
    // world.
    void TearDown() override { core::EventBus::Get().Clear(); }

    // A null model leaves out the MeshAsset altogether, while "" adds one with an empty path; the
    // cache has to refuse both.
    EntityID Entity(const char* model, glm::vec3 scale, bool withTransform = true) {
        const EntityID id = world.CreateEntity();
        if (withTransform) {
            Transform t;
            t.scale = scale;
            world.AddComponent(id, t);
        }
        if (model) {
            MeshAsset asset;
            // The path is a fixed array inside the component; snprintf cuts a longer name to fit
            // and always terminates it.
            std::snprintf(asset.path, sizeof(asset.path), "%s", model);
            world.AddComponent(id, asset);
        }
        return id;
    }

    PhysicsWorld physics;
    core::World world;
    std::vector<std::string> loaded;
    // Stands in for reading model files and notes each call, so the size of loaded tells how often
    // the cache really loaded. It must be declared after loaded, which it writes to.
    ColliderShapeCache cache{[this](const std::string& path, ModelTriangles& out) {
        loaded.push_back(path);
        if (path == "Models/Broken.nmesh") return false;
        // The box stands on y = 0 and is 1 high, so a y scale of 3 puts its top at y = 3.
        out.positions = BoxCorners({-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f});
        out.normals.assign(8, glm::vec3(0, 1, 0));
        out.indices = {0, 1, 4, 1, 5, 4};
        return true;
    }};
};

TEST_F(ColliderShapeCacheWorld, RefusesWithoutWhatItNeeds) {
    BodyDesc d;
    d.shapeType = 3;
    // Three separate lacks: no physics world, no MeshAsset, and an empty path. Each is found
    // before the loader is called, and the description keeps its unset hull id.
    EXPECT_FALSE(cache.Provide(world, Entity("Models/Rock.nmesh", {1, 1, 1}), d, nullptr));
    EXPECT_FALSE(cache.Provide(world, Entity(nullptr, {1, 1, 1}), d, &physics));
    EXPECT_FALSE(cache.Provide(world, Entity("", {1, 1, 1}), d, &physics));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(d.convexHullId, kNoBody);
}

TEST_F(ColliderShapeCacheWorld, TheHullIsScaledByTheEntitysScale) {
    BodyDesc d;
    d.shapeType = 3;
    d.motionType = 0;
    // Provide has to come before AddBody, because it puts the hull id into the description from
    // which the body is made.
    ASSERT_TRUE(cache.Provide(world, Entity("Models/Rock.nmesh", {2, 3, 2}), d, &physics));
    const BodyId id = physics.AddBody(d, {0, 0, 0}, kIdentity);
    // The ray runs from y = 10 down to y = -10 and so meets the top face first, at 1 x 3 = 3.
    const auto hit = physics.GetPhysicsSystem()->CastRay({0, 10, 0}, {0, -20, 0});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->body, id);
    EXPECT_NEAR(hit->point.y, 3.0f, 1e-3f);
    // Without a Transform the scale is 1: another key, another hull.
    BodyDesc unscaled;
    unscaled.shapeType = 3;
    ASSERT_TRUE(cache.Provide(world, Entity("Models/Rock.nmesh", {1, 1, 1}, false), unscaled, &physics));
    EXPECT_NE(unscaled.convexHullId, d.convexHullId);
    EXPECT_EQ(cache.CachedCount(), 2u);
}

TEST_F(ColliderShapeCacheWorld, OneShapePerKeyFailuresIncluded) {
    struct Case {
        const char* model;
        glm::vec3 scale;
        uint8_t shape;
        bool ok;
        // The total number of loads after this row, not those of the row alone. All rows share one
        // cache, so their order matters.
        size_t loads;
    };
    // The shape type is part of the key, so the same rock as shape 4 loads again. The second
    // broken row stays at 4 loads: the failure is remembered and not tried again.
    const Case cases[] = {
        {"Models/Rock.nmesh", {1, 1, 1}, 3, true, 1},
        {"Models/Rock.nmesh", {1.00001f, 1, 1}, 3, true, 1}, // the same to four decimals
        {"Models/Rock.nmesh", {1.001f, 1, 1}, 3, true, 2},
        {"Models/Rock.nmesh", {1, 1, 1}, 4, true, 3},
        {"Models/Broken.nmesh", {1, 1, 1}, 3, false, 4},
        {"Models/Broken.nmesh", {1, 1, 1}, 3, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.scale.x << " " << int(c.shape));
        BodyDesc d;
        d.shapeType = c.shape;
        // Each row makes a new entity, so a shared shape can come only from the key and not from
        // the entity.
        EXPECT_EQ(cache.Provide(world, Entity(c.model, c.scale), d, &physics), c.ok);
        EXPECT_EQ(loaded.size(), c.loads);
    }
}

} // namespace
} // namespace nyra::physics
