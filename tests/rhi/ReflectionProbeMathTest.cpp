// The probe capture's face cameras and projection, and the comparison of the placed probes
// with the set the last capture saw.
#include "rhi/private/renderer/lighting/ReflectionProbeMath.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

glm::vec3 Project(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 c = m * glm::vec4(p, 1.0f);
    return glm::vec3(c) / c.w;
}

TEST(ReflectionProbeMath, EachFaceLooksAlongItsAxis) {
    const glm::vec3 eye(1.0f, 2.0f, 3.0f);
    const glm::mat4 proj = ProbeCaptureProjection();
    // For each face: a point ahead lands in the centre.
    for (uint32_t f = 0; f < 6; ++f) {
        const ProbeFace& face = ProbeFaces()[f];
        const glm::mat4 vp = proj * ProbeFaceView(f, eye);
        const glm::vec3 ahead = Project(vp, eye + 10.0f * face.direction);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-5f) << f;
        EXPECT_NEAR(ahead.y, 0.0f, 1e-5f) << f;
        EXPECT_GT(ahead.z, 0.0f);
        EXPECT_LT(ahead.z, 1.0f);
    }
    const glm::vec3 expected[6][2] = {{{1, 0, 0}, {0, -1, 0}}, {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                      {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}}, {{0, 0, -1}, {0, -1, 0}}};
    for (uint32_t f = 0; f < 6; ++f) {
        EXPECT_EQ(ProbeFaces()[f].direction, expected[f][0]) << f;
        EXPECT_EQ(ProbeFaces()[f].up, expected[f][1]) << f;
    }
}

TEST(ReflectionProbeMath, ProjectionSpansNinetyDegreesFromNearToFar) {
    const glm::mat4 m = ProbeCaptureProjection();
    EXPECT_FLOAT_EQ(std::fabs(m[0][0]), 1.0f);
    EXPECT_FLOAT_EQ(std::fabs(m[1][1]), 1.0f);
    EXPECT_FLOAT_EQ(m[2][3], 1.0f);
    EXPECT_NEAR(Project(m, {0, 0, 0.1f}).z, 0.0f, 1e-6f);
    EXPECT_NEAR(Project(m, {0, 0, 500.0f}).z, 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(Project(m, {7, 0, 7}).x), 1.0f, 1e-6f); // 45 degrees to the side: the edge
}

// What a face captures in a direction lands on the texel that cube sampling reads for that
// direction (Vulkan's cube-map face table: major axis, then sc and tc): each face image is the
// right way up and not mirrored, so a reflection finds the ground below the horizon.
TEST(ReflectionProbeMath, EachDirectionLandsWhereCubeSamplingReadsIt) {
    const glm::vec3 eye(0.5f, 2.0f, -1.0f);
    const glm::mat4 proj = ProbeCaptureProjection();
    const glm::vec3 directions[] = {{1, 0.3f, -0.2f}, {1, -0.6f, 0.5f}, {-1, 0.4f, 0.7f}, {-1, -0.2f, -0.3f},
                                    {0.3f, 1, -0.6f}, {-0.5f, 1, 0.2f}, {0.4f, -1, 0.6f}, {-0.7f, -1, -0.1f},
                                    {0.2f, 0.5f, 1},  {-0.6f, -0.3f, 1}, {0.5f, 0.1f, -1}, {-0.1f, -0.7f, -1}};
    for (const glm::vec3& d : directions) {
        const glm::vec3 a = glm::abs(d);
        uint32_t face;
        float sc, tc, ma;
        if (a.x >= a.y && a.x >= a.z) face = d.x > 0 ? 0 : 1, sc = d.x > 0 ? -d.z : d.z, tc = -d.y, ma = a.x;
        else if (a.y >= a.z) face = d.y > 0 ? 2 : 3, sc = d.x, tc = d.y > 0 ? d.z : -d.z, ma = a.y;
        else face = d.z > 0 ? 4 : 5, sc = d.z > 0 ? d.x : -d.x, tc = -d.y, ma = a.z;
        const glm::vec2 st = 0.5f * (glm::vec2(sc, tc) / ma + 1.0f);
        // Framebuffer coordinates: column and row from the top left, over 0..1.
        const glm::vec3 ndc = Project(proj * ProbeFaceView(face, eye), eye + 3.0f * d);
        EXPECT_NEAR(0.5f * (ndc.x + 1.0f), st.x, 1e-4f) << d.x << "," << d.y << "," << d.z;
        EXPECT_NEAR(0.5f * (ndc.y + 1.0f), st.y, 1e-4f) << d.x << "," << d.y << "," << d.z;
    }
}

TEST(ReflectionProbeMath, SyncRequestsACaptureOnlyForAChange) {
    ProbeSet set;
    ProbeSyncCache cache;
    const std::vector<glm::vec4> two = {{1, 2, 3, 10}, {4, 5, 6, 20}};
    EXPECT_TRUE(SyncProbeSet(two, set, cache));
    EXPECT_EQ(set.count, 2u);
    EXPECT_EQ(set.positions[1], glm::vec3(4, 5, 6));
    EXPECT_EQ(set.radii[1], 20.0f);
    EXPECT_FALSE(SyncProbeSet(two, set, cache)); // unchanged

    struct Case { const char* what; std::vector<glm::vec4> probes; uint32_t count; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"moved a little", {{1, 2, 3.0001f, 10}, {4, 5, 6, 20}}, 2},
        {"radius", {{1, 2, 3.0001f, 11}, {4, 5, 6, 20}}, 2},
        {"one fewer", {{1, 2, 3, 10}}, 1},
        {"five: the first four", {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}}, 4},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SyncProbeSet(c.probes, set, cache)) << c.what;
        EXPECT_EQ(set.count, c.count) << c.what;
        EXPECT_EQ(cache.count, c.count) << c.what;
        EXPECT_FALSE(SyncProbeSet(c.probes, set, cache)) << c.what;
    }
    EXPECT_EQ(set.positions[3], glm::vec3(4, 4, 4));

    // NaN never equals itself: every sync with it counts as a change.
    const std::vector<glm::vec4> withNan = {{nan, 0, 0, 10}};
    EXPECT_TRUE(SyncProbeSet(withNan, set, cache));
    EXPECT_TRUE(SyncProbeSet(withNan, set, cache));

    // Removing every probe requests one capture and keeps the set as it was.
    const std::vector<glm::vec4> one = {{7, 8, 9, 30}};
    SyncProbeSet(one, set, cache);
    EXPECT_TRUE(SyncProbeSet({}, set, cache));
    EXPECT_EQ(cache.count, 0u);
    EXPECT_FALSE(SyncProbeSet({}, set, cache));
    EXPECT_EQ(set.count, 1u);
    EXPECT_EQ(set.positions[0], glm::vec3(7, 8, 9));
    EXPECT_EQ(set.radii[0], 30.0f);
}

} // namespace
} // namespace nyra::rhi
