#version 460
// Scene vertex stage: per-draw values from the instance record (instanced draws) or the push
// constants, optional skinning, world position and normal.
#include "scene_common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;
layout(location = 6) in vec2 inLightmapUV;
layout(location = 7) in vec4 inColor;

layout(set = 1, binding = 2, std430) readonly buffer BoneMatrices { mat4 bones[]; } skinning;
layout(set = 1, binding = 3, std430) readonly buffer Instances { InstanceData instances[]; } instanceBuf;

layout(location = 0) out vec3 fragWorldPos;
layout(location = 1) out vec3 fragWorldNormal;
layout(location = 2) out vec2 fragTexCoord;
layout(location = 3) out vec4 fragColor;
layout(location = 4) flat out uint fragTextureSlot;
layout(location = 5) flat out float fragMetallic;
layout(location = 6) flat out float fragRoughness;
layout(location = 7) out vec2 fragLightmapUV;
layout(location = 8) flat out uint fragLightmapSlot;
layout(location = 9) flat out vec4 fragEmissive;

void main() {
    mat4 model;
    vec4 color;
    uint textureSlot;
    float metallic;
    float roughness;
    uint lightmapSlot;
    vec4 emissive;
    if (gl_InstanceIndex > 0 || pc.objectColor.a < -0.5) {
        InstanceData inst = instanceBuf.instances[gl_InstanceIndex];
        model = inst.model;
        color = inst.color;
        textureSlot = uint(inst.textureSlot);
        metallic = inst.metallic;
        roughness = inst.roughness;
        lightmapSlot = uint(inst.lightmapSlot);
        emissive = inst.emissive;
    } else {
        model = pc.model;
        color = pc.objectColor;
        textureSlot = pc.textureSlot;
        metallic = pc.metallic;
        roughness = pc.roughness;
        lightmapSlot = pc.lightmapSlot;
        emissive = pc.emissive;
    }

    vec4 p = vec4(inPosition, 1.0);
    vec3 n = inNormal;
    float w = inBoneWeights.x + inBoneWeights.y + inBoneWeights.z + inBoneWeights.w;
    if (w > 0.0) {
        mat4 S = inBoneWeights.x * skinning.bones[inBoneIndices.x] + inBoneWeights.y * skinning.bones[inBoneIndices.y] +
                 inBoneWeights.z * skinning.bones[inBoneIndices.z] + inBoneWeights.w * skinning.bones[inBoneIndices.w];
        p = S * p;
        n = mat3(S) * n;
    }
    vec4 worldPos = model * p;
    gl_Position = scene.viewProjection * worldPos;
    fragWorldPos = worldPos.xyz;
    fragWorldNormal = mat3(model) * n;
    fragTexCoord = inTexCoord;
    fragColor = color * inColor;
    fragTextureSlot = textureSlot;
    fragMetallic = metallic;
    fragRoughness = roughness;
    fragLightmapUV = inLightmapUV;
    fragLightmapSlot = lightmapSlot;
    fragEmissive = emissive;
}
