// Shadow-caster drawing: every visible mesh entity of the world into the depth map being
// rendered, with the depth-only pipeline already bound. Vulkan side of the renderer; main
// thread, inside an open rendering.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.h>

#include "rhi/private/renderer/SceneRecords.h"
#include "world/EntityID.h"

namespace nyra {
struct Transform;
}

namespace nyra::core {
class World;
}

namespace nyra::rhi {

struct MeshSlotGpu;

// One draw per entity with Transform and a visible MeshComponent whose slot (the one the
// camera view draws) is below 569 and has its own vertex and index buffers: the slot's
// buffers, 80 pushed bytes (lightViewProj x model, then zeros) and its whole index count.
// Returns the number of draws. No culling against the light's volume. `selectMesh`, when set,
// picks the slot (the level of detail) from the entity and its MeshComponent's slot. With the
// mega-buffers given, slots stored there are drawn from them, so that GPU-skinned meshes cast
// their skinned shape.
using CasterMeshSelector = std::function<uint32_t(EntityID, uint32_t, const Transform&)>;
uint32_t DrawShadowCasters(const std::array<MeshSlotGpu, kMeshSlotCount>& slots, core::World& world, VkCommandBuffer cmd,
                           VkPipelineLayout layout, const glm::mat4& lightViewProj,
                           const CasterMeshSelector& selectMesh = {}, VkBuffer megaVertices = VK_NULL_HANDLE,
                           VkBuffer megaIndices = VK_NULL_HANDLE);

} // namespace nyra::rhi
