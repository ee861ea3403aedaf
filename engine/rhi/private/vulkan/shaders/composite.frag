#version 460
// Composite of the frame's colour source into the swap-chain image: the screen-space effects
// (FXAA or the edge-adaptive upsample, SSAO, contact shadows, SSR, height fog with god rays,
// aerial perspective, depth of field, radial blur, chromatic aberration, lens flare), then
// exposure, vignette, tone mapping, grading, dither, the debug overlays and display encoding.
// Each effect runs only while its switch in the push block is on (a switch is on above 0.5).
// Offsets of the push block match CompositePC. The renderer specialises the shader for the
// effects that are on (kEffects, the CompositeEffect bits): the others are compiled out, so a
// pixel pays only for what is on. The default (every bit) keeps every effect switchable.
//
// The composite runs as one pass, or as two (kStageEffects, then kStageOutput) when its source
// is smaller than the output or an effect re-reads the colour around the pixel. The first pass
// runs at the source's size. When depth of field, the radial blur or chromatic aberration is on
// it writes the colour after the effects that read the scene (through aerial perspective, and
// the lens flare), and the second reads that colour as hdrScene, so that those effects blur the
// fogged colour, and finishes the frame. Otherwise the first pass also exposes, tone-maps,
// grades and encodes the colour for display (kStageFinished), and the second only upsamples
// it, dithers it and draws the overlays at the output's size.
layout(constant_id = 0) const uint kEffects = 0x3FFFu;
const bool kFxaa = (kEffects & 1u) != 0u;
const bool kEasu = (kEffects & 2u) != 0u;
const bool kSsao = (kEffects & 4u) != 0u;
const bool kContactShadows = (kEffects & 8u) != 0u;
const bool kSsr = (kEffects & 16u) != 0u;
const bool kFog = (kEffects & 32u) != 0u;
const bool kGodRays = (kEffects & 64u) != 0u;
const bool kAerial = (kEffects & 128u) != 0u;
const bool kDof = (kEffects & 256u) != 0u;
const bool kMotionBlur = (kEffects & 512u) != 0u;
const bool kChromatic = (kEffects & 1024u) != 0u;
const bool kLensFlare = (kEffects & 2048u) != 0u;
const bool kGrading = (kEffects & 4096u) != 0u;
const bool kDebugViews = (kEffects & 8192u) != 0u;
const bool kStageEffects = (kEffects & 16384u) != 0u; // writes the colour at the source's size
const bool kStageOutput = (kEffects & 32768u) != 0u;  // hdrScene is the first stage's colour
// With either stage: the first stage finishes the colour through grading and display encoding
// (nothing re-reads the colour around a pixel), and the output upsamples the encoded colour.
const bool kStageFinished = (kEffects & 65536u) != 0u;

layout(location = 0) in vec2 inFragUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D hdrScene;
layout(set = 0, binding = 1) uniform sampler2D depthBuffer;
layout(set = 0, binding = 2) uniform sampler2D skyViewLUT;
layout(set = 0, binding = 3) uniform sampler3D aerialLUT;
layout(set = 0, binding = 4) uniform sampler2D vsmAtlas;
// The layout holds one distance field per mesh slot; the overlays read the built-in four.
layout(set = 0, binding = 5) uniform sampler3D dfgiMeshSDFs[4];
layout(set = 0, binding = 6) uniform sampler3D dfgiGlobalSDF;
layout(set = 0, binding = 7) uniform sampler2D dfgiProbeIrradiance;
layout(set = 0, binding = 8) uniform sampler2D dfgiProbeUpsampled;
layout(set = 0, binding = 9) uniform sampler2DArray dfgiSurfaceCache;
layout(set = 0, binding = 10) uniform usampler2D meshletVisibility;
layout(set = 0, binding = 11) uniform sampler2D rtAOImage;

layout(push_constant, std430) uniform CompositePC {
    float ssaoRadius, ssaoBias, ssaoIntensity, nearPlane, farPlane, ssaoEnabled, ssrEnabled, ssrMaxDistance;
    float fogEnabled, fogDensity, fogHeightFalloff, fogGodRayIntensity, dofEnabled, dofFocusDistance, dofFocusRange, dofBokehRadius;
    float motionBlurEnabled, motionBlurIntensity, chromaticAberrationEnabled, chromaticAberrationIntensity;
    float contactShadowsEnabled, contactShadowLength, colorSaturation, colorContrast;
    float bloomEnabled, bloomIntensity, bloomThreshold, bloomRadius, tonemapMode, vignetteIntensity, ditherStrength, exposureStops;
    float fxaaEnabled, lensFlareIntensity;
    vec2 sunScreenPos;
    float sunOnScreen, dfgiSDFVizMesh, aerialEnabled, aerialMaxDistance, vsmDebugEnabled, renderScale, rtAOVizEnabled, preRotation;
    vec4 dfgiCameraPos;
    mat4 dfgiInvViewProj;
} pc;

vec2 PreRotateUV(vec2 uv) {
    int r = int(pc.preRotation + 0.5);
    if (r == 1) return vec2(uv.y, 1.0 - uv.x);
    if (r == 2) return vec2(1.0 - uv.x, 1.0 - uv.y);
    if (r == 3) return vec2(1.0 - uv.y, uv.x);
    return uv;
}

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float LinearDepth(float d) { return pc.nearPlane * pc.farPlane / (pc.farPlane - d * (pc.farPlane - pc.nearPlane)); }
float DepthAt(vec2 uv) { return textureLod(depthBuffer, uv, 0.0).r; }
float Hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5); }
vec3 Hdr(vec2 uv) { return textureLod(hdrScene, uv, 0.0).rgb; }
vec2 ClampUV(vec2 uv) { return clamp(uv, vec2(0.001), vec2(0.999)); }
bool Inside(vec2 p) { return all(greaterThanEqual(p, vec2(0.0))) && all(lessThanEqual(p, vec2(1.0))); }
// smoothstep for either order of the edges (the falling form is used by SSAO).
float Smooth(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The surface normal from the depth buffer: per axis the smaller one-sided difference. The
// neighbours are the depth buffer's own: while upscaling it is smaller than the colour source,
// and steps of a colour texel would land on the same depth texel every other pixel.
vec3 NormalFromDepth(vec2 uv, vec2 colourTexel) {
    vec2 texel = max(colourTexel, 1.0 / vec2(textureSize(depthBuffer, 0)));
    float c = LinearDepth(DepthAt(uv));
    float dx0 = c - LinearDepth(DepthAt(uv - vec2(texel.x, 0.0))), dx1 = LinearDepth(DepthAt(uv + vec2(texel.x, 0.0))) - c;
    float dy0 = c - LinearDepth(DepthAt(uv - vec2(0.0, texel.y))), dy1 = LinearDepth(DepthAt(uv + vec2(0.0, texel.y))) - c;
    float dzdx = abs(dx0) < abs(dx1) ? dx0 : dx1;
    float dzdy = abs(dy0) < abs(dy1) ? dy0 : dy1;
    return normalize(cross(vec3(1.0, 0.0, dzdx), vec3(0.0, 1.0, dzdy)));
}

vec3 Fxaa(vec2 uv, vec2 t) {
    vec3 centre = Hdr(uv);
    float M = Luma(centre);
    float N = Luma(Hdr(uv + vec2(0.0, -t.y))), S = Luma(Hdr(uv + vec2(0.0, t.y)));
    float W = Luma(Hdr(uv + vec2(-t.x, 0.0))), E = Luma(Hdr(uv + vec2(t.x, 0.0)));
    float hi = max(M, max(max(N, S), max(W, E))), lo = min(M, min(min(N, S), min(W, E)));
    if (hi - lo < max(0.0312, 0.125 * hi)) return centre;
    float NW = Luma(Hdr(uv + vec2(-t.x, -t.y))), NE = Luma(Hdr(uv + vec2(t.x, -t.y)));
    float SW = Luma(Hdr(uv + vec2(-t.x, t.y))), SE = Luma(Hdr(uv + vec2(t.x, t.y)));
    float edgeH = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    float edgeV = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
    bool horizontal = edgeH >= edgeV;
    float first = horizontal ? N : W, second = horizontal ? S : E;
    float stepLength = horizontal ? t.y : t.x;
    if (abs(first - M) < abs(second - M)) stepLength = -stepLength;
    float blend = clamp(0.5 - 0.25 * M / (hi - lo), 0.0, 0.5);
    return Hdr(uv + (horizontal ? vec2(0.0, stepLength * blend) : vec2(stepLength * blend, 0.0)));
}

// The upscaler's edge-adaptive upsample: bilinear, pulled toward the nearest texel across
// strong edges.
vec3 FsrEasuLite(vec2 uv) {
    ivec2 size = textureSize(hdrScene, 0);
    vec2 p = uv * vec2(size) - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    ivec2 b0 = ivec2(base), top = size - 1;
    vec3 a = texelFetch(hdrScene, clamp(b0, ivec2(0), top), 0).rgb;
    vec3 b = texelFetch(hdrScene, clamp(b0 + ivec2(1, 0), ivec2(0), top), 0).rgb;
    vec3 c = texelFetch(hdrScene, clamp(b0 + ivec2(0, 1), ivec2(0), top), 0).rgb;
    vec3 d = texelFetch(hdrScene, clamp(b0 + ivec2(1, 1), ivec2(0), top), 0).rgb;
    vec3 bilinear = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
    float la = Luma(a), lb = Luma(b), lc = Luma(c), ld = Luma(d);
    float card = abs(la - lb) + abs(lc - ld);
    float diag = abs(la - ld) + abs(lb - lc);
    float edge = clamp((card - 0.5 * diag) / max(card + 0.0001, 0.0001), 0.0, 1.0);
    vec3 nearest = f.y < 0.5 ? (f.x < 0.5 ? a : b) : (f.x < 0.5 ? c : d);
    return mix(bilinear, nearest, 0.35 * edge);
}

// The world position of the depth texel under uv, through the frame's own (jittered)
// view-projection, so that it lies exactly where the scene pass drew it.
vec3 WorldAt(vec2 uv, float d) {
    vec4 p = pc.dfgiInvViewProj * vec4(uv * 2.0 - 1.0, d, 1.0);
    return p.xyz / p.w;
}

// Ambient occlusion from 16 samples of the depth buffer within `ssaoRadius` metres. Each
// sample and the pixel are rebuilt as world positions and the sample occludes by how far it
// rises above the pixel's tangent plane: a sample on the surface itself, whatever its slope,
// rises by nothing. The sum is averaged over all 16 samples; averaging over only the samples
// that happened to count let one stray sample black a pixel out (dark dots on every floor,
// dotted rims at depth edges).
float Ssao(vec2 uv, float d) {
    if (d >= 1.0) return 1.0;
    vec2 depthSize = vec2(textureSize(depthBuffer, 0));
    vec2 dt = 1.0 / depthSize;
    vec2 centre = (floor(uv * depthSize) + 0.5) * dt;
    vec3 P = WorldAt(centre, d);
    // The normal from the smaller one-sided difference per axis, so that a depth edge beside
    // the pixel does not bend it, turned towards the camera.
    vec3 dx0 = P - WorldAt(centre - vec2(dt.x, 0.0), DepthAt(centre - vec2(dt.x, 0.0)));
    vec3 dx1 = WorldAt(centre + vec2(dt.x, 0.0), DepthAt(centre + vec2(dt.x, 0.0))) - P;
    vec3 dy0 = P - WorldAt(centre - vec2(0.0, dt.y), DepthAt(centre - vec2(0.0, dt.y)));
    vec3 dy1 = WorldAt(centre + vec2(0.0, dt.y), DepthAt(centre + vec2(0.0, dt.y))) - P;
    vec3 ddx = dot(dx0, dx0) < dot(dx1, dx1) ? dx0 : dx1;
    vec3 ddy = dot(dy0, dy0) < dot(dy1, dy1) ? dy0 : dy1;
    vec3 N = cross(ddx, ddy);
    if (dot(N, N) < 1e-20) return 1.0;
    N = normalize(N);
    if (dot(N, pc.dfgiCameraPos.xyz - P) < 0.0) N = -N;
    // The radius in depth texels at this distance (at most 48, at least one texel out).
    float metresPerTexel = max(length(WorldAt(centre + vec2(dt.x, 0.0), d) - P), 1e-6);
    float radiusTexels = clamp(pc.ssaoRadius / metresPerTexel, 1.0, 48.0);
    float occlusion = 0.0;
    for (int i = 0; i < 16; ++i) {
        float angle = Hash(uv * 1000.0 + float(i)) * 6.2831;
        float radius = max(Hash(uv * 2000.0 + float(i) + 0.5) * radiusTexels, 1.0);
        vec2 samplePos = ClampUV(centre + vec2(cos(angle), sin(angle)) * radius * dt);
        samplePos = (floor(samplePos * depthSize) + 0.5) * dt;
        float sampleDepth = DepthAt(samplePos);
        if (sampleDepth >= 1.0) continue;
        vec3 v = WorldAt(samplePos, sampleDepth) - P;
        float distance = length(v);
        float rise = dot(v, N);
        if (rise > pc.ssaoBias && distance > 1e-5)
            occlusion += rise / distance * Smooth(5.0 * pc.ssaoRadius, 0.25 * pc.ssaoRadius, distance);
    }
    return 1.0 - occlusion / 16.0 * pc.ssaoIntensity;
}

float ContactShadow(vec2 uv, float d) {
    if (d >= 1.0) return 1.0;
    float L = LinearDepth(d);
    vec2 stepUV = vec2(0.393919, -0.919145) * pc.contactShadowLength / 8.0;
    for (int i = 1; i <= 8; ++i) {
        vec2 p = uv + stepUV * float(i);
        if (!Inside(p)) break;
        float s = LinearDepth(DepthAt(p));
        if (s < L - 0.01 && abs(s - L) < 0.5) return 0.5;
    }
    return 1.0;
}

vec3 Ssr(vec3 color, vec2 uv, vec2 texel, float d) {
    if (d >= 1.0) return color;
    vec3 n = NormalFromDepth(uv, texel);
    vec3 r = reflect(normalize(vec3(uv * 2.0 - 1.0, 1.0)), n);
    vec2 p = uv;
    float z = LinearDepth(d);
    for (int i = 0; i < 32; ++i) {
        p += r.xy * 0.01;
        z += r.z * pc.ssrMaxDistance / 32.0;
        if (!Inside(p)) break;
        float s = LinearDepth(DepthAt(p));
        if (s < z && z - s < 0.5) {
            float edge = 1.0 - smoothstep(0.8, 1.0, max(abs(2.0 * p.x - 1.0), abs(2.0 * p.y - 1.0)));
            float fresnel = 0.5 * pow(1.0 - abs(n.z), 3.0);
            return mix(color, Hdr(p), edge * fresnel);
        }
    }
    return color;
}

vec3 HeightFog(vec3 color, vec2 uv, float d) {
    float L = d >= 1.0 ? pc.farPlane : LinearDepth(d);
    float amount = clamp(1.0 - exp(-pc.fogDensity * max(L - 5.0, 0.0)), 0.0, 1.0) *
                   exp(-10.0 * pc.fogHeightFalloff * max(uv.y - 0.5, 0.0));
    vec3 fogColor = textureLod(skyViewLUT, vec2(uv.x, 0.5), 0.0).rgb;
    if (kGodRays && pc.fogGodRayIntensity > 0.001 && pc.sunOnScreen > 0.5) {
        vec2 toSun = (pc.sunScreenPos - uv) / 16.0;
        float lit = 0.0;
        for (int i = 1; i <= 16; ++i)
            if (DepthAt(ClampUV(uv + toSun * float(i))) >= 0.999) lit += 1.0 / 16.0;
        fogColor += lit * pc.fogGodRayIntensity * (1.0 - length(pc.sunScreenPos - uv)) * vec3(1.0, 0.9, 0.7);
    }
    return mix(color, fogColor, amount);
}

// `sharp` is the colour at the pixel; the taps read hdrScene around it.
vec3 DepthOfField(vec3 sharp, vec2 uv, vec2 texel, float d) {
    float L = LinearDepth(d);
    float halfRange = pc.dofFocusRange * 0.5;
    float focus = pc.dofFocusDistance;
    float off = abs(L - focus);
    float coc = off <= halfRange ? 0.0 : clamp((off - halfRange) / focus, 0.0, 1.0);
    if (coc < 0.01) return sharp;
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 12; ++i) {
        float angle = float(i) * 6.2831853 / 12.0;
        float radius = coc * pc.dofBokehRadius * (0.5 + 0.5 * Hash(uv + float(i)));
        vec2 p = ClampUV(uv + vec2(cos(angle), sin(angle)) * radius * texel);
        float w = max(smoothstep(0.0, 2.0 * halfRange, abs(LinearDepth(DepthAt(p)) - focus)), 0.1);
        sum += Hdr(p) * w;
        weights += w;
    }
    return mix(sharp, sum / weights, coc);
}

vec3 LensFlare(vec2 uv, vec2 texel) {
    const float weights[8] = float[](0.197, 0.175, 0.121, 0.066, 0.028, 0.0093, 0.0024, 0.0005);
    vec3 sum = vec3(0.0);
    for (int i = -7; i <= 7; ++i)
        sum += max(Hdr(uv + vec2(8.0 * float(i), 0.0) * texel) - vec3(1.5 * pc.bloomThreshold), vec3(0.0)) * weights[abs(i)];
    return sum * vec3(0.75, 0.85, 1.05) * pc.lensFlareIntensity;
}

vec3 Grey(float v) { return vec3(clamp(v, 0.0, 1.0)); }
// A signed distance as a colour: warm inside, cool outside, banded every quarter unit.
vec3 DistanceRamp(float dist) {
    vec3 base = dist < 0.0 ? vec3(0.9, 0.45, 0.2) : vec3(0.25, 0.5, 0.9);
    float bands = 0.75 + 0.25 * cos(dist * 25.1327);
    return base * bands * exp(-abs(dist) * 0.5);
}

vec3 TonemapAces(vec3 x) { return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

vec3 TonemapAgx(vec3 c) {
    const mat3 inset = mat3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                            0.0784335999999992, 0.878468636469772, 0.0784336,
                            0.0792237451477643, 0.0791661274605434, 0.879142973793104);
    c = inset * max(c, vec3(0.0));
    c = clamp((log2(max(c, vec3(1e-10))) + 12.47393) / 16.5, 0.0, 1.0);
    vec3 x2 = c * c, x4 = x2 * x2;
    vec3 p = 15.5 * x4 * x2 - 40.14 * x4 * c + 31.96 * x4 - 6.868 * x2 * c + 0.4298 * x2 + 0.1191 * c - 0.00232;
    return clamp(p, 0.0, 1.0);
}

vec3 TonemapNeutral(vec3 color) {
    const float startCompression = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(color.r, min(color.g, color.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    color -= offset;
    float peak = max(color.r, max(color.g, color.b));
    if (peak < startCompression) return color;
    float d = 1.0 - startCompression;
    float newPeak = 1.0 - d * d / (peak + d - startCompression);
    color *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return mix(color, vec3(newPeak), g);
}

float SrgbEncode(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
float SrgbDecode(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// Debug views that replace the whole frame: modes 6 to 10 first, then the ray-traced AO view.
bool FullScreenDebug(vec2 uv, out vec3 color) {
    int mode = int(pc.dfgiSDFVizMesh + 0.5);
    if (mode == 10) {
        ivec2 size = textureSize(meshletVisibility, 0);
        float id = float(texelFetch(meshletVisibility, clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1), 0).r);
        color = id == 0.0 ? vec3(0.0) : vec3(Hash(vec2(id, 1.0)), Hash(vec2(id, 2.0)), Hash(vec2(id, 3.0)));
        return true;
    }
    if (mode == 9) {
        // The atlas as a grid of cards: one column per mesh slot, one row per face.
        vec2 grid = uv * vec2(9.0, 6.0);
        vec2 cell = fract(grid);
        float layer = floor(grid.x) * 6.0 + floor(grid.y);
        color = textureLod(dfgiSurfaceCache, vec3(cell, layer), 0.0).rgb;
        return true;
    }
    if (mode == 8) {
        color = textureLod(dfgiProbeUpsampled, uv, 0.0).rgb;
        return true;
    }
    if (mode == 7) {
        color = textureLod(dfgiProbeIrradiance, uv, 0.0).rgb;
        return true;
    }
    if (mode == 6) {
        // March the global field from the camera; the field covers [-16, 16]^3 m.
        vec4 nearP = pc.dfgiInvViewProj * vec4(uv * 2.0 - 1.0, 0.0, 1.0);
        vec4 farP = pc.dfgiInvViewProj * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
        vec3 origin = pc.dfgiCameraPos.xyz;
        vec3 dir = normalize(farP.xyz / farP.w - nearP.xyz / nearP.w);
        vec3 sky = textureLod(skyViewLUT, vec2(uv.x, 0.5), 0.0).rgb;
        float t = 0.0;
        for (int i = 0; i < 64; ++i) {
            vec3 p = origin + dir * t;
            vec3 uvw = (p + 16.0) / 32.0;
            if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0)))) break;
            float dist = textureLod(dfgiGlobalSDF, uvw, 0.0).r;
            if (dist < 0.05) {
                const float e = 1.0 / 64.0;
                vec3 g = vec3(textureLod(dfgiGlobalSDF, uvw + vec3(e, 0, 0), 0.0).r - textureLod(dfgiGlobalSDF, uvw - vec3(e, 0, 0), 0.0).r,
                              textureLod(dfgiGlobalSDF, uvw + vec3(0, e, 0), 0.0).r - textureLod(dfgiGlobalSDF, uvw - vec3(0, e, 0), 0.0).r,
                              textureLod(dfgiGlobalSDF, uvw + vec3(0, 0, e), 0.0).r - textureLod(dfgiGlobalSDF, uvw - vec3(0, 0, e), 0.0).r);
                vec3 n = length(g) > 0.0 ? normalize(g) : vec3(0.0, 1.0, 0.0);
                color = vec3(0.8) * (0.3 + 0.7 * max(n.y, 0.0)) + sky * 0.2;
                return true;
            }
            t += max(dist, 0.05);
        }
        color = sky;
        return true;
    }
    if (pc.rtAOVizEnabled > 0.5) {
        color = Grey(textureLod(rtAOImage, uv, 0.0).r);
        return true;
    }
    return false;
}

// Overlays drawn into an inset of the finished frame.
vec3 InsetOverlays(vec3 color, vec2 uv) {
    int mode = int(pc.dfgiSDFVizMesh + 0.5);
    if (pc.vsmDebugEnabled > 0.5 && uv.x >= 0.74 && uv.x <= 0.99 && uv.y >= 0.74 && uv.y <= 0.99) {
        vec2 local = (uv - 0.74) / 0.25;
        color = Grey((textureLod(vsmAtlas, local, 0.0).r - 0.45) / 0.55);
    }
    if (mode >= 1 && mode <= 5 && uv.x >= 0.01 && uv.x <= 0.26 && uv.y >= 0.74 && uv.y <= 0.99) {
        vec2 local = (uv - vec2(0.01, 0.74)) / 0.25;
        vec3 uvw = vec3(local.x, 0.5, local.y);
        float dist = mode == 5 ? textureLod(dfgiGlobalSDF, uvw, 0.0).r
                   : mode == 1 ? textureLod(dfgiMeshSDFs[0], uvw, 0.0).r
                   : mode == 2 ? textureLod(dfgiMeshSDFs[1], uvw, 0.0).r
                   : mode == 3 ? textureLod(dfgiMeshSDFs[2], uvw, 0.0).r
                               : textureLod(dfgiMeshSDFs[3], uvw, 0.0).r;
        color = DistanceRamp(dist);
    }
    return color;
}

void main() {
    // The first stage writes an image in the frame's own orientation; only the output turns.
    vec2 uv = kStageEffects ? inFragUV : PreRotateUV(inFragUV);
    vec2 texel = 1.0 / vec2(textureSize(hdrScene, 0));
    vec3 debugColor;
    if (!kStageEffects && kDebugViews && FullScreenDebug(uv, debugColor)) {
        outColor = vec4(debugColor, 1.0);
        return;
    }

    // The first stage's colour, upsampled to the output.
    vec3 color = vec3(0.0);
    if (kStageOutput) color = (kEasu && pc.fxaaEnabled <= 0.5 && pc.renderScale < 0.999) ? FsrEasuLite(uv) : Hdr(uv);
    vec3 encoded = color;
    if (!(kStageOutput && kStageFinished)) {
        float depth = 1.0;
        if (kStageOutput) {
            if (kDof && pc.dofEnabled > 0.5) depth = DepthAt(uv);
        } else {
            if (kFxaa && pc.fxaaEnabled > 0.5) color = Fxaa(uv, texel);
            else if (!kStageEffects && kEasu && pc.renderScale < 0.999) color = FsrEasuLite(uv);
            else color = Hdr(uv);

            depth = DepthAt(uv);
            if (kSsao && pc.ssaoEnabled > 0.5) color *= Ssao(uv, depth);
            if (kContactShadows && pc.contactShadowsEnabled > 0.5) color *= ContactShadow(uv, depth);
            if (kSsr && pc.ssrEnabled > 0.5) color = Ssr(color, uv, texel, depth);
            if (kFog && pc.fogEnabled > 0.5) color = HeightFog(color, uv, depth);
            if (kAerial && pc.aerialEnabled > 0.5 && depth < 1.0) {
                float f = clamp(LinearDepth(depth) / max(pc.aerialMaxDistance, 1.0), 0.0, 1.0);
                vec4 air = textureLod(aerialLUT, vec3(uv, sqrt(f)), 0.0);
                color = color * air.a + air.rgb;
            }
        }
        if (kStageEffects) {
            // The flare reads the scene itself, the bright sky that fog covers: it is added here,
            // where hdrScene is still the scene.
            if (kLensFlare && pc.lensFlareIntensity > 0.0) color += LensFlare(uv, texel);
            if (!kStageFinished) {
                // Kept inside half floats for the next stage.
                outColor = vec4(min(color, vec3(65504.0)), 1.0);
                return;
            }
        }
        // Depth of field, the radial blur and chromatic aberration read hdrScene around the
        // pixel: the fogged colour when it comes from the first stage. In one pass (which the
        // renderer uses for them only when the two stages cannot be made) they read the scene.
        if (kDof && pc.dofEnabled > 0.5) color = DepthOfField(kStageOutput ? color : Hdr(uv), uv, texel, depth);
        if (kMotionBlur && pc.motionBlurEnabled > 0.5) {
            vec2 stepUV = (uv - 0.5) * pc.motionBlurIntensity * 0.01;
            vec3 sum = color;
            for (int i = 1; i <= 8; ++i) sum += Hdr(ClampUV(uv - stepUV * float(i) / 8.0));
            color = sum / 9.0;
        }
        if (kChromatic && pc.chromaticAberrationEnabled > 0.5) {
            vec2 d = uv - 0.5;
            float o = length(d) * pc.chromaticAberrationIntensity;
            color.r = Hdr(uv + d * o).r;
            color.b = Hdr(uv - d * o).b;
        }
        if (!kStageEffects && !kStageOutput && kLensFlare && pc.lensFlareIntensity > 0.0) color += LensFlare(uv, texel);

        // The renderer keeps the stops within +-64: 2^64 turns every lit pixel white and stays
        // finite (exp2 of more overflows, and 0 x inf is NaN). The colour is kept inside what the
        // curves square without overflowing.
        float stops = clamp(pc.exposureStops, -64.0, 64.0);
        if (stops != 0.0) color *= exp2(stops);
        color = min(color, vec3(65504.0));
        if (pc.vignetteIntensity > 0.0) {
            vec2 d = uv - 0.5;
            color *= 1.0 - pc.vignetteIntensity * smoothstep(0.4, 1.6, 4.0 * dot(d, d));
        }

        int mode = int(pc.tonemapMode);
        if (mode == 1) color = color / (1.0 + color);
        else if (mode == 2) color = TonemapAgx(color);
        else if (mode == 3) color = TonemapNeutral(color);
        else if (mode == 4) color = clamp(color, 0.0, 1.0);
        else color = TonemapAces(color);

        if (kGrading && (pc.colorSaturation != 1.0 || pc.colorContrast != 1.0)) {
            color = pow(max(color, vec3(0.0)) / 0.18, vec3(pc.colorContrast)) * 0.18;
            color = mix(vec3(Luma(color)), color, pc.colorSaturation);
            color = clamp(color, 0.0, 1.0);
        }

        // Encode for display; the dither acts on the encoded values (at the output's pixels).
        encoded = vec3(SrgbEncode(color.r), SrgbEncode(color.g), SrgbEncode(color.b));
        if (kStageEffects) {
            outColor = vec4(encoded, 1.0);
            return;
        }
    }

    // Dither the encoded values, then hand the hardware linear values when the swap chain
    // encodes sRGB itself (w of dfgiCameraPos is 0 for such formats).
    if (pc.ditherStrength > 0.0) {
        float n = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5);
        encoded += (n - 0.5) * pc.ditherStrength;
    }
    if (kDebugViews) encoded = InsetOverlays(encoded, uv);
    if (pc.dfgiCameraPos.w > 0.5) outColor = vec4(clamp(encoded, 0.0, 1.0), 1.0);
    else outColor = vec4(SrgbDecode(encoded.r), SrgbDecode(encoded.g), SrgbDecode(encoded.b), 1.0);
}
