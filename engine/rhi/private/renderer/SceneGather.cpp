#include "rhi/private/renderer/SceneGather.h"

#include <algorithm>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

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
    for (auto& list : scratch.perSlot) list.clear();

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
        const Layer* layer = world.GetComponent<Layer>(id);
        const uint32_t layerNumber = layer ? layer->value : 0;
        if (layerNumber < 32 && (settings.visibleLayerMask & (1u << layerNumber)) == 0) return;
        const uint32_t slot = mesh.meshID;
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
        if (settings.metallicOverride >= 0.0f) inst.metallic = settings.metallicOverride;
        if (settings.roughnessOverride >= 0.0f) inst.roughness = settings.roughnessOverride;
        inst.lightmapSlot = mesh.useLightmap ? lightmapSlot : -1;

        if (!FrustumIntersectsAABB(planes, TransformAABB(slots[slot].localBounds, inst.model))) return;
        scratch.perSlot[slot].push_back(inst);
    });

    out.instances.clear();
    out.commands.fill(DrawIndexedIndirectCommand{});
    out.counts.fill(0);
    out.total = 0;
    out.allInMega = settings.megaBuffers;
    for (uint32_t slot = 0; slot < kMeshSlotCount; ++slot) {
        const std::vector<InstanceData>& list = scratch.perSlot[slot];
        if (list.empty() || !settings.sceneDrawsEnabled || static_cast<int32_t>(slot) == settings.skippedMeshSlot ||
            !slots[slot].drawable)
            continue;
        const uint32_t room = kMaxSceneInstances - out.total;
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(list.size()), room);
        if (n == 0) continue;
        out.instances.insert(out.instances.end(), list.begin(), list.begin() + n);
        DrawIndexedIndirectCommand& cmd = out.commands[slot];
        cmd.indexCount = slots[slot].indexCount;
        cmd.instanceCount = n;
        const bool mega = settings.megaBuffers && slots[slot].inMegaBuffer;
        cmd.firstIndex = mega ? slots[slot].megaFirstIndex : 0;
        cmd.vertexOffset = mega ? slots[slot].megaVertexOffset : 0;
        cmd.firstInstance = out.total;
        out.allInMega = out.allInMega && mega;
        out.counts[slot] = n;
        out.total += n;
    }
}

} // namespace nyra::rhi
