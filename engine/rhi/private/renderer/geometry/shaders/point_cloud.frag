#version 460
// Point clouds: flat colour into the HDR target, a zero normal into the G-buffer.
layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 color;
} pc;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

void main() {
    outColor = pc.color;
    outNormal = vec4(0.5, 0.5, 0.5, 0.0);
}
