#version 460
// Temporal-spatial upscale: the edge-adaptive spatial upsample of the low-resolution frame,
// blended with the display-resolution history reprojected by the motion vectors and clamped
// to the low-resolution neighbourhood in YCoCg.
layout(location = 0) in vec2 fragUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D hdrLowRes;
layout(set = 0, binding = 1) uniform sampler2D motionVectors;
layout(set = 0, binding = 2) uniform sampler2D history;

layout(push_constant, std430) uniform PushData {
    float firstFrame;
    float historyBlend;
    float _pad0;
    float _pad1;
} pc;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 ToYCoCg(vec3 c) { return vec3(c.r * 0.25 + c.g * 0.5 + c.b * 0.25, c.r * 0.5 - c.b * 0.5, -c.r * 0.25 + c.g * 0.5 - c.b * 0.25); }
vec3 FromYCoCg(vec3 c) { float t = c.x - c.z; return vec3(t + c.y, c.x + c.z, t - c.y); }

vec3 FsrEasuLite(sampler2D source, vec2 uv) {
    ivec2 size = textureSize(source, 0);
    vec2 p = uv * vec2(size) - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    ivec2 b0 = ivec2(base);
    ivec2 hi = size - 1;
    vec3 a = texelFetch(source, clamp(b0, ivec2(0), hi), 0).rgb;
    vec3 b = texelFetch(source, clamp(b0 + ivec2(1, 0), ivec2(0), hi), 0).rgb;
    vec3 c = texelFetch(source, clamp(b0 + ivec2(0, 1), ivec2(0), hi), 0).rgb;
    vec3 d = texelFetch(source, clamp(b0 + ivec2(1, 1), ivec2(0), hi), 0).rgb;
    vec3 bilinear = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
    float la = Luma(a), lb = Luma(b), lc = Luma(c), ld = Luma(d);
    float card = abs(la - lb) + abs(lc - ld);
    float diag = abs(la - ld) + abs(lb - lc);
    float edge = clamp((card - 0.5 * diag) / max(card + 0.0001, 0.0001), 0.0, 1.0);
    vec3 nearest = f.y < 0.5 ? (f.x < 0.5 ? a : b) : (f.x < 0.5 ? c : d);
    return mix(bilinear, nearest, 0.35 * edge);
}

void main() {
    vec3 current = FsrEasuLite(hdrLowRes, fragUV);
    vec2 prevUV = fragUV - textureLod(motionVectors, fragUV, 0.0).rg;
    vec3 result = current;
    bool outside = any(lessThan(prevUV, vec2(0.0))) || any(greaterThan(prevUV, vec2(1.0)));
    if (pc.firstFrame <= 0.5 && !outside) {
        vec2 texel = 1.0 / vec2(textureSize(hdrLowRes, 0));
        vec3 lo = vec3(1e10), hi = vec3(-1e10);
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                vec3 s = ToYCoCg(textureLod(hdrLowRes, fragUV + vec2(x, y) * texel, 0.0).rgb);
                lo = min(lo, s);
                hi = max(hi, s);
            }
        vec3 past = FromYCoCg(clamp(ToYCoCg(textureLod(history, prevUV, 0.0).rgb), lo, hi));
        result = mix(current, past, clamp(pc.historyBlend, 0.0, 0.99));
    }
    outColor = vec4(result, 1.0);
}
