#version 460
// One step of the bloom pyramid: a 13-tap downsample (thresholded for the first level) or a
// 3 x 3 tent upsample (read as four bilinear taps) that the pipeline's additive blend adds onto
// the level above.
layout(location = 0) in vec2 fragUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler2D uSource;

layout(push_constant, std430) uniform PushData {
    vec2 invSourceSize;
    float threshold;
    float intensity;
    int mode; // 0 thresholded downsample, 1 downsample, 2 upsample
    int pad0, pad1, pad2;
} pc;

vec3 Tap(vec2 texels) { return textureLod(uSource, fragUV + texels * pc.invSourceSize, 0.0).rgb; }

void main() {
    vec3 result;
    if (pc.mode == 2) {
        // The 3 x 3 tent of bilinear taps one texel apart weighs, per axis, the four texels
        // from k - 1 to k + 2 around the position p = k + f (in texels) by (1 - f) / 4,
        // (2 - f) / 4, (1 + f) / 4 and f / 4: two bilinear taps per axis, one inside each pair
        // of texels, give the same sum with four reads instead of nine.
        vec2 p = fragUV / pc.invSourceSize - 0.5;
        vec2 k = floor(p), f = p - k;
        vec2 nearWeight = (3.0 - 2.0 * f) / 4.0, farWeight = (1.0 + 2.0 * f) / 4.0;
        vec2 nearAt = (k - 1.0 + (2.0 - f) / (3.0 - 2.0 * f) + 0.5) * pc.invSourceSize;
        vec2 farAt = (k + 1.0 + f / (1.0 + 2.0 * f) + 0.5) * pc.invSourceSize;
        result = (textureLod(uSource, nearAt, 0.0).rgb * nearWeight.x * nearWeight.y +
                  textureLod(uSource, vec2(farAt.x, nearAt.y), 0.0).rgb * farWeight.x * nearWeight.y +
                  textureLod(uSource, vec2(nearAt.x, farAt.y), 0.0).rgb * nearWeight.x * farWeight.y +
                  textureLod(uSource, farAt, 0.0).rgb * farWeight.x * farWeight.y) * pc.intensity;
    } else {
        // Four overlapping 2 x 2 corner groups at 1/32 a tap plus the inner group at 1/8.
        result = Tap(vec2(0, 0)) * 0.125;
        result += (Tap(vec2(-1, -1)) + Tap(vec2(1, -1)) + Tap(vec2(-1, 1)) + Tap(vec2(1, 1))) * 0.125;
        result += (Tap(vec2(0, -2)) + Tap(vec2(0, 2)) + Tap(vec2(-2, 0)) + Tap(vec2(2, 0))) * 0.0625;
        result += (Tap(vec2(-2, -2)) + Tap(vec2(2, -2)) + Tap(vec2(-2, 2)) + Tap(vec2(2, 2))) * 0.03125;
        if (pc.mode == 0) result = max(result - vec3(pc.threshold), vec3(0.0));
    }
    outColor = vec4(result, 1.0);
}
