// Scene gathering: the world's visible mesh entities become instance records grouped by mesh
// slot, culled against the frustum on the CPU, and one indexed indirect command per slot.
// Pure CPU work (no device), main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rhi/private/renderer/Frustum.h"
#include "world/EntityID.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra {
struct Transform;
}

namespace nyra::core {
class World;
}

namespace nyra::rhi {

// What the gather needs to know of one mesh slot.
struct MeshSlotDrawInfo {
    bool drawable = false; // the slot has its own vertex and index buffers
    bool inMegaBuffer = false;
    uint32_t indexCount = 0;
    uint32_t megaFirstIndex = 0;
    int32_t megaVertexOffset = 0;
    Aabb localBounds{glm::vec3(-50.0f), glm::vec3(50.0f)};
};

struct GatherSettings {
    uint32_t visibleLayerMask = 0xFFFFFFFFu;
    float metallicOverride = -1.0f;  // used when 0 or more
    float roughnessOverride = -1.0f; // used when 0 or more
    bool emissiveOverrideEnabled = false;
    glm::vec3 emissiveOverride{0.0f};
    const std::vector<int32_t>* textureSlots = nullptr; // bindless slot per texture id, -1 none
    int32_t whiteTextureSlot = 0;
    bool lightmapEnabled = false;
    int32_t lightmapSlot = -1;
    bool sceneDrawsEnabled = true;
    int32_t skippedMeshSlot = -1;
    bool megaBuffers = false; // both mega-buffers exist
    // GPU culling: every entity becomes a candidate with its slot's local box and no frustum
    // test is made here; the commands carry instance count 0 for the cull pass to fill.
    bool gpuCull = false;
    // The level of detail: the slot to draw for an entity given its MeshComponent's slot;
    // unset draws that slot.
    std::function<uint32_t(EntityID, uint32_t, const Transform&)> selectMesh;
    // Entities another pass drew this frame (by entity index, 1 = drawn): never drawn twice.
    const std::vector<uint8_t>* drawnElsewhere = nullptr;
};

struct StaticDrawLists {
    std::vector<InstanceData> instances; // CPU path: grouped by slot in slot order; at most 4096
    std::vector<Candidate> candidates;   // GPU path: the same grouping and limit
    bool gpuCull = false;                // which of the two the lists hold
    std::array<DrawIndexedIndirectCommand, kMeshSlotCount> commands{};
    std::array<uint32_t, kMeshSlotCount> counts{}; // instances (CPU) or candidates (GPU) per slot
    uint32_t total = 0;
    bool allInMega = false;
};

// Reused between frames so that gathering does not allocate once warmed up.
struct SceneGatherScratch {
    std::array<std::vector<InstanceData>, kMeshSlotCount> perSlot;
    std::array<std::vector<Candidate>, kMeshSlotCount> perSlotCandidates;
};

// The culling box of a mesh slot: fixed boxes for the built-in slots 0-8, the stored bounds
// (widened for dynamic meshes) for uploaded runtime slots, else +-50.
Aabb BuiltInMeshLocalBounds(uint32_t slot);

// Walks (Transform, MeshComponent) in world order: skips hidden entities, entities on a layer
// below 32 whose mask bit is clear, slots above 568 and (CPU path) boxes outside the frustum;
// then builds the draw lists (slot order, 4096 records at most, the excess dropped in slot
// order).
void GatherStaticDraws(core::World& world, const FrustumPlanes& planes, const GatherSettings& settings,
                       const MeshSlotDrawInfo* slots, SceneGatherScratch& scratch, StaticDrawLists& out);

// Culls GPU-path lists on the CPU as the cull shader does: each slot's candidates that pass the
// frustum test become instances at the slot's first instance onward, in gather order, and the
// slot's instance count. The lists then hold instances (`gpuCull` false) laid out like the GPU
// cull's output: `total` entries, slots starting where their candidates started.
void CullCandidatesOnCpu(const FrustumPlanes& planes, StaticDrawLists& lists);

// The three "[cull]" lines of the cull statistics of one frame's lists: the path with its
// total and the counts of slots 0 to 3 (candidates on the GPU path; on the CPU path, culled
// candidates included, the instances the commands draw); the drawn slots, those outside the mega-buffers, the
// instances and triangles; the (at most six) slots with the most triangles, ties to the
// lower slot.
std::array<std::string, 3> FormatCullStats(const StaticDrawLists& lists, const MeshSlotDrawInfo* slots);

} // namespace nyra::rhi
