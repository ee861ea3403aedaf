// The two world systems of particles: CPU particles of ParticleEmitter components under the
// global forces, and the bridge from VFX components to VFX instances.
#include "rhi/ParticleManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace nyra::rhi {

// The returned index stays valid because pools are appended here and not removed. Adding one may
// move the others in memory, so a reference to a pool must not be held across this call.
uint32_t ParticleManager::CreatePool(uint32_t capacity) {
    ParticlePool pool;
    pool.particles.resize(std::min(capacity, kMaxVFXParticles));
    pools.push_back(std::move(pool));
    return static_cast<uint32_t>(pools.size() - 1);
}

uint32_t ParticleForceManager::AddForce(const ParticleForce& force) {
    forces.push_back(force);
    return static_cast<uint32_t>(forces.size() - 1);
}

// Changes only the velocity, by one force over dt; Step moves the particle afterwards. The
// distance checks in the cases avoid dividing by a length close to zero.
void ApplyParticleForce(const ParticleForce& force, const glm::vec3& p, float age, float dt, glm::vec3& v) {
    const float s = force.strength;
    switch (static_cast<ParticleForceType>(force.type)) {
    case ParticleForceType::Directional: v += dt * s * force.direction; break;
    case ParticleForceType::Vortex: {
        const glm::vec3 d = force.center - p;
        // Removing the part of d along the axis leaves the shortest way to the axis line. This
        // holds for an axis of unit length.
        const glm::vec3 r = d - force.axis * glm::dot(force.axis, d);
        const float distance = glm::length(r);
        if (distance <= 0.001f) break;
        const glm::vec3 c = glm::cross(force.axis, r);
        const float swirl = glm::length(c);
        // An axis of zero length gives no swirl direction; the pull still acts.
        if (swirl > 0.0f) v += dt * s * c / swirl;
        // The inward pull is a tenth of the swirl: with strength 10 and dt 0.1, the velocity gains
        // 1 around the axis and 0.1 towards it.
        v += dt * s * 0.1f * r / distance;
        break;
    }
    case ParticleForceType::PointAttractor: {
        const glm::vec3 d = force.point - p;
        const float length = glm::length(d);
        // The pull fades linearly to nothing at the radius: with radius 10, a particle 2.5 away
        // feels 0.75 of the strength.
        if (length > 0.001f && length < force.radius) v += dt * (1.0f - length / force.radius) * s * d / length;
        break;
    }
    case ParticleForceType::Turbulence: {
        const float f = force.frequency;
        const float a = age;
        // Sines of position and age stand in for noise. Each component depends on the other axes,
        // so nearby particles drift in related but different directions.
        glm::vec3 t(std::sin(2.0f * a + f * p.y) * std::cos(1.3f * f * p.z),
                    std::sin(0.7f * f * p.z + 1.5f * a) * std::cos(1.1f * f * p.x),
                    std::sin(0.9f * f * p.x + 1.8f * a) * std::cos(1.2f * f * p.y));
        float fk = f, ak = 1.0f;
        // Each further octave doubles the frequency and halves the weight: three octaves add
        // layers at 2f with 0.5 and 4f with 0.25. Values 0 and 1 both leave just the base layer.
        for (uint32_t k = 1; k < force.octaves; ++k) {
            fk *= 2.0f;
            ak *= 0.5f;
            t += ak * glm::vec3(std::sin(fk * p.y), std::sin(fk * p.z), std::sin(fk * p.x));
        }
        v += dt * s * t;
        break;
    }
    case ParticleForceType::QuadraticDrag: {
        const float speed = glm::length(v);
        // The loss is capped at the current speed, so drag can stop a particle but not reverse it.
        // At speed 10 and dt 0.1, a coefficient of 0.5 removes 5, while 2 would ask for 20 and
        // removes 10.
        if (speed > 0.001f) v -= v / speed * std::min(speed, force.dragCoefficient * speed * speed * dt);
        break;
    }
    }
}

namespace particle_system {

namespace {

// Keeps 24 random bits, as many as a float holds exactly, so the result is at least 0 and stays
// below 1. Each thread has its own generator with its own seed, so runs do not repeat.
float NextCpuUniform() {
    thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<float>(random() >> 8) * (1.0f / 16777216.0f);
}

// Which pool each emitter entity was given, and the pools whose entity went.
struct Bindings {
    // Maps an entity to its index in ParticleManager::pools; free holds the indices of emptied
    // pools.
    std::unordered_map<EntityID, uint32_t> pools;
    std::vector<uint32_t> free;
};

// Runs each active emitter for one step: spawn into dead slots, then age, move and recolour the
// live particles. Particles spawned in this step go through the second part too, so they are
// already dt old when drawn.
void Step(core::World& world, ParticleManager& manager, ParticleForceManager* forces, float dt) {
    auto& pools = manager.pools;
    world.Each<Transform, ParticleEmitter>([&](EntityID, Transform& transform, ParticleEmitter& emitter) {
        // The bounds check skips emitters whose index names no pool.
        if (!emitter.active || emitter.poolIndex >= pools.size()) return;
        ParticlePool& p = pools[emitter.poolIndex];
        // The fraction left over is carried to the next step, so the rate holds at any frame time:
        // 30 per second with dt 0.05 adds 1.5, which spawns one and keeps 0.5.
        p.spawnAccumulator += dt * emitter.spawnRate;
        while (p.spawnAccumulator >= 1.0f) {
            p.spawnAccumulator -= 1.0f;
            const auto slot = std::find_if(p.particles.begin(), p.particles.end(), [](const Particle& q) { return !q.alive; });
            if (slot == p.particles.end()) break;
            Particle& q = *slot;
            q.alive = true;
            q.age = 0.0f;
            q.lifetime = emitter.lifetime;
            q.position = transform.position;
            const glm::vec3& lo = emitter.velocityMin;
            const glm::vec3& hi = emitter.velocityMax;
            q.velocity.z = lo.z + NextCpuUniform() * (hi.z - lo.z);
            q.velocity.y = lo.y + NextCpuUniform() * (hi.y - lo.y);
            q.velocity.x = lo.x + NextCpuUniform() * (hi.x - lo.x);
            q.color = emitter.colorStart;
            q.size = emitter.sizeStart;
            q.rotation = NextCpuUniform() * 6.283f;
            ++p.liveCount;
        }
        // Counted afresh from the survivors; the total replaces the value raised during spawning.
        uint32_t live = 0;
        for (Particle& q : p.particles) {
            if (!q.alive) continue;
            q.age += dt;
            // Must come before the blend below: past this test age is below lifetime, so t stays
            // under 1 and the division is not by zero.
            if (q.age >= q.lifetime) {
                q.alive = false;
                continue;
            }
            // Velocity is settled first, by gravity, drag and then the global forces, and the
            // position moves with the new velocity. Changing the order changes the paths.
            q.velocity.y += dt * emitter.gravity;
            q.velocity *= 1.0f - dt * emitter.drag;
            if (forces)
                for (const ParticleForce& force : forces->forces)
                    if (force.enabled) ApplyParticleForce(force, q.position, q.age, dt, q.velocity);
            q.position += q.velocity * dt;
            const float t = q.age / q.lifetime;
            q.color = emitter.colorStart * (1.0f - t) + emitter.colorEnd * t;
            q.size = emitter.sizeStart * (1.0f - t) + emitter.sizeEnd * t;
            ++live;
        }
        p.liveCount = live;
    });
}

// Gives every emitter entity met for the first time a pool of its own (a returned one when
// there is one) and returns the pools of entities that went.
void Bind(core::World& world, ParticleManager& manager, Bindings& bindings) {
    world.Each<Transform, ParticleEmitter>([&](EntityID id, Transform&, ParticleEmitter& emitter) {
        // An entity already bound keeps its pool, and with it its live particles.
        if (bindings.pools.count(id)) return;
        const uint32_t capacity = std::min(emitter.maxParticles, kMaxVFXParticles);
        uint32_t pool = 0;
        if (!bindings.free.empty()) {
            pool = bindings.free.back();
            bindings.free.pop_back();
            // Starting from a fresh pool drops the previous owner's particles and its spawn
            // remainder.
            manager.pools[pool] = ParticlePool{};
            manager.pools[pool].particles.resize(capacity);
        } else {
            pool = manager.CreatePool(capacity);
        }
        // Step finds the pool through this index, so Bind has to run first in the tick.
        emitter.poolIndex = pool;
        bindings.pools[id] = pool;
    });
    for (auto it = bindings.pools.begin(); it != bindings.pools.end();) {
        if (world.HasComponent<ParticleEmitter>(it->first) && world.HasComponent<Transform>(it->first)) {
            ++it;
            continue;
        }
        if (it->second < manager.pools.size()) {
            // The pool is emptied but stays in the vector, since removing it would shift the
            // indices held by other emitters.
            manager.pools[it->second] = ParticlePool{};
            bindings.free.push_back(it->second);
        }
        // erase returns the next valid iterator; incrementing the erased one would be undefined.
        it = bindings.pools.erase(it);
    }
}

} // namespace

// Steps without binding, so each emitter's poolIndex must already name a pool, for example one
// from CreatePool.
void Update(core::World& world, ParticleManager& particles, ParticleForceManager* forces, double dt) {
    Step(world, particles, forces, static_cast<float>(dt));
}

// The manager and the forces are captured by reference and pointer, so both must outlive the
// registered system. The forces may be null. The bindings are shared with the callback and live as
// long as it does.
void Register(core::World& world, ParticleManager& particles, ParticleForceManager* forces) {
    auto bindings = std::make_shared<Bindings>();
    world.AddSystem({"ParticleUpdate", core::SystemPhase::Update, 50,
                     [&particles, forces, bindings](core::World& w, double dt) {
                         Bind(w, particles, *bindings);
                         Step(w, particles, forces, static_cast<float>(dt));
                     }});
    LogRendering.Info("Particle system registered");
}

} // namespace particle_system

namespace vfx_component_system {

namespace {

// Brings VFX instances in line with the components: loads the system, spawns or moves the
// instance, then destroys those no component claims any more. The map of this tick is compared
// with that of the previous one to find them.
void Tick(core::World& world, VFXManager& vfx, std::unordered_map<EntityID, uint32_t>& previous) {
    std::unordered_map<EntityID, uint32_t> current;
    world.Each<Transform, VFX>([&](EntityID id, Transform& transform, VFX& component) {
        // A failed load leaves systemIndex at -1, so the path is tried again on the next tick.
        if (component.systemIndex == -1 && component.path[0] != '\0') {
            // strnlen stops at the end of the array even if the path fills it without a
            // terminator.
            const std::string path(component.path, strnlen(component.path, sizeof component.path));
            const uint32_t index = vfx.FindOrLoadSystem(path);
            component.systemIndex = index == kInvalidVFXIndex ? -1 : static_cast<int32_t>(index);
        }
        if (component.systemIndex == -1) return;
        // An id the manager no longer knows is forgotten, so a new instance is spawned just below.
        if (component.instanceId != -1 && !vfx.GetInstance(static_cast<uint32_t>(component.instanceId)))
            component.instanceId = -1;
        const glm::vec3 position = transform.position + component.offset;
        if (component.instanceId == -1) {
            const uint32_t instance = vfx.SpawnInstance(static_cast<uint32_t>(component.systemIndex), position);
            // The id stays at -1 and the next tick tries again.
            if (instance == kInvalidVFXIndex) return;
            component.instanceId = static_cast<int32_t>(instance);
        } else {
            vfx.SetInstancePosition(static_cast<uint32_t>(component.instanceId), position);
        }
        current[id] = static_cast<uint32_t>(component.instanceId);
        // stopped is the opposite of active, so the two being equal means they disagree and the
        // instance has to follow the component.
        if (VFXInstanceState* state = vfx.GetInstance(static_cast<uint32_t>(component.instanceId));
            state && state->stopped == component.active)
            state->stopped = !component.active;
    });
    // Covers entities that are gone or lost a component, and those whose component now holds
    // another instance. It has to run before previous is replaced, as the old ids are kept only
    // there.
    for (const auto& [entity, instance] : previous) {
        const auto it = current.find(entity);
        if (it == current.end() || it->second != instance) vfx.DestroyInstance(instance);
    }
    previous = std::move(current);
}

} // namespace

// The map lives in the callback's shared state and carries over from tick to tick. The manager is
// held by reference and must outlive the system.
void Register(core::World& world, VFXManager& vfx) {
    auto previous = std::make_shared<std::unordered_map<EntityID, uint32_t>>();
    world.AddSystem({"vfx_component_system", core::SystemPhase::Update, 100,
                     [&vfx, previous](core::World& w, double) { Tick(w, vfx, *previous); }});
}

} // namespace vfx_component_system

} // namespace nyra::rhi
