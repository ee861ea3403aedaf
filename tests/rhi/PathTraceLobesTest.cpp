// The path tracer's material lobes and media, compiled from the shared shading header as C++:
// the energy the lobes reflect, their reciprocity, the sheen and thin-film terms, the
// Henyey-Greenstein phase and its sampling, the dielectric's reflected share, the nested
// media stack, the eye's cornea and iris, and what glass does with a path.
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"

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

// The reflectance toward V by the lobe's own sampling: the mean of f N.L / pdf over the
// directions `sample` draws (a direction below the surface counts 0).
template <class S, class F, class P>
vec3 SampledReflectance(vec3 v, S sample, F f, P pdf, int n = 100000) {
    uint state = 4242u;
    dvec3 sum(0.0);
    for (int i = 0; i < n; ++i) {
        vec3 l;
        if (!sample(v, rngFloat(state), rngFloat(state), l) || l.z <= 0.0f) continue;
        sum += dvec3(f(v, l) * l.z / pdf(v, l));
    }
    return vec3(sum / double(n));
}

TEST(PathTraceLobes, MetalKeepsWhiteFurnaceEnergyAtMostOne) {
    const vec3 tangent(1.0f, 0.0f, 0.0f);
    struct Case { float roughness, anisotropy, lowest; };
    // Single scattering loses energy as the surface roughens: a white GGX metal at roughness 1
    // keeps 1 - ln 2 = 0.31 head on.
    const Case cases[] = {{1.0f, 0.0f, 0.28f}, {0.3f, 0.0f, 0.85f}, {1.0f, 0.8f, 0.2f}, {0.3f, 0.8f, 0.8f}};
    for (const Case& k : cases) {
        for (float cosTheta : {1.0f, 0.6f, 0.25f}) {
            const vec3 v = normalize(vec3(std::sqrt(1.0f - cosTheta * cosTheta), 0.3f, cosTheta));
            auto f = [&](vec3 vv, vec3 l) {
                float pdf;
                return MetalLobeF(vec3(1.0f), k.roughness, k.anisotropy, tangent, kN, vv, l, pdf);
            };
            auto pdf = [&](vec3 vv, vec3 l) {
                float p;
                MetalLobeF(vec3(1.0f), k.roughness, k.anisotropy, tangent, kN, vv, l, p);
                return p;
            };
            auto sample = [&](vec3 vv, float u1, float u2, vec3& l) {
                vec3 t, b;
                float ax, ay;
                MetalFrame(kN, tangent, k.roughness, k.anisotropy, t, b, ax, ay);
                const vec3 vl = MetalLocalView(vv, t, b, kN);
                l = normalize(ToWorld(reflect(-vl, SampleGGXVNDFAniso(vl, ax, ay, u1, u2)), t, b, kN));
                return true;
            };
            const float sampled = SampledReflectance(v, sample, f, pdf).x;
            const float uniform = HemisphericalReflectance(v, f);
            EXPECT_LE(sampled, 1.0f + 1e-3f) << k.roughness << " " << k.anisotropy << " cos " << cosTheta;
            EXPECT_GT(sampled, k.lowest) << k.roughness << " " << k.anisotropy << " cos " << cosTheta;
            // The density is the one the sampling follows: both estimates agree.
            EXPECT_NEAR(uniform, sampled, 0.04f * sampled) << k.roughness << " " << k.anisotropy << " cos " << cosTheta;
        }
    }
}

// The energy a coat reflects when it is picked, by its own sampling, and the check that the
// continuation's weight is the light-sampling term f N.L / pdf for the drawn direction.
template <class F, class W>
vec3 PickedCoatEnergy(vec3 v, float a, F f, W continuationWeight) {
    auto sample = [&](vec3 vv, float u1, float u2, vec3& l) {
        float vh, shadowing, pdf;
        const bool above = SampleCoat(kN, vv, a, u1, u2, l, vh, shadowing, pdf);
        if (above) {
            const vec3 weight = continuationWeight(vh) * shadowing;
            const vec3 term = f(vv, l) * l.z / CoatPdf(kN, vv, l, a);
            // (The peak of so narrow a lobe holds only a few digits in single precision.)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(weight[c], term[c], 0.03f * std::max(1.0f, term[c]));
        }
        return above;
    };
    return SampledReflectance(v, sample, f, [&](vec3 vv, vec3 l) { return CoatPdf(kN, vv, l, a); }, 20000);
}

TEST(PathTraceLobes, ClearcoatCarriesTheCoatAndKeepsTheFurnaceAtMostOne) {
    for (float cosTheta : {1.0f, 0.6f, 0.25f}) {
        const vec3 v = ViewAt(cosTheta);
        const float fc = CoatFresnel(cosTheta);
        const vec3 picked = PickedCoatEnergy(
            v, PT_CLEARCOAT_ALPHA, [&](vec3 vv, vec3 l) { return ClearcoatLobeF(fc, kN, vv, l); },
            [&](float vh) { return ClearcoatFresnelShare(vh, fc); });
        // A picked coat reflects the whole of its layer.
        EXPECT_LE(picked.x, 1.0f + 1e-3f) << cosTheta;
        EXPECT_GT(picked.x, 0.9f) << cosTheta;
        // A full coat over the white base lobe: the coat's share and the base's share.
        const float chance = ClearcoatPickChance(1.0f, cosTheta);
        const float base = HemisphericalReflectance(v, [](vec3 vv, vec3 l) { return BaseLobeF(vec3(1.0f), 0.5f, kN, vv, l); });
        EXPECT_LE(chance * picked.x + (1.0f - chance) * base, 1.0f + 5e-3f) << cosTheta;
    }
    EXPECT_NEAR(ClearcoatPickChance(0.5f, 1.0f), 0.02f, 1e-6f);
    EXPECT_NEAR(ClearcoatPickChance(1.0f, 0.0f), 1.0f, 1e-3f);
}

TEST(PathTraceLobes, ThinFilmKeepsEveryChannelOfTheFurnaceAtMostOne) {
    for (float thickness : {100.0f, 300.0f, 550.0f}) {
        for (float cosTheta : {1.0f, 0.6f, 0.25f}) {
            const vec3 v = ViewAt(cosTheta);
            const float pf = ThinFilmPickChance(thickness, cosTheta);
            EXPECT_GE(pf, 0.05f);
            EXPECT_LE(pf, 0.95f);
            const vec3 picked = PickedCoatEnergy(
                v, PT_THIN_FILM_ALPHA, [&](vec3 vv, vec3 l) { return ThinFilmLobeF(thickness, pf, kN, vv, l); },
                [&](float vh) { return ThinFilmFresnelShare(vh, thickness, pf); });
            // Picked with chance pf, the film returns its iridescent reflectance per channel.
            const vec3 film = IridescentFresnel(cosTheta, thickness);
            for (int c = 0; c < 3; ++c) {
                EXPECT_LE(pf * picked[c], 1.0f + 1e-3f) << thickness << " cos " << cosTheta << " channel " << c;
                EXPECT_NEAR(pf * picked[c], film[c], 0.1f) << thickness << " cos " << cosTheta << " channel " << c;
            }
        }
    }
}

TEST(PathTraceLobes, CorneaSplitsByFresnelAndTheIrisShiftsWithTheView) {
    EXPECT_NEAR(CorneaFresnel(1.0f), 0.0250431f, 1e-6f);
    EXPECT_NEAR(CorneaFresnel(0.5f), 0.0250431f + (1.0f - 0.0250431f) * 0.03125f, 1e-6f);
    EXPECT_NEAR(CorneaFresnel(0.0f), 1.0f, 1e-3f);

    const vec3 p(1.0f, 2.0f, 0.0f);
    // Seen head on the iris lies right under the hit.
    const vec3 headOn = IrisPoint(p, -kN, kN, 0.1f);
    EXPECT_NEAR(length(headOn - p), 0.0f, 1e-6f);
    // Seen at 45 degrees it moves along the view by depth x tan(refracted angle), in the
    // surface's plane.
    const vec3 dir = normalize(vec3(1.0f, 0.0f, -1.0f));
    const float sinT = std::sin(0.25f * PT_PI) / PT_CORNEA_IOR;
    const vec3 shifted = IrisPoint(p, dir, kN, 0.1f);
    EXPECT_NEAR(shifted.x - p.x, 0.1f * sinT / std::sqrt(1.0f - sinT * sinT), 1e-5f);
    EXPECT_NEAR(shifted.y, p.y, 1e-6f);
    EXPECT_NEAR(shifted.z, p.z, 1e-6f);
    EXPECT_NEAR(length(IrisPoint(p, dir, kN, 0.0f) - p), 0.0f, 1e-6f);
}

TEST(PathTraceLobes, HairStrandFollowsTheTangentAlongTheSurface) {
    const vec3 t = HairTangent(vec3(2.0f, 0.0f, 1.0f), kN);
    EXPECT_NEAR(t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.z, 0.0f, 1e-6f);
    vec3 ft, fb;
    OrthoBasis(kN, ft, fb);
    const vec3 none = HairTangent(vec3(0.0f), kN);
    EXPECT_NEAR(length(none - ft), 0.0f, 1e-6f);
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

TEST(PathTraceLobes, DielectricIndicesFollowTheMediaStack) {
    struct Case { std::vector<float> stack; float index; bool entering; float etaI, etaT; };
    const Case cases[] = {
        {{}, 1.5f, true, 1.0f, 1.5f},           // air into glass
        {{1.5f}, 1.5f, false, 1.5f, 1.0f},      // glass back to air
        {{1.5f}, 1.33f, true, 1.5f, 1.33f},     // water inside glass
        {{1.5f, 1.33f}, 1.33f, false, 1.33f, 1.5f}, // water back into the glass around it
    };
    for (const Case& k : cases) {
        IorStack s{};
        for (float i : k.stack) IorPush(s, i);
        float etaI = 0.0f, etaT = 0.0f;
        DielectricIndices(s, k.index, k.entering, etaI, etaT);
        EXPECT_FLOAT_EQ(etaI, k.etaI) << k.index << " " << k.entering;
        EXPECT_FLOAT_EQ(etaT, k.etaT) << k.index << " " << k.entering;
    }
}

TEST(PathTraceLobes, DielectricRefractsByFresnelAndReflectsInside) {
    // Head on into smooth glass: 4 % reflect straight back, the rest goes straight through.
    uint state = 5u;
    int reflected = 0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        vec3 l;
        float w;
        const int r = DielectricScatter(state, -kN, kN, 1.0f, 1.5f, 0.01f, l, w);
        ASSERT_TRUE(r == PT_SCATTER_REFLECT || r == PT_SCATTER_REFRACT);
        if (r == PT_SCATTER_REFLECT) {
            ++reflected;
            EXPECT_GT(l.z, 0.999f);
        } else {
            EXPECT_LT(l.z, -0.999f);
        }
        EXPECT_NEAR(w, 1.0f, 1e-2f);
    }
    EXPECT_NEAR(double(reflected) / n, 0.04, 0.005);

    // At 45 degrees the refracted ray obeys Snell's law.
    const vec3 dir = normalize(vec3(1.0f, 0.0f, -1.0f));
    int refracted = 0;
    for (int i = 0; i < 200; ++i) {
        vec3 l;
        float w;
        if (DielectricScatter(state, dir, kN, 1.0f, 1.5f, 0.01f, l, w) != PT_SCATTER_REFRACT) continue;
        ++refracted;
        EXPECT_NEAR(l.x, std::sin(0.25f * PT_PI) / 1.5f, 2e-3f);
    }
    EXPECT_GT(refracted, 150);

    // From inside past the critical angle every path reflects, and draws only its microfacet.
    const vec3 steep = normalize(vec3(std::sin(1.05f), 0.0f, -std::cos(1.05f)));
    for (int i = 0; i < 200; ++i) {
        uint before = state;
        rngNext(before);
        rngNext(before);
        vec3 l;
        float w;
        EXPECT_EQ(DielectricScatter(state, steep, kN, 1.5f, 1.0f, 0.01f, l, w), PT_SCATTER_REFLECT);
        EXPECT_EQ(state, before);
        EXPECT_GT(l.z, 0.0f);
    }

    // An index-matched boundary passes the ray unbent and draws nothing.
    const uint before = state;
    vec3 l;
    float w;
    EXPECT_EQ(DielectricScatter(state, dir, kN, 1.33f, 1.33f, 0.5f, l, w), PT_SCATTER_MATCHED);
    EXPECT_EQ(state, before);
    EXPECT_NEAR(length(l - dir), 0.0f, 1e-6f);
}

TEST(PathTraceLobes, ThinGlassPassesStraightThroughTintedOrReflects) {
    uint state = 11u;
    const vec3 dir = normalize(vec3(0.3f, 0.0f, -1.0f));
    const vec3 albedo(0.9f, 0.5f, 0.2f);
    int reflected = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        vec3 l, w;
        const int r = ThinGlassScatter(state, dir, kN, 1.5f, 0.01f, albedo, l, w);
        if (r == PT_SCATTER_REFLECT) {
            ++reflected;
            EXPECT_GT(l.z, 0.0f);
            continue;
        }
        ASSERT_EQ(r, PT_SCATTER_MATCHED);
        EXPECT_NEAR(length(l - dir), 0.0f, 1e-6f);
        EXPECT_NEAR(length(w - albedo), 0.0f, 1e-6f);
    }
    EXPECT_NEAR(double(reflected) / n, DielectricFresnel(dot(-dir, kN), 1.0f, 1.5f), 0.006);
}

TEST(PathTraceLobes, MediumAbsorbsByBeersLaw) {
    EXPECT_NEAR(MediumTransmittance(vec3(0.5f), 2.0f).x, 0.125f, 1e-6f);
    EXPECT_NEAR(MediumTransmittance(vec3(1.0f), 9.0f).y, 1.0f, 1e-6f);
    EXPECT_NEAR(MediumTransmittance(vec3(0.0f), 1.0f / 1.5f).z, 0.02f, 1e-6f);
    EXPECT_NEAR(MediumTransmittance(vec3(0.3f), 0.0f).x, 1.0f, 1e-6f);
}

} // namespace
} // namespace nyra::rhi::pathtracer
