// The GPU particle pool's records and the CPU side of its set-up: the emitter record the
// simulation shader reads, the particle record it advances, the seeding of a burst and the
// conversion of a VFX system into emitters. The pool itself (buffers, pipelines, the
// "Particles" step of EndFrame) belongs to the Renderer. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

struct VFXSystem;

inline constexpr uint32_t kGPUParticlePoolSize = 4096;
inline constexpr uint32_t kMaxGPUEmitters = 8;

// One pool entry (struct Particle of the shaders, 64 bytes).
struct GPUParticle {
    glm::vec4 positionAge{0.0f};   // xyz position, w age (s)
    glm::vec4 velocityLife{0.0f};  // xyz velocity, w life (s)
    glm::vec4 color{0.0f};         // RGBA
    glm::vec4 sizeRotAlive{0.0f};  // x size, y rotation (radians), z alive (>= 0.5), w base size
};
static_assert(sizeof(GPUParticle) == 64);

// One emitter of the simulation (element of EmitterBuffer, 112 bytes).
struct GPUEmitterParams {
    glm::vec3 emitterOrigin{0.0f};
    float gravity = 0.0f;          // acceleration along +Y
    glm::vec3 emitterSize{0.0f};   // half extents (box) or radii (sphere)
    float drag = 0.0f;
    glm::vec3 attractorPos{0.0f};
    float attractorStrength = 0.0f;
    glm::vec3 coneAxis{0.0f, 1.0f, 0.0f};
    float coneAngle = 0.0f;        // radians
    float curlStrength = 0.0f;
    float speedMin = 0.0f;
    float speedMax = 0.0f;
    uint32_t emitterShape = 0;     // 0 point, 1 sphere, 2 box
    uint32_t modeFlags = 0;        // bit 0: colour from colorStart/End; bit 1: size from sizeStart/End
    uint32_t colorStart = 0;       // RGBA8, R in the low byte
    uint32_t colorEnd = 0;
    float sizeStart = 0.0f;
    float sizeEnd = 0.0f;
    uint32_t particleStart = 0;    // first pool index of this emitter
    uint32_t particleCount = 0;
    float lifetime = 0.0f;         // 0: each particle's life is varied when seeding
};
static_assert(sizeof(GPUEmitterParams) == 112);

// Each channel clamped to 0..1, times 255, plus 0.5, truncated; R in bits 0-7 ... A in 24-31.
uint32_t PackUnorm4x8(const glm::vec4& rgba);

// Writes emitter.particleCount particles at [particleStart, particleStart + particleCount) of
// `particles`, which must be at least that long. No random generator: every value is a fixed
// sequence of the particle number, and the ages are spread over one life so that the
// particles respawn on different frames.
void SeedGPUParticleRange(GPUParticle* particles, const GPUEmitterParams& emitter);

// The emitters of a VFX system as the GPU pool runs them: the first (at most) 8 emitters on
// consecutive pool ranges, each given min(maxParticles, what is left of the 4096).
struct GPUEmitterSet {
    std::array<GPUEmitterParams, kMaxGPUEmitters> emitters{};
    uint32_t emitterCount = 0;
    uint32_t particleCount = 0; // the sum of the ranges
};
GPUEmitterSet ConvertVFXSystemToGPUEmitters(const VFXSystem& system, const glm::vec3& origin);

// The two-emitter demo ("EmberJet" and "PlasmaJet", 400 particles each) of r.particles.gpu.vfx.multi.
VFXSystem MakeTwoEmitterDemoVFXSystem();

} // namespace nyra::rhi
