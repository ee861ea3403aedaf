#version 460
// The deferred meshlet resolve: one full-screen triangle reads the visibility id of each pixel,
// rebuilds the triangle from the slot's meshlet buffers, interpolates its attributes with
// perspective-correct barycentrics, writes depth from them, applies the instance's material
// (UV transform, parallax occlusion, triplanar projection, detail maps, a blended layer) and
// shades the pixel with the scene shader's lighting under the cloud layer's shadow (sets 0 to 3
// are the scene's; 4 the meshlet arrays, 5 the visibility buffer and the instances). The
// lighting below is the scene fragment stage's; keep them in step.
#extension GL_EXT_nonuniform_qualifier : require
#include "scene_common.glsl"
#include "cloud_layer.glsl"

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

struct GPUMeshletDesc { uint vertexOffset; uint vertexCount; uint triangleOffset; uint triangleCount; vec4 boundingSphere; vec4 cone; };
struct GPUMeshletInstance {
    mat4 model;
    uint meshID;
    float metallic;
    float roughness;
    uint textureSlot;
    vec4 baseColor;
    vec4 extra;
    vec4 emissive;
    vec4 detail;
    vec4 uvTransform;
    vec4 uvTransform2;
    vec4 detail2;
};
layout(set = 4, binding = 0, std430) readonly buffer Positions { vec4 v[]; } aPositions[];
layout(set = 4, binding = 1, std430) readonly buffer Meshlets { GPUMeshletDesc v[]; } aMeshlets[];
layout(set = 4, binding = 2, std430) readonly buffer VertIdx { uint v[]; } aVertIndices[];
layout(set = 4, binding = 3, std430) readonly buffer PrimIdx { uint v[]; } aPrimPacked[];
layout(set = 4, binding = 4, std430) readonly buffer Uvs { vec2 v[]; } aUvs[];
layout(set = 4, binding = 5, std430) readonly buffer Normals { vec4 v[]; } aNormals[];
layout(set = 4, binding = 6, std430) readonly buffer Tangents { vec4 v[]; } aTangents[];
layout(set = 4, binding = 7, std430) readonly buffer Colors { vec4 v[]; } aColors[];
layout(set = 5, binding = 0) uniform usampler2D uVisibility;
layout(set = 5, binding = 1, std430) readonly buffer Instances { GPUMeshletInstance data[]; } instances;

// The resolve's 80 bytes of push constants share the scene block's first two members:
// `model` carries the view-projection and `objectColor` the switches (colorize, POM shadow,
// cloud coverage, 0).
#define resolveViewProj pc.model
#define resolveSwitches pc.objectColor

// What the scene fragment stage receives from its vertex stage, rebuilt per pixel.
vec3 fragWorldPos;
vec3 fragWorldNormal;
// The material UV's and the world position's change one pixel right and one pixel down, from
// the pixel's own triangle: the quad's other lanes may hold another triangle or none (they
// discard), so implicit derivatives there are garbage and turn a sample into NaN at every
// silhouette.
vec2 fragTexCoordDx, fragTexCoordDy;
vec3 fragWorldPosDx, fragWorldPosDy;
vec4 fragColor;
float fragMetallic;
float fragRoughness;
vec2 fragLightmapUV;
uint fragLightmapSlot;
vec4 fragEmissive;
// What the material stage adds: the albedo texel, and the parallax self-shadow of the sun.
vec4 fragBaseTexel;
float fragSunOcclusion;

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


void ShadeScene() {
    vec4 texColor = fragBaseTexel;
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
    s *= fragSunOcclusion * CloudShadow(fragWorldPos, normalize(scene.sunDirection), resolveSwitches.z);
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
    if (scene.reflectionProbeMode.x > 0.5) {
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
    if (scene.rtReflections.x > 0.5) {
        env = texture(uRTReflections, pixel / vec2(textureSize(uRTReflections, 0))).rgb * scene.rtReflections.y;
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

// ---- The material stage ------------------------------------------------------------------
// An optional map of the instance in bindless slot 0 (the white texture's) means none.
const uint kNoMap = 0u;

vec4 SampleGrad(uint slot, vec2 uv, vec2 dx, vec2 dy) { return textureGrad(uTextures[nonuniformEXT(slot)], uv, dx, dy); }
// A map read at `scale` times the material UV, with that UV's gradients scaled alike.
vec4 Sample(uint slot, vec2 uv, float scale) { return SampleGrad(slot, uv, fragTexCoordDx * scale, fragTexCoordDy * scale); }
// Height (red, 1 = the surface's top) without derivatives: the marches below sample it in
// loops whose length differs between neighbouring pixels.
float HeightAt(uint slot, vec2 uv) { return textureLod(uTextures[nonuniformEXT(slot)], uv, 0.0).r; }

vec2 TransformUV(vec2 uv, GPUMeshletInstance inst) {
    uv = uv * inst.uvTransform.xy + inst.uvTransform.zw;
    float rot = inst.uvTransform2.x;
    if (rot != 0.0) {
        vec2 c = vec2(0.5);
        uv = mat2(cos(rot), sin(rot), -sin(rot), cos(rot)) * (uv - c) + c;
    }
    return uv;
}

// Parallax occlusion: steps along the view ray below the surface (8 layers head-on, 32 at
// grazing angles) until it passes under the height field, then interpolates between the last
// two layers. `v` is the view direction in the UV frame (u, v, normal); `scale` the depth of
// a height of 0 in UV units. `depth` returns the depth (0..1 below the top) of the hit.
vec2 ParallaxOcclusion(uint slot, vec2 uv, vec3 v, float scale, out float depth) {
    float layers = mix(32.0, 8.0, clamp(v.z, 0.0, 1.0));
    float layerStep = 1.0 / layers;
    vec2 delta = v.xy / max(v.z, 0.05) * scale * layerStep;
    vec2 cur = uv;
    float rayDepth = 0.0;
    float mapDepth = 1.0 - HeightAt(slot, cur);
    for (int i = 0; i < 32 && rayDepth < mapDepth; ++i) {
        cur -= delta;
        rayDepth += layerStep;
        mapDepth = 1.0 - HeightAt(slot, cur);
    }
    vec2 prev = cur + delta;
    float after = mapDepth - rayDepth;
    float before = (1.0 - HeightAt(slot, prev)) - rayDepth + layerStep;
    float w = abs(after - before) > 1e-6 ? after / (after - before) : 0.0;
    depth = mix(rayDepth, rayDepth - layerStep, w);
    return mix(cur, prev, w);
}

// 0 when the height field rises above the ray from the parallax hit toward the sun `l` (in
// the UV frame), else 1.
float ParallaxShadow(uint slot, vec2 uv, float depth, vec3 l, float scale) {
    if (l.z <= 0.0 || depth <= 0.0) return 1.0;
    float layers = mix(32.0, 8.0, clamp(l.z, 0.0, 1.0));
    float layerStep = depth / layers;
    vec2 delta = l.xy / max(l.z, 0.05) * scale * layerStep;
    vec2 p = uv;
    float rayDepth = depth;
    for (int i = 0; i < 32 && rayDepth > 0.0; ++i) {
        p += delta;
        rayDepth -= layerStep;
        if (1.0 - HeightAt(slot, p) < rayDepth - 0.002) return 0.0;
    }
    return 1.0;
}

// The albedo texel projected along the world axes, each face weighted by its normal's share
// raised to the sharpness (at least 1): x-facing surfaces take (z, y), y-facing (x, z) and
// z-facing (x, y), all times `scale`.
vec4 Triplanar(uint slot, vec3 p, vec3 n, float scale, float sharpness) {
    vec3 w = pow(abs(n), vec3(max(sharpness, 1.0)));
    w /= max(w.x + w.y + w.z, 1e-6);
    vec3 dx = fragWorldPosDx * scale, dy = fragWorldPosDy * scale;
    return SampleGrad(slot, p.zy * scale, dx.zy, dy.zy) * w.x + SampleGrad(slot, p.xz * scale, dx.xz, dy.xz) * w.y +
           SampleGrad(slot, p.xy * scale, dx.xy, dy.xy) * w.z;
}

vec4 HashColor(uint m) {
    uint h = m * 747796405u + 2891336453u;
    h ^= h >> 16;
    h *= 2146121005u;
    h ^= h >> 15;
    h *= 2221713035u;
    h ^= h >> 16;
    return vec4(float(h & 255u) / 255.0, float((h >> 8) & 255u) / 255.0, float((h >> 16) & 255u) / 255.0, 1.0);
}

// Barycentrics of the NDC point p in the triangle (s0, s1, s2) of signed area `area`.
vec3 ScreenBarycentrics(vec2 p, vec2 s0, vec2 s1, vec2 s2, float area) {
    float l1 = ((p.x - s0.x) * (s2.y - s0.y) - (s2.x - s0.x) * (p.y - s0.y)) / area;
    float l2 = ((s1.x - s0.x) * (p.y - s0.y) - (p.x - s0.x) * (s1.y - s0.y)) / area;
    return vec3(1.0 - l1 - l2, l1, l2);
}

vec3 PerspectiveCorrect(vec3 l, vec3 invW) {
    vec3 b = l * invW;
    return b / (b.x + b.y + b.z);
}


void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    uint value = texelFetch(uVisibility, pixel, 0).r;
    if (value == 0u) discard; // nothing drawn here: colour, normal and depth stay as they are
    uint id = value - 1u;
    uint tri = id & 255u;
    uint instanceIndex = (id >> 8) & 255u;
    uint meshlet = id >> 16;
    GPUMeshletInstance inst = instances.data[instanceIndex];
    uint slot = inst.meshID;
    GPUMeshletDesc d = aMeshlets[nonuniformEXT(slot)].v[meshlet];
    uint word = aPrimPacked[nonuniformEXT(slot)].v[d.triangleOffset + tri];
    uint local[3] = uint[3](word & 255u, (word >> 8) & 255u, (word >> 16) & 255u);

    mat3 normalMatrix = transpose(inverse(mat3(inst.model)));
    vec3 world[3];
    vec4 clip[3];
    vec2 uv[3];
    vec3 normal[3];
    vec4 color[3];
    for (int k = 0; k < 3; ++k) {
        uint vtx = aVertIndices[nonuniformEXT(slot)].v[d.vertexOffset + local[k]];
        world[k] = (inst.model * vec4(aPositions[nonuniformEXT(slot)].v[vtx].xyz, 1.0)).xyz;
        clip[k] = resolveViewProj * vec4(world[k], 1.0);
        uv[k] = aUvs[nonuniformEXT(slot)].v[vtx];
        normal[k] = normalMatrix * aNormals[nonuniformEXT(slot)].v[vtx].xyz;
        color[k] = aColors[nonuniformEXT(slot)].v[vtx];
    }

    // Screen-space barycentrics of the pixel centre, then their perspective-correct form.
    vec2 size = vec2(textureSize(uVisibility, 0));
    vec2 s0 = clip[0].xy / clip[0].w, s1 = clip[1].xy / clip[1].w, s2 = clip[2].xy / clip[2].w;
    float area = (s1.x - s0.x) * (s2.y - s0.y) - (s2.x - s0.x) * (s1.y - s0.y);
    if (abs(area) < 1e-12) discard;
    vec3 l = ScreenBarycentrics(gl_FragCoord.xy / size * 2.0 - 1.0, s0, s1, s2, area);
    gl_FragDepth = clamp(dot(l, vec3(clip[0].z / clip[0].w, clip[1].z / clip[1].w, clip[2].z / clip[2].w)), 0.0, 1.0);
    vec3 invW = 1.0 / vec3(clip[0].w, clip[1].w, clip[2].w);
    vec3 b = PerspectiveCorrect(l, invW);
    // The same triangle one pixel right and one pixel down gives the texture gradients.
    vec2 ndcStep = 2.0 / size;
    vec3 bx = PerspectiveCorrect(ScreenBarycentrics(gl_FragCoord.xy / size * 2.0 - 1.0 + vec2(ndcStep.x, 0.0), s0, s1, s2, area), invW);
    vec3 by = PerspectiveCorrect(ScreenBarycentrics(gl_FragCoord.xy / size * 2.0 - 1.0 + vec2(0.0, ndcStep.y), s0, s1, s2, area), invW);

    // The material's UV scale, offset and rotation (radians), per corner: the transform is
    // affine, so the interpolation is the same, and the corners give the UV frame below.
    for (int k = 0; k < 3; ++k) uv[k] = TransformUV(uv[k], inst);
    vec2 texCoord = b.x * uv[0] + b.y * uv[1] + b.z * uv[2];
    fragTexCoordDx = bx.x * uv[0] + bx.y * uv[1] + bx.z * uv[2] - texCoord;
    fragTexCoordDy = by.x * uv[0] + by.y * uv[1] + by.z * uv[2] - texCoord;

    fragWorldPos = b.x * world[0] + b.y * world[1] + b.z * world[2];
    fragWorldPosDx = bx.x * world[0] + bx.y * world[1] + bx.z * world[2] - fragWorldPos;
    fragWorldPosDy = by.x * world[0] + by.y * world[1] + by.z * world[2] - fragWorldPos;
    fragWorldNormal = b.x * normal[0] + b.y * normal[1] + b.z * normal[2];
    vec3 N = normalize(fragWorldNormal);
    // The triangle's UV frame: world directions of growing u and v, made orthonormal to N.
    vec3 dp1 = world[1] - world[0], dp2 = world[2] - world[0];
    vec2 du1 = uv[1] - uv[0], du2 = uv[2] - uv[0];
    float det = du1.x * du2.y - du2.x * du1.y;
    vec3 T = abs(det) > 1e-12 ? (dp1 * du2.y - dp2 * du1.y) / det : vec3(1.0, 0.0, 0.0);
    vec3 B = abs(det) > 1e-12 ? (dp2 * du1.x - dp1 * du2.x) / det : vec3(0.0, 0.0, 1.0);
    T = T - N * dot(N, T);
    T = dot(T, T) > 1e-12 ? normalize(T) : normalize(cross(abs(N.y) < 0.99 ? vec3(0, 1, 0) : vec3(1, 0, 0), N));
    B = B - N * dot(N, B) - T * dot(T, B);
    B = dot(B, B) > 1e-12 ? normalize(B) : cross(N, T);
    vec3 V = normalize(scene.cameraPos - fragWorldPos);
    vec3 L = normalize(scene.sunDirection);

    // Parallax occlusion (a height map and a depth scale above 0), with its self-shadow.
    fragSunOcclusion = 1.0;
    uint heightSlot = uint(inst.emissive.w + 0.5);
    float pomScale = inst.baseColor.w;
    if (pomScale > 0.0 && heightSlot != kNoMap) {
        float depth;
        texCoord = ParallaxOcclusion(heightSlot, texCoord, vec3(dot(V, T), dot(V, B), dot(V, N)), pomScale, depth);
        if (resolveSwitches.y > 0.5)
            fragSunOcclusion = ParallaxShadow(heightSlot, texCoord, depth, vec3(dot(L, T), dot(L, B), dot(L, N)), pomScale);
    }

    // The albedo texel: projected along the world axes with a triplanar scale, else by UV.
    float triplanarScale = inst.uvTransform2.z;
    vec4 base = triplanarScale > 0.0 ? Triplanar(inst.textureSlot, fragWorldPos, N, triplanarScale, inst.uvTransform2.w)
                                     : Sample(inst.textureSlot, texCoord, 1.0);
    float roughness = inst.roughness;

    // Detail maps at `tiling` times the UV, fading out between the fade distances (no fade
    // when the end is not beyond the start): albedo and roughness scaled by twice the map (mid
    // grey leaves them), the normal bent by the detail normal in the UV frame.
    uint detailNormal = uint(inst.detail.x + 0.5), detailAlbedo = uint(inst.uvTransform2.y + 0.5);
    uint detailRoughness = uint(inst.detail2.y + 0.5);
    if (detailNormal != kNoMap || detailAlbedo != kNoMap || detailRoughness != kNoMap) {
        vec2 detailUV = texCoord * inst.detail.y;
        float cameraDistance = length(scene.cameraPos - fragWorldPos);
        float fade = inst.detail.w > inst.detail.z ? 1.0 - smoothstep(inst.detail.z, inst.detail.w, cameraDistance) : 1.0;
        if (detailAlbedo != kNoMap) base.rgb *= mix(vec3(1.0), 2.0 * Sample(detailAlbedo, detailUV, inst.detail.y).rgb, fade);
        if (detailRoughness != kNoMap) roughness *= mix(1.0, 2.0 * Sample(detailRoughness, detailUV, inst.detail.y).r, fade);
        if (detailNormal != kNoMap) {
            vec3 t = Sample(detailNormal, detailUV, inst.detail.y).xyz * 2.0 - 1.0;
            N = normalize(mix(N, normalize(T * t.x + B * t.y + N * t.z), fade));
        }
    }

    // A second layer over the albedo, by the blend and the layer's alpha.
    uint layerSlot = uint(inst.detail2.z + 0.5);
    if (layerSlot != kNoMap && inst.detail2.w > 0.0) {
        vec4 layer = Sample(layerSlot, texCoord, 1.0);
        base.rgb = mix(base.rgb, layer.rgb, clamp(inst.detail2.w, 0.0, 1.0) * layer.a);
    }

    fragWorldNormal = N;
    fragBaseTexel = base;
    fragColor = vec4(inst.baseColor.rgb, 1.0) * (b.x * color[0] + b.y * color[1] + b.z * color[2]);
    fragMetallic = inst.metallic;
    fragRoughness = roughness;
    fragLightmapUV = vec2(0.0);
    fragLightmapSlot = NONE;
    fragEmissive = vec4(inst.emissive.rgb, 0.0);
    ShadeScene();
    if (resolveSwitches.x > 0.5) outColor = vec4(HashColor(meshlet).rgb, 1.0);
    else outColor.a = 1.0;
    outNormal = vec4(normalize(fragWorldNormal) * 0.5 + 0.5, clamp(fragRoughness, 0.04, 1.0));
}
