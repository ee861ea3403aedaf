// Shared by the meshlet task and mesh shaders: the meshlet record and the push constants.
#ifndef MESHLET_COMMON_GLSL
#define MESHLET_COMMON_GLSL

struct GPUMeshletDesc {
    uint vertexOffset;
    uint vertexCount;
    uint triangleOffset;
    uint triangleCount;
    vec4 boundingSphere;
    vec4 cone;
};

layout(push_constant) uniform PushData {
    mat4 mvp;
    vec4 color;
    vec4 cameraModelPos;
    vec4 frustumModelPlanes[6];
    uint meshletTotalCount;
    uint colorize;
    uint instanceID;
    uint _pad2;
} pc;

struct MeshletPayload { uint meshletIndices[32]; };

#endif
