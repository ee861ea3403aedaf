#version 460
// The probe atlases from this frame's probe rays. Modes 0 (irradiance), 1 (depth moments) and
// 4 (radiance) fold the rays into the interior texels; modes 2, 3 and 5 copy the borders of the
// same atlases so that bilinear reads wrap over the octahedral seams.
#include "gi_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform image2D rayData;
layout(set = 0, binding = 1, rgba16f) uniform image2D irrAtlas;
layout(set = 0, binding = 2, rgba16f) uniform image2D depthAtlas;
layout(set = 0, binding = 3, rgba16f) uniform image2D radAtlas;

layout(push_constant) uniform PushData {
    float blendWeight;
    int mode;
    float maxDist;
    int frameIndex;
    mat4 rayRotation;
} pc;

vec4 LoadAtlas(int atlas, ivec2 p) {
    if (atlas == 1) return imageLoad(depthAtlas, p);
    if (atlas == 2) return imageLoad(radAtlas, p);
    return imageLoad(irrAtlas, p);
}

void StoreAtlas(int atlas, ivec2 p, vec4 v) {
    if (atlas == 1) imageStore(depthAtlas, p, v);
    else if (atlas == 2) imageStore(radAtlas, p, v);
    else imageStore(irrAtlas, p, v);
}

void main() {
    // Atlas 0 irradiance, 1 depth, 2 radiance.
    int atlas = (pc.mode == 1 || pc.mode == 3) ? 1 : ((pc.mode == 4 || pc.mode == 5) ? 2 : 0);
    bool border = pc.mode == 2 || pc.mode == 3 || pc.mode == 5;
    int res = atlas == 1 ? kDDGIDepthRes : kDDGIIrradianceRes;
    int tile = res + 2;
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= 32 * tile || p.y >= 8 * tile) return;
    ivec2 tileOrigin = (p / tile) * tile;
    ivec2 l = p - tileOrigin;
    bool isBorder = l.x == 0 || l.y == 0 || l.x == res + 1 || l.y == res + 1;
    if (border) {
        if (!isBorder) return;
        StoreAtlas(atlas, p, LoadAtlas(atlas, tileOrigin + DDGIBorderSource(l.x, l.y, res)));
        return;
    }
    if (isBorder) return;
    ivec2 tileIndex = p / tile;
    int probe = tileIndex.x + 32 * tileIndex.y;
    vec3 texelDir = OctDecode((vec2(l - 1) + 0.5) / float(res));
    mat3 rotation = mat3(pc.rayRotation);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int r = 0; r < kDDGIRays; ++r) {
        vec3 dir = rotation * SphericalFibonacci(uint(r), uint(kDDGIRays));
        float w = max(0.0, dot(texelDir, dir));
        if (atlas == 1) w = pow(w, 50.0);
        else if (atlas == 2) w = pow(w, 8.0);
        vec4 ray = imageLoad(rayData, ivec2(r, probe));
        if (atlas == 1) {
            float d = ray.a == 0.0 ? pc.maxDist : min(abs(ray.a), pc.maxDist);
            sum += w * vec3(d, d * d, 0.0);
        } else {
            sum += w * ray.rgb;
        }
        weights += w;
    }
    vec4 result;
    if (atlas == 1) result = weights > 0.0 ? vec4(sum.xy / weights, 0.0, 1.0) : vec4(pc.maxDist, pc.maxDist * pc.maxDist, 0.0, 1.0);
    else result = vec4(weights > 0.0 ? sum / weights : vec3(0.0), 1.0);
    vec4 previous = LoadAtlas(atlas, p);
    vec4 blended = mix(previous, result, clamp(pc.blendWeight, 0.0, 1.0));
    StoreAtlas(atlas, p, atlas == 1 ? vec4(blended.rg, 0.0, 1.0) : vec4(blended.rgb, 1.0));
}
