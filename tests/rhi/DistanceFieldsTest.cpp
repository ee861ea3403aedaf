// The distance fields on the CPU: the primitives' analytic distances, the truncating half
// conversion of the mesh bake, the texel layout of a mesh volume, and the entity list the
// global volume is built from.
#include "rhi/private/renderer/dfgi/DistanceFields.h"

#include <cmath>
#include <cstring>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <gtest/gtest.h>

#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

TEST(DistanceFields, PrimitiveDistancesMatchTheShapes) {
    struct Case {
        uint32_t kind;
        glm::vec3 p;
        float want;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, -0.5f},
        {0, {1, 0, 0}, 0.5f},
        {0, {1.5f, 1.5f, 1.5f}, std::sqrt(3.0f)},       // corner (0.5, 0.5, 0.5) one unit away on each axis
        {1, {0, 0.5f, 0}, 0.49f},                       // above the 0.01-thick plane
        {1, {0, 0, 0}, -0.01f},
        {2, {1.5f, 1.5f, 1.5f}, std::sqrt(6.75f) - 0.5f},
        {2, {0, 0, 0}, -0.5f},
        {3, {0, 0, 0}, -0.5f},
        {3, {1, 0, 0}, 0.5f},
        {3, {0, 1, 0}, 0.5f},
        {3, {1, 1, 0}, std::sqrt(0.5f)},                // past the rim: distance to the edge circle
        {7, {0.2f, -3.0f, 9.0f}, 0.0f},
        {7, {0, 0, 0}, 0.0f},
        {568, {1, 1, 1}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at " << c.p.x << "," << c.p.y << "," << c.p.z);
        EXPECT_NEAR(PrimitiveSDF(c.kind, c.p), c.want, 1e-5f);
    }
    EXPECT_STREQ(PrimitiveKindName(3), "cylinder");
    EXPECT_STREQ(PrimitiveKindName(4), "?");
}

TEST(DistanceFields, HalfConversionTruncates) {
    const float boundary = std::ldexp(1.0f, -14); // the smallest normal half
    float justBelow = boundary;
    justBelow = std::nextafter(justBelow, 0.0f);
    struct Case {
        float value;
        uint16_t want;
    };
    const Case cases[] = {
        {70000.0f, 0x7BFF},   {-70000.0f, 0xFBFF}, {65504.0f, 0x7BFF}, {1.0f, 0x3C00},   {-2.0f, 0xC000},
        {-1e-6f, 0x8000},     {0.0f, 0x0000},      {boundary, 0x0400}, {justBelow, 0x0000},
        {1.0f + 1.0f / 2048.0f, 0x3C00}, // below the next half: truncated, not rounded up
        {1.0f / 3.0f, 0x3555},           // 0x3555.4 truncated
        {INFINITY, 0x7BFF},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToHalfTruncate(c.value), c.want) << c.value;
}

TEST(DistanceFields, MeshVolumeTexelsHoldTheirCentres) {
    EXPECT_NEAR(MeshSDFTexelCentre(0, 0, 0).x, -1.5f + 0.046875f, 1e-6f);
    EXPECT_NEAR(MeshSDFTexelCentre(31, 0, 0).x, 1.5f - 0.046875f, 1e-6f);
    const glm::vec3 c = MeshSDFTexelCentre(16, 3, 30);
    EXPECT_NEAR(c.x, 16.5f * 0.09375f - 1.5f, 1e-6f);
    EXPECT_NEAR(c.y, 3.5f * 0.09375f - 1.5f, 1e-6f);
    EXPECT_NEAR(c.z, 30.5f * 0.09375f - 1.5f, 1e-6f);

    const std::vector<uint16_t> cube = BakeMeshSDFVolume(0);
    ASSERT_EQ(cube.size() * 2, kMeshSDFBytes);
    // Memory order: x fastest, then y, then z.
    for (const glm::uvec3 t : {glm::uvec3(0, 0, 0), glm::uvec3(16, 16, 16), glm::uvec3(31, 2, 9), glm::uvec3(5, 30, 1)}) {
        const size_t index = (static_cast<size_t>(t.z) * 32 + t.y) * 32 + t.x;
        EXPECT_EQ(cube[index], FloatToHalfTruncate(PrimitiveSDF(0, MeshSDFTexelCentre(t.x, t.y, t.z)))) << index;
    }
    EXPECT_LT(glm::unpackHalf1x16(cube[(16 * 32 + 16) * 32 + 16]), 0.0f); // inside the cube
    for (uint16_t h : BakeMeshSDFVolume(9)) ASSERT_EQ(h, 0u);
}

class DfgiEntityGather : public ::testing::Test {
protected:
    EntityID Spawn(uint32_t meshId, glm::vec3 position, bool visible = true) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = meshId;
        m.visible = visible;
        world.AddComponent(e, m);
        return e;
    }
    core::World world;
    std::vector<DfgiEntity> out = std::vector<DfgiEntity>(kMaxDfgiEntities + 8);
};

TEST_F(DfgiEntityGather, WritesInverseModelAndMeshAndSkipsHiddenAndUnknownMeshes) {
    Spawn(2, {3, 0, 0});
    Spawn(0, {9, 9, 9}, false);
    Spawn(569, {1, 1, 1});
    Spawn(3, {0, -2, 5});
    ASSERT_EQ(GatherDfgiEntities(world, out.data(), kMaxDfgiEntities), 2u);
    EXPECT_EQ(out[0].meshID, 2u);
    EXPECT_EQ(out[1].meshID, 3u);
    const glm::vec4 local = out[0].invModel * glm::vec4(3, 0, 0, 1);
    EXPECT_NEAR(glm::length(glm::vec3(local)), 0.0f, 1e-6f);
    uint8_t bytes[sizeof(DfgiEntity)];
    std::memcpy(bytes, &out[1], sizeof(bytes));
    for (size_t i = 68; i < 80; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(DfgiEntityGather, The257thEntityIsDroppedAndTheFirstWinsTies) {
    for (int i = 0; i < 257; ++i) Spawn(0, {static_cast<float>(i % 16) - 8.0f, 0.0f, static_cast<float>(i / 16) - 8.0f});
    ASSERT_EQ(GatherDfgiEntities(world, out.data(), kMaxDfgiEntities), kMaxDfgiEntities);
    // The 257th sits at (-8, 0, 8): it is not listed, so the distance there is that of its
    // neighbour at (-8, 0, 7), entity 240.
    const GlobalSDFSample at257 = EvaluateGlobalSDF(out.data(), kMaxDfgiEntities, glm::vec3(-8, 0, 8));
    EXPECT_NEAR(at257.distance, 0.5f, 1e-5f);
    EXPECT_EQ(at257.entity, 240u);

    DfgiEntity twins[2];
    twins[0].meshID = twins[1].meshID = 2;
    EXPECT_EQ(EvaluateGlobalSDF(twins, 2, glm::vec3(2, 0, 0)).entity, 0u);
    const GlobalSDFSample empty = EvaluateGlobalSDF(twins, 0, glm::vec3(0));
    EXPECT_EQ(empty.distance, 100.0f);
    EXPECT_EQ(empty.entity, 0u);
    // Every mesh id beyond the sphere is a cylinder in the global volume.
    EXPECT_NEAR(GlobalVolumeMeshSDF(40, glm::vec3(0, 1, 0)), 0.5f, 1e-6f);
    EXPECT_NEAR(GlobalSDFVoxelCentre(0, 63, 32).y, 15.75f, 1e-6f);
}

} // namespace
} // namespace nyra::rhi
