#version 460
#include "gi/trace_resolution.glsl"
// Edge-aware upsample of an image traced below render resolution: each render pixel blends
// the four traced texels around it, bilinear weights times how alike each texel's surface
// (depth and normal at its block's centre pixel) is to the pixel's own, so that light does not
// cross a silhouette or a crease. A pixel like none of them takes the likest; a pixel without
// a surface takes the texel it lies in.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D tracedImage;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D outputImage;
layout(set = 0, binding = 2) uniform sampler2D sceneDepth;
layout(set = 0, binding = 3) uniform sampler2D sceneNormal;

layout(push_constant) uniform PC {
    ivec2 outputSize;
    ivec2 tracedSize;
    int divisor;
    float depthSharpness; // weight e^-(sharpness x relative depth difference)
    float normalPower;    // weight max(dot(n, n'), 0)^power
    int _pad;
} pc;

bool HasSurface(float depth, vec4 normal) { return depth < 1.0 && normal.a >= 0.04; }

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= pc.outputSize.x || p.y >= pc.outputSize.y) return;
    int divisor = max(pc.divisor, 1);
    ivec2 top = pc.tracedSize - 1;
    float depth = texelFetch(sceneDepth, p, 0).r;
    vec4 normal = texelFetch(sceneNormal, p, 0);
    ivec2 own = clamp(p / divisor, ivec2(0), top);
    if (!HasSurface(depth, normal)) {
        imageStore(outputImage, p, vec4(imageLoad(tracedImage, own).rgb, 1.0));
        return;
    }
    vec3 n = normalize(normal.rgb * 2.0 - 1.0);
    // Texel q's centre pixel is q * divisor + divisor / 2: the pixel's place among the texels.
    vec2 t = (vec2(p) - float(divisor / 2)) / float(divisor);
    ivec2 base = ivec2(floor(t));
    vec2 f = t - vec2(base);
    vec3 sum = vec3(0.0);
    float weights = 0.0, bestLikeness = -1.0;
    vec3 best = imageLoad(tracedImage, own).rgb;
    for (int k = 0; k < 4; ++k) {
        ivec2 o = ivec2(k & 1, k >> 1);
        ivec2 q = clamp(base + o, ivec2(0), top);
        ivec2 s = TracedSurfacePixel(q, divisor, pc.outputSize);
        float dq = texelFetch(sceneDepth, s, 0).r;
        vec4 nq = texelFetch(sceneNormal, s, 0);
        if (!HasSurface(dq, nq)) continue;
        // Relative difference of view depths: the view depth goes as 1 / (1 - depth).
        float relative = abs((1.0 - depth) / max(1.0 - dq, 1e-7) - 1.0);
        float likeness = exp(-pc.depthSharpness * relative) *
                         pow(max(dot(n, normalize(nq.rgb * 2.0 - 1.0)), 0.0), pc.normalPower);
        vec3 c = imageLoad(tracedImage, q).rgb;
        float bilinear = (o.x == 1 ? f.x : 1.0 - f.x) * (o.y == 1 ? f.y : 1.0 - f.y);
        sum += c * bilinear * likeness;
        weights += bilinear * likeness;
        if (likeness > bestLikeness) {
            bestLikeness = likeness;
            best = c;
        }
    }
    imageStore(outputImage, p, vec4(weights > 1e-4 ? sum / weights : best, 1.0));
}
