// Small pieces every full-screen pass of the post chain shares: a one-binding-per-input set
// layout, a pipeline over the shared full-screen vertex stage and the recording of one
// full-screen draw. Vulkan side of the renderer only; main thread.
#pragma once

#include <cstdint>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"

namespace nyra::rhi::vulkan {
class VulkanDevice;
}

namespace nyra::rhi {

// `count` combined image samplers at bindings 0.., fragment stage; null (logged) on failure.
VkDescriptorSetLayout MakePostSetLayout(vulkan::VulkanDevice& device, uint32_t count);

// A full-screen pipeline: no vertex input, no culling, no depth, one colour attachment of
// `format`, one set layout; additive blends ONE + ONE. Null when creation fails.
std::unique_ptr<IRHIPipeline> MakePostPipeline(vulkan::VulkanDevice& device, IRHIShader* vertex, IRHIShader* fragment,
                                               RHIFormat format, VkDescriptorSetLayout layout, bool additive);

// Renders one full-screen triangle into `target` (colour-attachment-optimal) over w x h:
// load keeps what the target holds, else its contents are discarded first.
void DrawFullscreenPass(VkCommandBuffer cmd, const IRHIPipeline& pipeline, VkDescriptorSet set, VkImageView target,
                        uint32_t width, uint32_t height, bool load, const void* pushData, uint32_t pushBytes);

} // namespace nyra::rhi
