// The runtime of VFX systems: the loaded systems (each file path loaded once) and the
// running instances, each with one particle pool per emitter, its own random generator and
// the trails of its ribbon emitters. The main loop steps every instance once per fixed step;
// the renderer draws them afterwards. Main thread only; no locks.
//
// One instance step, per emitter in order: the burst (first step only), rate spawning, then
// every alive particle: update modules in module order, the move, collision modules, ageing;
// sub-emitter modules queue spawns that land at the end of the step. Every instance starts
// from the same random sequence, so two instances of one system stepped alike are identical.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/ParticlePool.h"
#include "rhi/VFXSystem.h"

namespace nyra::rhi {

inline constexpr uint32_t kInvalidVFXIndex = 0xFFFFFFFFu;
inline constexpr uint32_t kVFXRandomSeed = 12648430u; // 0xC0FFEE
// The component path that names the built-in MakeSparksVFXSystem; no file is read for it.
inline constexpr const char* kSparksVFXPath = "Sparks";

struct VFXEmitterRuntime {
    uint32_t poolIndex = 0;
    float spawnAccumulator = 0.0f; // fractional particles owed
    bool burstDone = false;
    // Every slot below it is alive: the search for the first free slot starts here, so a
    // spawn into a big, mostly full pool does not walk the pool from slot 0.
    uint32_t firstFree = 0;
};

// A spawn a sub-emitter module queued during a step.
struct VFXSubEmitterSpawn {
    uint32_t targetEmitter = 0;
    int32_t count = 0;
    glm::vec3 position{0.0f};
    glm::vec4 color{1.0f};
    glm::vec3 velocity{0.0f};
    float inheritColor = 0.0f;
    float inheritVelocity = 0.0f;
    float unused = 0.0f;
};

// A uniform number in [0, 1) from the next output of the generator.
float NextUniform(std::mt19937& random);

struct VFXInstanceState {
    const VFXSystem* system = nullptr;
    std::vector<ParticlePool>* pools = nullptr;
    std::vector<VFXEmitterRuntime> emitters;
    float elapsed = 0.0f;
    bool stopped = false; // Update does nothing; the particles stay and are still drawn
    std::mt19937 random{kVFXRandomSeed};
    // Per emitter, per particle slot: trail points, oldest first (Ribbon emitters only).
    std::vector<std::vector<std::vector<glm::vec3>>> trails;

    // Binds to a system and a pools vector: one pool of default particles per emitter, fresh
    // runtimes, empty trails, elapsed 0 (stopped is kept). Nothing more for a null pointer.
    void Reset(const VFXSystem* system, std::vector<ParticlePool>* pools);
    // One simulation step of dt seconds with every emitter at `position`.
    void Update(float dt, const glm::vec3& position);
};

// The steps of the simulation, usable on their own.
// A new particle at `origin`, then the emitter's spawn modules in module order.
void EvaluateSpawnModules(const VFXEmitterDesc& emitter, Particle& particle, const glm::vec3& origin,
                          std::mt19937& random);
// Update modules, the move, collision modules and ageing of one alive particle.
void UpdateParticle(const VFXEmitterDesc& emitter, Particle& particle, float dt);
// Per axis, x then y then z: min when max <= min (no number drawn), else a uniform pick.
glm::vec3 RandomInBox(std::mt19937& random, const glm::vec3& min, const glm::vec3& max);
// The keyed curve at t: the first min(times, values) keys, linear between them; white
// without keys.
glm::vec4 EvaluateKeyedCurve(const std::vector<float>& keyTimes, const std::vector<glm::vec4>& keyValues, float t);
// A divergence-free field hashed from the exact float bits of the point; no component is
// above 1 in magnitude.
glm::vec3 CurlNoise(const glm::vec3& point, float frequency);

class VFXManager {
public:
    struct SystemSlot {
        VFXSystem system;
        bool used = false;
    };
    struct InstanceSlot {
        int32_t systemIndex = -1; // -1 while free
        glm::vec3 position{0.0f};
        std::unique_ptr<std::vector<ParticlePool>> pools;
        std::unique_ptr<VFXInstanceState> state;
        bool used = false;
    };

    // Moves the system into the first free slot (or a new one); its index.
    uint32_t AddSystem(VFXSystem system);
    // The system of a path: the one loaded before, else the file read through the virtual
    // file system and added. kInvalidVFXIndex when the file is missing or is not a particle
    // system file (one Rendering warning naming the path; the path is never read again).
    // kSparksVFXPath gives the built-in system.
    uint32_t FindOrLoadSystem(const std::string& path);
    // A new instance of a system at a position; its id, or kInvalidVFXIndex for an unknown
    // system. Ids are reused lowest-first.
    uint32_t SpawnInstance(uint32_t systemIndex, const glm::vec3& position);
    // Frees the instance and its particles; nothing for an id that is not live.
    void DestroyInstance(uint32_t id);
    void SetInstancePosition(uint32_t id, const glm::vec3& position);
    // The live instance's state, else null.
    VFXInstanceState* GetInstance(uint32_t id);
    // Steps every live instance once at its position (the main loop's fixed step).
    void UpdateAll(float dt);

    const VFXSystem* GetSystem(uint32_t index) const {
        return index < systems.size() && systems[index].used ? &systems[index].system : nullptr;
    }
    const std::deque<SystemSlot>& Systems() const { return systems; }
    const std::vector<InstanceSlot>& Instances() const { return instances; }
    bool HasFailed(const std::string& path) const { return failedPaths.count(path) != 0; }

private:
    std::unordered_map<std::string, uint32_t> systemByPath;
    std::unordered_set<std::string> failedPaths;
    // A deque: instances point at their system, so adding one must not move the others.
    std::deque<SystemSlot> systems;
    std::vector<InstanceSlot> instances;
};

} // namespace nyra::rhi
