// The Vulkan side of the meshlet path: each mesh slot's meshlet buffers and set, the
// mesh-shader pipelines, the visibility buffer and the deferred resolve. Renderer sources only.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/Meshlets.h"
#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

// The eight storage buffers of one slot (binding order of the resolve's arrays).
struct MeshletBuffers {
    std::unique_ptr<IRHIBuffer> positions, meshlets, vertIndices, primPacked, uvs, normals, tangents, vcolors;
    uint32_t meshletCount = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE; // null until written
    std::array<IRHIBuffer*, 8> All() const {
        return {positions.get(), meshlets.get(), vertIndices.get(), primPacked.get(), uvs.get(), normals.get(), tangents.get(), vcolors.get()};
    }
};

struct MeshletGpu {
    std::vector<MeshletSet> sets = std::vector<MeshletSet>(kMeshSlotCount);
    std::vector<MeshletBuffers> buffers = std::vector<MeshletBuffers>(kMeshSlotCount);

    std::unique_ptr<IRHIShader> cubeDemoMeshShader, meshletLitFragmentShader, meshletMeshShader, meshletTaskShader,
        meshletVisFragmentShader, meshletResolveShader;
    std::unique_ptr<IRHIPipeline> cubeDemoPipeline, meshletPipeline, meshletVisPipeline, meshletResolvePipeline;
    VkDescriptorSetLayout meshletSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout meshletArraySetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout meshletResolveSetLayout = VK_NULL_HANDLE;
    VkDescriptorSet meshletArraySet = VK_NULL_HANDLE;
    // One instance buffer and one resolve set per frame slot: the records of a frame never
    // change while the GPU may still read the other frame's.
    std::array<std::unique_ptr<IRHIBuffer>, kFramesInFlight> instanceBuffers;
    std::array<VkDescriptorSet, kFramesInFlight> meshletResolveSets{};

    GpuImage visibility;      // R32_UINT, shader-read-only between passes
    GpuImage visibilityDepth; // D32_SFLOAT, contents dropped after the pass
    uint64_t visibilityBytes = 0, visibilityDepthBytes = 0;

    std::vector<uint8_t> drawnEntities; // by entity index: 1 when the visibility pass drew it
    uint32_t lastInstanceCount = 0;
};

} // namespace nyra::rhi
