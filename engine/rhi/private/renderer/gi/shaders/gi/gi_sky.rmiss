#version 460
#extension GL_EXT_ray_tracing : require
#include "rt/rt_common.glsl"
// The sky along a GI or probe ray that leaves the scene; distance 0 marks the miss.
layout(set = 0, binding = 4) uniform sampler2D skyViewLUT;
layout(location = 0) rayPayloadInEXT vec4 payload;

void main() {
    payload = vec4(textureLod(skyViewLUT, RtLatLong(normalize(gl_WorldRayDirectionEXT)), 0.0).rgb, 0.0);
}
