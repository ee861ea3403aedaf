// Scene set (set 1) shared by the scene shaders. Offsets match SceneRecords.h.
#ifndef SCENE_COMMON_GLSL
#define SCENE_COMMON_GLSL

layout(set = 1, binding = 0, std140) uniform SceneUBO {
    mat4 viewProjection;
    vec3 cameraPos;
    float _pad0;
    vec3 sunDirection;
    float _pad1;
    vec3 sunColor;
    float sunIntensity;
    vec4 ambientColor;
    int pointLightCount;
    int spotLightCount;
    int shadowCascadeCount;
    float _pad2;
    mat4 shadowMatrices[4];
    vec4 cascadeSplits;
    vec4 shCoefficients[9];
    vec4 iblSpecular;
    vec4 reflectionProbeMode;
    vec4 reflectionProbePositions[4];
    vec4 vsmConfig;
    vec4 vsmLevelExtents;
    mat4 vsmLevelMatrices[4];
    vec4 dfgiIndirect;
    vec4 rtReflections;
    vec4 rtShadows;
    vec4 rtGI;
    mat4 spotShadowMatrices[16];
    int spotShadowCount;
    int _padShadow0;
    int _padShadow1;
    int _padShadow2;
    int areaLightCount;
    int _padArea0;
    int _padArea1;
    int _padArea2;
    vec4 clusterParams;
    vec4 clusterDepth;
    vec4 clusterStochastic;
    vec4 meshAmbient;
} scene;

struct InstanceData {
    mat4 model;
    vec4 color;
    int textureSlot;
    float metallic;
    float roughness;
    int lightmapSlot;
    vec4 emissive;
};

layout(push_constant, std430) uniform PushConstants {
    mat4 model;
    vec4 objectColor;
    uint textureSlot;
    float metallic;
    float roughness;
    uint lightmapSlot;
    vec4 emissive;
} pc;

#endif
