#version 460
// GPU frustum culling of one mesh slot's candidates: each survivor is appended to the slot's
// run of the visible-instance buffer and counted into the instance count of the slot's
// indexed-indirect command (which the upload left at 0). Survivors land in any order.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

struct InstanceData {
    mat4 model;
    vec4 color;
    int textureSlot;
    float metallic;
    float roughness;
    int lightmapSlot;
    vec4 emissive;
};

struct Candidate {
    InstanceData instance;
    vec4 aabbMin; // xyz: the slot's local box
    vec4 aabbMax;
};

layout(std430, set = 0, binding = 0) readonly buffer Candidates { Candidate cands[]; };
layout(std430, set = 0, binding = 1) buffer Visible { InstanceData visible[]; };
layout(std430, set = 0, binding = 2) buffer Indirect { uint cmds[]; };

layout(push_constant) uniform PC {
    vec4 frustumPlanes[6];
    uint meshIndex;
    uint candidateBase;
    uint candidateCount;
    uint visibleBase;
};

// The box around the eight transformed corners, as the CPU gather computes it.
void TransformAABB(mat4 m, vec3 lo, vec3 hi, out vec3 wmin, out vec3 wmax) {
    wmin = vec3(3.4028235e38);
    wmax = vec3(-3.4028235e38);
    for (int i = 0; i < 8; ++i) {
        vec3 corner = vec3((i & 1) != 0 ? hi.x : lo.x, (i & 2) != 0 ? hi.y : lo.y, (i & 4) != 0 ? hi.z : lo.z);
        vec3 p = (m * vec4(corner, 1.0)).xyz;
        wmin = min(wmin, p);
        wmax = max(wmax, p);
    }
}

bool TestAABBFrustum(vec3 wmin, vec3 wmax) {
    for (int i = 0; i < 6; ++i) {
        vec4 pl = frustumPlanes[i];
        vec3 far = vec3(pl.x >= 0.0 ? wmax.x : wmin.x, pl.y >= 0.0 ? wmax.y : wmin.y, pl.z >= 0.0 ? wmax.z : wmin.z);
        if (dot(pl.xyz, far) + pl.w < 0.0) return false;
    }
    return true;
}

void main() {
    uint x = gl_GlobalInvocationID.x;
    if (x >= candidateCount) return;
    Candidate c = cands[candidateBase + x];
    vec3 wmin, wmax;
    TransformAABB(c.instance.model, c.aabbMin.xyz, c.aabbMax.xyz, wmin, wmax);
    if (!TestAABBFrustum(wmin, wmax)) return;
    uint i = atomicAdd(cmds[meshIndex * 5u + 1u], 1u);
    visible[visibleBase + i] = c.instance;
}
