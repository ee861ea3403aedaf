// The path tracer's random numbers, sampling densities, shading terms, sky distribution and
// accumulation rules. This one file is compiled as GLSL by the path-trace shaders and as C++
// by the renderer and its tests, so both sides run the same formulas: write only what both
// languages read the same way (float literals with an f, no swizzles, out and inout
// parameters through PT_OUT and PT_INOUT).
//
// The sky distribution reads and writes its 64 x 32 table through PT_ENV_LOAD(x, y) and
// PT_ENV_STORE(x, y, value), and the builder samples the sky through PT_SKY_SAMPLE(uv): a
// shader defines them over its images before including this file; in C++ they name the
// members of the EnvTable that the sky functions take as their first argument.
#ifndef NYRA_PATH_TRACE_SAMPLING_H
#define NYRA_PATH_TRACE_SAMPLING_H

#ifdef __cplusplus
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>

namespace nyra::rhi::pathtracer {
using namespace glm;
using uint = uint32_t;
#define PT_INOUT(T) T&
#define PT_OUT(T) T&
#define PT_FN inline
#define PT_CONST constexpr
#else
#define PT_INOUT(T) inout T
#define PT_OUT(T) out T
#define PT_FN
#define PT_CONST const
#endif

PT_CONST float PT_PI = 3.14159265358979f;
PT_CONST float PT_TWO_PI = 6.28318530717959f;
PT_CONST int PT_ENV_WIDTH = 64;
PT_CONST int PT_ENV_HEIGHT = 32;
PT_CONST float PT_FIREFLY_LUMINANCE = 12.0f;

#ifdef __cplusplus
// The CPU copy of the sky table and the sky it is built from.
struct EnvTable {
    vec4 texels[PT_ENV_WIDTH * PT_ENV_HEIGHT];
    std::function<vec3(vec2)> sky;
};
#define PT_ENV_ARG EnvTable& env,
#define PT_ENV_ONLY EnvTable& env
#define PT_ENV_LOAD(x, y) env.texels[(y) * PT_ENV_WIDTH + (x)]
#define PT_ENV_STORE(x, y, value) (env.texels[(y) * PT_ENV_WIDTH + (x)] = (value))
#define PT_SKY_SAMPLE(uv) env.sky(uv)
#else
#define PT_ENV_ARG
#define PT_ENV_ONLY
#endif

// ---- Random numbers (the PCG hash) ----------------------------------------------------------
PT_FN uint rngNext(PT_INOUT(uint) state) {
    state = state * 747796405u + 2891336453u;
    uint w = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return w ^ (w >> 22u);
}
PT_FN float rngFloat(PT_INOUT(uint) state) { return float(rngNext(state)) * 2.3283064365386963e-10f; }
// The state of one pixel's path in one frame and pass.
PT_FN uint rngSeed(uint px, uint py, uint frame, uint pass) {
    return px * 1973u + py * 9277u + frame * 26699u + pass * 2246822519u + 1757159915u;
}

PT_FN float Luminance(vec3 c) { return dot(c, vec3(0.2126f, 0.7152f, 0.0722f)); }

// ---- Directions -----------------------------------------------------------------------------
// The sky's latitude-longitude coordinate: u from atan2(z, x) over a full turn, v from the
// elevation, 0 straight down and 1 straight up.
PT_FN vec2 LatLongFromDir(vec3 d) {
    float phi = atan(d.z, d.x);
    if (phi < 0.0f) phi += PT_TWO_PI;
    return vec2(phi / PT_TWO_PI, (asin(clamp(d.y, -1.0f, 1.0f)) + 0.5f * PT_PI) / PT_PI);
}
PT_FN vec3 DirFromLatLong(vec2 uv) {
    float longitude = PT_TWO_PI * uv.x;
    float latitude = PT_PI * uv.y - 0.5f * PT_PI;
    return normalize(vec3(cos(latitude) * cos(longitude), sin(latitude), cos(latitude) * sin(longitude)));
}

// A branch-free tangent frame around a unit normal.
PT_FN void OrthoBasis(vec3 n, PT_OUT(vec3) t, PT_OUT(vec3) b) {
    float s = n.z >= 0.0f ? 1.0f : -1.0f;
    float a = -1.0f / (s + n.z);
    float c = n.x * n.y * a;
    t = vec3(1.0f + s * n.x * n.x * a, s * c, -s * n.x);
    b = vec3(c, s + n.y * n.y * a, -n.y);
}
PT_FN vec3 ToWorld(vec3 local, vec3 t, vec3 b, vec3 n) { return t * local.x + b * local.y + n * local.z; }
PT_FN vec3 ToLocal(vec3 v, vec3 t, vec3 b, vec3 n) { return vec3(dot(v, t), dot(v, b), dot(v, n)); }

PT_FN vec3 CosineSample(vec3 n, float u1, float u2) {
    vec3 t;
    vec3 b;
    OrthoBasis(n, t, b);
    float phi = PT_TWO_PI * u1;
    float cosTheta = sqrt(u2);
    float sinTheta = sqrt(1.0f - u2);
    return normalize(ToWorld(vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta), t, b, n));
}
PT_FN vec3 SampleSphere(float u1, float u2) {
    float z = 1.0f - 2.0f * u1;
    float r = sqrt(max(1.0f - z * z, 0.0f));
    float phi = PT_TWO_PI * u2;
    return vec3(r * cos(phi), r * sin(phi), z);
}
PT_FN vec3 SampleSunCone(vec3 axis, float cosMax, float u1, float u2) {
    vec3 t;
    vec3 b;
    OrthoBasis(axis, t, b);
    float cosTheta = 1.0f - u1 * (1.0f - cosMax);
    float sinTheta = sqrt(clamp(1.0f - cosTheta * cosTheta, 0.0f, 1.0f));
    float phi = PT_TWO_PI * u2;
    return normalize(ToWorld(vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta), t, b, axis));
}

// ---- Microfacet terms -----------------------------------------------------------------------
PT_FN float GgxD(float c, float a) {
    float d = c * c * (a * a - 1.0f) + 1.0f;
    return (a * a) / max(PT_PI * d * d, 1e-9f);
}
PT_FN float SmithG1(float c, float a) { return 2.0f * c / max(c + sqrt(a * a + (1.0f - a * a) * c * c), 1e-6f); }
PT_FN float SmithG2(float v, float l, float a) {
    float gv = l * sqrt(a * a + (1.0f - a * a) * v * v);
    float gl = v * sqrt(a * a + (1.0f - a * a) * l * l);
    return 2.0f * l * v / max(gv + gl, 1e-6f);
}
PT_FN float SmithVis(float v, float l, float a) {
    float gv = l * sqrt(a * a + (1.0f - a * a) * v * v);
    float gl = v * sqrt(a * a + (1.0f - a * a) * l * l);
    return 0.5f / max(gv + gl, 1e-6f);
}
// Visible-normal sampling of the GGX distribution seen from the local direction ve.
PT_FN vec3 SampleGGXVNDF(vec3 ve, float a, float u1, float u2) {
    vec3 vh = normalize(vec3(a * ve.x, a * ve.y, ve.z));
    float lensq = vh.x * vh.x + vh.y * vh.y;
    vec3 t1 = lensq > 0.0f ? vec3(-vh.y, vh.x, 0.0f) / sqrt(lensq) : vec3(1.0f, 0.0f, 0.0f);
    vec3 t2 = cross(vh, t1);
    float r = sqrt(u1);
    float phi = PT_TWO_PI * u2;
    float p1 = r * cos(phi);
    float p2 = r * sin(phi);
    float s = 0.5f * (1.0f + vh.z);
    p2 = (1.0f - s) * sqrt(1.0f - p1 * p1) + s * p2;
    vec3 nh = t1 * p1 + t2 * p2 + vh * sqrt(max(0.0f, 1.0f - p1 * p1 - p2 * p2));
    return normalize(vec3(a * nh.x, a * nh.y, max(0.0f, nh.z)));
}

// Anisotropic forms: each falls back to the isotropic one when the two roughnesses agree.
PT_FN float SmithLambdaAniso(vec3 w, float ax, float ay) {
    return 0.5f * (-1.0f + sqrt(1.0f + (ax * ax * w.x * w.x + ay * ay * w.y * w.y) / max(w.z * w.z, 1e-8f)));
}
PT_FN float GgxDAniso(vec3 h, float ax, float ay) {
    if (ax == ay) return GgxD(h.z, ax);
    float d = h.x * h.x / (ax * ax) + h.y * h.y / (ay * ay) + h.z * h.z;
    return 1.0f / max(PT_PI * ax * ay * d * d, 1e-9f);
}
PT_FN float SmithG1Aniso(vec3 v, float ax, float ay) {
    if (ax == ay) return SmithG1(v.z, ax);
    return 1.0f / (1.0f + SmithLambdaAniso(v, ax, ay));
}
PT_FN float SmithVisAniso(vec3 v, vec3 l, float ax, float ay) {
    if (ax == ay) return SmithVis(v.z, l.z, ax);
    return 1.0f / ((1.0f + SmithLambdaAniso(v, ax, ay) + SmithLambdaAniso(l, ax, ay)) * max(4.0f * v.z * l.z, 1e-6f));
}
PT_FN float SmithG2OverG1Aniso(vec3 v, vec3 l, float ax, float ay) {
    if (ax == ay) return SmithG2(v.z, l.z, ax) / max(SmithG1(v.z, ax), 1e-6f);
    float lv = SmithLambdaAniso(v, ax, ay);
    return (1.0f + lv) / (1.0f + lv + SmithLambdaAniso(l, ax, ay));
}
PT_FN vec3 SampleGGXVNDFAniso(vec3 ve, float ax, float ay, float u1, float u2) {
    if (ax == ay) return SampleGGXVNDF(ve, ax, u1, u2);
    vec3 vh = normalize(vec3(ax * ve.x, ay * ve.y, ve.z));
    float lensq = vh.x * vh.x + vh.y * vh.y;
    vec3 t1 = lensq > 0.0f ? vec3(-vh.y, vh.x, 0.0f) / sqrt(lensq) : vec3(1.0f, 0.0f, 0.0f);
    vec3 t2 = cross(vh, t1);
    float r = sqrt(u1);
    float phi = PT_TWO_PI * u2;
    float p1 = r * cos(phi);
    float p2 = r * sin(phi);
    float s = 0.5f * (1.0f + vh.z);
    p2 = (1.0f - s) * sqrt(1.0f - p1 * p1) + s * p2;
    vec3 nh = t1 * p1 + t2 * p2 + vh * sqrt(max(0.0f, 1.0f - p1 * p1 - p2 * p2));
    return normalize(vec3(ax * nh.x, ay * nh.y, max(0.0f, nh.z)));
}

PT_FN vec3 FresnelSchlick(vec3 f0, float c) {
    float m = clamp(1.0f - c, 0.0f, 1.0f);
    float m5 = m * m * m * m * m;
    return f0 + (vec3(1.0f) - f0) * m5;
}

// ---- Light-sampling helpers -----------------------------------------------------------------
// The power heuristic.
PT_FN float MisWeight(float a, float b) { return a * a / max(a * a + b * b, 1e-12f); }

// A spot light's cone falloff toward L (from the shaded point to the light); 1 without an axis.
PT_FN float SpotAtten(vec3 l, vec4 spotAxisCos, float innerCos) {
    vec3 axis = vec3(spotAxisCos.x, spotAxisCos.y, spotAxisCos.z);
    if (dot(axis, axis) < 1e-8f) return 1.0f;
    float c = dot(-l, normalize(axis));
    float outer = spotAxisCos.w;
    float inner = innerCos > outer ? innerCos : min(outer + 0.08f, 1.0f);
    return smoothstep(outer, inner, c);
}

// The 8 x 8 checkerboard of the mesh-emitter pattern; 1 with the pattern off.
PT_FN float MeshPatternMod(vec2 uv, int pattern) {
    if (pattern == 0) return 1.0f;
    return mix(0.12f, 1.0f, mod(floor(8.0f * uv.x) + floor(8.0f * uv.y), 2.0f));
}

// Scales a colour down to the firefly limit's luminance when it is brighter.
PT_FN vec3 FireflyClamp(vec3 c) {
    float l = Luminance(c);
    return l > PT_FIREFLY_LUMINANCE ? c * (PT_FIREFLY_LUMINANCE / l) : c;
}

// ---- Progressive accumulation ---------------------------------------------------------------
// The stored pixel after one more path. Adaptive: alpha counts the pixel's own samples and the
// first pass of frame 0 starts afresh. Otherwise the frame number is the sample count and
// alpha stays 1.
PT_FN vec4 AccumulateSample(vec4 stored, vec3 radiance, uint frame, uint pass, bool adaptive) {
    vec3 old = vec3(stored.x, stored.y, stored.z);
    if (adaptive) {
        float m = (frame == 0u && pass == 0u) ? 0.0f : stored.w;
        vec3 mean = m < 0.5f ? radiance : (old * m + radiance) / (m + 1.0f);
        return vec4(mean.x, mean.y, mean.z, m + 1.0f);
    }
    float n = float(frame);
    vec3 mean = frame == 0u ? radiance : (old * n + radiance) / (n + 1.0f);
    return vec4(mean.x, mean.y, mean.z, 1.0f);
}

// The chance that adaptive sampling traces a pixel in this pass, from the relative noise of its
// 3 x 3 neighbourhood: every pixel keeps at least 5 % in the first pass.
PT_FN float AdaptiveRelativeNoise(float sum, float sumSquares, float count) {
    float mean = sum / max(count, 1.0f);
    float variance = max(sumSquares / max(count, 1.0f) - mean * mean, 0.0f);
    return sqrt(variance) / (mean + 0.001f);
}
PT_FN float AdaptiveTraceProbability(float relativeNoise, float sensitivity, uint pass) {
    float floorProbability = pass == 0u ? 0.05f : 0.0f;
    return clamp(relativeNoise * sensitivity - float(pass), floorProbability, 1.0f);
}

// ---- Sky distribution -----------------------------------------------------------------------
// Texel (x, y) of the 64 x 32 table: r the row's conditional CDF through x, g the texel's
// luminance, b the marginal CDF through row y, a the grand total.
#ifdef PT_ENV_LOAD
PT_FN float EnvTexelLuminance(vec3 c) { return dot(c, vec3(0.2126f, 0.7152f, 0.0722f)) + 0.0001f; }

PT_FN float EnvDensity(vec4 texel, float latitude) {
    return (texel.y * float(PT_ENV_WIDTH * PT_ENV_HEIGHT) / max(texel.w, 1e-8f)) /
           (2.0f * PT_PI * PT_PI * max(cos(latitude), 0.0001f));
}

// A sky direction drawn in proportion to the table's luminance, with its solid-angle density.
PT_FN vec3 EnvSample(PT_ENV_ARG float u1, float u2, float u3, float u4, PT_OUT(float) pdf) {
    int lo = 0;
    int hi = PT_ENV_HEIGHT - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (PT_ENV_LOAD(0, mid).z < u1) lo = mid + 1;
        else hi = mid;
    }
    int row = lo;
    lo = 0;
    hi = PT_ENV_WIDTH - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (PT_ENV_LOAD(mid, row).x < u2) lo = mid + 1;
        else hi = mid;
    }
    int column = lo;
    vec4 texel = PT_ENV_LOAD(column, row);
    vec2 uv = vec2((float(column) + u3) / float(PT_ENV_WIDTH), (float(row) + u4) / float(PT_ENV_HEIGHT));
    float latitude = PT_PI * uv.y - 0.5f * PT_PI;
    pdf = EnvDensity(texel, latitude);
    return DirFromLatLong(uv);
}

// The solid-angle density with which EnvSample picks direction d.
PT_FN float EnvPdf(PT_ENV_ARG vec3 d) {
    vec2 uv = LatLongFromDir(d);
    int x = clamp(int(uv.x * float(PT_ENV_WIDTH)), 0, PT_ENV_WIDTH - 1);
    int y = clamp(int(uv.y * float(PT_ENV_HEIGHT)), 0, PT_ENV_HEIGHT - 1);
    vec4 texel = PT_ENV_LOAD(x, y);
    if (texel.w <= 0.0f) return 0.0f;
    return EnvDensity(texel, uv.y * PT_PI - 0.5f * PT_PI);
}

#ifdef PT_SKY_SAMPLE
// Rebuilds the table from the sky: one invocation, every texel written twice.
PT_FN void BuildEnvCdf(PT_ENV_ONLY) {
    float rowTotals[PT_ENV_HEIGHT];
    float grandTotal = 0.0f;
    for (int y = 0; y < PT_ENV_HEIGHT; ++y) {
        float lum[PT_ENV_WIDTH];
        float rowTotal = 0.0f;
        for (int x = 0; x < PT_ENV_WIDTH; ++x) {
            vec2 uv = vec2((float(x) + 0.5f) / float(PT_ENV_WIDTH), (float(y) + 0.5f) / float(PT_ENV_HEIGHT));
            lum[x] = EnvTexelLuminance(PT_SKY_SAMPLE(uv));
            rowTotal += lum[x];
        }
        // NOTE: the running sums come from the full-precision luminances, not from the stored
        // 16-bit ones, so that each row's CDF ends at 1.
        float running = 0.0f;
        for (int x = 0; x < PT_ENV_WIDTH; ++x) {
            running += lum[x];
            PT_ENV_STORE(x, y, vec4(running / max(rowTotal, 1e-8f), lum[x], 0.0f, 0.0f));
        }
        rowTotals[y] = rowTotal;
        grandTotal += rowTotal;
    }
    float marginal = 0.0f;
    for (int y = 0; y < PT_ENV_HEIGHT; ++y) {
        marginal += rowTotals[y];
        for (int x = 0; x < PT_ENV_WIDTH; ++x) {
            vec4 t = PT_ENV_LOAD(x, y);
            PT_ENV_STORE(x, y, vec4(t.x, t.y, marginal / max(grandTotal, 1e-8f), grandTotal));
        }
    }
}
#endif
#endif

// ---- Material lobes and media ---------------------------------------------------------------
// The Henyey-Greenstein phase function of asymmetry g at cosine c (per steradian).
PT_FN float HGPhase(float c, float g) {
    float d = 1.0f + g * g - 2.0f * g * c;
    return (1.0f - g * g) / (4.0f * PT_PI * max(pow(d, 1.5f), 1e-6f));
}

// A scattered direction for a ray arriving from w (w points back along the incoming ray),
// distributed by HGPhase(-dot(result, w), g): g > 0 scatters forward, away from w.
PT_FN vec3 SampleHG(vec3 w, float g, float u1, float u2) {
    float cosTheta;
    if (abs(g) < 0.001f) {
        cosTheta = 1.0f - 2.0f * u1;
    } else {
        float s = (1.0f - g * g) / (1.0f + g - 2.0f * g * u1);
        cosTheta = -(1.0f + g * g - s * s) / (2.0f * g);
    }
    cosTheta = clamp(cosTheta, -1.0f, 1.0f);
    float sinTheta = sqrt(max(1.0f - cosTheta * cosTheta, 0.0f));
    float phi = PT_TWO_PI * u2;
    vec3 t;
    vec3 b;
    OrthoBasis(w, t, b);
    return normalize(ToWorld(vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta), t, b, w));
}

// ---- Participating media --------------------------------------------------------------------
// A free-flight distance of unit mean (exponentially distributed): a medium of extinction
// density scatters a ray after FreeFlight(u) / density, a subsurface medium after
// FreeFlight(u) times its mean free path.
PT_FN float FreeFlight(float u) { return -log(max(1.0f - u, 1e-6f)); }

// The most stops the height-fog march makes before a ray passes through unscattered.
PT_CONST int PT_FOG_MARCH_STEPS = 32;

// Where the scene's fog scatters a ray that starts at height y0 and rises dy per unit of
// length, over a segment of this length: the distance, or -1 when the ray crosses the segment
// unscattered. Uniform fog (falloff <= 0) takes one free flight. Height fog thins as
// exp(-falloff * height), full density at height 0 and below: the march takes free flights
// of the full density and scatters at each stop with the local share of it.
PT_FN float FogScatterDistance(PT_INOUT(uint) rng, float y0, float dy, float segment, float density, float falloff) {
    if (falloff <= 0.0f) {
        float s = FreeFlight(rngFloat(rng)) / density;
        return s < segment ? s : -1.0f;
    }
    float t = 0.0f;
    for (int i = 0; i < PT_FOG_MARCH_STEPS; ++i) {
        t += FreeFlight(rngFloat(rng)) / density;
        if (t >= segment) return -1.0f;
        float share = min(exp(-falloff * (y0 + dy * t)), 1.0f);
        if (rngFloat(rng) < share) return t;
    }
    return -1.0f;
}

// Russian roulette from the fourth vertex (bounce 3) on: false ends the path; a path that
// survives has its throughput divided by the chance it had.
PT_FN bool SurvivesRoulette(PT_INOUT(uint) rng, int bounce, PT_INOUT(vec3) throughput) {
    if (bounce < 3) return true;
    float p = clamp(max(throughput.x, max(throughput.y, throughput.z)), 0.05f, 1.0f);
    if (rngFloat(rng) > p) return false;
    throughput = throughput / p;
    return true;
}

// The sheen distribution of cloth at cosine c between the normal and the half vector.
PT_FN float CharlieD(float c, float a) {
    float ar = max(a, 0.001f);
    return (2.0f + 1.0f / ar) * pow(max(1.0f - c * c, 0.0f), 0.5f / ar) / PT_TWO_PI;
}

// The reflectance of a soap-bubble film (index 1.33, thickness d nanometres) at cosine c, per
// colour channel (red 680 nm, green 550 nm, blue 440 nm).
PT_FN vec3 IridescentFresnel(float c, float d) {
    float sin2T = (1.0f - c * c) / 1.7689f;
    float cosT = sqrt(max(1.0f - sin2T, 0.0f));
    vec3 phase = vec3(2.66f * d * cosT) / vec3(680.0f, 550.0f, 440.0f) * PT_TWO_PI + vec3(PT_PI);
    return vec3(0.5f) + 0.5f * cos(phase);
}

// The share of light a smooth dielectric boundary from index etaI into etaT reflects at the
// cosine c between the view and the half vector (Schlick's form); the rest refracts.
PT_FN float DielectricFresnel(float c, float etaI, float etaT) {
    float r = (etaI - etaT) / (etaI + etaT);
    float f0 = r * r;
    float m = clamp(1.0f - clamp(c, 0.0f, 1.0f), 0.0f, 1.0f);
    return f0 + (1.0f - f0) * m * m * m * m * m;
}

// The nested media a path is inside: up to eight indices of refraction, innermost last.
PT_CONST int PT_IOR_STACK_DEPTH = 8;
struct IorStack {
    float ior[PT_IOR_STACK_DEPTH];
    int depth;
};

// The index outside the innermost medium the path is in (1 outside every medium).
PT_FN float IorOutside(IorStack s) { return s.depth > 0 ? s.ior[s.depth - 1] : 1.0f; }

// The index beyond the innermost medium when the path leaves it.
PT_FN float IorBeyond(IorStack s) { return s.depth > 1 ? s.ior[s.depth - 2] : 1.0f; }

// Entering a medium pushes its index; a ninth nested medium is not recorded.
PT_FN bool IorPush(PT_INOUT(IorStack) s, float ior) {
    if (s.depth >= PT_IOR_STACK_DEPTH) return false;
    s.ior[s.depth] = ior;
    s.depth += 1;
    return true;
}

PT_FN void IorPop(PT_INOUT(IorStack) s) {
    if (s.depth > 0) s.depth -= 1;
}

// The base lobe's reflectance (without the cosine) for the view V and light L about N.
PT_FN vec3 BaseLobeF(vec3 albedo, float roughness, vec3 n, vec3 v, vec3 l) {
    float a = max(roughness * roughness, 0.001f);
    vec3 h = normalize(v + l);
    float nv = max(dot(n, v), 1e-4f);
    float nl = max(dot(n, l), 0.0f);
    float nh = max(dot(n, h), 0.0f);
    float vh = max(dot(v, h), 0.0f);
    float m = 1.0f - nv;
    float fv = 0.04f + 0.96f * m * m * m * m * m;
    return albedo * (1.0f - fv) / PT_PI + FresnelSchlick(vec3(0.04f), vh) * GgxD(nh, a) * SmithVis(nv, nl, a);
}

// The cloth lobe: a diffuse base under the sheen of CharlieD.
PT_FN vec3 ClothLobeF(vec3 albedo, float cloth, vec3 n, vec3 v, vec3 l) {
    vec3 h = normalize(v + l);
    float nv = max(dot(n, v), 1e-4f);
    float nl = max(dot(n, l), 0.0f);
    float nh = max(dot(n, h), 0.0f);
    return albedo / PT_PI + vec3(CharlieD(nh, clamp(cloth, 0.04f, 1.0f)) / max(4.0f * (nl + nv - nl * nv), 1e-4f));
}

// The hair lobe along the strand tangent T (no cosine factor toward the light).
PT_FN vec3 HairLobeF(vec3 albedo, float hair, vec3 t, vec3 v, vec3 l) {
    float tv = dot(t, v);
    float tl = dot(t, l);
    float sl = sqrt(max(1.0f - tl * tl, 0.0f));
    float sv = sqrt(max(1.0f - tv * tv, 0.0f));
    return albedo * sl + vec3(pow(clamp(tl * tv + sl * sv, 0.0f, 1.0f), hair));
}

// The strand direction of the hair lobe: the surface tangent made orthogonal to n, or the
// frame's tangent when the surface has none.
PT_FN vec3 HairTangent(vec3 tangent, vec3 n) {
    vec3 t = tangent - n * dot(n, tangent);
    if (length(t) > 1e-4f) return normalize(t);
    vec3 b;
    OrthoBasis(n, t, b);
    return t;
}

// ---- Metal ----------------------------------------------------------------------------------
// The metal lobe's frame and roughnesses: along the surface tangent when it is anisotropic
// (the longer highlight runs across the tangent), else the frame of OrthoBasis.
PT_FN void MetalFrame(vec3 n, vec3 tangent, float roughness, float anisotropy, PT_OUT(vec3) t, PT_OUT(vec3) b,
                      PT_OUT(float) ax, PT_OUT(float) ay) {
    float a = max(roughness * roughness, 0.001f);
    if (anisotropy > 0.0f) {
        if (length(tangent) > 1e-4f) t = normalize(tangent);
        else t = normalize(cross(abs(n.y) >= 0.99f ? vec3(1.0f, 0.0f, 0.0f) : vec3(0.0f, 1.0f, 0.0f), n));
        b = cross(n, t);
        float aspect = sqrt(1.0f - 0.9f * anisotropy);
        ax = max(a / aspect, 0.001f);
        ay = max(a * aspect, 0.001f);
    } else {
        OrthoBasis(n, t, b);
        ax = a;
        ay = a;
    }
}

// The view in the metal frame, kept just above the surface.
PT_FN vec3 MetalLocalView(vec3 v, vec3 t, vec3 b, vec3 n) {
    vec3 vl = normalize(ToLocal(v, t, b, n));
    vl.z = max(vl.z, 1e-4f);
    return vl;
}

// The metal lobe's reflectance toward l (without the cosine) and the density with which its
// visible-normal sampling picks l.
PT_FN vec3 MetalLobeF(vec3 albedo, float roughness, float anisotropy, vec3 tangent, vec3 n, vec3 v, vec3 l,
                      PT_OUT(float) pdf) {
    vec3 t;
    vec3 b;
    float ax;
    float ay;
    MetalFrame(n, tangent, roughness, anisotropy, t, b, ax, ay);
    vec3 h = normalize(v + l);
    vec3 vl = MetalLocalView(v, t, b, n);
    vec3 ll = ToLocal(l, t, b, n);
    vec3 hl = ToLocal(h, t, b, n);
    hl.z = max(hl.z, 0.0f);
    pdf = SmithG1Aniso(vl, ax, ay) * GgxDAniso(hl, ax, ay) / (4.0f * max(dot(n, v), 1e-4f));
    return FresnelSchlick(albedo, max(dot(v, h), 0.0f)) * GgxDAniso(hl, ax, ay) * SmithVisAniso(vl, ll, ax, ay);
}

// ---- Clearcoat and thin film ----------------------------------------------------------------
// Two smooth specular layers picked by chance before the surface's own lobe: the clearcoat
// by its Fresnel share, the thin film by the luminance of its iridescent reflectance.
PT_CONST float PT_CLEARCOAT_ALPHA = 0.0025f;
PT_CONST float PT_THIN_FILM_ALPHA = 0.0064f;

// The clearcoat's Fresnel term (index 1.5) at cosine c.
PT_FN float CoatFresnel(float c) {
    float m = 1.0f - c;
    return 0.04f + 0.96f * m * m * m * m * m;
}
// The chance that a hit with this clearcoat amount shades with its coat.
PT_FN float ClearcoatPickChance(float clearcoat, float nv) { return clearcoat * CoatFresnel(max(nv, 1e-4f)); }
// The chance that a hit with this film thickness (nanometres) shades with its film.
PT_FN float ThinFilmPickChance(float thinFilm, float nv) {
    return clamp(Luminance(IridescentFresnel(max(nv, 1e-4f), thinFilm)), 0.05f, 0.95f);
}

// A coat's Fresnel term at the half-vector cosine vh over the chance that picked it, so that
// the picked lobe carries the whole layer: fc is the coat's Fresnel at the view (without the
// clearcoat amount), pf the thin film's pick chance.
PT_FN vec3 ClearcoatFresnelShare(float vh, float fc) { return vec3(CoatFresnel(vh) / max(fc, 1e-4f)); }
PT_FN vec3 ThinFilmFresnelShare(float vh, float thinFilm, float pf) {
    return IridescentFresnel(vh, thinFilm) / max(pf, 1e-4f);
}

// The GGX reflection of a coat of roughness a: the microfacet terms without Fresnel, and
// the density with which SampleCoat picks l.
PT_FN float CoatMicrofacet(vec3 n, vec3 v, vec3 l, float a) {
    vec3 h = normalize(v + l);
    return GgxD(max(dot(n, h), 0.0f), a) * SmithVis(max(dot(n, v), 1e-4f), dot(n, l), a);
}
PT_FN float CoatPdf(vec3 n, vec3 v, vec3 l, float a) {
    vec3 h = normalize(v + l);
    float nv = max(dot(n, v), 1e-4f);
    return SmithG1(nv, a) * GgxD(max(dot(n, h), 0.0f), a) / (4.0f * nv);
}
PT_FN vec3 ClearcoatLobeF(float fc, vec3 n, vec3 v, vec3 l) {
    vec3 h = normalize(v + l);
    return ClearcoatFresnelShare(max(dot(v, h), 0.0f), fc) * CoatMicrofacet(n, v, l, PT_CLEARCOAT_ALPHA);
}
PT_FN vec3 ThinFilmLobeF(float thinFilm, float pf, vec3 n, vec3 v, vec3 l) {
    vec3 h = normalize(v + l);
    return ThinFilmFresnelShare(max(dot(v, h), 0.0f), thinFilm, pf) * CoatMicrofacet(n, v, l, PT_THIN_FILM_ALPHA);
}

// Draws a coat's reflected direction by its visible normals. Returns false when the
// direction leaves below the surface (the path ends); otherwise l, the half-vector cosine
// (at least 1e-4) for the Fresnel share, the shadowing weight G2 / G1 and the density.
PT_FN bool SampleCoat(vec3 n, vec3 v, float a, float u1, float u2, PT_OUT(vec3) l, PT_OUT(float) vh,
                      PT_OUT(float) shadowing, PT_OUT(float) pdf) {
    vec3 t;
    vec3 b;
    OrthoBasis(n, t, b);
    vec3 vl = normalize(ToLocal(v, t, b, n));
    vec3 hl = SampleGGXVNDF(vl, a, u1, u2);
    vec3 ll = reflect(-vl, hl);
    l = normalize(ToWorld(ll, t, b, n));
    vh = max(dot(vl, hl), 1e-4f);
    float nv = max(dot(n, v), 1e-4f);
    shadowing = SmithG2(nv, ll.z, a) / SmithG1(nv, a);
    pdf = SmithG1(nv, a) * GgxD(hl.z, a) / (4.0f * nv);
    return ll.z > 0.0f;
}

// ---- Eye --------------------------------------------------------------------------------------
// A cornea (index 1.376) over an iris `eye` world units beneath it.
PT_CONST float PT_CORNEA_IOR = 1.376f;

// The share of light the cornea reflects at the view cosine nv.
PT_FN float CorneaFresnel(float nv) {
    float r = (1.0f - PT_CORNEA_IOR) / (1.0f + PT_CORNEA_IOR);
    float f0 = r * r;
    float m = 1.0f - max(nv, 1e-4f);
    return f0 + (1.0f - f0) * m * m * m * m * m;
}

// Where a ray arriving along dir at p finds the iris after refracting into the cornea: the
// refracted ray followed to the depth `eye`, then laid back onto the surface's tangent plane,
// so the iris shifts against the view as a real one does.
PT_FN vec3 IrisPoint(vec3 p, vec3 dir, vec3 n, float eye) {
    vec3 wt = refract(dir, n, 1.0f / PT_CORNEA_IOR);
    vec3 offset = wt * eye / max(-dot(wt, n), 0.01f);
    return p + offset - n * dot(offset, n);
}

// ---- Dielectrics ------------------------------------------------------------------------------
// What a dielectric boundary did with a path.
PT_CONST int PT_SCATTER_END = 0;     // the path ends (the new direction fell on the wrong side)
PT_CONST int PT_SCATTER_REFLECT = 1; // reflected back to the side it came from
PT_CONST int PT_SCATTER_REFRACT = 2; // crossed the boundary: the media stack changes
PT_CONST int PT_SCATTER_MATCHED = 3; // crossed an index-matched boundary unbent

// The indices on the two sides of a boundary of a medium of `index`: the ray comes from etaI
// and goes into etaT, entering the medium or leaving it for the one beyond.
PT_FN void DielectricIndices(IorStack s, float index, bool entering, PT_OUT(float) etaI, PT_OUT(float) etaT) {
    etaI = entering ? IorOutside(s) : index;
    etaT = entering ? index : IorBeyond(s);
}

// The microfacet normal a rough glass surface presents to the view v (world space).
PT_FN vec3 GlassMicrofacet(vec3 n, vec3 v, float a, float u1, float u2) {
    vec3 t;
    vec3 b;
    OrthoBasis(n, t, b);
    return normalize(ToWorld(SampleGGXVNDF(normalize(ToLocal(v, t, b, n)), a, u1, u2), t, b, n));
}

// A dielectric boundary met along dir with the normal n facing the ray: reflects or refracts
// by Fresnel between etaI and etaT (always reflects on total internal reflection, without a
// random number), or passes unbent when the indices match. Writes the new direction and the
// throughput weight; the caller moves the media stack on a crossing.
PT_FN int DielectricScatter(PT_INOUT(uint) rng, vec3 dir, vec3 n, float etaI, float etaT, float roughness,
                            PT_OUT(vec3) l, PT_OUT(float) weight) {
    l = dir;
    weight = 1.0f;
    if (abs(etaI - etaT) < 1e-4f) return PT_SCATTER_MATCHED;
    float a = max(roughness * roughness, 1e-4f);
    vec3 v = -dir;
    float u1 = rngFloat(rng);
    float u2 = rngFloat(rng);
    vec3 h = GlassMicrofacet(n, v, a, u1, u2);
    float f = DielectricFresnel(dot(v, h), etaI, etaT);
    vec3 t = refract(dir, h, etaI / etaT);
    bool reflects = dot(t, t) < 1e-6f || rngFloat(rng) < f;
    int result;
    if (reflects) {
        l = reflect(dir, h);
        if (dot(l, n) <= 0.0f) return PT_SCATTER_END;
        result = PT_SCATTER_REFLECT;
    } else {
        l = normalize(t);
        if (dot(l, n) >= 0.0f) return PT_SCATTER_END;
        result = PT_SCATTER_REFRACT;
    }
    float nv = max(dot(n, v), 1e-4f);
    weight = SmithG2(nv, abs(dot(n, l)), a) / max(SmithG1(nv, a), 1e-6f);
    return result;
}

// A thin glass slab of index ior: reflects by Fresnel, else the path goes straight through,
// tinted by the glass's albedo. Writes the new direction and the throughput weight.
PT_FN int ThinGlassScatter(PT_INOUT(uint) rng, vec3 dir, vec3 n, float ior, float roughness, vec3 albedo,
                           PT_OUT(vec3) l, PT_OUT(vec3) weight) {
    float a = max(roughness * roughness, 1e-4f);
    vec3 v = -dir;
    float u1 = rngFloat(rng);
    float u2 = rngFloat(rng);
    vec3 h = GlassMicrofacet(n, v, a, u1, u2);
    float f = DielectricFresnel(dot(v, h), 1.0f, ior);
    if (rngFloat(rng) < f) {
        l = reflect(dir, h);
        weight = vec3(0.0f);
        if (dot(l, n) <= 0.0f) return PT_SCATTER_END;
        float nv = max(dot(n, v), 1e-4f);
        weight = vec3(SmithG2(nv, abs(dot(n, l)), a) / max(SmithG1(nv, a), 1e-6f));
        return PT_SCATTER_REFLECT;
    }
    l = dir;
    weight = albedo;
    return PT_SCATTER_MATCHED;
}

// Beer's absorption over a distance inside a medium of this albedo (per channel).
PT_FN vec3 MediumTransmittance(vec3 albedo, float distance) {
    return pow(clamp(albedo, vec3(0.02f), vec3(1.0f)), vec3(1.5f * distance));
}

#ifdef __cplusplus
} // namespace nyra::rhi::pathtracer
#endif

#endif
