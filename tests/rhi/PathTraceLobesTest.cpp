// The path tracer's material lobes and media, compiled from the shared shading header as C++:
// the energy the lobes reflect, their reciprocity, the sheen and thin-film terms, the
// Henyey-Greenstein phase and its sampling, the dielectric's reflected share and the nested
// media stack.
#include "rhi/private/renderer/lighting/shaders/PathTraceSampling.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace nyra::rhi::pathtracer {
namespace {

const vec3 kN(0.0f, 0.0f, 1.0f);

vec3 ViewAt(float cosTheta) { return vec3(std::sqrt(1.0f - cosTheta * cosTheta), 0.0f, cosTheta); }

// The cosine-weighted reflectance toward V by uniform hemisphere sampling.
template <class F>
float HemisphericalReflectance(vec3 v, F f) {
    uint state = 12345u;
    const int n = 200000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        vec3 l = SampleSphere(rngFloat(state), rngFloat(state));
        l.z = std::abs(l.z);
        sum += double(Luminance(f(v, l))) * l.z * 2.0 * PT_PI;
    }
    return float(sum / n);
}

TEST(PathTraceLobes, BaseLobeKeepsWhiteFurnaceEnergyAtMostOne) {
    for (float roughness : {1.0f, 0.3f}) {
        for (float cosTheta : {1.0f, 0.7f, 0.3f}) {
            const float r = HemisphericalReflectance(ViewAt(cosTheta), [&](vec3 v, vec3 l) {
                return BaseLobeF(vec3(1.0f), roughness, kN, v, l);
            });
            EXPECT_LE(r, 1.0f) << "roughness " << roughness << " cos " << cosTheta;
            // The diffuse part alone gives (1 - Fv); the lobe loses little more than that.
            EXPECT_GT(r, 0.75f) << "roughness " << roughness << " cos " << cosTheta;
        }
    }
}

TEST(PathTraceLobes, ClothIsReciprocalAndItsSheenAddsToTheBase) {
    uint state = 99u;
    for (int i = 0; i < 64; ++i) {
        vec3 a = SampleSphere(rngFloat(state), rngFloat(state));
        vec3 b = SampleSphere(rngFloat(state), rngFloat(state));
        a.z = std::abs(a.z) + 0.01f;
        b.z = std::abs(b.z) + 0.01f;
        a = normalize(a);
        b = normalize(b);
        const vec3 ab = ClothLobeF(vec3(0.5f), 0.3f, kN, a, b);
        const vec3 ba = ClothLobeF(vec3(0.5f), 0.3f, kN, b, a);
        EXPECT_NEAR(ab.x, ba.x, 1e-4f * std::max(1.0f, ab.x));
        EXPECT_GE(ab.x, 0.5f / PT_PI - 1e-6f);
    }
    // With light and view both grazing on one side the half vector lies in the surface and the
    // sheen dominates.
    const vec3 grazing = ClothLobeF(vec3(0.0f), 0.3f, kN, ViewAt(0.05f), normalize(vec3(0.9f, 0.3f, 0.05f)));
    EXPECT_GT(grazing.x, 0.1f);
}

TEST(PathTraceLobes, HairHighlightFollowsTheStrandNotTheMirror) {
    const vec3 t(1.0f, 0.0f, 0.0f);
    const vec3 v = normalize(vec3(0.5f, 0.0f, 1.0f));
    // Lit from the side, the highlight peaks where the light makes the view's angle with the
    // strand (on the strand's cone), far from the mirror direction about the normal.
    const vec3 onCone = normalize(vec3(0.5f, 1.0f, 0.0f));
    const vec3 mirror = normalize(vec3(-0.5f, 0.0f, 1.0f));
    EXPECT_NEAR(HairLobeF(vec3(0.0f), 40.0f, t, v, onCone).x, 1.0f, 1e-4f);
    EXPECT_LT(HairLobeF(vec3(0.0f), 40.0f, t, v, mirror).x, 0.01f);
}

TEST(PathTraceLobes, SheenAndThinFilmAtChosenValues) {
    EXPECT_NEAR(CharlieD(0.0f, 0.5f), 0.6366198f, 1e-5f);
    EXPECT_NEAR(CharlieD(0.6f, 0.25f), 0.3911392f, 1e-5f);
    EXPECT_NEAR(CharlieD(1.0f, 0.25f), 0.0f, 1e-6f);

    struct Case { float c, d; vec3 expected; };
    const Case cases[] = {
        {1.0f, 0.0f, vec3(0.0f)},
        {1.0f, 100.0f, vec3(0.8876020f, 0.9973596f, 0.8959511f)},
        {0.5f, 100.0f, vec3(0.6451695f, 0.8354748f, 0.9833570f)},
    };
    for (const Case& k : cases) {
        const vec3 f = IridescentFresnel(k.c, k.d);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], k.expected[i], 1e-4f) << k.c << " " << k.d << " " << i;
    }
}

TEST(PathTraceLobes, HenyeyGreensteinSamplingFollowsItsPhase) {
    for (float g : {0.0f, 0.6f, -0.4f}) {
        // The phase integrates to one over the sphere.
        double integral = 0.0;
        const int steps = 4000;
        for (int i = 0; i < steps; ++i) {
            const float c = -1.0f + (i + 0.5f) * 2.0f / steps;
            integral += HGPhase(c, g) * PT_TWO_PI * 2.0 / steps;
        }
        EXPECT_NEAR(integral, 1.0, 1e-3) << g;

        // A histogram of sampled cosines matches the phase; w points back toward where the
        // light came from, so forward scattering (g > 0) goes away from w.
        const vec3 w = normalize(vec3(0.3f, -0.5f, 0.8f));
        const int bins = 10, n = 200000;
        std::vector<int> counts(bins, 0);
        uint state = 7u;
        for (int i = 0; i < n; ++i) {
            const float c = -dot(SampleHG(w, g, rngFloat(state), rngFloat(state)), w);
            counts[std::min(int((c + 1.0f) * 0.5f * bins), bins - 1)]++;
        }
        for (int b = 0; b < bins; ++b) {
            double expected = 0.0;
            for (int s = 0; s < 100; ++s) {
                const float c = -1.0f + (b + (s + 0.5f) / 100.0f) * 2.0f / bins;
                expected += HGPhase(c, g) * PT_TWO_PI * (2.0 / bins) / 100.0;
            }
            EXPECT_NEAR(double(counts[b]) / n, expected, 0.005 + 0.03 * expected) << "g " << g << " bin " << b;
        }
    }
}

TEST(PathTraceLobes, DielectricSplitsByFresnelAtNormalAndGrazingIncidence) {
    EXPECT_NEAR(DielectricFresnel(1.0f, 1.0f, 1.5f), 0.04f, 1e-6f);
    EXPECT_NEAR(DielectricFresnel(1.0f, 1.5f, 1.0f), 0.04f, 1e-6f);
    EXPECT_NEAR(DielectricFresnel(0.1f, 1.0f, 1.5f), 0.6068704f, 1e-5f);
    EXPECT_NEAR(DielectricFresnel(0.0f, 1.0f, 1.5f), 1.0f, 1e-6f);
    // An index-matched boundary reflects nothing head on.
    EXPECT_NEAR(DielectricFresnel(1.0f, 1.33f, 1.33f), 0.0f, 1e-6f);
}

TEST(PathTraceLobes, IorStackNestsEightMediaDeep) {
    IorStack s{};
    EXPECT_FLOAT_EQ(IorOutside(s), 1.0f);
    EXPECT_TRUE(IorPush(s, 1.5f));
    EXPECT_FLOAT_EQ(IorOutside(s), 1.5f);
    EXPECT_FLOAT_EQ(IorBeyond(s), 1.0f);
    EXPECT_TRUE(IorPush(s, 1.33f));
    EXPECT_FLOAT_EQ(IorOutside(s), 1.33f);
    EXPECT_FLOAT_EQ(IorBeyond(s), 1.5f);
    for (int i = 2; i < PT_IOR_STACK_DEPTH; ++i) EXPECT_TRUE(IorPush(s, 2.0f + float(i)));
    EXPECT_EQ(s.depth, 8);
    EXPECT_FALSE(IorPush(s, 9.0f));
    EXPECT_EQ(s.depth, 8);
    EXPECT_FLOAT_EQ(IorOutside(s), 9.0f);
    for (int i = 0; i < 6; ++i) IorPop(s);
    EXPECT_FLOAT_EQ(IorOutside(s), 1.33f);
    IorPop(s);
    IorPop(s);
    IorPop(s);
    EXPECT_EQ(s.depth, 0);
    EXPECT_FLOAT_EQ(IorOutside(s), 1.0f);
}

} // namespace
} // namespace nyra::rhi::pathtracer
