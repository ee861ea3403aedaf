#version 460
// Temporal anti-aliasing: the jittered frame blended with its reprojected history, the history
// clamped to the frame's 3 x 3 neighbourhood in YCoCg so that disoccluded colours do not smear.
// The output's alpha keeps the pixel's linear depth: the motion is the camera's alone, so where
// something moved the reprojected history shows another surface, one whose depth disagrees with
// the depth the pixel's point had then, and that history is dropped. A moving character
// otherwise left copies of itself wherever the clamp box was wide (over the floor's grid lines).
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
    float nearPlane, farPlane; // the composite's depth range, for linear depth
    float pad2;
} pc;

vec3 ToYCoCg(vec3 c) { return vec3(c.r * 0.25 + c.g * 0.5 + c.b * 0.25, c.r * 0.5 - c.b * 0.5, -c.r * 0.25 + c.g * 0.5 - c.b * 0.25); }
vec3 FromYCoCg(vec3 c) { float t = c.x - c.z; return vec3(t + c.y, c.x + c.z, t - c.y); }

float LinearDepth(float d) {
    d = clamp(d, 0.0, 1.0);
    return pc.nearPlane * pc.farPlane / (pc.farPlane - d * (pc.farPlane - pc.nearPlane));
}

// True when one of the four history texels around prevUV saw a surface at the linear depth this
// pixel's point had in the previous frame, within 5 % and the depth's spread around the pixel
// now, so that slopes and silhouettes keep their history.
bool HistoryDepthAgrees(vec2 prevUV, float expected, float spread) {
    vec4 seen = textureGather(uHistory, prevUV, 3);
    vec4 off = abs(seen - vec4(expected));
    return min(min(off.x, off.y), min(off.z, off.w)) <= 0.05 * expected + spread;
}

void main() {
    float depth = textureLod(uDepth, fragUV, 0.0).r;
    vec4 prevClip = pc.reprojection * vec4(fragUV * 2.0 - 1.0, depth, 1.0);
    vec2 prevUV = prevClip.xy / prevClip.w * 0.5 + 0.5;
    bool blend = pc.historyValid >= 0.5 && all(greaterThanEqual(prevUV, vec2(0.0))) && all(lessThanEqual(prevUV, vec2(1.0)));
    float linear = LinearDepth(depth);
    if (blend) {
        float spread = 0.0;
        for (int k = 0; k < 4; ++k) {
            vec2 o = vec2(k == 0 ? 1.0 : k == 1 ? -1.0 : 0.0, k == 2 ? 1.0 : k == 3 ? -1.0 : 0.0);
            spread = max(spread, abs(LinearDepth(textureLod(uDepth, fragUV + o * pc.invScreenSize, 0.0).r) - linear));
        }
        // The sky stays at the far plane whichever way the camera turns.
        float expected = depth >= 1.0 ? linear : LinearDepth(prevClip.z / prevClip.w);
        blend = HistoryDepthAgrees(prevUV, expected, spread);
    }
    // The 3 x 3 neighbourhood, read once: its centre is the current sample, its cross the
    // unsharp mask's lowpass and all of it the history's clamp box.
    vec3 n[9];
    if (blend || pc.sharpAmount > 0.0) {
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) n[(y + 1) * 3 + x + 1] = textureLod(uCurrent, fragUV + vec2(x, y) * pc.invScreenSize, 0.0).rgb;
    } else {
        n[4] = textureLod(uCurrent, fragUV, 0.0).rgb;
    }
    vec3 current = n[4];
    // The unsharp mask works on this frame's sample before the blend, never on the blended
    // result: the result is the next frame's history, and sharpening it again every frame
    // drove each pixel to the ends of its neighbourhood, so thin lines and edges turned into
    // flickering bright and dark dashes.
    vec3 sharpened = current;
    if (pc.sharpAmount > 0.0) {
        vec3 lowpass = 0.25 * (n[5] + n[3] + n[7] + n[1]);
        sharpened = max(current + (current - lowpass) * pc.sharpAmount, vec3(0.0));
    }
    vec3 result = sharpened;
    if (blend) {
        vec3 lo = vec3(1e10), hi = vec3(-1e10);
        for (int i = 0; i < 9; ++i) {
            vec3 c = ToYCoCg(n[i]);
            lo = min(lo, c);
            hi = max(hi, c);
        }
        vec3 history = FromYCoCg(clamp(ToYCoCg(textureLod(uHistory, prevUV, 0.0).rgb), lo, hi));
        result = mix(history, sharpened, pc.blendCurrent);
    }
    outColor = vec4(result, linear);
}
