#version 460
// Point clouds: one point per vertex of a tightly packed vec3 buffer.
layout(location = 0) in vec3 inPosition;

layout(push_constant) uniform Push {
    mat4 mvp;   // view-projection x model
    vec4 color;
} pc;

void main() {
    gl_Position = pc.mvp * vec4(inPosition, 1.0);
    gl_PointSize = 2.0;
}
