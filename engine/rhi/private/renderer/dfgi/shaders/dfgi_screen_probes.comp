#version 460
// The screen-probe gather: one probe per 16 x 16 tile casts 8 cosine rays about the view ray
// through its tile centre, sphere-traces them through the global volume and takes the
// radiance at each hit from the surface cache (or the sky at the normal), the sky on a miss;
// the mean is blended into the probe's history.
#include "dfgi_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform image2D outProbeIrradiance;
layout(set = 0, binding = 1) uniform sampler3D dfgiGlobalSDF;
layout(set = 0, binding = 2) uniform sampler2D skyViewLUT;
layout(set = 0, binding = 3) uniform sampler2DArray dfgiSurfaceCache;

struct DfgiEntity {
    mat4 invModel;
    uint meshID;
    uint pad0, pad1, pad2;
};
layout(set = 0, binding = 4, std430) readonly buffer DfgiEntities {
    DfgiEntity entities[256];
};

layout(push_constant, std430) uniform PushData {
    vec4 cameraPos;
    mat4 invViewProj;
    uvec4 probeDims;  // probes x, probes y, tile size, frame counter
    vec4 screenSize;  // width, height, temporal weight, surface-cache switch
} pc;

uint Hash(uint x) {
    x ^= x >> 16;
    x *= 2146121005u;
    x ^= x >> 15;
    x *= 2221713035u;
    x ^= x >> 16;
    return x;
}

float NextRandom(inout uint state) {
    state = Hash(state);
    return float(state) * (1.0 / 4294967296.0);
}

vec3 Sky(vec3 d) { return textureLod(skyViewLUT, SkyViewUV(d), 0.0).rgb; }

float Field(vec3 p) { return textureLod(dfgiGlobalSDF, (p + 16.0) / 32.0, 0.0).r; }

vec3 SurfaceCache(vec3 h, vec3 n) {
    float g = textureLod(dfgiGlobalSDF, (h + 16.0) / 32.0, 0.0).g;
    uint index = uint(clamp(g + 0.5, 0.0, 255.0));
    mat4 invModel = entities[index].invModel;
    uint meshID = entities[index].meshID;
    if (meshID >= 4u) return vec3(0.0);
    vec3 ln = normalize(transpose(inverse(mat3(invModel))) * n);
    vec3 a = abs(ln);
    uint face;
    if (a.x >= a.y && a.x >= a.z) face = ln.x > 0.0 ? 0u : 1u;
    else if (a.y >= a.z) face = ln.y > 0.0 ? 2u : 3u;
    else face = ln.z > 0.0 ? 4u : 5u;
    vec3 lh = (invModel * vec4(h, 1.0)).xyz;
    vec2 pair = face < 2u ? lh.zy : (face < 4u ? lh.xz : lh.xy);
    vec2 uv = (pair / 1.5 + 1.0) * 0.5;
    return textureLod(dfgiSurfaceCache, vec3(uv, float(meshID * 6u + face)), 0.0).rgb;
}

void main() {
    uvec2 id = gl_GlobalInvocationID.xy;
    if (id.x >= pc.probeDims.x || id.y >= pc.probeDims.y) return;
    vec2 c = (vec2(id) + 0.5) * float(pc.probeDims.z);
    vec2 uv = c / pc.screenSize.xy;
    vec4 farP = pc.invViewProj * vec4(uv * 2.0 - 1.0, 1.0, 1.0);
    vec3 forward = normalize(farP.xyz / farP.w - pc.cameraPos.xyz);
    uint state = (id.x * 73856093u) ^ (id.y * 19349663u) ^ (pc.probeDims.w * 83492791u) ^ 2747636419u;
    vec3 up = abs(forward.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, forward));
    vec3 b = cross(forward, t);

    vec3 sum = vec3(0.0);
    for (int ray = 0; ray < 8; ++ray) {
        float u = NextRandom(state), v = NextRandom(state);
        float r = sqrt(u), phi = 2.0 * DFGI_PI * v;
        vec3 local = vec3(r * cos(phi), r * sin(phi), sqrt(max(0.0, 1.0 - u)));
        vec3 dir = normalize(t * local.x + b * local.y + forward * local.z);
        float dist = 0.0;
        bool hit = false;
        vec3 p = pc.cameraPos.xyz;
        for (int s = 0; s < 64; ++s) {
            p = pc.cameraPos.xyz + dir * dist;
            if (any(greaterThan(abs(p), vec3(16.0))) || dist > 64.0) break;
            float d = Field(p);
            if (d < 0.05) { hit = true; break; }
            dist += max(d, 0.05);
        }
        if (!hit) {
            sum += Sky(dir);
            continue;
        }
        const float e = 0.1;
        vec3 g = vec3(Field(p + vec3(e, 0, 0)) - Field(p - vec3(e, 0, 0)), Field(p + vec3(0, e, 0)) - Field(p - vec3(0, e, 0)),
                      Field(p + vec3(0, 0, e)) - Field(p - vec3(0, 0, e)));
        vec3 n = length(g) > 1e-8 ? normalize(g) : -dir;
        sum += pc.screenSize.w > 0.5 ? SurfaceCache(p, n) : Sky(n);
    }
    vec3 mean = sum / 8.0;
    float weight = pc.probeDims.w == 0u ? 1.0 : clamp(pc.screenSize.z, 0.0, 1.0);
    vec3 previous = imageLoad(outProbeIrradiance, ivec2(id)).rgb;
    imageStore(outProbeIrradiance, ivec2(id), vec4(mix(previous, mean, weight), 1.0));
}
