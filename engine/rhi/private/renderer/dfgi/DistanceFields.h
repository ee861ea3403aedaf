// The distance fields of the SDF global illumination on the CPU: the analytic functions of the
// built-in primitives, the truncating half conversion of the per-mesh bake, the 32^3 texel
// layout of a mesh volume, and the 80-byte entity record of the global volume. Pure functions
// and plain records; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace nyra::core {
class World;
}

namespace nyra::rhi {

inline constexpr uint32_t kMeshSDFResolution = 32;
inline constexpr float kMeshSDFHalfExtent = 1.5f;                       // local box [-1.5, 1.5]^3
inline constexpr uint64_t kMeshSDFBytes = 32ull * 32 * 32 * 2;           // 65536, R16F
inline constexpr uint32_t kGlobalSDFResolution = 64;
inline constexpr float kGlobalSDFHalfExtent = 16.0f;                     // world box [-16, 16]^3 metres
inline constexpr float kGlobalSDFEmptyDistance = 100.0f;                 // what a voxel holds with no entity
inline constexpr uint32_t kMaxDfgiEntities = 256;

// q = |p| - h; length(max(q, 0)) + min(max(q.x, q.y, q.z), 0).
float BoxSDF(const glm::vec3& p, const glm::vec3& halfExtents);
// Kind 0 cube, 1 plane (a 0.01-thick box), 2 sphere of radius 0.5, 3 cylinder along y of
// radius 0.5 and half-height 0.5; any other kind is 0. The kind is the mesh slot.
float PrimitiveSDF(uint32_t kind, const glm::vec3& p);
// The distance the global volume uses for an entity's mesh: slots 0..2 as PrimitiveSDF, every
// other mesh id the cylinder.
float GlobalVolumeMeshSDF(uint32_t meshId, const glm::vec3& localP);
// "cube", "plane", "sphere", "cylinder", or "?" for any other slot.
const char* PrimitiveKindName(uint32_t kind);

// float32 to half by truncation: exponents above the half range give the sign with 0x7BFF
// (65504), those below 2^-14 (zeros, denormals) the signed zero; NaN and infinity count as
// too large.
uint16_t FloatToHalfTruncate(float value);

// The local point texel (x, y, z) of a mesh volume holds: ((i + 0.5) * 3/32 - 1.5) per axis.
glm::vec3 MeshSDFTexelCentre(uint32_t x, uint32_t y, uint32_t z);
// The 32^3 halves of slot `kind`, x fastest, then y, then z (32768 values).
std::vector<uint16_t> BakeMeshSDFVolume(uint32_t kind);

// One entity of the global volume and of the probe gather (std430, stride 80).
struct DfgiEntity {
    glm::mat4 invModel{1.0f}; // inverse of the entity's Transform matrix (parents not applied)
    uint32_t meshID = 0;
    uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(DfgiEntity) == 80 && offsetof(DfgiEntity, meshID) == 64);

// Writes the world's visible mesh entities (Transform and MeshComponent, mesh id below 569) in
// archetype then row order into `out`, at most `capacity` of them (the rest are dropped);
// returns the count.
uint32_t GatherDfgiEntities(core::World& world, DfgiEntity* out, uint32_t capacity);

// The distance and winning entity index the global volume stores at a world point: (100, 0)
// with no entity; the first entity wins ties.
struct GlobalSDFSample {
    float distance = kGlobalSDFEmptyDistance;
    uint32_t entity = 0;
};
GlobalSDFSample EvaluateGlobalSDF(const DfgiEntity* entities, uint32_t count, const glm::vec3& worldP);
// The centre of voxel (x, y, z) of the global volume.
glm::vec3 GlobalSDFVoxelCentre(uint32_t x, uint32_t y, uint32_t z);

} // namespace nyra::rhi
