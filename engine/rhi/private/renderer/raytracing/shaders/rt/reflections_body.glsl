
#include "rt/rt_common.glsl"
#include "rt/rt_shading_push.glsl"
#include "gi/trace_resolution.glsl"
// One GGX-sampled reflection ray per pixel, shaded by the shared closest hit and blended into
// the reflection image. With REFRACTION the ray is refracted through the surface instead.
layout(set = 0, binding = 0) uniform accelerationStructureEXT topLevelAS;
layout(set = 0, binding = 1, rgba16f) uniform image2D rtRefOutput;
layout(set = 0, binding = 2) uniform sampler2D sceneDepth;
layout(set = 0, binding = 3) uniform sampler2D sceneNormal;
layout(set = 0, binding = 4) uniform sampler2D skyViewLUT;
layout(location = 0) rayPayloadEXT vec3 payload;

void main() {
    // Below render resolution (params.w = the divisor) a texel reads its block's centre pixel.
    ivec2 q = ivec2(gl_LaunchIDEXT.xy);
    ivec2 renderSize = textureSize(sceneDepth, 0);
    ivec2 p = TracedSurfacePixel(q, max(int(pc.params.w + 0.5), 1), renderSize);
    vec2 uv = (vec2(p) + 0.5) / vec2(renderSize);
    float depth = texelFetch(sceneDepth, p, 0).r;
    if (depth >= 1.0) {
        vec3 d = normalize(RtUnproject(pc.invViewProj, uv, 0.999) - pc.cameraPos.xyz);
        imageStore(rtRefOutput, q, vec4(textureLod(skyViewLUT, RtLatLong(d), 0.0).rgb, 1.0));
        return;
    }
    vec4 enc = texelFetch(sceneNormal, p, 0);
    if (enc.a < 0.04) return;
    vec3 N = normalize(enc.rgb * 2.0 - 1.0);
    float roughness = enc.a;
    vec3 P = RtUnproject(pc.invViewProj, uv, depth);
    vec3 V = normalize(pc.cameraPos.xyz - P);
    uint seed = RtSeed(uvec2(p), uint(pc.cameraPos.w));
    float u1 = RtHash(seed), u2 = RtHash(seed + 1u);
    float a = roughness * roughness, a2 = a * a;
    float phi = 2.0 * RT_PI * u1;
    float cos2 = (1.0 - u2) / (1.0 + (a2 - 1.0) * u2);
    float cosT = sqrt(clamp(cos2, 0.0, 1.0)), sinT = sqrt(clamp(1.0 - cos2, 0.0, 1.0));
    vec3 T, B;
    RtBasis(N, T, B);
    vec3 H = normalize(T * (cos(phi) * sinT) + B * (sin(phi) * sinT) + N * cosT);
#ifdef REFRACTION
    float eta = 1.0 / max(pc.params.z, 1.01);
    vec3 R = refract(-V, H, eta);
    if (dot(R, R) < 1e-6) R = reflect(-V, H);
    vec3 origin = P + R * 0.01;
#else
    vec3 R = reflect(-V, H);
    if (dot(R, N) <= 0.0) R = reflect(-V, N);
    vec3 origin = P + N * 0.005;
#endif
    payload = vec3(0.0);
    traceRayEXT(topLevelAS, gl_RayFlagsOpaqueEXT, 0xFF, 0, 0, 0, origin, 0.0, normalize(R), pc.params.x, 0);
    vec3 previous = imageLoad(rtRefOutput, q).rgb;
    imageStore(rtRefOutput, q, vec4(mix(previous, payload, pc.params.y), 1.0));
}
