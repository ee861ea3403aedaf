/*
 * Evaluates signed distances to a few unit-sized shapes and turns them into the data of two kinds
 * of volume. For a mesh volume, BakeMeshSDFVolume walks the texel centres, evaluates the primitive
 * there and stores truncated halves. For the global volume, GatherDfgiEntities writes inverse
 * transforms and mesh ids into a caller's array, and EvaluateGlobalSDF takes world points into
 * each entity's space and keeps the nearest. No state is kept between calls.
 */
#include "rhi/private/renderer/dfgi/DistanceFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "rhi/private/renderer/SceneRecords.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {

// Outside the box the first term is the distance to the nearest surface point and the second is 0;
// inside, the first is 0 and the second is the negative distance to the nearest face.
float BoxSDF(const glm::vec3& p, const glm::vec3& h) {
    const glm::vec3 q = glm::abs(p) - h;
    return glm::length(glm::max(q, glm::vec3(0.0f))) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
}

namespace {

// The box formula in two dimensions: dx is the distance past the side, dy the distance past a cap.
float CylinderSDF(const glm::vec3& p) {
    const float dx = std::sqrt(p.x * p.x + p.z * p.z) - 0.5f;
    const float dy = std::fabs(p.y) - 0.5f;
    const float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0f);
}

} // namespace

float PrimitiveSDF(uint32_t kind, const glm::vec3& p) {
    switch (kind) {
    case 0: return BoxSDF(p, glm::vec3(0.5f));
    case 1: return BoxSDF(p, glm::vec3(0.5f, 0.01f, 0.5f));
    case 2: return glm::length(p) - 0.5f;
    case 3: return CylinderSDF(p);
    default: return 0.0f;
    }
}

float GlobalVolumeMeshSDF(uint32_t meshId, const glm::vec3& localP) {
    return meshId <= 2 ? PrimitiveSDF(meshId, localP) : CylinderSDF(localP);
}

const char* PrimitiveKindName(uint32_t kind) {
    static const char* const kNames[4] = {"cube", "plane", "sphere", "cylinder"};
    return kind < 4 ? kNames[kind] : "?";
}

uint16_t FloatToHalfTruncate(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    // 143 stands for 2^16, the first power of two a half cannot hold; infinity and NaN have
    // exponent 255 and end here too.
    if (exponent >= 143) return static_cast<uint16_t>(sign | 0x7BFFu);
    if (exponent <= 112) return sign;
    // Moves the exponent bias from 127 to 15 and keeps the top 10 mantissa bits. For -0.5 the
    // exponent is 126, so 14 << 10 = 0x3800, and with the sign 0xB800.
    return static_cast<uint16_t>(sign | ((exponent - 112) << 10) | ((bits >> 13) & 0x3FFu));
}

glm::vec3 MeshSDFTexelCentre(uint32_t x, uint32_t y, uint32_t z) {
    // The cell is 3 / 32 = 0.09375, so texel 0 lies at -1.453125 and texel 31 at 1.453125.
    const float cell = 2.0f * kMeshSDFHalfExtent / static_cast<float>(kMeshSDFResolution);
    return glm::vec3((static_cast<float>(x) + 0.5f) * cell - kMeshSDFHalfExtent,
                     (static_cast<float>(y) + 0.5f) * cell - kMeshSDFHalfExtent,
                     (static_cast<float>(z) + 0.5f) * cell - kMeshSDFHalfExtent);
}

std::vector<uint16_t> BakeMeshSDFVolume(uint32_t kind) {
    constexpr uint32_t n = kMeshSDFResolution;
    std::vector<uint16_t> halves(static_cast<size_t>(n) * n * n, 0);
    // Slots without a primitive are all zero; no need to evaluate them.
    if (kind > 3) return halves;
    size_t i = 0;
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x) halves[i++] = FloatToHalfTruncate(PrimitiveSDF(kind, MeshSDFTexelCentre(x, y, z)));
    return halves;
}

uint32_t GatherDfgiEntities(core::World& world, DfgiEntity* out, uint32_t capacity) {
    uint32_t count = 0;
    world.Each<Transform, MeshComponent>([&](EntityID, Transform& transform, MeshComponent& mesh) {
        // Skipped entities take no place in the output, so an index in it is not a row of the
        // world.
        if (count >= capacity || !mesh.visible || mesh.meshID >= kMeshSlotCount) return;
        DfgiEntity& e = out[count++];
        e.invModel = glm::inverse(transform.ToMatrix());
        e.meshID = mesh.meshID;
        e.pad[0] = e.pad[1] = e.pad[2] = 0;
    });
    return count;
}

GlobalSDFSample EvaluateGlobalSDF(const DfgiEntity* entities, uint32_t count, const glm::vec3& worldP) {
    GlobalSDFSample s;
    for (uint32_t i = 0; i < count; ++i) {
        const glm::vec3 local = glm::vec3(entities[i].invModel * glm::vec4(worldP, 1.0f));
        const float d = GlobalVolumeMeshSDF(entities[i].meshID, local);
        if (d < s.distance) {
            s.distance = d;
            s.entity = i;
        }
    }
    return s;
}

glm::vec3 GlobalSDFVoxelCentre(uint32_t x, uint32_t y, uint32_t z) {
    const float voxel = 2.0f * kGlobalSDFHalfExtent / static_cast<float>(kGlobalSDFResolution);
    return glm::vec3(-kGlobalSDFHalfExtent) + (glm::vec3(x, y, z) + 0.5f) * voxel;
}

} // namespace nyra::rhi
