#version 450
// Without the virtual texture: splat-map blend or the height-and-slope rule only.
#include "terrain_shading.glsl"
