// The sky's procedural terms on the CPU (the sky shader mirrors them) and the rule that
// decides when the sky-view table is recomputed.
#include "rhi/private/renderer/sky/SkyModel.h"
#include "rhi/private/renderer/sky/SkyViewRefresh.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// Golden values computed independently with every step rounded to 32-bit floats.
TEST(SkyModel, Hash3MatchesItsGoldenValues) {
    struct Case {
        glm::vec3 p;
        float want;
    };
    const Case cases[] = {{{0, 0, 0}, 0.6756591796875f}, {{1, 2, 3}, 0.685546875f}, {{-5, 7, 11}, 0.275390625f},
                          {{123, -45, 6}, 0.921875f}};
    for (const Case& c : cases) EXPECT_EQ(sky::Hash3(c.p), c.want) << c.p.x << "," << c.p.y << "," << c.p.z;
}

TEST(SkyModel, HashesStayInTheUnitInterval) {
    for (int i = -200; i < 200; ++i) {
        const glm::vec3 p(static_cast<float>(i) * 1.37f, static_cast<float>(i) * -0.61f, static_cast<float>(i % 17) * 9.1f);
        const float a = sky::Hash3(p), b = sky::CloudHash(p), n = sky::CloudNoise(p * 0.3f), f = sky::CloudFbm(p * 0.05f);
        for (float v : {a, b, n, f}) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LT(v, 1.0f);
        }
    }
}

TEST(SkyModel, StarsAreSparseWarmToCoolAndNeverDim) {
    int stars = 0, cells = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const float lon = 6.2831853f * static_cast<float>(x) / 200.0f, lat = 1.2f * static_cast<float>(y) / 60.0f;
            const glm::vec3 dir(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
            const glm::vec3 s = sky::Stars(dir);
            ++cells;
            if (s == glm::vec3(0.0f)) continue;
            ++stars;
            // Brightness 0.6..1 times a tint between (1, 0.85, 0.75) and (0.85, 0.9, 1).
            EXPECT_GE(s.r, 0.85f * 0.6f - 1e-6f);
            EXPECT_LE(s.r, 1.0f + 1e-6f);
            EXPECT_GE(s.b, 0.75f * 0.6f - 1e-6f);
        }
    // One cell in two hundred holds a star.
    EXPECT_GT(stars, 0);
    EXPECT_LT(stars, cells / 50);
}

TEST(SkyModel, CloudDensityLivesBetweenEighteenAndFortyMetres) {
    for (float coverage : {0.3f, 0.7f, 1.0f}) {
        for (float x = -300.0f; x <= 300.0f; x += 37.0f) {
            EXPECT_EQ(sky::CloudDensity({x, 17.9f, x * 0.5f}, coverage), 0.0f);
            EXPECT_EQ(sky::CloudDensity({x, 40.1f, x * 0.5f}, coverage), 0.0f);
            const float d = sky::CloudDensity({x, 29.0f, x * 0.5f}, coverage);
            EXPECT_GE(d, 0.0f);
            EXPECT_LE(d, 1.0f);
        }
    }
    // No coverage, no clouds; full coverage, clouds somewhere in the layer.
    float none = 0.0f, full = 0.0f;
    for (float x = -500.0f; x <= 500.0f; x += 13.0f) {
        none += sky::CloudDensity({x, 29.0f, 0.3f * x}, 0.0f);
        full += sky::CloudDensity({x, 29.0f, 0.3f * x}, 1.0f);
    }
    EXPECT_EQ(none, 0.0f);
    EXPECT_GT(full, 1.0f);
}

TEST(SkyModel, EarthShadowDarkensTheSkyAwayFromASetSun) {
    const glm::vec3 setSun = glm::normalize(glm::vec3(1.0f, -0.2f, 0.0f));
    EXPECT_EQ(sky::EarthShadow({0, 1, 0}, {0, 0.5f, 0.866f}), 1.0f);  // daylight
    EXPECT_EQ(sky::EarthShadow({0, -0.2f, 0.98f}, setSun), 0.0f);     // below the horizon
    // Straight away from a sun 11.3 degrees under the horizon: 1 - 0.196.
    const glm::vec3 away = glm::normalize(glm::vec3(-1.0f, 0.2f, 0.0f));
    EXPECT_NEAR(sky::EarthShadow(away, setSun), 1.0f - 0.196116f, 1e-5f);
    // Towards the sun nothing is lost.
    EXPECT_EQ(sky::EarthShadow(glm::normalize(glm::vec3(1.0f, 0.1f, 0.0f)), setSun), 1.0f);
}

TEST(SkyModel, CloudsNeedCoverageAndARayThatClimbsIntoTheLayer) {
    const glm::vec3 up = glm::normalize(glm::vec3(0.2f, 1.0f, 0.1f)), sun(0, 1, 0), sky(0.3f, 0.5f, 0.9f);
    EXPECT_EQ(sky::Clouds({0, 1, 0}, up, sun, 0.0f, sky, 1.0f).a, 0.0f);
    EXPECT_EQ(sky::Clouds({0, 1, 0}, glm::normalize(glm::vec3(1, 0.02f, 0)), sun, 1.0f, sky, 1.0f), glm::vec4(0.0f));
    EXPECT_EQ(sky::Clouds({0, 41, 0}, up, sun, 1.0f, sky, 1.0f), glm::vec4(0.0f)); // above the layer looking up
    const glm::vec4 covered = sky::Clouds({0, 1, 0}, up, sun, 1.0f, sky, 1.0f);
    EXPECT_GT(covered.a, 0.0f);
    EXPECT_LE(covered.a, 1.0f);
}

TEST(SkyViewRefresh, TurnsAndStrengthChangesPastTheirThresholds) {
    const glm::vec3 sun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.5f));
    const SkyViewSunState last{sun, 3.0f * 6.0f};
    EXPECT_FALSE(SkyViewNeedsRefresh(last, sun, 3.0f * 6.0f));
    EXPECT_FALSE(SkyViewNeedsRefresh(last, sun, 3.02f * 6.0f)); // 0.7 %
    EXPECT_TRUE(SkyViewNeedsRefresh(last, sun, 3.04f * 6.0f));  // 1.3 %
    // A turn of 0.1 degrees stays, 0.5 degrees refreshes (cosine 0.99999 is about 0.26 degrees).
    const float small = 0.1f * 3.14159265f / 180.0f, large = 0.5f * 3.14159265f / 180.0f;
    const glm::vec3 up(0, 1, 0);
    const SkyViewSunState overhead{up, 18.0f};
    EXPECT_FALSE(SkyViewNeedsRefresh(overhead, {std::sin(small), std::cos(small), 0.0f}, 18.0f));
    EXPECT_TRUE(SkyViewNeedsRefresh(overhead, {std::sin(large), std::cos(large), 0.0f}, 18.0f));
    // Dim suns compare against a strength of at least 1: 0.005 to 0.012 is within 0.01.
    EXPECT_FALSE(SkyViewNeedsRefresh({up, 0.005f}, up, 0.012f));
    // The state before the first refresh matches no real sun.
    EXPECT_TRUE(SkyViewNeedsRefresh(SkyViewSunState{}, up, 18.0f));
}

} // namespace
} // namespace nyra::rhi
