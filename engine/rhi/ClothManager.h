// Position-based cloth: particles joined by distance constraints, stepped once per frame with
// Verlet integration and pushed out of sphere and plane colliders. It simulates positions
// only; nothing here draws. Held by the engine (none in headless runs); main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::rhi {

struct ClothParticle {
    glm::vec3 position{0.0f};
    glm::vec3 previousPosition{0.0f};
    glm::vec3 restOffset{0.0f}; // the particle's place in the unstretched sheet; not simulated
    float invMass = 1.0f;       // 0 or less pins the particle
};
static_assert(sizeof(ClothParticle) == 40);

struct ClothConstraint {
    uint32_t a = 0, b = 0; // particle indices of the same cloth
    float restLength = 0.0f;
};
static_assert(sizeof(ClothConstraint) == 12);

struct Cloth {
    std::vector<ClothParticle> particles;
    std::vector<ClothConstraint> constraints;
    uint32_t gridWidth = 0, gridHeight = 0; // particles per row and rows (row-major)
    float stiffness = 1.0f;  // 0..1 share of each constraint's error corrected per pass
    float damping = 0.01f;   // share of the carried velocity removed per step
    uint32_t iterations = 4; // constraint passes per step
};

struct SphereCollider {
    glm::vec3 center{0.0f};
    float radius = 0.0f;
};

// The plane dot(normal, p) = offset; particles are kept on the side dot(normal, p) >= offset.
struct PlaneCollider {
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    float offset = 0.0f;
};

namespace ClothSimulation {
// One step of one cloth: nothing when dt <= 0; otherwise every free particle is integrated,
// then every constraint applied `iterations` times in list order.
void Step(Cloth& cloth, float dt, const glm::vec3& gravity, const glm::vec3& wind);
} // namespace ClothSimulation

class ClothManager {
public:
    // A width x height sheet hanging from `origin` along +X (columns) and -Y (rows), particles
    // `spacing` apart, joined to their right and lower neighbours; the top row pinned when
    // asked. Returns the cloth's index, or 0xFFFFFFFF (one Warn line) for a sheet smaller
    // than 1 x 1 or a spacing that is not positive.
    uint32_t AddCloth(uint32_t width, uint32_t height, const glm::vec3& origin, float spacing, float stiffness,
                      float damping, uint32_t iterations, bool pinTopRow);
    uint32_t AddSphereCollider(const glm::vec3& center, float radius);
    uint32_t AddPlaneCollider(const glm::vec3& normal, float offset);
    // Steps every cloth, then pushes its free particles out of the spheres and to the allowed
    // side of the planes.
    void Update(float dt, const glm::vec3& gravity, const glm::vec3& wind);

    std::vector<Cloth> cloths;
    std::vector<SphereCollider> sphereColliders;
    std::vector<PlaneCollider> planeColliders;
};

// The shared steps of cloth and rope. Verlet: p' = p + (p - prev)(1 - damping) +
// (gravity + wind * invMass) dt^2; pinned particles (invMass <= 0) are skipped.
void VerletIntegrate(glm::vec3& position, glm::vec3& previous, float invMass, float damping, float dt,
                     const glm::vec3& gravity, const glm::vec3& wind);
// Moves both ends toward restLength, shared by inverse mass; pinned ends stay.
void SolveDistanceConstraint(glm::vec3& a, float invMassA, glm::vec3& b, float invMassB, float restLength,
                             float stiffness);

} // namespace nyra::rhi
