#version 460
#extension GL_EXT_ray_tracing : require
#include "rt/rt_common.glsl"
// A ray that leaves the scene sees the sky.
layout(set = 0, binding = 4) uniform sampler2D skyViewLUT;
layout(location = 0) rayPayloadInEXT vec3 payload;
void main() { payload = textureLod(skyViewLUT, RtLatLong(normalize(gl_WorldRayDirectionEXT)), 0.0).rgb; }
