#version 460
// Composite of the HDR scene into the swap-chain image: base colour, exposure, vignette, tone
// mapping, grading, dither and display encoding. Offsets of the push block match CompositePC.
layout(location = 0) in vec2 inFragUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D hdrScene;
layout(set = 0, binding = 1) uniform sampler2D depthBuffer;
layout(set = 0, binding = 4) uniform sampler2D vsmAtlas;

layout(push_constant, std430) uniform CompositePC {
    float ssaoRadius, ssaoBias, ssaoIntensity, nearPlane, farPlane, ssaoEnabled, ssrEnabled, ssrMaxDistance;
    float fogEnabled, fogDensity, fogHeightFalloff, fogGodRayIntensity, dofEnabled, dofFocusDistance, dofFocusRange, dofBokehRadius;
    float motionBlurEnabled, motionBlurIntensity, chromaticAberrationEnabled, chromaticAberrationIntensity;
    float contactShadowsEnabled, contactShadowLength, colorSaturation, colorContrast;
    float bloomEnabled, bloomIntensity, bloomThreshold, bloomRadius, tonemapMode, vignetteIntensity, ditherStrength, exposureStops;
    float fxaaEnabled, lensFlareIntensity;
    vec2 sunScreenPos;
    float sunOnScreen, lumenSDFVizMesh, aerialEnabled, aerialMaxDistance, vsmDebugEnabled, renderScale, rtAOVizEnabled, preRotation;
    vec4 lumenCameraPos;
    mat4 lumenInvViewProj;
} pc;

vec2 PreRotateUV(vec2 uv) {
    int r = int(pc.preRotation + 0.5);
    if (r == 1) return vec2(uv.y, 1.0 - uv.x);
    if (r == 2) return vec2(1.0 - uv.x, 1.0 - uv.y);
    if (r == 3) return vec2(1.0 - uv.y, uv.x);
    return uv;
}

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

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

void main() {
    vec2 uv = PreRotateUV(inFragUV);
    vec3 color = texture(hdrScene, uv).rgb;

    if (pc.exposureStops != 0.0) color *= exp2(pc.exposureStops);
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

    if (pc.colorSaturation != 1.0 || pc.colorContrast != 1.0) {
        color = pow(max(color, vec3(0.0)) / 0.18, vec3(pc.colorContrast)) * 0.18;
        color = mix(vec3(Luma(color)), color, pc.colorSaturation);
        color = clamp(color, 0.0, 1.0);
    }

    // The virtual shadow map's atlas as grey depth in the lower-right quarter of the screen.
    if (pc.vsmDebugEnabled > 0.5 && inFragUV.x > 0.75 && inFragUV.y > 0.75)
        color = vec3(texture(vsmAtlas, (inFragUV - 0.75) * 4.0).r);

    // Encode for display, dither in the encoded values, then hand the hardware linear values
    // when the swap chain encodes sRGB itself (w of lumenCameraPos is 0 for such formats).
    vec3 encoded = vec3(SrgbEncode(color.r), SrgbEncode(color.g), SrgbEncode(color.b));
    if (pc.ditherStrength > 0.0) {
        float n = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5);
        encoded += (n - 0.5) * pc.ditherStrength;
    }
    if (pc.lumenCameraPos.w > 0.5) outColor = vec4(clamp(encoded, 0.0, 1.0), 1.0);
    else outColor = vec4(SrgbDecode(encoded.r), SrgbDecode(encoded.g), SrgbDecode(encoded.b), 1.0);
}
