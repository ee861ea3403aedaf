// Timed decals: game code adds them, the main loop ages them once per frame and the renderer
// draws the instances of the last Update as boxes. Held by the engine (none in headless runs);
// main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

struct Decal {
    // Where the decal was placed; neither ageing nor drawing reads these.
    glm::vec3 position{0.0f};
    glm::vec3 halfExtents{0.5f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    int32_t textureId = -1;
    uint32_t reserved = 0;
    glm::vec4 color{1.0f};
    float lifetime = 0.0f; // seconds; 0 or less: never expires
    float age = 0.0f;
    glm::mat4 projection{1.0f}; // world to the box's unit space; carried to the instance
    glm::mat4 box{1.0f};        // model matrix of the drawn box
};
static_assert(sizeof(Decal) == 200);

// What the renderer reads of one decal.
struct DecalInstance {
    glm::mat4 projection{1.0f};
    glm::mat4 box{1.0f};
    glm::vec4 color{1.0f}; // alpha faded over the last 20 % of the life
    glm::vec4 params{1.0f, 1.0f, 0.0f, 0.0f};
};
static_assert(sizeof(DecalInstance) == 160);

class DecalManager {
public:
    // A decal filling the box at `position` (the unit cube scaled to 2 x halfExtents and turned
    // by rotation), aged from 0. Returns its index in `decals`, or 0xFFFFFFFF (one Warn line)
    // when maxDecals are alive. Indices shift when an earlier decal expires.
    uint32_t AddDecal(const glm::vec3& position, const glm::vec3& halfExtents, const glm::quat& rotation,
                      const glm::vec4& color, float lifetime, int32_t textureId = -1);
    // Ages the timed decals by dt, drops the expired ones (the rest keep their order) and
    // rebuilds `instances`, one per decal.
    void Update(float dt);
    void Clear();

    std::vector<Decal> decals;
    std::vector<DecalInstance> instances;
    uint64_t maxDecals = 1024;
};

} // namespace nyra::rhi
