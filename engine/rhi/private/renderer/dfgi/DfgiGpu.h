// The GPU state of the SDF global illumination: the per-mesh distance volumes, the global
// volume with its entity buffers, the screen probes, their upsample and the surface-cache
// atlas with its bake. Vulkan side of the renderer only.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

// One compute pass: its set layout, shader and pipeline.
struct DfgiPass {
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIShader> shader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

// A persistently mapped host-coherent entity list (256 records of 80 bytes).
struct DfgiEntityBuffer {
    HostBuffer buffer;
    void* mapped = nullptr;
};

struct DfgiGpu {
    VkSampler sdfSampler = VK_NULL_HANDLE;      // linear, clamp: the distance volumes
    VkSampler probeSampler = VK_NULL_HANDLE;    // nearest, clamp: probes, depth, the sky in the gather
    VkSampler upsampleSampler = VK_NULL_HANDLE; // linear, clamp
    VkSampler cacheSampler = VK_NULL_HANDLE;    // linear, clamp: the atlas

    // Slots 0..568. On the lite path only image 0 exists and every view is its view.
    std::vector<GpuImage> meshSDFs = std::vector<GpuImage>(kMeshSlotCount);
    std::array<VkImageView, kMeshSlotCount> meshSDFViews{};
    uint64_t meshSDFBytes = 0;
    uint32_t meshSDFSubmissions = 0;

    GpuImage global;
    // One entity list per frame in flight: a frame's gather never rewrites the list the other
    // frame's passes may still read.
    std::array<DfgiEntityBuffer, kFramesInFlight> entities;
    DfgiPass globalPass;
    std::array<VkDescriptorSet, kFramesInFlight> globalSets{};
    uint32_t lastEntityCount = 0;
    bool globalWritten = false; // the volume left undefined until the first dispatch

    GpuImage probes;
    uint32_t probesX = 0, probesY = 0;
    DfgiPass probePass;
    std::array<VkDescriptorSet, kFramesInFlight> probeSets{}; // binding 4: that frame's entity list
    uint32_t probeFrameCounter = 0;

    GpuImage upsample;
    DfgiPass upsamplePass;
    VkDescriptorSet upsampleSet = VK_NULL_HANDLE;

    // The probe and upsample sets with their pools, returned when their images are rebuilt.
    std::vector<std::pair<VkDescriptorPool, VkDescriptorSet>> sizeSets;

    GpuImage atlas;
    DfgiPass bakePass;
    VkDescriptorSet bakeSet = VK_NULL_HANDLE;
    uint32_t bakes = 0;
};

} // namespace nyra::rhi
