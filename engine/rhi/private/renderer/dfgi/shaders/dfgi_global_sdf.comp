#version 460
// The global distance volume: every voxel of the 64^3 box over [-16, 16]^3 m takes the
// distance to the nearest listed entity (in that entity's local units) and its index.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
layout(set = 0, binding = 0, rg16f) uniform writeonly image3D outGlobalSDF;

struct Entity {
    mat4 invModel;
    uint meshID;
    uint pad0, pad1, pad2;
};
layout(set = 0, binding = 1, std430) readonly buffer Entities {
    Entity entities[256];
};

layout(push_constant, std430) uniform PushData {
    vec4 volumeOrigin;
    vec4 voxelSize;
    uvec4 counts;
} pc;

float BoxSDF(vec3 p, vec3 h) {
    vec3 q = abs(p) - h;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

float MeshSDF(uint meshID, vec3 p) {
    if (meshID == 0u) return BoxSDF(p, vec3(0.5));
    if (meshID == 1u) return BoxSDF(p, vec3(0.5, 0.01, 0.5));
    if (meshID == 2u) return length(p) - 0.5;
    vec2 d = vec2(length(p.xz) - 0.5, abs(p.y) - 0.5);
    return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);
}

void main() {
    uvec3 v = gl_GlobalInvocationID;
    if (any(greaterThanEqual(v, uvec3(imageSize(outGlobalSDF))))) return;
    vec3 worldP = pc.volumeOrigin.xyz + (vec3(v) + 0.5) * pc.voxelSize.xyz;
    float minD = 100.0;
    uint winner = 0u;
    uint count = min(pc.counts.x, 256u);
    for (uint i = 0u; i < count; ++i) {
        vec3 localP = (entities[i].invModel * vec4(worldP, 1.0)).xyz;
        float d = MeshSDF(entities[i].meshID, localP);
        if (d < minD) {
            minD = d;
            winner = i;
        }
    }
    imageStore(outGlobalSDF, ivec3(v), vec4(minD, float(winner), 0.0, 0.0));
}
