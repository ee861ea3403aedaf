#version 460
// Temporal anti-aliasing: the jittered frame blended with its reprojected history, the history
// clamped to the frame's 3 x 3 neighbourhood in YCoCg so that disoccluded colours do not smear.
layout(location = 0) in vec2 fragUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D uCurrent;
layout(set = 0, binding = 1) uniform sampler2D uHistory;
layout(set = 0, binding = 2) uniform sampler2D uDepth;

layout(push_constant, std430) uniform PushData {
    mat4 reprojection;
    vec2 invScreenSize;
    float blendCurrent;
    float historyValid;
    float sharpAmount;
    float pad0, pad1, pad2;
} pc;

vec3 ToYCoCg(vec3 c) { return vec3(c.r * 0.25 + c.g * 0.5 + c.b * 0.25, c.r * 0.5 - c.b * 0.5, -c.r * 0.25 + c.g * 0.5 - c.b * 0.25); }
vec3 FromYCoCg(vec3 c) { float t = c.x - c.z; return vec3(t + c.y, c.x + c.z, t - c.y); }

void main() {
    vec3 current = textureLod(uCurrent, fragUV, 0.0).rgb;
    // The unsharp mask works on this frame's sample before the blend, never on the blended
    // result: the result is the next frame's history, and sharpening it again every frame
    // drove each pixel to the ends of its neighbourhood, so thin lines and edges turned into
    // flickering bright and dark dashes.
    vec3 sharpened = current;
    if (pc.sharpAmount > 0.0) {
        vec2 px = pc.invScreenSize;
        vec3 lowpass = 0.25 * (textureLod(uCurrent, fragUV + vec2(px.x, 0.0), 0.0).rgb + textureLod(uCurrent, fragUV - vec2(px.x, 0.0), 0.0).rgb +
                               textureLod(uCurrent, fragUV + vec2(0.0, px.y), 0.0).rgb + textureLod(uCurrent, fragUV - vec2(0.0, px.y), 0.0).rgb);
        sharpened = max(current + (current - lowpass) * pc.sharpAmount, vec3(0.0));
    }
    float depth = textureLod(uDepth, fragUV, 0.0).r;
    vec4 prevClip = pc.reprojection * vec4(fragUV * 2.0 - 1.0, depth, 1.0);
    vec2 prevUV = prevClip.xy / prevClip.w * 0.5 + 0.5;
    vec3 result = sharpened;
    if (pc.historyValid >= 0.5 && all(greaterThanEqual(prevUV, vec2(0.0))) && all(lessThanEqual(prevUV, vec2(1.0)))) {
        vec3 lo = vec3(1e10), hi = vec3(-1e10);
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                vec3 c = ToYCoCg(textureLod(uCurrent, fragUV + vec2(x, y) * pc.invScreenSize, 0.0).rgb);
                lo = min(lo, c);
                hi = max(hi, c);
            }
        vec3 history = FromYCoCg(clamp(ToYCoCg(textureLod(uHistory, prevUV, 0.0).rgb), lo, hi));
        result = mix(history, sharpened, pc.blendCurrent);
    }
    outColor = vec4(result, 1.0);
}
