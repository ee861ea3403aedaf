#version 450
// Virtual-texture sampling and page requests: the pipeline with all three colour targets.
#define TERRAIN_RVT
#define TERRAIN_FEEDBACK
#include "terrain_shading.glsl"
