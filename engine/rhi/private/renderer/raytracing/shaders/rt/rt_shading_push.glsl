// `PushData` of the pipelines that shade hits (ray generation and closest hit), 224 bytes.
#ifndef NYRA_RT_SHADING_PUSH_GLSL
#define NYRA_RT_SHADING_PUSH_GLSL
layout(push_constant) uniform PushData {
    mat4 invViewProj;
    vec4 cameraPos;
    vec4 params;
    vec4 sunDirection;
    vec4 sunColor;
    vec4 ambientColor;
    vec4 reflectionProbeMode;
    vec4 reflectionProbePositions[4];
} pc;
#endif
