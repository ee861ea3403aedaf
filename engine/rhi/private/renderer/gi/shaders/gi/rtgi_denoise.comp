#version 460
#include "gi/trace_resolution.glsl"
// One pass of the edge-aware a-trous filter over the GI image at its traced resolution: a
// 5 x 5 B3-spline kernel with taps stepSize texels apart, weighted by normal and luminance
// likeness. Texels without a surface (normal alpha below 0.04) pass through. Each texel's
// normal is the one its trace read (divisor in the push block; 1 at render resolution).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D giIn;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D giOut;
layout(set = 0, binding = 2) uniform sampler2D sceneNormal;

layout(push_constant) uniform PC {
    ivec2 size;
    int stepSize;
    int divisor;
} pc;

const float kKernel[5] = float[](1.0 / 16.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 4.0, 1.0 / 16.0);

float Luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= pc.size.x || p.y >= pc.size.y) return;
    ivec2 renderSize = textureSize(sceneNormal, 0);
    int divisor = max(pc.divisor, 1);
    vec4 centreNormal = texelFetch(sceneNormal, TracedSurfacePixel(p, divisor, renderSize), 0);
    vec3 centre = imageLoad(giIn, p).rgb;
    if (centreNormal.a < 0.04) {
        imageStore(giOut, p, vec4(centre, 1.0));
        return;
    }
    vec3 nc = normalize(centreNormal.rgb * 2.0 - 1.0);
    float lc = Luma(centre);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            ivec2 q = p + ivec2(dx, dy) * pc.stepSize;
            if (q.x < 0 || q.y < 0 || q.x >= pc.size.x || q.y >= pc.size.y) continue;
            vec4 tapNormal = texelFetch(sceneNormal, TracedSurfacePixel(q, divisor, renderSize), 0);
            if (tapNormal.a < 0.04) continue;
            vec3 nq = normalize(tapNormal.rgb * 2.0 - 1.0);
            vec3 c = imageLoad(giIn, q).rgb;
            float w = kKernel[dx + 2] * kKernel[dy + 2] * pow(max(dot(nc, nq), 0.0), 32.0) * exp(-4.0 * abs(lc - Luma(c)));
            sum += c * w;
            weights += w;
        }
    }
    imageStore(giOut, p, vec4(weights > 1e-5 ? sum / weights : centre, 1.0));
}
