/*
 * Turns the meshes of a world into instance records grouped by mesh slot, with one indirect
 * command per slot that points at its span. GatherStaticDraws sorts entities into per-slot scratch
 * lists, then joins these in slot order. With gpuCull off it tests the frustum while sorting; with
 * it on it emits untested candidates, which CullCandidatesOnCpu can later turn into culled
 * instances in the same spans. FormatCullStats reads the lists in either state and needs the slot
 * table they were gathered with.
 */
#include "rhi/private/renderer/SceneGather.h"

#include <algorithm>
#include <cstdio>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

// The boxes are symmetric about the origin, so one half-extent per slot is enough: slot 1 reaches
// from -0.01 to 0.01 in y. Other slots get a cube 100 units wide.
Aabb BuiltInMeshLocalBounds(uint32_t slot) {
    static const glm::vec3 kHalf[kFirstRuntimeMeshSlot] = {
        {0.5f, 0.5f, 0.5f}, {0.5f, 0.01f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.9f, 1.5f, 0.9f},
        {4.5f, 2.5f, 4.5f}, {0.8f, 0.8f, 0.8f},  {1.8f, 2.8f, 1.8f}, {2.2f, 3.2f, 2.2f},
    };
    if (slot < kFirstRuntimeMeshSlot) return {-kHalf[slot], kHalf[slot]};
    return {glm::vec3(-50.0f), glm::vec3(50.0f)};
}

void GatherStaticDraws(core::World& world, const FrustumPlanes& planes, const GatherSettings& settings,
                       const MeshSlotDrawInfo* slots, SceneGatherScratch& scratch, StaticDrawLists& out) {
    // Both sets are cleared whichever path runs, so a change of gpuCull between frames leaves no
    // old records behind. Clearing a vector keeps its capacity.
    for (auto& list : scratch.perSlot) list.clear();
    for (auto& list : scratch.perSlotCandidates) list.clear();

    // Id 0, a missing table, an id past its end and an entry of -1 all end at the white texture.
    auto textureSlotOf = [&](uint32_t textureId) -> int32_t {
        if (textureId != 0 && settings.textureSlots && textureId < settings.textureSlots->size()) {
            const int32_t slot = (*settings.textureSlots)[textureId];
            if (slot != -1) return slot;
        }
        return settings.whiteTextureSlot;
    };
    const int32_t lightmapSlot = settings.lightmapEnabled ? settings.lightmapSlot : -1;

    world.Each<Transform, MeshComponent>([&](EntityID id, Transform& transform, MeshComponent& mesh) {
        if (!mesh.visible) return;
        // The list is indexed by entity index, and an entity past its end counts as not yet drawn.
        if (settings.drawnElsewhere && id.index < settings.drawnElsewhere->size() && (*settings.drawnElsewhere)[id.index]) return;
        const Layer* layer = world.GetComponent<Layer>(id);
        const uint32_t layerNumber = layer ? layer->value : 0;
        // The range test keeps the shift defined, as shifting a 32-bit value by 32 or more is not.
        // Layers from 32 up thus ignore the mask. Layer 3 tests the bit of value 8, and an entity
        // without a Layer counts as layer 0.
        if (layerNumber < 32 && (settings.visibleLayerMask & (1u << layerNumber)) == 0) return;
        // The chosen slot, not the entity's own, is range-checked next, because it indexes the
        // fixed per-slot arrays.
        const uint32_t slot = settings.selectMesh ? settings.selectMesh(id, mesh.meshID, transform) : mesh.meshID;
        if (slot >= kMeshSlotCount) return;

        InstanceData inst;
        inst.model = transform.ToMatrix();
        if (const MaterialParams* mat = world.GetComponent<MaterialParams>(id)) {
            inst.color = mat->baseColor;
            inst.metallic = mat->metallic;
            inst.roughness = mat->roughness;
            inst.emissive = mat->emissive;
            inst.textureSlot = textureSlotOf(mat->albedoTexture);
        } else {
            inst.textureSlot = settings.whiteTextureSlot;
        }
        // The overrides come after the material so that they win over it. 0 is a valid override;
        // only a negative value turns one off.
        if (settings.metallicOverride >= 0.0f) inst.metallic = settings.metallicOverride;
        if (settings.roughnessOverride >= 0.0f) inst.roughness = settings.roughnessOverride;
        if (settings.emissiveOverrideEnabled) inst.emissive = settings.emissiveOverride;
        inst.lightmapSlot = mesh.useLightmap ? lightmapSlot : -1;

        if (settings.gpuCull) {
            Candidate& c = scratch.perSlotCandidates[slot].emplace_back();
            c.instance = inst;
            // The box stays in the mesh's local space. The cull moves it to world space with the
            // instance's model matrix.
            c.aabbMin = slots[slot].localBounds.min;
            c.aabbMax = slots[slot].localBounds.max;
            return;
        }
        if (!FrustumIntersectsAABB(planes, TransformAABB(slots[slot].localBounds, inst.model))) return;
        scratch.perSlot[slot].push_back(inst);
    });

    out.instances.clear();
    out.candidates.clear();
    out.gpuCull = settings.gpuCull;
    // Every command is zeroed first, so a slot skipped by the loop below keeps an instance count
    // of 0 and draws nothing.
    out.commands.fill(DrawIndexedIndirectCommand{});
    out.counts.fill(0);
    out.total = 0;
    out.allInMega = settings.megaBuffers;
    for (uint32_t slot = 0; slot < kMeshSlotCount; ++slot) {
        const std::vector<InstanceData>& list = scratch.perSlot[slot];
        const std::vector<Candidate>& candidates = scratch.perSlotCandidates[slot];
        const size_t listSize = settings.gpuCull ? candidates.size() : list.size();
        if (listSize == 0 || !settings.sceneDrawsEnabled || static_cast<int32_t>(slot) == settings.skippedMeshSlot ||
            !slots[slot].drawable)
            continue;
        // `total` never passes the limit, as n is at most the room left, so this cannot wrap. With
        // a limit of 4096, 4000 records placed and 200 waiting, 96 are taken and later slots get
        // none.
        const uint32_t room = kMaxSceneInstances - out.total;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(listSize), room);
        if (n == 0) continue;
        if (settings.gpuCull) out.candidates.insert(out.candidates.end(), candidates.begin(), candidates.begin() + n);
        else out.instances.insert(out.instances.end(), list.begin(), list.begin() + n);
        DrawIndexedIndirectCommand& cmd = out.commands[slot];
        cmd.indexCount = slots[slot].indexCount;
        cmd.instanceCount = settings.gpuCull ? 0 : n;
        const bool mega = settings.megaBuffers && slots[slot].inMegaBuffer;
        cmd.firstIndex = mega ? slots[slot].megaFirstIndex : 0;
        cmd.vertexOffset = mega ? slots[slot].megaVertexOffset : 0;
        // The span starts at the total before this slot is added. If slot 0 has 3 records and slot
        // 2 has 5, they start at 0 and 3 and the total ends at 8.
        cmd.firstInstance = out.total;
        // A single drawn slot outside the mega-buffers makes this false for good. Skipped slots
        // have no say, and with nothing drawn it keeps the value of the setting.
        out.allInMega = out.allInMega && mega;
        out.counts[slot] = n;
        out.total += n;
    }
}

void CullCandidatesOnCpu(const FrustumPlanes& planes, StaticDrawLists& lists) {
    if (!lists.gpuCull) return;
    // Sized for all candidates, not just the visible ones, so each slot keeps its starting place
    // and the commands' firstInstance stays right.
    lists.instances.assign(lists.total, InstanceData{});
    for (uint32_t slot = 0; slot < kMeshSlotCount; ++slot) {
        DrawIndexedIndirectCommand& cmd = lists.commands[slot];
        const uint32_t base = cmd.firstInstance;
        uint32_t visible = 0;
        for (uint32_t i = 0; i < lists.counts[slot]; ++i) {
            const Candidate& c = lists.candidates[base + i];
            // Survivors are packed to the front of the slot's span. With base 3 and five
            // candidates of which the first, third and fifth pass, entries 3 to 5 are filled, 6
            // and 7 stay default, and the instance count becomes 3.
            if (FrustumIntersectsAABB(planes, TransformAABB({c.aabbMin, c.aabbMax}, c.instance.model)))
                lists.instances[base + visible++] = c.instance;
        }
        cmd.instanceCount = visible;
    }
    lists.candidates.clear();
    // Clearing the flag marks the lists as holding instances and makes a second call return at
    // once.
    lists.gpuCull = false;
}

std::array<std::string, 3> FormatCullStats(const StaticDrawLists& lists, const MeshSlotDrawInfo* slots) {
    std::array<std::string, 3> lines;
    char buffer[160];
    // The CPU path counts what its commands draw: candidates culled on the CPU keep their
    // span in `counts` (the GPU cull's layout) but draw only the slot's instance count.
    std::array<uint32_t, kMeshSlotCount> perSlot = lists.counts;
    uint32_t total = lists.total;
    if (!lists.gpuCull) {
        total = 0;
        // The assignment inside the sum replaces each slot's count and adds it to the total in one
        // go.
        for (uint32_t s = 0; s < kMeshSlotCount; ++s) total += perSlot[s] = lists.commands[s].instanceCount;
    }
    std::snprintf(buffer, sizeof(buffer),
                  lists.gpuCull ? "[cull] gpu: %u candidates across slots [%u/%u/%u/%u]"
                                : "[cull] cpu: %u instances drawn across slots [%u/%u/%u/%u]",
                  total, perSlot[0], perSlot[1], perSlot[2], perSlot[3]);
    lines[0] = buffer;
    struct Heavy {
        uint32_t slot = 0, count = 0, perInstance = 0;
        unsigned long long triangles = 0;
    };
    Heavy heaviest[6];
    uint32_t drawn = 0, outside = 0;
    unsigned long long instances = 0, triangles = 0;
    for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
        const uint32_t count = perSlot[s];
        if (count == 0 || !slots[s].drawable) continue;
        ++drawn;
        if (!slots[s].inMegaBuffer) ++outside;
        const uint32_t perInstance = slots[s].indexCount / 3;
        // Widened before multiplying, since 2,000,000 triangles times 4096 instances is more than
        // 32 bits can hold.
        const unsigned long long tris = static_cast<unsigned long long>(perInstance) * count;
        instances += count;
        triangles += tris;
        // A slot displaces a kept one only with strictly more triangles.
        for (int k = 0; k < 6; ++k) {
            if (tris > heaviest[k].triangles) {
                // Copies from the end down so that no entry is overwritten before it has moved.
                // With 900 and 500 kept, a slot of 700 stops at place 1, 500 moves to place 2, and
                // the sixth entry drops out.
                for (int m = 5; m > k; --m) heaviest[m] = heaviest[m - 1];
                heaviest[k] = {s, count, perInstance, tris};
                break;
            }
        }
    }
    std::snprintf(buffer, sizeof(buffer), "[cull] %u draw slots (%u outside the megabuffer, allInMega=%d), %llu instances, %llu triangles",
                  drawn, outside, lists.allInMega ? 1 : 0, instances, triangles);
    lines[1] = buffer;
    lines[2] = "[cull] heaviest slots:";
    for (const Heavy& h : heaviest) {
        // The entries are in falling order and unused ones hold 0, so the first 0 ends the list.
        if (h.triangles == 0) break;
        std::snprintf(buffer, sizeof(buffer), " slot%u=%ux%u(%llu tris)", h.slot, h.count, h.perInstance, h.triangles);
        lines[2] += buffer;
    }
    return lines;
}

} // namespace nyra::rhi
