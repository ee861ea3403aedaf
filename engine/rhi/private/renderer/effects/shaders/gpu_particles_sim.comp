#version 450
// Advances every live particle of the pool by one step and respawns it at its emitter when
// its age passes its life.
#include "gpu_particles_common.glsl"

layout(local_size_x = 256) in;

struct GPUEmitterParams {
    vec3 emitterOrigin;
    float gravity;
    vec3 emitterSize;
    float drag;
    vec3 attractorPos;
    float attractorStrength;
    vec3 coneAxis;
    float coneAngle;
    float curlStrength;
    float speedMin;
    float speedMax;
    uint emitterShape;
    uint modeFlags;
    uint colorStart;
    uint colorEnd;
    float sizeStart;
    float sizeEnd;
    uint particleStart;
    uint particleCount;
    float lifetime;
};

layout(std430, set = 0, binding = 0) buffer ParticleBuffer { Particle particles[]; };
layout(std430, set = 0, binding = 2) readonly buffer EmitterBuffer { GPUEmitterParams emitters[]; };

layout(push_constant) uniform SimParams {
    float deltaTime;
    uint particleCount;
    uint frameSeed;
    uint emitterCount;
} sim;

float hash(uint x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return float(x) / 4294967296.0;
}

vec3 spawnOffset(GPUEmitterParams e, uint idx, uint seed) {
    if (e.emitterShape == 0u) return vec3(0.0);
    float h0 = hash(idx * 19349663u + seed);
    float h1 = hash(idx * 83492791u + seed * 7u + 11u);
    float h2 = hash(idx * 2654435761u + seed * 13u + 23u);
    vec3 r = 2.0 * vec3(h0, h1, h2) - 1.0;
    if (e.emitterShape == 1u) return normalize(r + 0.0001) * e.emitterSize * pow(hash(idx * 40503u + seed * 17u + 5u), 1.0 / 3.0);
    return r * e.emitterSize;
}

vec3 launchVelocity(GPUEmitterParams e, uint idx, uint seed) {
    float h0 = hash(idx * 2654435761u + seed);
    float h1 = hash(idx * 40503u + seed * 19349663u + 7u);
    float h2 = hash(idx * 83492791u + seed * 13u + 23u);
    float cosT = mix(cos(e.coneAngle), 1.0, h0);
    float sinT = sqrt(max(1.0 - cosT * cosT, 0.0));
    float phi = 6.28319 * h1;
    vec3 axis = normalize(e.coneAxis);
    vec3 up = abs(axis.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(up, axis));
    vec3 b = cross(axis, t);
    vec3 dir = t * sinT * cos(phi) + axis * cosT + b * sinT * sin(phi);
    return dir * mix(e.speedMin, e.speedMax, h2);
}

float valueNoise(vec3 p) {
    ivec3 cell = ivec3(floor(p));
    vec3 f = p - vec3(cell);
    vec3 w = f * f * (3.0 - 2.0 * f);
    float c[8];
    for (int k = 0; k < 8; ++k) {
        ivec3 q = cell + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        uint h = (uint(q.x) * 73856093u) ^ (uint(q.y) * 19349663u) ^ (uint(q.z) * 83492791u);
        c[k] = hash(h);
    }
    float x00 = mix(c[0], c[1], w.x), x10 = mix(c[2], c[3], w.x);
    float x01 = mix(c[4], c[5], w.x), x11 = mix(c[6], c[7], w.x);
    return mix(mix(x00, x10, w.y), mix(x01, x11, w.y), w.z);
}

float diff(vec3 p, vec3 axis) { return (valueNoise(p + axis * 0.35) - valueNoise(p - axis * 0.35)) / 0.7; }

vec3 curl(vec3 p) {
    vec3 py = p + vec3(31.4, 17.7, 9.2);
    vec3 pz = p + vec3(-8.3, 21.1, -44.6);
    vec3 X = vec3(1, 0, 0), Y = vec3(0, 1, 0), Z = vec3(0, 0, 1);
    return vec3(diff(pz, Y) - diff(py, Z), diff(p, Z) - diff(pz, X), diff(py, X) - diff(p, Y));
}

vec3 emberRamp(float t) {
    if (t < 0.3) return mix(vec3(1.7, 1.55, 1.05), vec3(1.6, 0.85, 0.22), t / 0.3);
    if (t < 0.65) return mix(vec3(1.6, 0.85, 0.22), vec3(1.05, 0.24, 0.06), (t - 0.3) / 0.35);
    return mix(vec3(1.05, 0.24, 0.06), vec3(0.16, 0.02, 0.01), (t - 0.65) / 0.35);
}

void main() {
    uint idx = gl_GlobalInvocationID.x;
    if (idx >= sim.particleCount) return;
    Particle p = particles[idx];
    if (p.sizeRotAlive.z < 0.5) return;
    uint ei = 0u;
    for (uint e = 0u; e < sim.emitterCount; ++e) {
        if (idx >= emitters[e].particleStart && idx < emitters[e].particleStart + emitters[e].particleCount) {
            ei = e;
            break;
        }
    }
    GPUEmitterParams em = emitters[ei];
    float dt = sim.deltaTime;
    vec3 pos = p.positionAge.xyz;
    vec3 vel = p.velocityLife.xyz;
    float age = p.positionAge.w + dt;
    float life = p.velocityLife.w;
    if (age >= life) {
        pos = em.emitterOrigin + spawnOffset(em, idx, sim.frameSeed);
        age -= life;
        vel = launchVelocity(em, idx, sim.frameSeed);
    }
    vel.y += em.gravity * dt;
    if (em.curlStrength > 0.0)
        vel += curl(pos * 0.6 + vec3(0.0, float(sim.frameSeed) * dt * 0.5, 0.0)) * em.curlStrength * dt;
    if (em.attractorStrength != 0.0) {
        vec3 d = em.attractorPos - pos;
        float d2 = dot(d, d);
        vel += d * inversesqrt(max(d2, 1e-4)) * em.attractorStrength / (d2 + 0.5) * dt;
    }
    vel *= 1.0 - em.drag * dt;
    pos += vel * dt;
    float t = clamp(age / max(life, 1e-4), 0.0, 1.0);
    vec4 color;
    if ((em.modeFlags & 1u) != 0u) color = mix(unpackUnorm4x8(em.colorStart), unpackUnorm4x8(em.colorEnd), t);
    else color = vec4(emberRamp(t), 1.0 - t);
    float size = (em.modeFlags & 2u) != 0u ? mix(em.sizeStart, em.sizeEnd, t) : p.sizeRotAlive.w * (1.0 - 0.6 * t * t);
    p.positionAge = vec4(pos, age);
    p.velocityLife = vec4(vel, life);
    p.color = color;
    p.sizeRotAlive.x = size;
    particles[idx] = p;
}
