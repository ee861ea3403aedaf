#version 450
// One camera-facing quad per pool particle (6 vertices an instance, no vertex buffer),
// rotated by the particle's rotation or stretched along its screen-space velocity.
#include "gpu_particles_common.glsl"

layout(std430, set = 0, binding = 0) readonly buffer ParticleBuffer { Particle particles[]; };

layout(push_constant) uniform PushConstants {
    mat4 viewProjection;
    vec3 cameraRight;
    float _pad0;
    vec3 cameraUp;
    float _pad1;
    float stretch;
    float softRange;
} pc;

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec4 color;

const vec2 kCorners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
    vec2 corner = kCorners[gl_VertexIndex % 6];
    Particle p = particles[gl_InstanceIndex];
    float size = p.sizeRotAlive.z >= 0.5 ? p.sizeRotAlive.x : 0.0;
    vec3 v = p.velocityLife.xyz;
    vec2 sv = vec2(dot(v, pc.cameraRight), dot(v, pc.cameraUp));
    float speed = length(sv);
    vec2 offset;
    if (pc.stretch > 0.0 && speed > 1e-4) {
        vec2 along = sv / speed;
        vec2 perp = vec2(-along.y, along.x);
        offset = perp * corner.x * size + along * corner.y * (size + speed * pc.stretch);
    } else {
        float c = cos(p.sizeRotAlive.y), s = sin(p.sizeRotAlive.y);
        offset = vec2(c * corner.x - s * corner.y, s * corner.x + c * corner.y) * size;
    }
    vec3 worldPos = p.positionAge.xyz + pc.cameraRight * offset.x + pc.cameraUp * offset.y;
    texCoord = corner * 0.5 + 0.5;
    color = p.color;
    gl_Position = pc.viewProjection * vec4(worldPos, 1.0);
}
