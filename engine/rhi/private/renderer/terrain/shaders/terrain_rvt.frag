#version 450
// Virtual-texture sampling without the feedback target.
#define TERRAIN_RVT
#include "terrain_shading.glsl"
