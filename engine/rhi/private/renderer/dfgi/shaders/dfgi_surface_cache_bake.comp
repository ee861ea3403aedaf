#version 460
// One 64 x 64 card of the surface cache: each texel sphere-traces the mesh's own distance
// volume from the card plane inward and lights the hit with the sun and the sky, in mesh-local
// space.
#include "dfgi_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2DArray outCache;
// Only the four primitive slots carry a field; slots 4 and up are all zero (their tint is black).
layout(set = 0, binding = 1) uniform sampler3D meshSDFs[4];
layout(set = 0, binding = 2) uniform sampler2D skyViewLUT;

layout(push_constant, std430) uniform PushData {
    vec4 sunDirIntensity;
    vec4 sunColor;
    vec4 meshTint;
    uvec4 dispatch;
} pc;

float MeshDistance(uint m, vec3 p) {
    vec3 uvw = (p + 1.5) / 3.0;
    if (m == 0u) return textureLod(meshSDFs[0], uvw, 0.0).r;
    if (m == 1u) return textureLod(meshSDFs[1], uvw, 0.0).r;
    if (m == 2u) return textureLod(meshSDFs[2], uvw, 0.0).r;
    if (m == 3u) return textureLod(meshSDFs[3], uvw, 0.0).r;
    return 0.0;
}

void main() {
    uvec2 px = gl_GlobalInvocationID.xy;
    uint res = pc.dispatch.z;
    if (px.x >= res || px.y >= res) return;
    uint m = pc.dispatch.x, face = pc.dispatch.y;
    vec2 pair = ((vec2(px) + 0.5) / float(res) * 2.0 - 1.0) * 1.5;
    float side = (face % 2u == 0u) ? 1.5 : -1.5;
    vec3 origin, dir;
    if (face < 2u) { origin = vec3(side, pair.y, pair.x); dir = vec3(-sign(side), 0.0, 0.0); }
    else if (face < 4u) { origin = vec3(pair.x, side, pair.y); dir = vec3(0.0, -sign(side), 0.0); }
    else { origin = vec3(pair.x, pair.y, side); dir = vec3(0.0, 0.0, -sign(side)); }

    float t = 0.0;
    bool hit = false;
    vec3 p = origin;
    for (int i = 0; i < 64; ++i) {
        p = origin + dir * t;
        if (any(greaterThan(abs(p), vec3(1.5))) || t > 3.5) break;
        float d = MeshDistance(m, p);
        if (d < 0.01) { hit = true; break; }
        t += max(d, 0.02);
    }
    uint layer = m * 6u + face;
    if (!hit) {
        imageStore(outCache, ivec3(px, layer), vec4(0.0, 0.0, 0.0, 1.0));
        return;
    }
    const float e = 0.05;
    vec3 g = vec3(MeshDistance(m, p + vec3(e, 0, 0)) - MeshDistance(m, p - vec3(e, 0, 0)),
                  MeshDistance(m, p + vec3(0, e, 0)) - MeshDistance(m, p - vec3(0, e, 0)),
                  MeshDistance(m, p + vec3(0, 0, e)) - MeshDistance(m, p - vec3(0, 0, e)));
    vec3 n = length(g) > 1e-8 ? normalize(g) : -dir;
    float ndl = max(dot(n, pc.sunDirIntensity.xyz), 0.0);
    vec3 sky = textureLod(skyViewLUT, SkyViewUV(n), 0.0).rgb;
    vec3 colour = pc.meshTint.rgb * (pc.sunColor.rgb * pc.sunDirIntensity.w * ndl + sky * pc.sunColor.w);
    imageStore(outCache, ivec3(px, layer), vec4(colour, 1.0));
}
