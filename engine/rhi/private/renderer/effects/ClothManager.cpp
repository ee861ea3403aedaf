/*
 * Simulates rectangular cloths as grids of particles joined by distance constraints. AddCloth
 * builds a grid and stores it; Update then advances each stored cloth by one step and pushes its
 * particles out of the registered spheres and planes. A step first integrates the particles from
 * their current and previous positions, then runs the constraints several times to restore the
 * rest lengths. An inverse mass of zero or less pins a particle through all of these stages.
 */
#include "rhi/ClothManager.h"

#include <glm/geometric.hpp>

#include "core/Log.h"

namespace nyra::rhi {

// Velocity is not stored: it is the difference between the two positions, so damping scales that
// difference, and 1 removes it entirely. Anything that moves position alone also changes the next
// step's velocity.
void VerletIntegrate(glm::vec3& position, glm::vec3& previous, float invMass, float damping, float dt,
                     const glm::vec3& gravity, const glm::vec3& wind) {
    if (invMass <= 0.0f) return;
    // Gravity accelerates every particle alike; wind is a force, so light particles move more.
    const glm::vec3 next = position + (position - previous) * (1.0f - damping) + (gravity + wind * invMass) * (dt * dt);
    previous = position;
    position = next;
}

void SolveDistanceConstraint(glm::vec3& a, float invMassA, glm::vec3& b, float invMassB, float restLength,
                             float stiffness) {
    const glm::vec3 d = b - a;
    const float length = glm::length(d);
    // Nearly coincident ends give no usable direction, and the division by length below would blow
    // up.
    if (length < 1e-4f) return;
    const float wA = invMassA > 0.0f ? invMassA : 0.0f;
    const float wB = invMassB > 0.0f ? invMassB : 0.0f;
    const float w = wA + wB;
    if (w <= 0.0f) return;
    // With a at 0, b at 3, rest length 2, stiffness 1 and equal masses, the correction is 3 * (1 /
    // 3) = 1; each end moves 0.5 and the gap becomes 2. A pinned end has weight 0, so the other
    // takes the full correction.
    const glm::vec3 correction = d * ((length - restLength) / length * stiffness);
    a += correction * (wA / w);
    b -= correction * (wB / w);
}

void ClothSimulation::Step(Cloth& cloth, float dt, const glm::vec3& gravity, const glm::vec3& wind) {
    if (dt <= 0.0f) return;
    for (ClothParticle& p : cloth.particles)
        VerletIntegrate(p.position, p.previousPosition, p.invMass, cloth.damping, dt, gravity, wind);
    const size_t count = cloth.particles.size();
    // Each constraint sees the positions left by the one before it, so fixing one edge disturbs
    // its neighbours; more passes bring the lengths closer to rest.
    for (uint32_t pass = 0; pass < cloth.iterations; ++pass)
        for (const ClothConstraint& c : cloth.constraints) {
            if (c.a >= count || c.b >= count) continue;
            ClothParticle& a = cloth.particles[c.a];
            ClothParticle& b = cloth.particles[c.b];
            SolveDistanceConstraint(a.position, a.invMass, b.position, b.invMass, c.restLength, cloth.stiffness);
        }
}

uint32_t ClothManager::AddCloth(uint32_t width, uint32_t height, const glm::vec3& origin, float spacing, float stiffness,
                                float damping, uint32_t iterations, bool pinTopRow) {
    // Written as !(spacing > 0) so that a NaN spacing is refused as well.
    if (width == 0 || height == 0 || !(spacing > 0.0f)) {
        LogRendering.Warn("ClothManager: a {} x {} cloth with spacing {} is refused", width, height, spacing);
        return 0xFFFFFFFFu;
    }
    Cloth cloth;
    cloth.gridWidth = width;
    cloth.gridHeight = height;
    cloth.stiffness = stiffness;
    cloth.damping = damping;
    cloth.iterations = iterations;
    cloth.particles.reserve(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            ClothParticle p;
            p.restOffset = glm::vec3(static_cast<float>(x) * spacing, -static_cast<float>(y) * spacing, 0.0f);
            p.position = p.previousPosition = origin + p.restOffset;
            // Inverse mass 0 holds the top row at its starting place.
            p.invMass = pinTopRow && y == 0 ? 0.0f : 1.0f;
            cloth.particles.push_back(p);
        }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t i = y * width + x;
            // Each particle links only to its right and lower neighbours, so no edge is made
            // twice: a 4 x 3 grid gets 9 + 8 = 17 constraints.
            if (x + 1 < width) cloth.constraints.push_back({i, i + 1, spacing});
            if (y + 1 < height) cloth.constraints.push_back({i, i + width, spacing});
        }
    cloths.push_back(std::move(cloth));
    return static_cast<uint32_t>(cloths.size() - 1);
}

uint32_t ClothManager::AddSphereCollider(const glm::vec3& center, float radius) {
    sphereColliders.push_back({center, radius});
    return static_cast<uint32_t>(sphereColliders.size() - 1);
}

uint32_t ClothManager::AddPlaneCollider(const glm::vec3& normal, float offset) {
    planeColliders.push_back({normal, offset});
    return static_cast<uint32_t>(planeColliders.size() - 1);
}

// Collisions come after the constraints, so the pushes may leave edges off their rest length until
// the next step. Planes run after spheres and have the last word.
void ClothManager::Update(float dt, const glm::vec3& gravity, const glm::vec3& wind) {
    for (Cloth& cloth : cloths) {
        ClothSimulation::Step(cloth, dt, gravity, wind);
        for (const SphereCollider& s : sphereColliders)
            for (ClothParticle& p : cloth.particles) {
                if (p.invMass <= 0.0f) continue;
                const glm::vec3 d = p.position - s.center;
                const float length = glm::length(d);
                // A particle at the centre has no direction to leave by.
                if (length < s.radius && length > 0.001f) p.position = s.center + d / length * s.radius;
            }
        for (const PlaneCollider& plane : planeColliders)
            for (ClothParticle& p : cloth.particles) {
                if (p.invMass <= 0.0f) continue;
                // This is a distance only for a unit normal, which AddPlaneCollider does not
                // enforce. With normal (0, 1, 0), offset 0 and y = -0.2, side is -0.2 and the
                // particle is lifted to y = 0.
                const float side = glm::dot(plane.normal, p.position) - plane.offset;
                if (side < 0.0f) p.position -= plane.normal * side;
            }
    }
}

} // namespace nyra::rhi
