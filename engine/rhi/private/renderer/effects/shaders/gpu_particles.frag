#version 450
// A soft disc, faded where it nears the scene behind it.
layout(set = 0, binding = 1) uniform sampler2D sceneDepth;

layout(push_constant) uniform PushConstants {
    mat4 viewProjection;
    vec3 cameraRight;
    float _pad0;
    vec3 cameraUp;
    float _pad1;
    float stretch;
    float softRange;
} pc;

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNormal;

float linearDepth(float z) { return 50.0 / (500.0 - 499.9 * z); }

void main() {
    vec2 c = texCoord * 2.0 - 1.0;
    float alpha = 1.0 - smoothstep(0.5, 1.0, dot(c, c));
    if (pc.softRange > 0.0) {
        float scene = texelFetch(sceneDepth, ivec2(gl_FragCoord.xy), 0).r;
        alpha *= clamp((linearDepth(scene) - linearDepth(gl_FragCoord.z)) / pc.softRange, 0.0, 1.0);
    }
    outColor = vec4(color.rgb, color.a * alpha);
    outNormal = vec4(0.0);
}
