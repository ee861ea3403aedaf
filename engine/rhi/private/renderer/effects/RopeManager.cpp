/*
 * Simulates ropes as chains of particles joined by links of fixed rest length. AddRope lays the
 * particles out on a straight line, and Update first moves them freely and then pulls neighbours
 * back towards the rest length. Velocity is not stored but implied by the gap between position and
 * previousPosition, so moving one without the other changes a particle's speed.
 */
#include "rhi/RopeManager.h"

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "rhi/ClothManager.h"

namespace nyra::rhi {

uint32_t RopeManager::AddRope(const glm::vec3& start, const glm::vec3& end, uint32_t count, float stiffness,
                              float damping, uint32_t iterations, bool pinStart) {
    // A single particle would also make count - 1 zero in the divisions below.
    if (count < 2) {
        LogRendering.Warn("RopeManager: a rope of {} particles is refused (at least 2)", count);
        return 0xFFFFFFFFu;
    }
    Rope rope;
    rope.stiffness = stiffness;
    rope.damping = damping;
    rope.iterations = iterations;
    // Eleven particles over 10 units make ten links with a rest length of 1.
    rope.segmentLength = glm::length(end - start) / static_cast<float>(count - 1);
    rope.particles.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        RopeParticle& p = rope.particles[i];
        // Equal positions mean the rope starts at rest.
        p.position = p.previousPosition = start + (end - start) * (static_cast<float>(i) / static_cast<float>(count - 1));
        // An inverse mass of 0 stands for a mass too great to move, which pins the first particle.
        p.invMass = pinStart && i == 0 ? 0.0f : 1.0f;
    }
    ropes.push_back(std::move(rope));
    return static_cast<uint32_t>(ropes.size() - 1);
}

void RopeManager::Update(float dt, const glm::vec3& gravity, const glm::vec3& wind) {
    for (Rope& rope : ropes) {
        // NOTE: no dt check, unlike cloth: a paused frame still carries each rope's velocity.
        for (RopeParticle& p : rope.particles)
            VerletIntegrate(p.position, p.previousPosition, p.invMass, rope.damping, dt, gravity, wind);
        const size_t n = rope.particles.size();
        if (n < 2) continue;
        // Correcting one link disturbs the one before it, so the chain is swept repeatedly; more
        // passes bring all links closer to their length.
        for (uint32_t pass = 0; pass < rope.iterations; ++pass)
            for (size_t j = 0; j + 1 < n; ++j) {
                RopeParticle& a = rope.particles[j];
                RopeParticle& b = rope.particles[j + 1];
                SolveDistanceConstraint(a.position, a.invMass, b.position, b.invMass, rope.segmentLength, rope.stiffness);
            }
    }
}

} // namespace nyra::rhi
