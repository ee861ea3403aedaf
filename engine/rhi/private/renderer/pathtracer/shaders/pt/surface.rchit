#version 460
// The path tracer's closest hit: the hit's surface from the mesh arrays, the bindless textures
// and the instance's material record.
#extension GL_EXT_ray_tracing : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_GOOGLE_include_directive : require
#include "pt/surface_payload.glsl"

struct RTInstanceMaterial {
    vec4 baseColor;
    float metallic;
    float roughness;
    int textureSlot;
    float transmission;
    vec4 emissive;
    vec4 extra;
    vec4 extra2;
    vec4 extra3;
};
layout(set = 1, binding = 0, std430) readonly buffer MeshIndices { uint v[]; } meshIndices[569];
layout(set = 1, binding = 1, std430) readonly buffer MeshNormals { vec4 v[]; } meshNormals[569];
layout(set = 1, binding = 2, std430) readonly buffer MeshUVs { vec2 v[]; } meshUVs[569];
layout(set = 1, binding = 3, std430) readonly buffer MeshTangents { vec4 v[]; } meshTangents[569];
layout(set = 2, binding = 0) uniform sampler2D uTextures[];
layout(set = 3, binding = 0, std430) readonly buffer InstanceMaterials { RTInstanceMaterial m[]; } materials;

layout(location = 0) rayPayloadInEXT Surface surf;
hitAttributeEXT vec2 bary;

vec4 Texel(int slot, vec2 uv) { return textureLod(uTextures[nonuniformEXT(max(slot, 0))], uv, 0.0); }

void main() {
    uint slot = nonuniformEXT(uint(gl_InstanceCustomIndexEXT));
    RTInstanceMaterial mat = materials.m[gl_InstanceID];
    uint base = 3u * uint(gl_PrimitiveID);
    uint i0 = meshIndices[slot].v[base], i1 = meshIndices[slot].v[base + 1u], i2 = meshIndices[slot].v[base + 2u];
    vec3 w = vec3(1.0 - bary.x - bary.y, bary.x, bary.y);
    vec4 n0 = meshNormals[slot].v[i0], n1 = meshNormals[slot].v[i1], n2 = meshNormals[slot].v[i2];
    vec3 nObj = normalize(n0.xyz * w.x + n1.xyz * w.y + n2.xyz * w.z);
    vec3 dir = normalize(gl_WorldRayDirectionEXT);
    vec3 N = normalize((nObj * gl_WorldToObjectEXT).xyz);
    // The front is the side the mesh's normals face: the built-in meshes wind their triangles
    // the other way round from what the hit kind calls front, and glass must know which way
    // it is crossing.
    bool front = dot(N, dir) <= 0.0;
    if (!front) N = -N;
    vec2 uv = meshUVs[slot].v[i0] * w.x + meshUVs[slot].v[i1] * w.y + meshUVs[slot].v[i2] * w.z;
    vec3 tObj = meshTangents[slot].v[i0].xyz * w.x + meshTangents[slot].v[i1].xyz * w.y + meshTangents[slot].v[i2].xyz * w.z;
    vec3 T = (gl_ObjectToWorldEXT * vec4(tObj, 0.0)).xyz;
    T = T - N * dot(N, T);
    T = dot(T, T) > 1e-12 ? normalize(T) : vec3(0.0);

    int normalSlot = int(mat.extra3.x);
    if (normalSlot != 0 && dot(T, T) > 0.5) {
        vec3 m = Texel(normalSlot, uv).xyz * 2.0 - 1.0;
        vec3 B = cross(N, T);
        N = normalize(T * m.x + B * m.y + N * m.z);
    }
    vec4 orm = Texel(int(mat.extra3.y), uv);

    surf.pos = gl_WorldRayOriginEXT + gl_WorldRayDirectionEXT * gl_HitTEXT;
    surf.normal = N;
    surf.albedo = mat.baseColor.rgb * Texel(mat.textureSlot, uv).rgb * (n0.w * w.x + n1.w * w.y + n2.w * w.z);
    surf.emissive = mat.emissive.rgb * Texel(int(mat.extra2.w), uv).rgb;
    surf.metallic = clamp(mat.metallic * orm.b, 0.0, 1.0);
    surf.roughness = clamp(mat.roughness * orm.g, 0.04, 1.0);
    surf.transmission = mat.transmission;
    surf.ior = max(mat.emissive.w, 1.01);
    surf.clearcoat = clamp(mat.baseColor.w, 0.0, 1.0);
    surf.thinFilm = max(mat.extra.x, 0.0);
    surf.tangent = T;
    surf.anisotropy = clamp(mat.extra.y, 0.0, 1.0);
    surf.frontFace = front ? 1.0 : 0.0;
    surf.subsurface = max(mat.extra.z, 0.0);
    surf.hair = max(mat.extra.w, 0.0);
    surf.cloth = max(mat.extra2.x, 0.0);
    surf.eye = max(mat.extra2.y, 0.0);
    surf.dispersion = max(mat.extra2.z, 0.0);
    surf.uv = uv;
    surf.hitT = gl_HitTEXT;
}
