// The GPU particle pool's device objects and the fluid surface's set layouts. Private to the
// renderer's sources.
#pragma once

#include <array>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

struct GpuParticlePoolGpu {
    std::unique_ptr<IRHIBuffer> particleBuffer; // 4096 x 64 bytes, device local
    // NOTE: one emitter buffer per frame slot: the frame still in flight keeps reading its own.
    std::array<std::unique_ptr<IRHIBuffer>, kFramesInFlight> emitterBuffers;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, kFramesInFlight> sets{}; // binding 2: the slot's emitter buffer
    VkSampler depthSampler = VK_NULL_HANDLE;
    std::unique_ptr<IRHIShader> simShader, vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> simPipeline, drawPipeline;
};

struct FluidSurfaceLayouts {
    VkDescriptorSetLayout buffers = VK_NULL_HANDLE; // set 0: five storage buffers
    VkDescriptorSetLayout params = VK_NULL_HANDLE;  // set 1: one uniform buffer
};

} // namespace nyra::rhi
