#version 460
// The path tracer's sky distribution: one invocation turns the sky-view table into the 64 x 32
// luminance CDF that sky importance sampling draws from.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D skyViewLUT;
layout(set = 0, binding = 1, rgba16f) uniform image2D envCdf;

#define PT_ENV_LOAD(x, y) imageLoad(envCdf, ivec2(x, y))
#define PT_ENV_STORE(x, y, value) imageStore(envCdf, ivec2(x, y), value)
#define PT_SKY_SAMPLE(uv) textureLod(skyViewLUT, uv, 0.0).rgb
#include "PathTraceSampling.h"

void main() { BuildEnvCdf(); }
