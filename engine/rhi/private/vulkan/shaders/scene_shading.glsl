// Shading pieces shared by the lite and the legacy scene fragment stages: the light records of
// the scene set, the Cook-Torrance term, the cascade lookup, point and spot attenuation, the
// SH irradiance and the sky-view specular. The including shader defines gN, gV, gAlbedo, gF0,
// gMetallic and gRoughness before it calls Brdf.
#ifndef SCENE_SHADING_GLSL
#define SCENE_SHADING_GLSL

struct PointLightData { vec4 positionAndRadius; vec4 colorAndIntensity; vec4 shadowParams; };
struct SpotLightData { vec4 positionAndRange; vec4 directionAndInnerCone; vec4 colorAndIntensity; vec4 outerConeAndPad; };

layout(set = 1, binding = 1, std430) readonly buffer PointLights { PointLightData lights[]; } pointLights;
layout(set = 1, binding = 4, std430) readonly buffer SpotLights { SpotLightData lights[]; } spotLights;

layout(set = 2, binding = 0) uniform sampler2D shadowMap0;
layout(set = 2, binding = 1) uniform sampler2D shadowMap1;
layout(set = 2, binding = 2) uniform sampler2D shadowMap2;
layout(set = 2, binding = 3) uniform sampler2D shadowMap3;

layout(set = 3, binding = 0) uniform sampler2D uSkyViewLUT;

const float PI = 3.14159265359;

vec3 gN, gV, gAlbedo, gF0;
float gMetallic, gRoughness;

vec3 Brdf(vec3 L) {
    vec3 H = normalize(gV + L);
    float a = gRoughness * gRoughness;
    float a2 = a * a;
    float NdotH = max(dot(gN, H), 0.0);
    float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
    float D = a2 / (PI * d * d);
    float k = (gRoughness + 1.0) * (gRoughness + 1.0) / 8.0;
    float NdotV = max(dot(gN, gV), 0.0);
    float NdotL = max(dot(gN, L), 0.0);
    float G = (NdotV / (NdotV * (1.0 - k) + k)) * (NdotL / (NdotL * (1.0 - k) + k));
    float HdotV = clamp(max(dot(H, gV), 0.0), 0.0, 1.0);
    vec3 F = gF0 + (1.0 - gF0) * pow(1.0 - HdotV, 5.0);
    vec3 specular = F * D * G / (4.0 * NdotV * NdotL + 0.0001);
    vec3 kD = (1.0 - F) * (1.0 - gMetallic);
    return (kD * gAlbedo / PI + specular) * NdotL;
}

// The sun's visibility through the cascades; the including shader defines SampleCascade
// (its filter). A fragment outside its cascade's box goes to the following cascades, then to
// the nearer ones, and is lit when none holds it.
float SampleCascade(int cascade, vec2 uv, float ref);

float CascadeShadow(vec3 pos) {
    if (scene.shadowCascadeCount == 0) return 1.0;
    float viewDepth = (scene.viewProjection * vec4(pos, 1.0)).w;
    int count = min(scene.shadowCascadeCount, 4);
    int chosen = count - 1;
    for (int i = 0; i < count; ++i) if (viewDepth < scene.cascadeSplits[i]) { chosen = i; break; }
    for (int k = 0; k < count; ++k) {
        int cascade = chosen + k < count ? chosen + k : count - 1 - k;
        vec4 c = scene.shadowMatrices[cascade] * vec4(pos, 1.0);
        c.xyz /= c.w;
        vec2 uv = c.xy * 0.5 + 0.5;
        if (c.z < 0.0 || c.z > 1.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) continue;
        return SampleCascade(cascade, uv, c.z - 0.002);
    }
    return 1.0;
}

float RangeAttenuation(float dist, float range) {
    float attenuation = 1.0 / (dist * dist + 1.0);
    if (range > 0.0) {
        float f = clamp(1.0 - dist / range, 0.0, 1.0);
        attenuation *= f * f;
    }
    return attenuation;
}

// An unshadowed point light.
vec3 PointLightTerm(uint index, vec3 pos) {
    PointLightData light = pointLights.lights[index];
    vec3 L = light.positionAndRadius.xyz - pos;
    float dist = length(L);
    L /= max(dist, 1e-6);
    float attenuation = RangeAttenuation(dist, light.positionAndRadius.w);
    return Brdf(L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
}

// An unshadowed spot light.
vec3 SpotLightTerm(uint index, vec3 pos) {
    SpotLightData light = spotLights.lights[index];
    vec3 L = light.positionAndRange.xyz - pos;
    float dist = length(L);
    L /= max(dist, 1e-6);
    float attenuation = RangeAttenuation(dist, light.positionAndRange.w);
    attenuation *= smoothstep(light.outerConeAndPad.x, light.directionAndInnerCone.w, dot(-L, light.directionAndInnerCone.xyz));
    return Brdf(L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
}

vec3 ShadeSH(vec3 n) {
    vec3 c = scene.shCoefficients[0].rgb * 0.886227 + scene.shCoefficients[1].rgb * 1.02333 * n.y +
             scene.shCoefficients[2].rgb * 1.02333 * n.z + scene.shCoefficients[3].rgb * 1.02333 * n.x +
             scene.shCoefficients[4].rgb * 0.858086 * n.x * n.y + scene.shCoefficients[5].rgb * 0.858086 * n.y * n.z +
             scene.shCoefficients[6].rgb * 0.247708 * (3.0 * n.z * n.z - 1.0) +
             scene.shCoefficients[7].rgb * 0.858086 * n.x * n.z +
             scene.shCoefficients[8].rgb * 0.429043 * (n.x * n.x - n.y * n.y);
    return max(c, vec3(0.0));
}

// The environment split into kD (for the diffuse term) and the sky-view specular with the
// non-prefiltered rule.
vec3 EnvironmentKd(out vec3 Fenv) {
    float NoV = max(dot(gN, gV), 0.0);
    Fenv = gF0 + (max(vec3(1.0 - gRoughness), gF0) - gF0) * pow(1.0 - clamp(NoV, 0.0, 1.0), 5.0);
    return (1.0 - Fenv) * (1.0 - gMetallic);
}

vec3 SkySpecular(vec3 Fenv) {
    vec3 R = reflect(-gV, gN);
    R = length(R) > 1e-5 ? normalize(R) : vec3(0.0, 1.0, 0.0);
    float lon = atan(R.z, R.x);
    if (lon < 0.0) lon += 2.0 * PI;
    float lat = asin(clamp(R.y, -1.0, 1.0));
    vec3 env = texture(uSkyViewLUT, vec2(lon / (2.0 * PI), (lat + PI * 0.5) / PI)).rgb;
    vec3 specEnv = env + scene.iblSpecular.rgb * scene.iblSpecular.w;
    return specEnv * Fenv * (1.0 - gRoughness * gRoughness);
}

#endif
