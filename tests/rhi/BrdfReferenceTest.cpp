// The sampling steps the BRDF table and the probe prefilter share, checked by their known
// values, and the integration's limits.
#include "BrdfReference.h"

#include <gtest/gtest.h>

namespace nyra::rhi::reference {
namespace {

TEST(BrdfReference, HammersleyPointsAreTheRadicalInverse) {
    struct Case { uint32_t i, n; float x, y; };
    const Case cases[] = {{0, 4, 0.0f, 0.0f}, {1, 4, 0.25f, 0.5f}, {2, 4, 0.5f, 0.25f}, {3, 4, 0.75f, 0.75f}, {1, 1024, 1.0f / 1024, 0.5f}};
    for (const Case& c : cases) {
        const glm::vec2 p = Hammersley(c.i, c.n);
        EXPECT_FLOAT_EQ(p.x, c.x) << c.i;
        EXPECT_NEAR(p.y, c.y, 1e-6f) << c.i;
    }
}

TEST(BrdfReference, GgxSampleLeansFromTheNormalWithRoughness) {
    struct Case { glm::vec2 xi; glm::vec3 n; float roughness; float cosToNormal; };
    // cos theta = sqrt((1 - y) / (1 + (a^2 - 1) y)) with a = roughness^2.
    const Case cases[] = {
        {{0.3f, 0.0f}, {0, 0, 1}, 0.5f, 1.0f},
        {{0.3f, 0.5f}, {0, 0, 1}, 1.0f, std::sqrt(0.5f)},
        {{0.7f, 0.5f}, {0, 1, 0}, 0.5f, std::sqrt(0.5f / (1.0f + (0.0625f - 1.0f) * 0.5f))},
        {{0.1f, 0.9f}, {0, 0, -1}, 0.001f, 1.0f}, // the other tangent frame, nearly a mirror
    };
    for (const Case& c : cases) {
        const glm::vec3 h = ImportanceSampleGGX(c.xi, c.n, c.roughness);
        EXPECT_NEAR(glm::length(h), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::dot(h, c.n), c.cosToNormal, 1e-4f) << c.roughness;
    }
}

TEST(BrdfReference, SmoothHeadOnScaleIsOneAndBiasZero) {
    const glm::vec2 smooth = IntegrateBrdf(0.999f, 0.001f);
    EXPECT_NEAR(smooth.x, 1.0f, 1e-2f);
    EXPECT_NEAR(smooth.y, 0.0f, 1e-2f);
    // Rough and grazing, the sum falls well below one and the Fresnel bias grows.
    const glm::vec2 rough = IntegrateBrdf(0.1f, 0.9f);
    EXPECT_LT(rough.x + rough.y, 0.8f);
    EXPECT_GT(rough.y, smooth.y);
}

} // namespace
} // namespace nyra::rhi::reference
