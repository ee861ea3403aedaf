#version 450
// Debug geometry: 2-D positions in clip space, one colour from the fragment stage.
layout(location = 0) in vec2 inPosition;

void main() {
    gl_Position = vec4(inPosition, 0.0, 1.0);
}
