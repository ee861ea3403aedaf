/*
 * Builds one descriptor set holding an array of textures and fills it slot by slot. Initialize
 * lets m_Slots settle the capacity, then creates layout, pool and set in that order, undoing the
 * earlier steps if a later one fails. Register takes a slot from m_Slots and writes it through
 * Rewrite, which can also repoint it later. A null `set` means not ready, and both then do
 * nothing.
 */
#include "rhi/private/vulkan/BindlessTextureRegistry.h"

#include "core/Log.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

bool BindlessTextureRegistry::Initialize(VkDevice device, const BindlessFeatures& features) {
    // m_Device is stored only after this check, so the destructor has nothing to do for a registry
    // that was refused here.
    if (!device || !m_Slots.Initialize(features)) return false;
    m_Device = device;
    const uint32_t capacity = m_Slots.Capacity();

    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = capacity;
    // Only the stages listed here may access the array; a shader of another stage that samples it
    // needs its bit added.
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    // Update-after-bind lets Register write a slot while the set is bound in recorded or running
    // command buffers; partially bound lets unwritten slots stay empty.
    const VkDescriptorBindingFlags flags =
        VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
    VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlags{};
    bindingFlags.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
    // Must equal the layout's own bindingCount, as the flags array runs parallel to the bindings.
    bindingFlags.bindingCount = 1;
    bindingFlags.pBindingFlags = &flags;
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.pNext = &bindingFlags;
    // Required by the update-after-bind binding flag, and the pool must carry its matching flag
    // too, or the set cannot validly be allocated from it. Change the three together.
    layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    if (vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &layout) != VK_SUCCESS) {
        LogRendering.Error("BindlessTextureRegistry: vkCreateDescriptorSetLayout failed");
        // The destructor and the public fields treat null as absent, so each failure path clears
        // the handles it destroyed or never obtained.
        layout = VK_NULL_HANDLE;
        m_Slots.Reset();
        return false;
    }

    // Sized for exactly one set: its array uses up all `capacity` descriptors.
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, capacity};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) {
        LogRendering.Error("BindlessTextureRegistry: vkCreateDescriptorPool failed");
        vkDestroyDescriptorSetLayout(device, layout, nullptr);
        layout = VK_NULL_HANDLE;
        pool = VK_NULL_HANDLE;
        m_Slots.Reset();
        return false;
    }

    // NOTE: the binding has no variable-count flag, so no variable-count allocate info is
    // chained; the array always has `capacity` elements.
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(device, &alloc, &set) != VK_SUCCESS) {
        LogRendering.Error("BindlessTextureRegistry: vkAllocateDescriptorSets failed");
        vkDestroyDescriptorPool(device, pool, nullptr);
        vkDestroyDescriptorSetLayout(device, layout, nullptr);
        pool = VK_NULL_HANDLE;
        layout = VK_NULL_HANDLE;
        set = VK_NULL_HANDLE;
        m_Slots.Reset();
        return false;
    }
    LogRendering.Info("Bindless texture registry online ({} slots)", capacity);
    return true;
}

bool BindlessTextureRegistry::Initialize(const VulkanDevice& device) {
    BindlessFeatures features;
    features.descriptorIndexing = device.descriptorIndexing;
    features.runtimeDescriptorArray = device.runtimeDescriptorArray;
    features.descriptorBindingPartiallyBound = device.descriptorBindingPartiallyBound;
    features.descriptorBindingSampledImageUpdateAfterBind = device.descriptorBindingSampledImageUpdateAfterBind;
    features.maxPerStageSampledImages = device.bindlessSlots;
    return Initialize(device.device, features);
}

uint32_t BindlessTextureRegistry::Register(VkImageView view, VkSampler sampler) {
    // Tested before Allocate, because slots are never given back and a refused call would
    // otherwise use one up.
    if (!set || !view || !sampler) return kNoBindlessSlot;
    const uint32_t slot = m_Slots.Allocate();
    if (slot == kNoBindlessSlot) return slot;
    // Passes Rewrite's range check only because Allocate has already moved NextSlot beyond this
    // slot.
    Rewrite(slot, view, sampler);
    return slot;
}

void BindlessTextureRegistry::Rewrite(uint32_t slot, VkImageView view, VkSampler sampler) {
    if (!set || !view || !sampler || slot >= m_Slots.NextSlot()) return;
    // The layout is a promise to the driver: the image must be in shader-read-only layout whenever
    // a shader samples this slot.
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 0;
    write.dstArrayElement = slot;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    // Takes effect at once and copies the handles, so the local structs may go. The registry does
    // not own the view or sampler; their owner must keep them alive while the slot can be sampled,
    // or point it elsewhere first.
    vkUpdateDescriptorSets(m_Device, 1, &write, 0, nullptr);
}

// Destroying the pool frees the set with it, so the set is only cleared. The device must still
// exist and the GPU must have finished with the set by then.
BindlessTextureRegistry::~BindlessTextureRegistry() {
    if (!m_Device) return;
    if (pool) vkDestroyDescriptorPool(m_Device, pool, nullptr);
    if (layout) vkDestroyDescriptorSetLayout(m_Device, layout, nullptr);
    pool = VK_NULL_HANDLE;
    layout = VK_NULL_HANDLE;
    set = VK_NULL_HANDLE;
    m_Device = VK_NULL_HANDLE;
}

} // namespace nyra::rhi::vulkan
