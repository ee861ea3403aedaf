// The path tracer's participating media, compiled from the shared shading header as C++: the
// free-flight distances of fog and subsurface scattering, the height-fog march and the
// Russian roulette that follows a scattering event.
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"

#include <cmath>

#include <gtest/gtest.h>

namespace nyra::rhi::pathtracer {
namespace {

// The state after n more random numbers.
uint Advanced(uint state, int n) {
    for (int i = 0; i < n; ++i) rngNext(state);
    return state;
}

TEST(PathTraceMedia, FreeFlightDistancesHaveTheMeanFreePathAsMean) {
    for (float density : {0.05f, 0.5f, 4.0f}) {
        uint state = 4242u;
        const int n = 200000;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const float s = FogScatterDistance(state, 0.0f, 0.0f, 1e30f, density, 0.0f);
            ASSERT_GE(s, 0.0f);
            sum += s;
        }
        EXPECT_NEAR(sum / n, 1.0 / density, 0.01 / density) << "density " << density;
    }
    // The extremes stay finite: u = 0 flies no distance, u just below 1 a bounded one.
    EXPECT_EQ(FreeFlight(0.0f), 0.0f);
    EXPECT_NEAR(FreeFlight(1.0f), -std::log(1e-6f), 1e-3f);
}

// The share of rays that scatter within a segment: 1 - exp(-optical depth).
struct FogCase {
    float y0, dy, segment, density, falloff;
    double opticalDepth;
};

TEST(PathTraceMedia, FogScattersWithinASegmentByItsOpticalDepth) {
    const FogCase cases[] = {
        {0.0f, 0.0f, 2.0f, 0.5f, 0.0f, 1.0},                  // uniform fog
        {5.0f, 0.3f, 4.0f, 0.5f, 0.0f, 2.0},                  // uniform: the height does not matter
        {1.0f, 0.0f, 4.0f, 0.5f, 1.0f, 2.0 * std::exp(-1.0)}, // level ray in height fog
        {0.0f, 1.0f, 3.0f, 1.0f, 0.5f, (1.0 - std::exp(-1.5)) / 0.5}, // rising into thinner fog
        {-2.0f, 0.0f, 1.0f, 0.8f, 2.0f, 0.8},                  // below height 0: full density
    };
    for (const FogCase& c : cases) {
        uint state = 777u;
        const int n = 100000;
        int scattered = 0;
        for (int i = 0; i < n; ++i) {
            const float s = FogScatterDistance(state, c.y0, c.dy, c.segment, c.density, c.falloff);
            if (s < 0.0f) continue;
            ASSERT_LT(s, c.segment);
            ++scattered;
        }
        EXPECT_NEAR(double(scattered) / n, 1.0 - std::exp(-c.opticalDepth), 0.006)
            << "y0 " << c.y0 << " dy " << c.dy << " falloff " << c.falloff;
    }
}

TEST(PathTraceMedia, UniformFogTakesOneFreeFlight) {
    for (float falloff : {0.0f, -1.0f}) {
        uint state = 31u;
        uint expected = state;
        const float s = FogScatterDistance(state, 3.0f, 0.0f, 1e30f, 2.0f, falloff);
        EXPECT_FLOAT_EQ(s, FreeFlight(rngFloat(expected)) / 2.0f);
        EXPECT_EQ(state, expected) << "falloff " << falloff;
    }
}

TEST(PathTraceMedia, HeightFogMarchStopsAtTheSegmentEndOrAfter32Steps) {
    // A first flight past the segment's end passes through after one draw.
    uint state = 5u;
    const uint start = state;
    EXPECT_EQ(FogScatterDistance(state, 0.0f, 0.0f, 1e-7f, 1.0f, 1.0f), -1.0f);
    EXPECT_EQ(state, Advanced(start, 1));
    // High above the fog nothing scatters: a long segment ends after 32 stops, two draws each.
    for (uint seed : {1u, 2u, 3u}) {
        state = seed;
        EXPECT_EQ(FogScatterDistance(state, 100.0f, 0.0f, 1e30f, 1.0f, 1.0f), -1.0f);
        EXPECT_EQ(state, Advanced(seed, 2 * PT_FOG_MARCH_STEPS)) << "seed " << seed;
    }
    // At full density every stop scatters, so the march agrees with the single flight.
    for (uint seed : {11u, 12u, 13u}) {
        uint a = seed, b = seed;
        EXPECT_EQ(FogScatterDistance(a, -1.0f, 0.0f, 1.5f, 1.0f, 1.0f), FogScatterDistance(b, -1.0f, 0.0f, 1.5f, 1.0f, 0.0f));
    }
}

TEST(PathTraceMedia, RouletteKeepsTheMeanAndSparesTheFirstThreeBounces) {
    uint state = 9u;
    vec3 t(0.3f, 0.2f, 0.1f);
    EXPECT_TRUE(SurvivesRoulette(state, 2, t));
    EXPECT_EQ(state, 9u);
    EXPECT_EQ(t.x, 0.3f);
    const int n = 200000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        vec3 w(0.3f, 0.2f, 0.1f);
        if (SurvivesRoulette(state, 3, w)) sum += w.x;
    }
    EXPECT_NEAR(sum / n, 0.3, 0.005);
    // A throughput below the 5 % floor survives at the floor's chance.
    vec3 dim(0.01f);
    int survived = 0;
    for (int i = 0; i < n; ++i) {
        vec3 w = dim;
        if (SurvivesRoulette(state, 5, w)) {
            ++survived;
            EXPECT_FLOAT_EQ(w.x, 0.2f);
        }
    }
    EXPECT_NEAR(double(survived) / n, 0.05, 0.003);
}

} // namespace
} // namespace nyra::rhi::pathtracer
