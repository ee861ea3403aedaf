// The path tracer's shared sampling header, compiled here as C++: the PCG numbers, the
// microfacet densities, the light helpers, the accumulation rules and the sky distribution
// (its sampling follows the sky's luminance and its density integrates to one).
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace nyra::rhi::pathtracer {
namespace {

TEST(PathTraceSampling, PcgMatchesTheHashAndSpreadsEvenly) {
    // Pixel (3, 5), frame 7, pass 1, worked by hand from the hash's definition.
    uint state = rngSeed(3u, 5u, 7u, 1u);
    EXPECT_EQ(state, 0xEEAB92BFu);
    EXPECT_EQ(rngNext(state), 3696527482u);
    EXPECT_EQ(rngNext(state), 2555751247u);
    EXPECT_EQ(rngNext(state), 71961579u);

    // Neighbouring pixels' first numbers are uncorrelated and uniform.
    double sum = 0.0, sumSq = 0.0, cross = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        uint a = rngSeed(uint(i), 0u, 0u, 0u), b = rngSeed(uint(i) + 1u, 0u, 0u, 0u);
        const double x = rngFloat(a), y = rngFloat(b);
        sum += x;
        sumSq += x * x;
        cross += (x - 0.5) * (y - 0.5);
    }
    EXPECT_NEAR(sum / n, 0.5, 0.01);
    EXPECT_NEAR(sumSq / n - (sum / n) * (sum / n), 1.0 / 12.0, 0.004);
    EXPECT_NEAR(cross / n, 0.0, 0.004);
}

TEST(PathTraceSampling, PowerHeuristicWeightsSumToOne) {
    EXPECT_FLOAT_EQ(MisWeight(3.0f, 4.0f) + MisWeight(4.0f, 3.0f), 1.0f);
    EXPECT_FLOAT_EQ(MisWeight(3.0f, 4.0f), 9.0f / 25.0f);
    EXPECT_FLOAT_EQ(MisWeight(2.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(MisWeight(0.0f, 0.0f), 0.0f);
}

// Integrates f(direction) over the upper hemisphere (z up) with a midpoint rule.
template <typename F>
double Hemisphere(F f, int steps = 400) {
    double total = 0.0;
    const double dt = 0.5 * PT_PI / steps, dp = 2.0 * PT_PI / steps;
    for (int i = 0; i < steps; ++i) {
        const double theta = (i + 0.5) * dt;
        for (int j = 0; j < steps; ++j) {
            const double phi = (j + 0.5) * dp;
            const vec3 w(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
            total += f(w) * std::sin(theta) * dt * dp;
        }
    }
    return total;
}

TEST(PathTraceSampling, GgxAndVisibleNormalDensitiesIntegrateToOne) {
    for (float roughness : {0.3f, 0.6f, 1.0f}) {
        const float a = roughness * roughness;
        EXPECT_NEAR(Hemisphere([&](vec3 h) { return GgxD(h.z, a) * h.z; }), 1.0, 0.02) << roughness;
        const vec3 v = normalize(vec3(0.6f, 0.0f, 0.8f));
        // The visible-normal density G1(V) max(V.H, 0) D(H) / V.z.
        EXPECT_NEAR(Hemisphere([&](vec3 h) { return SmithG1(v.z, a) * max(dot(v, h), 0.0f) * GgxD(h.z, a) / v.z; }), 1.0, 0.02)
            << roughness;
        // Anisotropic: the stretched distribution keeps its projected area.
        EXPECT_NEAR(Hemisphere([&](vec3 h) { return GgxDAniso(h, a * 1.6f, a * 0.6f) * h.z; }), 1.0, 0.03) << roughness;
    }
}

TEST(PathTraceSampling, VisibleNormalSamplesFollowTheirDensity) {
    // The mean of H.z over drawn half-vectors equals its integral against the density.
    const vec3 v = normalize(vec3(0.5f, 0.3f, 0.8f));
    for (float a : {0.1f, 0.5f}) {
        for (int aniso = 0; aniso < 2; ++aniso) {
            const float ax = aniso ? a * 1.5f : a, ay = aniso ? a * 0.5f : a;
            const double expected = Hemisphere([&](vec3 h) {
                return h.z * SmithG1Aniso(v, ax, ay) * max(dot(v, h), 0.0f) * GgxDAniso(h, ax, ay) / v.z;
            });
            uint rng = 12345u;
            double mean = 0.0;
            const int n = 40000;
            for (int i = 0; i < n; ++i) {
                const float u1 = rngFloat(rng), u2 = rngFloat(rng);
                const vec3 h = SampleGGXVNDFAniso(v, ax, ay, u1, u2);
                ASSERT_NEAR(length(h), 1.0f, 1e-4f);
                mean += h.z;
            }
            EXPECT_NEAR(mean / n, expected, 0.005) << a << " aniso " << aniso;
        }
    }
}

TEST(PathTraceSampling, FrameAndDirectionSamplersStayInTheirDomains) {
    for (vec3 n : {vec3(0, 0, 1), vec3(0, 0, -1), vec3(0, 1, 0), normalize(vec3(1, -2, 0.3f))}) {
        vec3 t, b;
        OrthoBasis(n, t, b);
        EXPECT_NEAR(dot(t, b), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(t, n), 0.0f, 1e-5f);
        EXPECT_NEAR(dot(b, n), 0.0f, 1e-5f);
        EXPECT_NEAR(length(t), 1.0f, 1e-5f);
        EXPECT_NEAR(length(b), 1.0f, 1e-5f);
        uint rng = 99u;
        double meanCos = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const float u1 = rngFloat(rng), u2 = rngFloat(rng);
            const float c = dot(CosineSample(n, u1, u2), n);
            ASSERT_GE(c, -1e-5f);
            meanCos += c;
            EXPECT_GE(dot(SampleSunCone(n, 0.99f, u1, u2), n), 0.99f - 1e-5f);
        }
        EXPECT_NEAR(meanCos / 20000, 2.0 / 3.0, 0.01); // E[cos] of a cosine-weighted hemisphere
    }
    for (vec3 d : {vec3(1, 0, 0), normalize(vec3(-0.3f, 0.5f, -0.8f)), normalize(vec3(0.2f, -0.9f, 0.1f))}) {
        const vec3 back = DirFromLatLong(LatLongFromDir(d));
        EXPECT_NEAR(dot(back, d), 1.0f, 1e-5f);
    }
}

TEST(PathTraceSampling, LightHelpersFollowTheirRules) {
    // The firefly clamp scales to luminance 12 and leaves dimmer colours alone.
    EXPECT_NEAR(Luminance(FireflyClamp(vec3(24.0f))), 12.0f, 1e-4f);
    EXPECT_EQ(FireflyClamp(vec3(5.0f, 1.0f, 0.0f)), vec3(5.0f, 1.0f, 0.0f));
    // No axis: a point light. A 30 degree cone with the default soft edge.
    EXPECT_EQ(SpotAtten(vec3(0, -1, 0), vec4(0, 0, 0, -1), -2.0f), 1.0f);
    const vec4 cone(0, -1, 0, std::cos(30.0f * 0.017453292f));
    EXPECT_EQ(SpotAtten(vec3(0, 1, 0), cone, -2.0f), 1.0f);  // the light straight above shines down
    EXPECT_EQ(SpotAtten(vec3(1, 0, 0), cone, -2.0f), 0.0f);  // 90 degrees off the axis
    const vec3 edge = -vec3(std::sin(31.0f * 0.017453292f), -std::cos(31.0f * 0.017453292f), 0.0f);
    EXPECT_EQ(SpotAtten(edge, cone, std::cos(20.0f * 0.017453292f)), 0.0f);
    // Between the cones: the given inner cone sets the soft edge, else outer + 0.08.
    const vec3 between = -vec3(std::sin(25.0f * 0.017453292f), -std::cos(25.0f * 0.017453292f), 0.0f);
    const float c25 = std::cos(25.0f * 0.017453292f), c10 = std::cos(10.0f * 0.017453292f);
    EXPECT_NEAR(SpotAtten(between, cone, c10), smoothstep(cone.w, c10, c25), 1e-5f);
    EXPECT_NEAR(SpotAtten(between, cone, -2.0f), smoothstep(cone.w, cone.w + 0.08f, c25), 1e-5f);
    EXPECT_EQ(MeshPatternMod(vec2(0.01f, 0.01f), 0), 1.0f);
    EXPECT_FLOAT_EQ(MeshPatternMod(vec2(0.01f, 0.01f), 1), 0.12f);
    EXPECT_FLOAT_EQ(MeshPatternMod(vec2(0.13f, 0.01f), 1), 1.0f);
}

TEST(PathTraceSampling, AccumulationAveragesAndAdaptiveCountsPerPixel) {
    struct Case {
        vec4 stored;
        vec3 radiance;
        uint frame, pass;
        bool adaptive;
        vec4 expected;
    };
    const Case cases[] = {
        {vec4(9, 9, 9, 1), vec3(2), 0, 0, false, vec4(2, 2, 2, 1)},          // frame 0 starts afresh
        {vec4(1, 2, 3, 1), vec3(5), 3, 0, false, vec4(2, 2.75f, 3.5f, 1)},   // (stored * 3 + new) / 4
        {vec4(4, 4, 4, 1), vec3(2), 1, 0, false, vec4(3, 3, 3, 1)},          // the second frame averages
        {vec4(9, 9, 9, 7), vec3(4), 0, 0, true, vec4(4, 4, 4, 1)},           // adaptive frame 0 pass 0
        {vec4(2, 2, 2, 3), vec3(6), 0, 1, true, vec4(3, 3, 3, 4)},           // a later pass keeps counting
        {vec4(2, 2, 2, 0), vec3(6), 5, 0, true, vec4(6, 6, 6, 1)},           // a pixel never traced yet
    };
    for (const Case& c : cases) {
        const vec4 got = AccumulateSample(c.stored, c.radiance, c.frame, c.pass, c.adaptive);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << c.frame << "/" << c.pass << " " << i;
    }
    // Relative noise of a flat neighbourhood is 0; the first pass keeps a 5 % floor, later
    // passes subtract their index.
    EXPECT_FLOAT_EQ(AdaptiveRelativeNoise(9.0f, 9.0f, 9.0f), 0.0f);
    EXPECT_FLOAT_EQ(AdaptiveTraceProbability(0.0f, 4.0f, 0), 0.05f);
    EXPECT_FLOAT_EQ(AdaptiveTraceProbability(0.0f, 4.0f, 1), 0.0f);
    EXPECT_FLOAT_EQ(AdaptiveTraceProbability(0.5f, 4.0f, 1), 1.0f);
    EXPECT_FLOAT_EQ(AdaptiveTraceProbability(0.5f, 2.5f, 1), 0.25f);
    EXPECT_NEAR(AdaptiveRelativeNoise(3.0f, 5.0f, 3.0f), std::sqrt(5.0f / 3.0f - 1.0f) / 1.001f, 1e-5f);
}

// A sky with one bright patch above a dim horizon, built into the table.
EnvTable BrightPatchSky() {
    EnvTable env{};
    env.sky = [](vec2 uv) {
        const bool patch = uv.x > 0.25f && uv.x < 0.35f && uv.y > 0.7f && uv.y < 0.85f;
        return patch ? vec3(40.0f, 30.0f, 20.0f) : vec3(0.2f + 0.3f * uv.y);
    };
    BuildEnvCdf(env);
    return env;
}

TEST(PathTraceSampling, SkyTableHoldsConditionalAndMarginalCdfs) {
    EnvTable env = BrightPatchSky();
    double total = 0.0;
    for (int y = 0; y < PT_ENV_HEIGHT; ++y) {
        EXPECT_NEAR(PT_ENV_LOAD(PT_ENV_WIDTH - 1, y).x, 1.0f, 1e-5f) << y;
        for (int x = 1; x < PT_ENV_WIDTH; ++x) ASSERT_GE(PT_ENV_LOAD(x, y).x, PT_ENV_LOAD(x - 1, y).x);
        for (int x = 0; x < PT_ENV_WIDTH; ++x) total += PT_ENV_LOAD(x, y).y;
    }
    EXPECT_NEAR(PT_ENV_LOAD(0, PT_ENV_HEIGHT - 1).z, 1.0f, 1e-5f);
    EXPECT_NEAR(PT_ENV_LOAD(5, 7).w, total, total * 1e-5);
}

TEST(PathTraceSampling, SkySamplesFollowLuminanceAndTheDensityIntegratesToOne) {
    EnvTable env = BrightPatchSky();
    // Histogram of drawn texels against each texel's share of the luminance.
    std::vector<int> bins(PT_ENV_WIDTH * PT_ENV_HEIGHT, 0);
    uint rng = 7u;
    const int n = 200000;
    int inconsistent = 0;
    for (int i = 0; i < n; ++i) {
        const float u1 = rngFloat(rng), u2 = rngFloat(rng), u3 = rngFloat(rng), u4 = rngFloat(rng);
        float pdf = 0.0f;
        const vec3 d = EnvSample(env, u1, u2, u3, u4, pdf);
        const vec2 uv = LatLongFromDir(d);
        const int x = clamp(int(uv.x * PT_ENV_WIDTH), 0, PT_ENV_WIDTH - 1);
        const int y = clamp(int(uv.y * PT_ENV_HEIGHT), 0, PT_ENV_HEIGHT - 1);
        ++bins[y * PT_ENV_WIDTH + x];
        // The density returned with a sample is the one the miss weighs it with.
        if (std::fabs(EnvPdf(env, d) - pdf) > 1e-3f * pdf) ++inconsistent;
    }
    EXPECT_LT(inconsistent, n / 200); // only samples on a texel border may round to the next texel
    const float grand = PT_ENV_LOAD(0, 0).w;
    double worst = 0.0;
    for (int t = 0; t < PT_ENV_WIDTH * PT_ENV_HEIGHT; ++t) {
        const double expected = double(env.texels[t].y) / grand;
        worst = std::max(worst, std::fabs(bins[t] / double(n) - expected));
    }
    EXPECT_LT(worst, 0.002);
    // ∫ pdf dω over the sphere.
    double integral = 0.0;
    const int steps = 512;
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j) {
            const vec2 uv((j + 0.5f) / steps, (i + 0.5f) / steps);
            const double latitude = PT_PI * uv.y - 0.5 * PT_PI;
            const double solidAngle = std::cos(latitude) * (PT_PI / steps) * (2.0 * PT_PI / steps);
            integral += EnvPdf(env, DirFromLatLong(uv)) * solidAngle;
        }
    EXPECT_NEAR(integral, 1.0, 0.01);
}

TEST(PathTraceSampling, BlackSkyStillGivesAnEvenDistribution) {
    EnvTable env{};
    env.sky = [](vec2) { return vec3(0.0f); };
    BuildEnvCdf(env);
    EXPECT_NEAR(PT_ENV_LOAD(0, 0).w, 0.2048f, 1e-5f);
    for (int y = 0; y < PT_ENV_HEIGHT; ++y) {
        EXPECT_NEAR(PT_ENV_LOAD(0, y).z, float(y + 1) / PT_ENV_HEIGHT, 1e-5f);
        for (int x = 0; x < PT_ENV_WIDTH; ++x) ASSERT_NEAR(PT_ENV_LOAD(x, y).x, float(x + 1) / PT_ENV_WIDTH, 1e-5f);
    }
    float pdf = 0.0f;
    const vec3 d = EnvSample(env, 0.5f, 0.5f, 0.5f, 0.5f, pdf);
    EXPECT_TRUE(std::isfinite(pdf) && pdf > 0.0f);
    EXPECT_NEAR(length(d), 1.0f, 1e-5f);
}

} // namespace
} // namespace nyra::rhi::pathtracer
