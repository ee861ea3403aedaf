#version 450
// Fills one atlas slot with the page's placeholder colour, derived from its coordinates.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba8) uniform writeonly image2D uAtlas;

layout(push_constant, std430) uniform PC {
    uint pageX;
    uint pageY;
    uint atlasSlotX;
    uint atlasSlotY;
    uint pageSize;
    uint mipLevel;
    uint _pad0;
    uint _pad1;
} pc;

void main() {
    uvec2 l = gl_GlobalInvocationID.xy;
    if (l.x >= pc.pageSize || l.y >= pc.pageSize) return;
    vec4 color = vec4(float((pc.pageX * 17u) % 256u) / 255.0, float((pc.pageY * 31u) % 256u) / 255.0, 0.5, 1.0);
    imageStore(uAtlas, ivec2(pc.atlasSlotX * pc.pageSize + l.x, pc.atlasSlotY * pc.pageSize + l.y), color);
}
