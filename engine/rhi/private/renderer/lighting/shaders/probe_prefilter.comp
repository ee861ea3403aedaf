#version 460
// One mip of one reflection probe, prefiltered from its mip 0 for the mip's roughness with
// GGX importance samples weighted by N.L (N = V = the texel's direction).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform writeonly image2DArray outFace;
layout(set = 0, binding = 1) uniform samplerCubeArray uSrcCube;

layout(push_constant) uniform Push {
    float roughness;
    uint faceSize;
    uint sampleCount;
    uint probeIdx;
} pc;

const float kPi = 3.14159265358979;

vec2 Hammersley(uint i, uint n) {
    return vec2(float(i) / float(n), float(bitfieldReverse(i)) * 2.3283064e-10);
}

vec3 ImportanceSampleGGX(vec2 xi, vec3 N, float roughness) {
    float a = roughness * roughness;
    float phi = 2.0 * kPi * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
    vec3 up = abs(N.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 T = normalize(cross(up, N));
    vec3 B = cross(N, T);
    return normalize(T * cos(phi) * sinTheta + B * sin(phi) * sinTheta + N * cosTheta);
}

vec3 FaceDirection(uint face, vec2 uv) {
    float u = uv.x, v = uv.y;
    vec3 d;
    if (face == 0u) d = vec3(1.0, -v, -u);
    else if (face == 1u) d = vec3(-1.0, -v, u);
    else if (face == 2u) d = vec3(u, 1.0, v);
    else if (face == 3u) d = vec3(u, -1.0, -v);
    else if (face == 4u) d = vec3(u, -v, 1.0);
    else d = vec3(-u, -v, -1.0);
    return normalize(d);
}

void main() {
    uvec3 id = gl_GlobalInvocationID;
    if (id.x >= pc.faceSize || id.y >= pc.faceSize || id.z >= 6u) return;
    vec2 uv = (vec2(id.xy) + 0.5) / float(pc.faceSize) * 2.0 - 1.0;
    vec3 N = FaceDirection(id.z, uv);
    vec3 V = N;
    float layer = float(pc.probeIdx);
    vec3 color = vec3(0.0);
    if (pc.roughness < 0.001) {
        color = textureLod(uSrcCube, vec4(N, layer), 0.0).rgb;
    } else {
        float weight = 0.0;
        for (uint i = 0u; i < pc.sampleCount; ++i) {
            vec3 H = ImportanceSampleGGX(Hammersley(i, pc.sampleCount), N, pc.roughness);
            vec3 L = normalize(2.0 * dot(V, H) * H - V);
            float NoL = max(dot(N, L), 0.0);
            if (NoL > 0.0) {
                color += textureLod(uSrcCube, vec4(L, layer), 0.0).rgb * NoL;
                weight += NoL;
            }
        }
        color /= max(weight, 0.0001);
    }
    imageStore(outFace, ivec3(id), vec4(color, 1.0));
}
