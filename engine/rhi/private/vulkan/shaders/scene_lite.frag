#version 460
// Lite scene fragment stage (the mobile Low tier): the sun through the cascades with a
// bilinear four-tap filter, the first four point lights of the fragment's cluster, the first
// two spot lights, no shadow atlases, no area lights; SH or lightmap diffuse and sky-view
// specular.
#extension GL_EXT_nonuniform_qualifier : require
#include "scene_common.glsl"
#include "scene_shading.glsl"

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

struct ClusterRange { uint offset; uint count; };
layout(set = 1, binding = 6, std430) readonly buffer ClusterRanges { ClusterRange entries[]; } clusterRanges;
layout(set = 1, binding = 7, std430) readonly buffer LightIndices { uint entries[]; } lightIndices;
layout(set = 1, binding = 8, std430) readonly buffer ClusterActive { uint entries[]; } clusterActive;

const uint NONE = 0xFFFFFFFFu;
const uint kMaxPointLights = 4u;
const int kMaxSpotLights = 2;

float Bilinear4Tap(sampler2D map, vec2 uv, float ref) {
    vec2 size = vec2(textureSize(map, 0));
    vec2 texel = 1.0 / size;
    vec2 st = uv * size - 0.5;
    vec2 f = fract(st);
    vec2 base = (floor(st) + 0.5) / size;
    float s00 = ref <= textureLod(map, base, 0.0).r ? 1.0 : 0.0;
    float s10 = ref <= textureLod(map, base + vec2(texel.x, 0.0), 0.0).r ? 1.0 : 0.0;
    float s01 = ref <= textureLod(map, base + vec2(0.0, texel.y), 0.0).r ? 1.0 : 0.0;
    float s11 = ref <= textureLod(map, base + texel, 0.0).r ? 1.0 : 0.0;
    return mix(mix(s00, s10, f.x), mix(s01, s11, f.x), f.y);
}

float SampleCascade(int cascade, vec2 uv, float ref) {
    if (cascade == 0) return Bilinear4Tap(shadowMap0, uv, ref);
    if (cascade == 1) return Bilinear4Tap(shadowMap1, uv, ref);
    if (cascade == 2) return Bilinear4Tap(shadowMap2, uv, ref);
    return Bilinear4Tap(shadowMap3, uv, ref);
}

void main() {
    vec4 texColor = texture(uTextures[nonuniformEXT(fragTextureSlot)], fragTexCoord);
    gAlbedo = texColor.rgb * fragColor.rgb;
    gMetallic = clamp(fragMetallic, 0.0, 1.0);
    gRoughness = clamp(fragRoughness, 0.04, 1.0);
    gN = normalize(fragWorldNormal);
    gV = normalize(scene.cameraPos - fragWorldPos);
    gF0 = mix(vec3(0.04), gAlbedo, gMetallic);

    vec3 Lo = Brdf(normalize(scene.sunDirection)) * scene.sunColor * scene.sunIntensity * CascadeShadow(fragWorldPos);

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
            uint count = min(clusterRanges.entries[cluster].count, kMaxPointLights);
            for (uint k = 0u; k < count; ++k) Lo += PointLightTerm(lightIndices.entries[start + k], fragWorldPos);
        }
    } else {
        uint count = min(uint(max(scene.pointLightCount, 0)), kMaxPointLights);
        for (uint i = 0u; i < count; ++i) Lo += PointLightTerm(i, fragWorldPos);
    }
    int spots = min(scene.spotLightCount, kMaxSpotLights);
    for (int i = 0; i < spots; ++i) Lo += SpotLightTerm(uint(i), fragWorldPos);

    vec3 Fenv;
    vec3 kDenv = EnvironmentKd(Fenv);
    vec3 diffuse;
    if (fragLightmapSlot != NONE) diffuse = kDenv * texture(uTextures[nonuniformEXT(fragLightmapSlot)], fragLightmapUV).rgb * gAlbedo;
    else diffuse = kDenv * ShadeSH(gN) * gAlbedo;
    vec3 specular = SkySpecular(Fenv);

    vec3 color = diffuse + specular + gAlbedo * scene.meshAmbient.rgb * scene.meshAmbient.w + Lo + fragEmissive.rgb;
    float viewMode = scene.clusterDepth.z;
    if (viewMode > 0.5 && viewMode < 1.5) color = gAlbedo + fragEmissive.rgb;
    else if (viewMode >= 1.5) color = gN * 0.5 + 0.5;

    outColor = vec4(color, texColor.a * fragColor.a);
    outNormal = vec4(gN * 0.5 + 0.5, gRoughness);
}
