#version 460
// Depth-only pass of the sun cascades, the spot atlas tiles and the point cube faces: the
// light's view-projection times the entity's model matrix, pushed per caster. The mesh
// layout is the scene's; only the position is read.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in vec3 inTangent;
layout(location = 4) in uvec4 inBoneIndices;
layout(location = 5) in vec4 inBoneWeights;

layout(push_constant, std430) uniform PushConstants {
    mat4 mvp;
    vec4 _pad;
} pc;

void main() {
    gl_Position = pc.mvp * vec4(inPosition, 1.0);
}
