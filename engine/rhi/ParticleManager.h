// The simple CPU particles of ParticleEmitter components: their pools, the global forces
// that push every particle (wind, vortices, attractors, turbulence, drag), and the world
// systems that connect entities to particles: "ParticleUpdate" for ParticleEmitter and
// "vfx_component_system" for VFX components. Main thread only, inside the fixed step.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "rhi/ParticlePool.h"

namespace nyra::core {
class World;
}

namespace nyra::rhi {

class VFXManager;

// The pools of the CPU particles, addressed by a ParticleEmitter's poolIndex.
class ParticleManager {
public:
    // A new pool of `capacity` free particles (at most 65536); its index.
    uint32_t CreatePool(uint32_t capacity);
    std::vector<ParticlePool> pools;
};

enum class ParticleForceType : uint8_t { Directional = 0, Vortex = 1, PointAttractor = 2, Turbulence = 3, QuadraticDrag = 4 };

struct ParticleForce {
    uint8_t type = 0;               // a ParticleForceType number
    float strength = 1.0f;          // all but quadratic drag
    glm::vec3 direction{1.0f, 0.0f, 0.0f}; // directional
    glm::vec3 axis{0.0f, 1.0f, 0.0f};      // vortex, unit length
    glm::vec3 center{0.0f};                // vortex
    glm::vec3 point{0.0f};                 // point attractor
    float radius = 10.0f;                  // point attractor
    float frequency = 1.0f;                // turbulence
    uint32_t octaves = 3;                  // turbulence
    float dragCoefficient = 0.5f;          // quadratic drag
    bool enabled = true;
};

class ParticleForceManager {
public:
    // Appends a copy; its index.
    uint32_t AddForce(const ParticleForce& force);
    std::vector<ParticleForce> forces;
};

// Applies one force to a particle's velocity for a step of dt; `age` is the particle's age
// after this step's increment (turbulence moves with it).
void ApplyParticleForce(const ParticleForce& force, const glm::vec3& position, float age, float dt, glm::vec3& velocity);

namespace particle_system {
// Registers "ParticleUpdate" (Update phase, order 50) and logs "Particle system registered".
// The force manager may be null. Each ParticleEmitter entity is bound to a pool of its own,
// sized by its maxParticles, the first time the system meets it; the pool is returned when the
// entity or its component goes.
void Register(core::World& world, ParticleManager& particles, ParticleForceManager* forces);
// One step: spawn, age, gravity and drag, the global forces, the move, colour and size.
void Update(core::World& world, ParticleManager& particles, ParticleForceManager* forces, double dt);
} // namespace particle_system

namespace vfx_component_system {
// Registers "vfx_component_system" (Update phase, order 100): every entity with a Transform
// and a VFX component runs an instance of the file its component names, at its position plus
// the offset, frozen while the component is inactive; an instance whose entity or component
// went is destroyed on the next tick.
void Register(core::World& world, VFXManager& vfx);
} // namespace vfx_component_system

} // namespace nyra::rhi
