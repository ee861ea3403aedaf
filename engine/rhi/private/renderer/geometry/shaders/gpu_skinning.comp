#version 460
// GPU skinning: one invocation per vertex reads the bind-pose record, blends up to four bone
// matrices by their weights and writes position and normal over the mesh's range of the vertex
// mega-buffer. Influences naming a bone past the mesh's bone count, or with weight 0, are
// skipped; weights and normals are used as they are.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer SourceVertices { uint srcData[]; };
layout(set = 0, binding = 1, std430) readonly buffer BoneMatrices { mat4 bones[]; };
layout(set = 0, binding = 2, std430) buffer DestVertices { uint dstData[]; };
layout(set = 1, binding = 0) uniform Layout {
    uint vertexCount;
    uint bonesPerVertex;
    uint vertexStrideBytes;
    uint positionOffsetBytes;
    uint normalOffsetBytes;
    uint boneIndexOffsetBytes;
    uint boneWeightOffsetBytes;
    uint boneCount;
    uint destBaseDwords;
} layoutInfo;

// The first bone of the matrix region this dispatch reads (one region per frame in flight).
layout(push_constant) uniform Push { uint boneBase; } pc;

vec3 ReadVec3(uint word) {
    return vec3(uintBitsToFloat(srcData[word]), uintBitsToFloat(srcData[word + 1]), uintBitsToFloat(srcData[word + 2]));
}

void WriteVec3(uint word, vec3 v) {
    dstData[word] = floatBitsToUint(v.x);
    dstData[word + 1] = floatBitsToUint(v.y);
    dstData[word + 2] = floatBitsToUint(v.z);
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= layoutInfo.vertexCount) return;
    uint base = i * layoutInfo.vertexStrideBytes / 4;
    vec3 position = ReadVec3(base + layoutInfo.positionOffsetBytes / 4);
    vec3 normal = ReadVec3(base + layoutInfo.normalOffsetBytes / 4);
    vec3 p = vec3(0.0);
    vec3 n = vec3(0.0);
    for (uint k = 0; k < 4; ++k) {
        uint bone = srcData[base + layoutInfo.boneIndexOffsetBytes / 4 + k];
        float weight = uintBitsToFloat(srcData[base + layoutInfo.boneWeightOffsetBytes / 4 + k]);
        if (bone >= layoutInfo.boneCount || weight == 0.0) continue;
        mat4 m = bones[pc.boneBase + bone];
        p += weight * (m * vec4(position, 1.0)).xyz;
        n += weight * (mat3(m) * normal);
    }
    WriteVec3(layoutInfo.destBaseDwords + base + layoutInfo.positionOffsetBytes / 4, p);
    WriteVec3(layoutInfo.destBaseDwords + base + layoutInfo.normalOffsetBytes / 4, n);
}
