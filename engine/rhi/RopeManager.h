// Position-based ropes: chains of particles a fixed segment length apart, stepped once per
// frame. Positions only; nothing here draws. Held by the engine (none in headless runs);
// main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::rhi {

struct RopeParticle {
    glm::vec3 position{0.0f};
    glm::vec3 previousPosition{0.0f};
    float invMass = 1.0f; // 0 or less pins it
};
static_assert(sizeof(RopeParticle) == 28);

struct Rope {
    std::vector<RopeParticle> particles;
    float segmentLength = 0.1f; // rest distance between consecutive particles
    float stiffness = 1.0f;
    float damping = 0.01f;
    uint32_t iterations = 4;
};

class RopeManager {
public:
    // `count` particles on the straight line from start to end (at least 2), the first pinned
    // when asked. Returns the rope's index, or 0xFFFFFFFF (one Warn line) for fewer than 2.
    uint32_t AddRope(const glm::vec3& start, const glm::vec3& end, uint32_t count, float stiffness, float damping,
                     uint32_t iterations, bool pinStart);
    // Integrates every free particle (also with dt 0, which keeps the carried velocity), then
    // runs the segment constraints `iterations` times.
    void Update(float dt, const glm::vec3& gravity, const glm::vec3& wind);

    std::vector<Rope> ropes;
};

} // namespace nyra::rhi
