#version 460
// Scene fragment stage: metal-roughness Cook-Torrance with a shadowed sun, clustered point
// lights, spot and area lights, then the environment (SH diffuse, sky or probe specular).
#extension GL_EXT_nonuniform_qualifier : require
#include "scene_common.glsl"

layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragWorldNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragColor;
layout(location = 4) flat in uint fragTextureSlot;
layout(location = 5) flat in float fragMetallic;
layout(location = 6) flat in float fragRoughness;
layout(location = 7) in vec2 fragLightmapUV;
layout(location = 8) flat in uint fragLightmapSlot;
layout(location = 9) flat in vec4 fragEmissive;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

layout(set = 0, binding = 0) uniform sampler2D uTextures[];

struct PointLightData { vec4 positionAndRadius; vec4 colorAndIntensity; vec4 shadowParams; };
struct SpotLightData { vec4 positionAndRange; vec4 directionAndInnerCone; vec4 colorAndIntensity; vec4 outerConeAndPad; };
struct AreaLightData {
    vec4 positionAndShape; vec4 rightAndWidth; vec4 upAndHeight; vec4 forwardAndRadius;
    vec4 colorAndIntensity; vec4 rangeFalloffTwoSided;
};
struct ClusterRange { uint offset; uint count; };

layout(set = 1, binding = 1, std430) readonly buffer PointLights { PointLightData lights[]; } pointLights;
layout(set = 1, binding = 4, std430) readonly buffer SpotLights { SpotLightData lights[]; } spotLights;
layout(set = 1, binding = 5, std430) readonly buffer AreaLights { AreaLightData lights[]; } areaLights;
layout(set = 1, binding = 6, std430) readonly buffer ClusterRanges { ClusterRange entries[]; } clusterRanges;
layout(set = 1, binding = 7, std430) readonly buffer LightIndices { uint entries[]; } lightIndices;
layout(set = 1, binding = 8, std430) readonly buffer ClusterActive { uint entries[]; } clusterActive;

layout(set = 2, binding = 0) uniform sampler2D shadowMap0;
layout(set = 2, binding = 1) uniform sampler2D shadowMap1;
layout(set = 2, binding = 2) uniform sampler2D shadowMap2;
layout(set = 2, binding = 3) uniform sampler2D shadowMap3;
layout(set = 2, binding = 4) uniform sampler2D vsmAtlas;
layout(set = 2, binding = 5) uniform sampler2D uSpotShadowAtlas;
layout(set = 2, binding = 6) uniform samplerCubeArray uPointShadowAtlas;

layout(set = 3, binding = 0) uniform sampler2D uSkyViewLUT;
layout(set = 3, binding = 1) uniform samplerCubeArray uReflectionProbes;
layout(set = 3, binding = 2) uniform sampler2D uBRDFLUT;
layout(set = 3, binding = 3) uniform sampler2D uDfgiIndirect;
layout(set = 3, binding = 4) uniform sampler2D uRTAO;
layout(set = 3, binding = 5) uniform sampler2D uRTReflections;
layout(set = 3, binding = 6) uniform sampler2D uRTShadows;
layout(set = 3, binding = 7) uniform sampler2D uRTGI;

const float PI = 3.14159265359;
const uint NONE = 0xFFFFFFFFu;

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

float Pcf3x3(sampler2D map, vec2 uv, float ref, vec2 texel) {
    float count = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            if (ref <= texture(map, uv + vec2(x, y) * texel).r) count += 1.0;
    return count / 9.0;
}

float SampleCascade(int cascade, vec2 uv, float ref) {
    if (cascade == 0) return Pcf3x3(shadowMap0, uv, ref, 1.0 / vec2(textureSize(shadowMap0, 0)));
    if (cascade == 1) return Pcf3x3(shadowMap1, uv, ref, 1.0 / vec2(textureSize(shadowMap1, 0)));
    if (cascade == 2) return Pcf3x3(shadowMap2, uv, ref, 1.0 / vec2(textureSize(shadowMap2, 0)));
    return Pcf3x3(shadowMap3, uv, ref, 1.0 / vec2(textureSize(shadowMap3, 0)));
}

float ComputeShadow(vec3 pos) {
    if (scene.shadowCascadeCount == 0) return 1.0;
    if (scene.vsmConfig.x > 0.5) {
        float dist = length(pos - scene.cameraPos);
        int level = 3;
        for (int i = 0; i < 4; ++i) if (dist < scene.vsmLevelExtents[i]) { level = i; break; }
        vec4 c = scene.vsmLevelMatrices[level] * vec4(pos, 1.0);
        c.xyz /= c.w;
        vec2 uv = c.xy * 0.5 + 0.5;
        if (c.z < 0.0 || c.z > 1.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 1.0;
        vec2 origin = vec2(float(level & 1) * 0.5, float(level >> 1) * 0.5);
        // The atlas maps 800 m of depth to 0..1: the bias is two of the tile's texels in metres
        // (0.00125 a metre), so that casters smaller than a metre and a half still shadow.
        float bias = 0.00125 * 2.0 * (2.0 * scene.vsmLevelExtents[level] / 2048.0);
        return Pcf3x3(vsmAtlas, origin + uv * 0.5, c.z - bias, 1.0 / vec2(textureSize(vsmAtlas, 0)));
    }
    // Cascades are chosen by view depth in metres (the clip w of the camera's perspective
    // projection) against the split depths; a fragment outside its cascade's box goes to the
    // following cascades, then to the nearer ones, and is lit when none holds it.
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

uint BitReverse(uint v) { return bitfieldReverse(v); }

void PointLight(uint index, vec3 pos, float weight, inout vec3 Lo) {
    PointLightData light = pointLights.lights[index];
    vec3 L = light.positionAndRadius.xyz - pos;
    float dist = length(L);
    L /= max(dist, 1e-6);
    float radius = light.positionAndRadius.w;
    float attenuation = 1.0 / (dist * dist + 1.0);
    if (radius > 0.0) {
        float f = clamp(1.0 - dist / radius, 0.0, 1.0);
        attenuation *= f * f;
    }
    int slot = int(light.shadowParams.x);
    if (slot >= 0 && radius > 0.0 && dist < radius) {
        // The cube face stores depth along its own axis: compare the fragment's distance along
        // the major axis, not the straight-line one, or off-axis surfaces shadow themselves.
        vec3 toFragment = pos - light.positionAndRadius.xyz;
        float major = max(abs(toFragment.x), max(abs(toFragment.y), abs(toFragment.z)));
        float z = texture(uPointShadowAtlas, vec4(toFragment, float(slot))).r;
        float linearZ = (0.1 * radius) / (radius - z * (radius - 0.1));
        if (major - 0.05 > linearZ) attenuation = 0.0;
    }
    Lo += Brdf(L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation * weight;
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

void main() {
    vec4 texColor = texture(uTextures[nonuniformEXT(fragTextureSlot)], fragTexCoord);
    gAlbedo = texColor.rgb * fragColor.rgb;
    gMetallic = clamp(fragMetallic, 0.0, 1.0);
    gRoughness = clamp(fragRoughness, 0.04, 1.0);
    gN = normalize(fragWorldNormal);
    gV = normalize(scene.cameraPos - fragWorldPos);
    gF0 = mix(vec3(0.04), gAlbedo, gMetallic);
    vec2 pixel = gl_FragCoord.xy;

    float s;
    if (scene.rtShadows.x > 0.5) s = texture(uRTShadows, pixel / vec2(textureSize(uRTShadows, 0))).x;
    else s = ComputeShadow(fragWorldPos);
    vec3 Lo = Brdf(normalize(scene.sunDirection)) * scene.sunColor * scene.sunIntensity * s;

    // Point lights: the fragment's cluster, or every light when clustering is off.
    if (scene.clusterParams.w > 0.5) {
        uint tilesX = uint(scene.clusterParams.x), tilesY = uint(scene.clusterParams.y), slices = uint(scene.clusterParams.z);
        float nearZ = scene.clusterDepth.x, farZ = scene.clusterDepth.y;
        vec4 clip = scene.viewProjection * vec4(fragWorldPos, 1.0);
        float depth = clip.w;
        vec3 ndc = clip.xyz / clip.w;
        uint col = uint(clamp(int((ndc.x * 0.5 + 0.5) * float(tilesX)), 0, int(tilesX) - 1));
        uint row = uint(clamp(int((ndc.y * 0.5 + 0.5) * float(tilesY)), 0, int(tilesY) - 1));
        uint slice;
        if (depth <= nearZ) slice = 0u;
        else if (depth >= farZ) slice = slices - 1u;
        else slice = uint(clamp(int(log(depth / nearZ) / log(farZ / nearZ) * float(slices)), 0, int(slices) - 1));
        uint cluster = (slice * tilesY + row) * tilesX + col;
        if ((clusterActive.entries[cluster >> 5u] & (1u << (cluster & 31u))) != 0u) {
            uint start = clusterRanges.entries[cluster].offset;
            uint count = clusterRanges.entries[cluster].count;
            uint budget = uint(scene.clusterStochastic.x);
            if (budget > 0u && count > budget) {
                uint seed = uint(pixel.x) * 1973u + uint(pixel.y) * 9277u + uint(scene.clusterStochastic.y);
                float weight = float(count) / float(budget);
                for (uint k = 0u; k < budget; ++k) {
                    uint mixed = seed * 2654435761u + k * 1597334677u;
                    float u = float(BitReverse(mixed)) / 4294967296.0;
                    uint pick = uint(u * float(count)) % count;
                    PointLight(lightIndices.entries[start + pick], fragWorldPos, weight, Lo);
                }
            } else {
                for (uint k = 0u; k < count; ++k) PointLight(lightIndices.entries[start + k], fragWorldPos, 1.0, Lo);
            }
        }
    } else {
        for (int i = 0; i < scene.pointLightCount; ++i) PointLight(uint(i), fragWorldPos, 1.0, Lo);
    }

    for (int i = 0; i < scene.spotLightCount; ++i) {
        SpotLightData light = spotLights.lights[i];
        vec3 L = light.positionAndRange.xyz - fragWorldPos;
        float dist = length(L);
        L /= max(dist, 1e-6);
        float range = light.positionAndRange.w;
        float attenuation = 1.0 / (dist * dist + 1.0);
        if (range > 0.0) {
            float f = clamp(1.0 - dist / range, 0.0, 1.0);
            attenuation *= f * f;
        }
        attenuation *= smoothstep(light.outerConeAndPad.x, light.directionAndInnerCone.w, dot(-L, light.directionAndInnerCone.xyz));
        // Outside the cone or the range nothing is added: spare the shadow taps.
        if (attenuation <= 0.0) continue;
        int slot = int(light.outerConeAndPad.y);
        if (slot >= 0 && slot < scene.spotShadowCount) {
            vec4 c = scene.spotShadowMatrices[slot] * vec4(fragWorldPos, 1.0);
            if (c.w > 0.0) {
                vec3 p = c.xyz / c.w;
                if (abs(p.x) <= 1.0 && abs(p.y) <= 1.0 && p.z >= 0.0 && p.z <= 1.0) {
                    vec2 uv = ((p.xy * 0.5 + 0.5) + vec2(float(slot & 3), float(slot >> 2))) * 0.25;
                    float texel = 1.0 / float(textureSize(uSpotShadowAtlas, 0).x);
                    attenuation *= Pcf3x3(uSpotShadowAtlas, uv, p.z - 0.0015, vec2(texel));
                }
            }
        }
        Lo += Brdf(L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
    }

    for (int i = 0; i < scene.areaLightCount; ++i) {
        AreaLightData light = areaLights.lights[i];
        vec3 C = light.positionAndShape.xyz;
        int shape = int(light.positionAndShape.w);
        vec3 right = light.rightAndWidth.xyz, up = light.upAndHeight.xyz, forward = light.forwardAndRadius.xyz;
        vec3 t = fragWorldPos - C;
        bool twoSided = light.rangeFalloffTwoSided.z > 0.5;
        if ((shape == 0 || shape == 1) && !twoSided && dot(t, forward) < 0.0) continue;
        vec3 P = C;
        if (shape == 0) {
            float hw = light.rightAndWidth.w * 0.5, hh = light.upAndHeight.w * 0.5;
            P = C + right * clamp(dot(t, right), -hw, hw) + up * clamp(dot(t, up), -hh, hh);
        } else if (shape == 1) {
            vec3 q = t - forward * dot(t, forward);
            float r = light.upAndHeight.w;
            float q2 = dot(q, q);
            if (q2 > r * r && q2 > 1e-10) q *= r / sqrt(q2);
            P = C + q;
        } else if (shape == 2) {
            float r = light.forwardAndRadius.w;
            float t2 = dot(t, t);
            P = (t2 > r * r && t2 > 1e-10) ? C + t * r / sqrt(t2) : fragWorldPos;
        } else if (shape == 3) {
            float hw = light.rightAndWidth.w * 0.5;
            P = C + right * clamp(dot(t, right), -hw, hw);
        }
        vec3 L = P - fragWorldPos;
        float dist = length(L);
        if (dist < 0.0001) continue;
        L /= dist;
        float range = light.rangeFalloffTwoSided.x;
        float attenuation = 1.0 / (dist * dist + 1.0);
        if (range > 0.0) {
            float f = clamp(1.0 - dist / range, 0.0, 1.0);
            attenuation *= f * f;
        }
        Lo += Brdf(L) * light.colorAndIntensity.rgb * light.colorAndIntensity.w * attenuation;
    }

    float NoV = max(dot(gN, gV), 0.0);
    vec3 Fenv = gF0 + (max(vec3(1.0 - gRoughness), gF0) - gF0) * pow(1.0 - clamp(NoV, 0.0, 1.0), 5.0);
    vec3 kDenv = (1.0 - Fenv) * (1.0 - gMetallic);

    vec3 diffuse;
    if (fragLightmapSlot != NONE) {
        diffuse = kDenv * texture(uTextures[nonuniformEXT(fragLightmapSlot)], fragLightmapUV).rgb * gAlbedo;
    } else if (scene.rtGI.x > 0.5) {
        diffuse = kDenv * scene.rtGI.y * texture(uRTGI, pixel / vec2(textureSize(uRTGI, 0))).rgb * gAlbedo;
    } else if (scene.dfgiIndirect.x > 0.5) {
        diffuse = kDenv * scene.dfgiIndirect.y * texture(uDfgiIndirect, pixel / vec2(textureSize(uDfgiIndirect, 0))).rgb * gAlbedo / PI;
    } else {
        diffuse = kDenv * ShadeSH(gN) * gAlbedo;
    }
    diffuse *= texture(uRTAO, pixel / vec2(textureSize(uRTAO, 0))).x;

    vec3 R = reflect(-gV, gN);
    R = length(R) > 1e-5 ? normalize(R) : vec3(0.0, 1.0, 0.0);
    vec3 env;
    bool prefiltered;
    // The traced reflections replace the probes and the sky: neither is sampled under them.
    if (scene.rtReflections.x > 0.5) {
        env = texture(uRTReflections, pixel / vec2(textureSize(uRTReflections, 0))).rgb * scene.rtReflections.y;
        prefiltered = false;
    } else if (scene.reflectionProbeMode.x > 0.5) {
        int n = max(int(scene.reflectionProbeMode.z + 0.5), 1);
        float maxLod = max(scene.reflectionProbeMode.y, 0.0);
        float lod = clamp(gRoughness * maxLod, 0.0, maxLod);
        vec3 sum = vec3(0.0);
        float total = 0.0;
        int nearest = 0;
        float nearestD2 = 3.4e38;
        for (int i = 0; i < n && i < 4; ++i) {
            vec4 probe = scene.reflectionProbePositions[i];
            vec3 dp = probe.xyz - fragWorldPos;
            float d2 = dot(dp, dp);
            if (d2 < nearestD2) { nearestD2 = d2; nearest = i; }
            float w = smoothstep(0.0, 1.0, 1.0 - sqrt(d2) / max(probe.w, 0.0001));
            if (w > 0.0) {
                sum += w * textureLod(uReflectionProbes, vec4(R, float(i)), lod).rgb;
                total += w;
            }
        }
        env = total > 0.0001 ? sum / total : textureLod(uReflectionProbes, vec4(R, float(nearest)), lod).rgb;
        prefiltered = true;
    } else {
        float lon = atan(R.z, R.x);
        if (lon < 0.0) lon += 2.0 * PI;
        float lat = asin(clamp(R.y, -1.0, 1.0));
        env = texture(uSkyViewLUT, vec2(lon / (2.0 * PI), (lat + PI * 0.5) / PI)).rgb;
        prefiltered = false;
    }
    vec3 specEnv = env + scene.iblSpecular.rgb * scene.iblSpecular.w;
    vec3 specular;
    if (prefiltered) {
        vec2 ab = texture(uBRDFLUT, vec2(NoV, gRoughness)).xy;
        specular = specEnv * (gF0 * ab.x + ab.y);
    } else {
        specular = specEnv * Fenv * (1.0 - gRoughness * gRoughness);
    }

    vec3 color = diffuse + specular + gAlbedo * scene.meshAmbient.rgb * scene.meshAmbient.w + Lo + fragEmissive.rgb;
    float viewMode = scene.clusterDepth.z;
    if (viewMode > 0.5 && viewMode < 1.5) color = gAlbedo + fragEmissive.rgb;
    else if (viewMode >= 1.5) color = gN * 0.5 + 0.5;

    outColor = vec4(color, texColor.a * fragColor.a);
    outNormal = vec4(gN * 0.5 + 0.5, gRoughness);
}
