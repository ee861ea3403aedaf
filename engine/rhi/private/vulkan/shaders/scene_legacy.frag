#version 460
// Scene fragment stage for devices without bindless texturing: the base colour from the
// 64-slot texture array by the draw's texture slot, metallic 0 and roughness 0.5, the sun with
// the 3 x 3 cascade filter, every point and spot light unshadowed, SH diffuse and sky-view
// specular. The normal target is written for the screen-space passes.
#include "scene_common.glsl"
#include "scene_shading.glsl"

layout(location = 0) in vec3 fragWorldPos;
layout(location = 1) in vec3 fragWorldNormal;
layout(location = 2) in vec2 fragTexCoord;
layout(location = 3) in vec4 fragColor;
layout(location = 4) flat in uint fragTextureSlot;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

const uint kTextureSlots = 64u;
layout(set = 0, binding = 0) uniform sampler2D baseColorTex[kTextureSlots];

float Pcf3x3(sampler2D map, vec2 uv, float ref) {
    vec2 texel = 1.0 / vec2(textureSize(map, 0));
    float count = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            if (ref <= texture(map, uv + vec2(x, y) * texel).r) count += 1.0;
    return count / 9.0;
}

float SampleCascade(int cascade, vec2 uv, float ref) {
    if (cascade == 0) return Pcf3x3(shadowMap0, uv, ref);
    if (cascade == 1) return Pcf3x3(shadowMap1, uv, ref);
    if (cascade == 2) return Pcf3x3(shadowMap2, uv, ref);
    return Pcf3x3(shadowMap3, uv, ref);
}

void main() {
    // A slot outside the array reads the white fallback in slot 0.
    uint slot = fragTextureSlot < kTextureSlots ? fragTextureSlot : 0u;
    vec4 texColor = texture(baseColorTex[slot], fragTexCoord);
    gAlbedo = texColor.rgb * fragColor.rgb;
    gMetallic = 0.0;
    gRoughness = 0.5;
    gN = normalize(fragWorldNormal);
    gV = normalize(scene.cameraPos - fragWorldPos);
    gF0 = vec3(0.04);

    vec3 Lo = Brdf(normalize(scene.sunDirection)) * scene.sunColor * scene.sunIntensity * CascadeShadow(fragWorldPos);
    for (int i = 0; i < scene.pointLightCount; ++i) Lo += PointLightTerm(uint(i), fragWorldPos);
    for (int i = 0; i < scene.spotLightCount; ++i) Lo += SpotLightTerm(uint(i), fragWorldPos);

    vec3 Fenv;
    vec3 kDenv = EnvironmentKd(Fenv);
    vec3 color = kDenv * ShadeSH(gN) * gAlbedo + SkySpecular(Fenv) + Lo;

    outColor = vec4(color, texColor.a * fragColor.a);
    outNormal = vec4(gN * 0.5 + 0.5, gRoughness);
}
