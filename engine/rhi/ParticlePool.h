// The particle record shared by VFX instances and the CPU particles of ParticleEmitter
// components, the fixed-size pool that holds them, and the gathers that turn a pool into
// draw records (segments, mesh instances, point lights). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/LineSegment.h"
#include "world/Components.h"

namespace nyra::rhi {

struct VFXEmitterDesc;

struct Particle {
    glm::vec3 position{0.0f}; // world space
    glm::vec3 velocity{0.0f}; // units a second
    glm::vec4 color{1.0f};
    float size = 1.0f;
    float rotation = 0.0f; // radians: about the view axis for sprites, about +Y for meshes
    float age = 0.0f;
    float lifetime = 1.0f;
    bool alive = false;
    bool collided = false; // a collision module acted in the current step
};

// One mesh particle: its model matrix and colour (80 bytes).
struct VFXMeshInstance {
    glm::mat4 model{1.0f};
    glm::vec4 color{1.0f};
};

struct ParticlePool {
    std::vector<Particle> particles; // a slot is free while its particle is not alive
    float spawnAccumulator = 0.0f;   // the CPU particles' fraction owed; VFX keeps its own
    uint32_t liveCount = 0;

    // Each gather reserves room for liveCount more records, then appends one record per
    // alive particle in slot order.
    // A segment from `origin` to each particle, in its colour.
    void AppendBeamSegments(const glm::vec3& origin, std::vector<LineSegment>& segments) const;
    // A segment from where each particle was `trailTime` seconds ago to where it is.
    void AppendStreakSegments(float trailTime, std::vector<LineSegment>& segments) const;
    // The trail of each slot (oldest point first) as segments, the oldest darkest; slots with
    // fewer than two points draw nothing.
    void AppendRibbonSegments(const std::vector<std::vector<glm::vec3>>& trails, std::vector<LineSegment>& segments) const;
    // One instance per particle: placed, turned about +Y by its rotation, scaled by its size.
    void AppendMeshInstances(std::vector<VFXMeshInstance>& instances) const;
    // One point light per particle, coloured, scaled and ranged by the emitter's light.
    void AppendLights(const VFXEmitterDesc& emitter, std::vector<PointLight>& lights) const;
};

} // namespace nyra::rhi
