#version 460
// Shades every GI pixel from the eight probes around its surface point: trilinear weights,
// a wrap-around facing term and the Chebyshev visibility of the depth moments. With glossy
// DDGI the radiance atlas in the reflection direction goes to the reflection image too.
#include "gi_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D irrAtlas;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D giImage;
layout(set = 0, binding = 2) uniform sampler2D sceneDepth;
layout(set = 0, binding = 3) uniform sampler2D sceneNormal;
layout(set = 0, binding = 4) uniform sampler2D depthAtlas;
layout(set = 0, binding = 5, rgba16f) uniform readonly image2D probeOffsets;
layout(set = 0, binding = 6) uniform sampler2D radAtlas;
layout(set = 0, binding = 7, rgba16f) uniform writeonly image2D glossyImage;

layout(push_constant) uniform PushData {
    mat4 invViewProj;
    vec4 gridOrigin;
    vec4 gridSpacing;
    vec4 cameraPos;
    ivec2 renderSize;
    ivec2 _pad;
} pc;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= pc.renderSize.x || p.y >= pc.renderSize.y) return;
    bool glossy = pc.cameraPos.w > 0.5;
    float depth = texelFetch(sceneDepth, p, 0).r;
    vec4 normal = texelFetch(sceneNormal, p, 0);
    if (depth >= 1.0 || normal.a < 0.04) {
        imageStore(giImage, p, vec4(0.0));
        if (glossy) imageStore(glossyImage, p, vec4(0.0));
        return;
    }
    vec3 N = normalize(normal.rgb * 2.0 - 1.0);
    vec2 uv = (vec2(p) + 0.5) / vec2(pc.renderSize);
    vec4 world = pc.invViewProj * vec4(uv * 2.0 - 1.0, depth, 1.0);
    vec3 P = world.xyz / max(world.w, 1e-6);

    vec3 g = (P - pc.gridOrigin.xyz) / pc.gridSpacing.xyz;
    vec3 frac = g - floor(g);
    ivec3 base = clamp(ivec3(floor(g)), ivec3(0), ivec3(kDDGIProbesX - 2, kDDGIProbesY - 2, kDDGIProbesZ - 2));
    vec2 irrSize = vec2(textureSize(irrAtlas, 0));
    vec2 depthSize = vec2(textureSize(depthAtlas, 0));
    vec3 V = normalize(pc.cameraPos.xyz - P);
    vec3 R = reflect(-V, N);

    vec3 irradiance = vec3(0.0), radiance = vec3(0.0);
    float weights = 0.0, trilinearSum = 0.0;
    for (int i = 0; i < 8; ++i) {
        ivec3 offset = ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
        ivec3 c = base + offset;
        vec3 t = mix(1.0 - frac, frac, vec3(offset));
        float trilinear = t.x * t.y * t.z;
        int probe = DDGIProbeIndex(c);
        vec3 probePos = pc.gridOrigin.xyz + vec3(c) * pc.gridSpacing.xyz + imageLoad(probeOffsets, ivec2(probe, 0)).xyz;
        vec3 toProbe = probePos - P;
        float dist = length(toProbe);
        vec3 D = dist > 1e-5 ? toProbe / dist : N;
        float facing = dot(D, N) * 0.5 + 0.5;
        vec2 moments = textureLod(depthAtlas, DDGIAtlasUV(probe, -D, kDDGIDepthRes, depthSize), 0.0).rg;
        float variance = abs(moments.x * moments.x - moments.y);
        float visibility = 1.0;
        if (dist > moments.x) {
            float d = dist - moments.x;
            visibility = pow(variance / (variance + d * d), 3.0);
        }
        float w = trilinear * facing * facing * max(visibility, 0.05) + 1e-6;
        irradiance += w * textureLod(irrAtlas, DDGIAtlasUV(probe, N, kDDGIIrradianceRes, irrSize), 0.0).rgb;
        weights += w;
        if (glossy) {
            radiance += trilinear * textureLod(radAtlas, DDGIAtlasUV(probe, R, kDDGIIrradianceRes, irrSize), 0.0).rgb;
            trilinearSum += trilinear;
        }
    }
    imageStore(giImage, p, vec4(weights > 0.0 ? irradiance / weights : vec3(0.0), 1.0));
    if (glossy) imageStore(glossyImage, p, vec4(trilinearSum > 0.0 ? radiance / trilinearSum : vec3(0.0), 1.0));
}
