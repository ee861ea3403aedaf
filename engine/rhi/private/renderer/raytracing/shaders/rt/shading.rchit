#version 460
#extension GL_EXT_ray_tracing : require
#extension GL_EXT_nonuniform_qualifier : require
#include "rt/rt_common.glsl"
#include "rt/rt_shading_push.glsl"
// The shading closest hit: the light leaving the hit point toward the ray origin (sun with a
// shadow ray, sky ambient, environment specular from the probes or the sky).
struct RTInstanceMaterial {
    vec4 baseColor;
    float metallic;
    float roughness;
    int textureSlot;
    float transmission;
    vec4 emissive;
    vec4 extra;
    vec4 extra2;
    vec4 extra3;
};
layout(set = 0, binding = 0) uniform accelerationStructureEXT topLevelAS;
layout(set = 0, binding = 4) uniform sampler2D skyViewLUT;
layout(set = 1, binding = 0, std430) readonly buffer MeshIndices { uint v[]; } meshIndices[569];
layout(set = 1, binding = 1, std430) readonly buffer MeshNormals { vec4 v[]; } meshNormals[569];
layout(set = 1, binding = 2, std430) readonly buffer MeshUVs { vec2 v[]; } meshUVs[569];
layout(set = 1, binding = 3, std430) readonly buffer MeshTangents { vec4 v[]; } meshTangents[569];
layout(set = 2, binding = 0) uniform sampler2D uTextures[];
layout(set = 3, binding = 0, std430) readonly buffer InstanceMaterials { RTInstanceMaterial m[]; } materials;
layout(set = 4, binding = 1) uniform samplerCubeArray uReflectionProbes;
layout(set = 4, binding = 2) uniform sampler2D uBRDFLUT;

layout(location = 0) rayPayloadInEXT vec3 payload;
layout(location = 1) rayPayloadEXT float shadowVis;
hitAttributeEXT vec2 bary;

float DistributionGGX(float NoH, float r) {
    float a = r * r, a2 = a * a;
    float d = NoH * NoH * (a2 - 1.0) + 1.0;
    return a2 / (RT_PI * d * d);
}
float GeometrySchlick(float NoX, float r) {
    float k = (r + 1.0) * (r + 1.0) / 8.0;
    return NoX / (NoX * (1.0 - k) + k);
}
vec3 FresnelSchlick(float c, vec3 f0) { return f0 + (1.0 - f0) * pow(1.0 - c, 5.0); }
vec3 FresnelRoughness(float c, vec3 f0, float r) { return f0 + (max(vec3(1.0 - r), f0) - f0) * pow(1.0 - c, 5.0); }

void main() {
    uint slot = nonuniformEXT(uint(gl_InstanceCustomIndexEXT));
    RTInstanceMaterial mat = materials.m[gl_InstanceID];
    uint base = 3u * uint(gl_PrimitiveID);
    uint i0 = meshIndices[slot].v[base], i1 = meshIndices[slot].v[base + 1u], i2 = meshIndices[slot].v[base + 2u];
    vec3 w = vec3(1.0 - bary.x - bary.y, bary.x, bary.y);
    vec3 nObj = normalize(meshNormals[slot].v[i0].xyz * w.x + meshNormals[slot].v[i1].xyz * w.y +
                          meshNormals[slot].v[i2].xyz * w.z);
    vec3 N = normalize((nObj * gl_WorldToObjectEXT).xyz);
    vec2 uv = meshUVs[slot].v[i0] * w.x + meshUVs[slot].v[i1] * w.y + meshUVs[slot].v[i2] * w.z;

    vec3 albedo = mat.baseColor.rgb * textureLod(uTextures[nonuniformEXT(max(mat.textureSlot, 0))], uv, 0.0).rgb;
    float metallic = clamp(mat.metallic, 0.0, 1.0);
    float roughness = clamp(mat.roughness, 0.04, 1.0);
    vec3 V = -normalize(gl_WorldRayDirectionEXT);
    if (dot(N, V) < 0.0) N = -N;
    vec3 L = normalize(pc.sunDirection.xyz);
    vec3 P = gl_WorldRayOriginEXT + gl_WorldRayDirectionEXT * gl_HitTEXT;
    float NoL = dot(N, L);
    float NoV = max(dot(N, V), 1e-4);
    vec3 F0 = mix(vec3(0.04), albedo, metallic);

    vec3 direct = vec3(0.0);
    if (NoL > 0.0) {
        shadowVis = 0.0;
        traceRayEXT(topLevelAS,
                    gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsSkipClosestHitShaderEXT,
                    0xFF, 0, 0, 1, P + N * 0.001, 0.0, L, 1000.0, 1);
        vec3 H = normalize(V + L);
        float D = DistributionGGX(max(dot(N, H), 0.0), roughness);
        float G = GeometrySchlick(NoV, roughness) * GeometrySchlick(NoL, roughness);
        vec3 F = FresnelSchlick(max(dot(H, V), 0.0), F0);
        vec3 specular = D * G * F / (4.0 * NoV * NoL + 1e-4);
        vec3 kD = (1.0 - F) * (1.0 - metallic);
        direct = (kD * albedo / RT_PI + specular) * (pc.sunColor.rgb * pc.sunColor.w) * NoL * shadowVis;
    }
    vec3 Fenv = FresnelRoughness(NoV, F0, roughness);
    vec3 kDenv = (1.0 - Fenv) * (1.0 - metallic);
    vec3 sky = textureLod(skyViewLUT, RtLatLong(N), 0.0).rgb;
    vec3 ambient = kDenv * albedo * (sky * 0.4 + pc.ambientColor.rgb * pc.ambientColor.w);

    vec3 R = reflect(-V, N);
    vec3 envSpecular;
    if (pc.reflectionProbeMode.x > 0.5) {
        int count = max(int(round(pc.reflectionProbeMode.z)), 1);
        float maxMip = max(pc.reflectionProbeMode.y, 0.0);
        float mip = clamp(roughness * maxMip, 0.0, maxMip);
        vec3 sum = vec3(0.0);
        float weightSum = 0.0;
        int nearest = 0;
        float nearestDistance = 1e30;
        for (int i = 0; i < count && i < 4; ++i) {
            vec4 probe = pc.reflectionProbePositions[i];
            float dist = length(P - probe.xyz);
            float weight = smoothstep(0.0, 1.0, 1.0 - dist / max(probe.w, 1e-4));
            if (weight > 0.0) {
                sum += textureLod(uReflectionProbes, vec4(R, float(i)), mip).rgb * weight;
                weightSum += weight;
            }
            if (dist < nearestDistance) {
                nearestDistance = dist;
                nearest = i;
            }
        }
        vec3 prefiltered = weightSum > 1e-4 ? sum / weightSum : textureLod(uReflectionProbes, vec4(R, float(nearest)), mip).rgb;
        vec2 ab = textureLod(uBRDFLUT, vec2(NoV, roughness), 0.0).xy;
        envSpecular = prefiltered * (F0 * ab.x + ab.y);
    } else {
        envSpecular = textureLod(skyViewLUT, RtLatLong(R), 0.0).rgb * Fenv * (1.0 - roughness * roughness);
    }
    payload = direct + ambient + envSpecular;
}
