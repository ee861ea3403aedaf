#version 460
// Scene vertex stage for devices without bindless texturing: model, colour and base-colour
// texture slot from the instance record (instanced draws) or the push constants, optional
// skinning, world position and normal. No lightmap.
#include "scene_common.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;
layout(location = 7) in vec4 inColor;

layout(set = 1, binding = 2, std430) readonly buffer BoneMatrices { mat4 bones[]; } skinning;
layout(set = 1, binding = 3, std430) readonly buffer Instances { InstanceData instances[]; } instanceBuf;

layout(location = 0) out vec3 fragWorldPos;
layout(location = 1) out vec3 fragWorldNormal;
layout(location = 2) out vec2 fragTexCoord;
layout(location = 3) out vec4 fragColor;
layout(location = 4) flat out uint fragTextureSlot;

void main() {
    mat4 model;
    vec4 color;
    uint textureSlot;
    if (gl_InstanceIndex > 0 || pc.objectColor.a < -0.5) {
        model = instanceBuf.instances[gl_InstanceIndex].model;
        color = instanceBuf.instances[gl_InstanceIndex].color;
        textureSlot = uint(instanceBuf.instances[gl_InstanceIndex].textureSlot);
    } else {
        model = pc.model;
        color = pc.objectColor;
        textureSlot = pc.textureSlot;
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
}
