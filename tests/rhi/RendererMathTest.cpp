/*
 * Checks the CPU side of culling and light clustering with plain numbers, without a device or a
 * window. A shared projection and view feed two groups of tests: one extracts frustum planes and
 * tests boxes against them, the other builds the light cluster grid and compares it with a lookup
 * written the way a shader does it. That lookup has the grid size and the depth range written in
 * as numbers, so they must agree with the default ClusterGridParams and with Projection.
 */
#include "rhi/private/renderer/ClusteredLightGrid.h"
#include "rhi/private/renderer/Frustum.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// The engine's camera: left-handed look-at and perspective, depth 0..1, Y flipped.
glm::mat4 Projection(float aspect = 16.0f / 9.0f) {
    // The near and far distances, 0.1 and 500, return in ShaderCluster as its limits and as the
    // ratio 5000.
    glm::mat4 p = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, 500.0f);
    p[1][1] *= -1.0f;
    return p;
}
// With the eye at the origin looking along +Z this is the identity matrix, so world and view
// positions are the same in these tests.
glm::mat4 View() { return glm::lookAtLH(glm::vec3(0, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)); }

TEST(Frustum, BoxesInsideOutsideAndStraddling) {
    // Planes taken from projection times view are in world space, so the boxes below are given in
    // world coordinates.
    const FrustumPlanes planes = FrustumPlanesFromMatrix(Projection() * View());
    struct Case { const char* name; glm::vec3 centre; float half; bool visible; };
    // For the last case, the half height at depth 10 is 10 * tan(30°) = 5.77 and the half width
    // 16/9 of that, 10.26. The box centre lies right on the left plane, so half of the box is
    // inside.
    const Case cases[] = {
        {"ahead", {0, 0, 10}, 0.5f, true},
        {"behind", {0, 0, -10}, 0.5f, false},
        {"far left", {-100, 0, 10}, 0.5f, false},
        {"above", {0, 100, 10}, 0.5f, false},
        {"beyond far", {0, 0, 600}, 0.5f, false},
        {"straddling near", {0, 0, 0}, 1.0f, true},
        {"straddling left edge", {-10.0f * 16.0f / 9.0f * 0.57735f, 0, 10}, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrustumIntersectsAABB(planes, {c.centre - c.half, c.centre + c.half}), c.visible);
    }
    // Unit normals make a plane's dot product with a point a true distance, which a comparison
    // with a radius or a box extent depends on.
    for (const glm::vec4& p : planes) EXPECT_NEAR(glm::length(glm::vec3(p)), 1.0f, 1e-5f);
}

TEST(Frustum, TransformedBoxEnclosesRotatedCorners) {
    // The cube of half size 0.5 is scaled to 1, then turned by 45 degrees about Y, then moved to
    // (1, 2, 3). Its half width along X and Z becomes cos 45° + sin 45° = 1.414, while along Y it
    // stays 1, which gives 1 to 3.
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                        glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(0, 1, 0)) *
                        glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    const Aabb box = TransformAABB({glm::vec3(-0.5f), glm::vec3(0.5f)}, m);
    const float r = std::sqrt(2.0f);
    EXPECT_NEAR(box.min.x, 1.0f - r, 1e-5f);
    EXPECT_NEAR(box.max.x, 1.0f + r, 1e-5f);
    EXPECT_NEAR(box.min.y, 1.0f, 1e-5f);
    EXPECT_NEAR(box.max.y, 3.0f, 1e-5f);
    EXPECT_NEAR(box.max.z, 3.0f + r, 1e-5f);
}

// The cluster a fragment's shader looks up, from its view-space position.
uint32_t ShaderCluster(const glm::mat4& proj, glm::vec3 viewPos) {
    const glm::vec4 clip = proj * glm::vec4(viewPos, 1.0f);
    // For this projection clip.w equals the view-space depth, so it must be read before the
    // division by w.
    const float depth = clip.w;
    const glm::vec3 ndc = glm::vec3(clip) / clip.w;
    const int col = std::clamp(static_cast<int>((ndc.x * 0.5f + 0.5f) * 16.0f), 0, 15);
    const int row = std::clamp(static_cast<int>((ndc.y * 0.5f + 0.5f) * 9.0f), 0, 8);
    // Slices grow in depth by a constant factor. Depth 10 gives log(100) / log(5000) * 24 = 12.98,
    // so slice 12. Depths at or before the near plane fall in slice 0, and those from the far
    // plane on in slice 23.
    int slice = 0;
    if (depth >= 500.0f) slice = 23;
    else if (depth > 0.1f) slice = std::clamp(static_cast<int>(std::log(depth / 0.1f) / std::log(5000.0f) * 24.0f), 0, 23);
    // Columns vary fastest, then rows, then slices: column 8, row 4, slice 12 is (12 * 9 + 4) * 16
    // + 8 = 1800.
    return static_cast<uint32_t>((slice * 9 + row) * 16 + col);
}

TEST(ClusteredLightGrid, NoLightsGivesEmptyRanges) {
    ClusterAssignment out;
    ClusterAssignInput in{View(), Projection(), nullptr, 0};
    ClusteredLightGrid::AssignLights(ClusterGridParams{}, in, out);
    // 16 columns * 9 rows * 24 slices = 3456. The ranges exist even without lights, so a lookup
    // finds a count of 0.
    ASSERT_EQ(out.counts.size(), 3456u);
    for (size_t j = 0; j < out.counts.size(); ++j) ASSERT_EQ(out.counts[j] + out.offsets[j], 0u);
    EXPECT_TRUE(out.indices.empty());
}

TEST(ClusteredLightGrid, ClusterBoxesContainTheirPixels) {
    const glm::mat4 proj = Projection();
    const glm::mat4 inv = glm::inverse(proj);
    const glm::vec3 points[] = {{0.3f, -0.2f, 5.0f}, {-3.0f, 1.5f, 12.0f}, {20.0f, 8.0f, 80.0f}, {0.0f, 0.0f, 0.5f}};
    for (const glm::vec3& p : points) {
        const uint32_t j = ShaderCluster(proj, p);
        // Takes the index apart again: 1800 gives column 8, row 112 % 9 = 4 and slice 1800 / 144 =
        // 12.
        const Aabb box = ClusteredLightGrid::ComputeClusterBounds(ClusterGridParams{}, inv, j % 16, (j / 16) % 9, j / 144);
        EXPECT_GE(p.x, box.min.x - 1e-3f); EXPECT_LE(p.x, box.max.x + 1e-3f);
        EXPECT_GE(p.y, box.min.y - 1e-3f); EXPECT_LE(p.y, box.max.y + 1e-3f);
        EXPECT_GE(p.z, box.min.z - 1e-3f); EXPECT_LE(p.z, box.max.z + 1e-3f);
    }
}

TEST(ClusteredLightGrid, LightsReachTheClustersTheyTouch) {
    const glm::mat4 proj = Projection();
    const LightSphere lights[] = {{{0.0f, 0.0f, 10.0f}, 1.0f}, {{0.0f, 0.0f, -50.0f}, 2.0f}};
    ClusterAssignment out;
    ClusteredLightGrid::AssignLights(ClusterGridParams{}, {View(), proj, lights, 2}, out);
    // The point lies 0.37 from the first light's centre, well inside its radius of 1, so its
    // cluster must list that light.
    const uint32_t j = ShaderCluster(proj, {0.2f, 0.1f, 10.3f});
    ASSERT_GE(out.counts[j], 1u);
    EXPECT_EQ(out.indices[out.offsets[j]], 0u);
    // The light behind the camera reaches no cluster; ranges are contiguous in cluster order.
    uint32_t total = 0;
    // Each offset must equal the sum of the counts before it, so the ranges have neither gaps nor
    // overlaps, and the final sum is the length of the index list.
    for (size_t c = 0; c < out.counts.size(); ++c) {
        EXPECT_EQ(out.offsets[c], total);
        total += out.counts[c];
    }
    EXPECT_EQ(total, out.indices.size());
    for (uint32_t i : out.indices) EXPECT_EQ(i, 0u);

    // A sphere whose surface exactly touches a cluster box is assigned to it.
    const Aabb box = ClusteredLightGrid::ComputeClusterBounds(ClusterGridParams{}, glm::inverse(proj), 8, 4, 12);
    // The centre sits in the middle of the box in X and Y and 0.25 beyond its far face, so the
    // nearest point of the box is straight ahead on that face.
    const glm::vec3 centreView((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, box.max.z + 0.25f);
    // Exact in floats (Sterbenz), so the distance equals the radius bit for bit.
    const LightSphere touching{centreView, centreView.z - box.max.z}; // identity view: world = view space
    ClusteredLightGrid::AssignLights(ClusterGridParams{}, {glm::mat4(1.0f), proj, &touching, 1}, out);
    EXPECT_EQ(out.counts[8 + 16 * (4 + 9 * 12)], 1u);
}

TEST(ClusteredLightGrid, ClampKeepsEveryRangeInsideTheIndexBuffer) {
    ClusterAssignment a;
    a.offsets = {0, 3, 6, 9};
    a.counts = {3, 3, 3, 3};
    a.indices.assign(12, 7);
    ClusteredLightGrid::ClampToIndexCapacity(a, 7);
    EXPECT_EQ(a.indices.size(), 7u);
    // With room for 7 indices, the third range starts at 6 and keeps one entry, and the fourth
    // starts at 9 and keeps none.
    EXPECT_EQ(a.counts, (std::vector<uint32_t>{3, 3, 1, 0}));
    // This holds for emptied ranges too: the last offset, 9, must have been lowered to 7 or less
    // although its count is 0.
    for (size_t j = 0; j < a.counts.size(); ++j) EXPECT_LE(a.offsets[j] + a.counts[j], 7u);
}

} // namespace
} // namespace nyra::rhi
