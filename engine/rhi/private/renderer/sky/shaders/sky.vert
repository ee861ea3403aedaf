#version 460
// One full-screen triangle on the far plane; the world position each pixel looks at goes to
// the fragment stage (homogeneous, divided there).
layout(push_constant, std430) uniform PushConstants {
    mat4 inverseVP;
    vec4 sunDirIntensity;
    vec4 cameraPosAndPad;
} pc;

layout(location = 0) out vec4 outWorld;

void main() {
    vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    vec2 clip = uv * 2.0 - 1.0;
    gl_Position = vec4(clip, 1.0, 1.0);
    outWorld = pc.inverseVP * vec4(clip, 1.0, 1.0);
}
