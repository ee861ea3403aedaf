#version 460
#extension GL_EXT_ray_tracing : require
// Something was hit: the ray is blocked.
layout(location = 0) rayPayloadInEXT float vis;
void main() { vis = 0.0; }
