// The one descriptor set holding an array of combined image samplers, so that shaders pick a
// texture by slot. Without the four descriptor-indexing features there is no array: Initialize
// fails with one Info line and every texture has slot -1 (kNoBindlessSlot). Slots are never
// given back. Main thread only.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

#include "rhi/private/BindlessSlots.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

class BindlessTextureRegistry {
public:
    BindlessTextureRegistry() = default;
    ~BindlessTextureRegistry();
    BindlessTextureRegistry(const BindlessTextureRegistry&) = delete;
    BindlessTextureRegistry& operator=(const BindlessTextureRegistry&) = delete;

    // True when the set is ready; the features are those enabled on `device`.
    bool Initialize(VkDevice device, const BindlessFeatures& features);
    // The same with the device's capability flags and its bindless slot limit.
    bool Initialize(const VulkanDevice& device);

    // The slot the view and sampler now occupy, or kNoBindlessSlot (nothing registered) for a
    // null set, view or sampler, or when the array is full (one Warn line).
    uint32_t Register(VkImageView view, VkSampler sampler);
    // Points a registered slot at another view and sampler (a freed texture's slot at the
    // fallback); the slot stays taken. Nothing for a slot never handed out.
    void Rewrite(uint32_t slot, VkImageView view, VkSampler sampler);

    uint32_t Capacity() const { return m_Slots.Capacity(); }

    // Read by the pipelines and passes that sample the array (set layout binding 0).
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;

private:
    VkDevice m_Device = VK_NULL_HANDLE;
    BindlessSlots m_Slots;
};

} // namespace nyra::rhi::vulkan
