#version 460
// Nudges each probe out of geometry from this frame's probe rays: away from back faces when
// most rays see them (the probe sits inside a wall), else away from a front face that is too
// close. One thread per probe.
#include "gi_common.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba16f) uniform readonly image2D rayData;
layout(set = 0, binding = 1, rgba16f) uniform image2D offsetImage;

layout(push_constant) uniform PushData {
    mat4 rayRotation;
    vec4 gridSpacing;
} pc;

void main() {
    int probe = int(gl_GlobalInvocationID.x);
    if (probe >= kDDGIProbeCount) return;
    float minSpacing = min(pc.gridSpacing.x, min(pc.gridSpacing.y, pc.gridSpacing.z));
    float maxOffset = 0.45 * minSpacing;
    float wallMargin = 0.3 * minSpacing;
    mat3 rotation = mat3(pc.rayRotation);
    int backFaces = 0;
    vec3 backSum = vec3(0.0);
    float nearest = 1e30;
    vec3 nearestDir = vec3(0.0);
    for (int r = 0; r < kDDGIRays; ++r) {
        float t = imageLoad(rayData, ivec2(r, probe)).a;
        if (t == 0.0) continue;
        vec3 dir = rotation * SphericalFibonacci(uint(r), uint(kDDGIRays));
        if (t < 0.0) {
            ++backFaces;
            backSum += dir;
        } else if (t < nearest) {
            nearest = t;
            nearestDir = dir;
        }
    }
    vec3 push = vec3(0.0);
    if (float(backFaces) > 0.3 * float(kDDGIRays)) {
        vec3 away = length(backSum) < 1e-4 ? vec3(0.0, 1.0, 0.0) : -normalize(backSum);
        push = away * maxOffset;
    } else if (nearest < wallMargin) {
        push = -nearestDir * (wallMargin - nearest);
    }
    vec3 offset = imageLoad(offsetImage, ivec2(probe, 0)).xyz + push * 0.5;
    float len = length(offset);
    if (len > maxOffset) offset *= maxOffset / len;
    imageStore(offsetImage, ivec2(probe, 0), vec4(offset, 0.0));
}
