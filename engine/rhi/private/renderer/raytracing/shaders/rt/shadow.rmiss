#version 460
#extension GL_EXT_ray_tracing : require
// The shading closest hit's shadow ray reached the sun.
layout(location = 1) rayPayloadInEXT float shadowVis;
void main() { shadowVis = 1.0; }
