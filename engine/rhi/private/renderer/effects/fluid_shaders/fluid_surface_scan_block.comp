#version 450
// Fluid surface pass "scan_block": a placeholder over the chain's bindings until a fluid source
// feeds it. Set 0 holds the five storage buffers, set 1 the parameters.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Buffer0 { uint data0[]; };
layout(std430, set = 0, binding = 1) buffer Buffer1 { uint data1[]; };
layout(std430, set = 0, binding = 2) buffer Buffer2 { uint data2[]; };
layout(std430, set = 0, binding = 3) buffer Buffer3 { uint data3[]; };
layout(std430, set = 0, binding = 4) buffer Buffer4 { uint data4[]; };
layout(set = 1, binding = 0) uniform FluidParams { uint elementCount; uint pad0; uint pad1; uint pad2; } params;

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= params.elementCount) return;
    data4[i] = data0[i];
}
