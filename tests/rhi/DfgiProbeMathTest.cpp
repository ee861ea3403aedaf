// The screen probes' and the surface cache's rules on the CPU: the probe grid, the sky-view
// mapping, the reference of the bilateral upsample, and the card faces and tints.
#include "rhi/private/renderer/dfgi/DfgiProbeMath.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

TEST(DfgiProbeMath, ProbeGridRoundsTilesUp) {
    struct Case {
        uint32_t w, h, x, y;
    };
    for (const Case c : {Case{1920, 1080, 120, 68}, Case{160, 120, 10, 8}, Case{1, 1, 1, 1}, Case{17, 16, 2, 1}, Case{0, 0, 0, 0}})
        EXPECT_EQ(ProbeGridSize(c.w, c.h), glm::uvec2(c.x, c.y)) << c.w << "x" << c.h;
}

TEST(DfgiProbeMath, SkyLookupUsesTheTablesLongitude) {
    // The sky-view table's column u holds the longitude 2 pi u: +x at u 0, +z at 0.25, -x at
    // 0.5, -z at 0.75 (a half turn from atan2 / 2 pi + 0.5).
    EXPECT_NEAR(SkyViewUV({1, 0, 0}).x, 0.0f, 1e-6f);
    EXPECT_NEAR(SkyViewUV({0, 0, 1}).x, 0.25f, 1e-6f);
    EXPECT_NEAR(SkyViewUV({-1, 0, 0.0001f}).x, 0.5f, 1e-4f);
    EXPECT_NEAR(SkyViewUV({0, 0, -1}).x, 0.75f, 1e-6f);
    EXPECT_NEAR(SkyViewUV({0, 1, 0}).y, 1.0f, 1e-6f);
    EXPECT_NEAR(SkyViewUV({1, 0, 0}).y, 0.5f, 1e-6f);
    EXPECT_NEAR(SkyViewUV({0, -2, 0}).y, 0.0f, 1e-6f); // clamped
}

TEST(DfgiProbeMath, RaysAreCosineDistributedAboutForward) {
    const glm::vec3 forward = glm::normalize(glm::vec3(0.3f, -0.2f, 1.0f));
    EXPECT_NEAR(glm::dot(CosineDirection(forward, 0.0f, 0.3f), forward), 1.0f, 1e-5f);
    uint32_t state = ProbeRandomSeed(3, 4, 0);
    double mean = 0.0;
    for (int i = 0; i < 4000; ++i) {
        state = ProbeHash(state);
        const float u = static_cast<float>(state * 0x1p-32);
        state = ProbeHash(state);
        const float v = static_cast<float>(state * 0x1p-32);
        const glm::vec3 d = CosineDirection(forward, u, v);
        ASSERT_GE(glm::dot(d, forward), -1e-5f);
        mean += glm::dot(d, forward);
    }
    EXPECT_NEAR(mean / 4000.0, 2.0 / 3.0, 0.02); // the mean cosine of a cosine lobe
    EXPECT_NE(ProbeRandomSeed(3, 4, 0), ProbeRandomSeed(3, 4, 1));
}

class UpsampleReference : public ::testing::Test {
protected:
    // 32 x 16 pixels: 2 x 1 probes, red and blue. The left half is near, the right far.
    void SetUp() override {
        probes = {{1, 0, 0}, {0, 0, 1}};
        depth.assign(32 * 16, 0.2f);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 16; x < 32; ++x) depth[y * 32 + x] = 0.99f;
    }
    glm::vec3 At(uint32_t x, float sigma) const {
        return UpsamplePixelReference(probes, {2, 1}, depth, {32, 16}, {x, 8}, sigma);
    }
    std::vector<glm::vec3> probes;
    std::vector<float> depth;
};

TEST_F(UpsampleReference, BlendsBilinearlyOnEqualDepth) {
    depth.assign(32 * 16, 0.5f);
    const glm::vec3 mid = At(15, 1.0f); // g.x = 15.5 / 16 - 0.5: 0.46875 towards the blue probe
    EXPECT_NEAR(mid.r, 1.0f - 0.46875f, 1e-5f);
    EXPECT_NEAR(mid.b, 0.46875f, 1e-5f);
    EXPECT_EQ(At(0, 1.0f), glm::vec3(1, 0, 0)); // clamped below probe 0
}

TEST_F(UpsampleReference, DepthEdgesKeepTheirOwnSideAndTinySigmaFallsBackToTheNearestDepth) {
    // Pixel 15 is near; the blue probe's centre lies on the far side: its weight vanishes.
    const glm::vec3 edge = At(15, 1.0f);
    EXPECT_GT(edge.r, 0.999f);
    EXPECT_LT(edge.b, 1e-3f);
    // Pixel 17 is far: with sigma 0.001 both weights of its row underflow except the far
    // probe's, which the fallback or the sum picks alike.
    EXPECT_EQ(At(17, 0.001f), glm::vec3(0, 0, 1));
    // All four weights underflow when the pixel lies between the two probe depths.
    depth[8 * 32 + 15] = 0.9f;
    const glm::vec3 between = At(15, 0.001f);
    EXPECT_EQ(between, glm::vec3(1, 0, 0)); // linear depth 1.0 m lies nearer the red probe's 0.125 m than 9.8 m
}

TEST(DfgiSurfaceCache, FaceChoiceTintsAndCardUV) {
    struct Case {
        glm::vec3 n;
        uint32_t face;
    };
    const Case cases[] = {{{1, 1, 0}, 0},  {{1, 0, 1}, 0},  {{0, 1, 1}, 2},   {{-1, 0.5f, 0}, 1}, {{0, -1, 0.2f}, 3},
                          {{0, 0, 1}, 4},  {{0, 0, -1}, 5}, {{-1, -1, -1}, 1}, {{0, 0.5f, -0.7f}, 5}};
    for (const Case& c : cases) EXPECT_EQ(SurfaceCacheFace(c.n), c.face) << c.n.x << "," << c.n.y << "," << c.n.z;
    EXPECT_EQ(SurfaceCacheMeshTint(0), glm::vec3(0.95f, 0.95f, 0.95f));
    EXPECT_EQ(SurfaceCacheMeshTint(1), glm::vec3(0.7f, 0.55f, 0.4f));
    EXPECT_EQ(SurfaceCacheMeshTint(2), glm::vec3(0.4f, 0.55f, 0.85f));
    EXPECT_EQ(SurfaceCacheMeshTint(3), glm::vec3(0.4f, 0.75f, 0.4f));
    for (uint32_t slot : {4u, 8u, 9u}) EXPECT_EQ(SurfaceCacheMeshTint(slot), glm::vec3(0.0f)) << slot;
    // Face 0 reads (z, y), face 2 (x, z), face 4 (x, y), each over [-1.5, 1.5].
    EXPECT_EQ(SurfaceCacheCardUV(0, {0.5f, 1.5f, -1.5f}), glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(SurfaceCacheCardUV(3, {0.75f, 0.5f, 0.0f}), glm::vec2(0.75f, 0.5f));
    EXPECT_EQ(SurfaceCacheCardUV(5, {-0.75f, 0.0f, 0.5f}), glm::vec2(0.25f, 0.5f));
}

} // namespace
} // namespace nyra::rhi
