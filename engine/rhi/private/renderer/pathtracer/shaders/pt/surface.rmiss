#version 460
// The path ray left the scene: only hitT says so (-1); the ray generation reads the sky.
#extension GL_EXT_ray_tracing : require
#extension GL_GOOGLE_include_directive : require
#include "pt/surface_payload.glsl"

layout(location = 0) rayPayloadInEXT Surface surf;

void main() { surf.hitT = -1.0; }
