#version 460
// The cube demo's and the meshlet pipeline's shading: one fixed light, a quarter ambient.
layout(location = 0) in vec3 inNormal;
layout(location = 1) in vec4 inColor;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

void main() {
    vec3 N = normalize(inNormal);
    float ndotl = max(dot(N, vec3(0.398015, 0.696526, 0.597022)), 0.0);
    outColor = vec4(inColor.rgb * (0.25 + 0.75 * ndotl), inColor.a);
    outNormal = vec4(N * 0.5 + 0.5, 0.5);
}
