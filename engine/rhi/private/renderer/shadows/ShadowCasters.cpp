/*
 * Records an indexed draw for each usable mesh entity into a command buffer whose depth rendering
 * a shadow pass has already begun. The path per entity runs from mesh slot to buffers to pushed
 * matrix to draw. Pipeline, viewport and scissor are taken as the caller left them, and the
 * returned count goes into the passes' statistics.
 */
#include "rhi/private/renderer/shadows/ShadowCasters.h"

#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

uint32_t DrawShadowCasters(const std::array<MeshSlotGpu, kMeshSlotCount>& slots, core::World& world, VkCommandBuffer cmd,
                           VkPipelineLayout layout, const glm::mat4& lightViewProj,
                           const CasterMeshSelector& selectMesh, VkBuffer megaVertices, VkBuffer megaIndices) {
    uint32_t draws = 0;
    world.Each<Transform, MeshComponent>([&](EntityID id, Transform& transform, MeshComponent& mesh) {
        if (!mesh.visible) return;
        const uint32_t slotIndex = selectMesh ? selectMesh(id, mesh.meshID, transform) : mesh.meshID;
        // Checked after selection, since either the selector's answer or the raw mesh ID could
        // index past the array.
        if (slotIndex >= kMeshSlotCount) return;
        const MeshSlotGpu& slot = slots[slotIndex];
        if (!slot.vertexBuffer || !slot.indexBuffer) return;
        const bool mega = slot.inMegaBuffer && megaVertices && megaIndices;
        const VkBuffer vertices = mega ? megaVertices : NativeBufferOf(slot.vertexBuffer.get());
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vertices, &zero);
        vkCmdBindIndexBuffer(cmd, mega ? megaIndices : NativeBufferOf(slot.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
        ShadowPushConstants push;
        push.mvp = lightViewProj * transform.ToMatrix();
        vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
        // Slots in the mega-buffers share one buffer pair, so first index and vertex offset locate
        // the mesh.
        if (mega) vkCmdDrawIndexed(cmd, slot.indexCount, 1, slot.megaFirstIndex, slot.megaVertexOffset, 0);
        else vkCmdDrawIndexed(cmd, slot.indexCount, 1, 0, 0, 0);
        ++draws;
    });
    return draws;
}

} // namespace nyra::rhi
