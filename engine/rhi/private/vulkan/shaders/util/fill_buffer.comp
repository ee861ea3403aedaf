#version 450
// Writes values[i] = base + i * stride for i < count.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0) buffer Values {
    uint values[];
};

layout(push_constant) uniform PushConstants {
    uint count;
    uint base;
    uint stride;
} pc;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < pc.count) values[i] = pc.base + i * pc.stride;
}
