/*
 * Builds a chain of simplified meshes for one source mesh and picks which of them to draw from the
 * object's projected size. The builder stores a mesh slot and a size threshold per level.
 * Selection compares the size with those thresholds from level 0 upwards, so they need to fall
 * from level to level.
 */
#include "rhi/LODGroup.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

namespace detail {
// While set, this function replaces the whole body of BuildRuntimeLODGroup.
std::function<LODGroup(Renderer&, uint32_t, const MeshData&, const float*, uint32_t, const float*, float,
                       const std::function<void(MeshData&)>&)>
    g_BuildRuntimeLODGroup;
}

// The first level whose threshold is at or below the size wins, and the last one is the fallback.
// With radius 1, distance 10 and a 90 degree fovY the size is 1 / 20 = 0.05, so thresholds 0.5,
// 0.1, 0.02 select level 2.
uint32_t LODGroup::SelectMesh(const LODGroup& group, float distance, float viewportHeight, float fovY) {
    if (group.levelCount <= 1) return group.levels[0].meshId;
    const uint32_t count = std::min(group.levelCount, kMaxLODLevels);
    // The viewport height cancels out; it stays so that the float rounding matches the draw's.
    const float size = (viewportHeight * group.radius) / (2.0f * distance * std::tan(fovY * 0.5f)) / viewportHeight;
    for (uint32_t i = 0; i < count; ++i)
        if (group.levels[i].screenSize <= size) return group.levels[i].meshId;
    return group.levels[count - 1].meshId;
}

uint32_t Renderer::SelectLODMesh(core::World& world, EntityID entity, uint32_t meshSlot, const Transform& transform) const {
    const LODGroup* group = world.GetComponent<LODGroup>(entity);
    // An entity without a group draws its own mesh.
    if (!group) return meshSlot;
    const float distance = glm::length(sceneCameraPosition - transform.position);
    return LODGroup::SelectMesh(*group, distance, static_cast<float>(renderHeight), CameraFovY());
}

// `thresholds`, when given, needs one entry more than the levels used, since entry 0 belongs to
// the source mesh.
LODGroup BuildRuntimeLODGroup(Renderer& renderer, uint32_t meshSlot, const MeshData& source, const float* ratios,
                              uint32_t count, const float* thresholds, float radius,
                              const std::function<void(MeshData&)>& postProcess) {
    if (detail::g_BuildRuntimeLODGroup)
        return detail::g_BuildRuntimeLODGroup(renderer, meshSlot, source, ratios, count, thresholds, radius, postProcess);
    LODGroup group;
    group.levels[0] = {meshSlot, thresholds ? thresholds[0] : 0.0f};
    group.radius = radius;
    const uint32_t sourceTriangles = static_cast<uint32_t>(source.indices.size() / 3);
    // One slot is reserved for the source mesh at level 0.
    const uint32_t used = ratios ? std::min<uint32_t>(count, kMaxLODLevels - 1) : 0;
    for (uint32_t i = 0; i < used; ++i) {
        // Every level comes from the source, never from the level before it.
        MeshData reduced = SimplifyMesh(source, ratios[i]);
        const float threshold = thresholds ? thresholds[i + 1] : 0.0f;
        if (reduced.vertices.empty() && !source.vertices.empty()) continue; // refused, already logged
        if (postProcess) postProcess(reduced);
        const uint32_t triangles = static_cast<uint32_t>(reduced.indices.size() / 3);
        const uint32_t slot = renderer.AllocateRuntimeMesh(reduced, 0);
        if (slot == kNoMesh) {
            LogRendering.Warn("BuildRuntimeLODGroup: LOD{} (ratio {:.2f}, {} tris) failed to allocate, dropped", i + 1,
                              ratios[i], triangles);
            continue;
        }
        // The index advances only on success, so dropped levels leave no gap and later ones keep
        // the threshold of their own ratio.
        const uint32_t level = group.levelCount++;
        group.levels[level] = {slot, threshold};
        LogRendering.Info("BuildRuntimeLODGroup: LOD{} = runtime mesh {} ({} tris from {}, ratio {:.2f}, threshold {:.3f})",
                          level, slot, triangles, sourceTriangles, ratios[i], threshold);
    }
    return group;
}

} // namespace nyra::rhi
