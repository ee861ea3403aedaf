#version 460
// Screen-space motion of each pixel (current minus previous, in UV units) from the scene depth
// and the current and previous un-jittered view-projections. The sky does not move.
layout(location = 0) in vec2 fragUV;
layout(location = 0) out vec2 outMotion;

layout(set = 0, binding = 0) uniform sampler2D depthBuffer;

layout(push_constant, std430) uniform PushData {
    mat4 inverseCurrVP;
    mat4 prevVP;
} pc;

void main() {
    float d = textureLod(depthBuffer, fragUV, 0.0).r;
    if (d >= 1.0) {
        outMotion = vec2(0.0);
        return;
    }
    vec4 world = pc.inverseCurrVP * vec4(fragUV * 2.0 - 1.0, d, 1.0);
    world.xyz /= world.w;
    vec4 clipPrev = pc.prevVP * vec4(world.xyz, 1.0);
    vec2 uvPrev = clipPrev.xy / clipPrev.w * 0.5 + 0.5;
    outMotion = fragUV - uvPrev;
}
