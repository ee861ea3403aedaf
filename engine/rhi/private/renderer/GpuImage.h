// A device-local image with its memory and one view, and the one-shot submission the
// renderer's set-up work uses. Vulkan side of the renderer only.
#pragma once

#include <functional>
#include <vector>

#include <vulkan/vulkan.h>

#include "core/CallSite.h"

namespace nyra::rhi::vulkan {
class VulkanDevice;
}

namespace nyra::rhi {

struct GpuImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    uint32_t width = 0, height = 0, depth = 1, layers = 1, mips = 1;

    // False (each failing call logged) leaves every handle null. cube: a cube-array view over
    // `layers` (a multiple of 6); the view covers every mip. The memory is tracked under the
    // caller's file and line (`site`), so that r.gpumem names each image's own call site; a
    // helper that creates images for its callers passes its caller's site on.
    bool Create(vulkan::VulkanDevice& device, uint32_t w, uint32_t h, VkFormat fmt, VkImageUsageFlags usage,
                VkImageAspectFlags aspectMask, const char* debugName, uint32_t layerCount = 1, bool cube = false,
                uint32_t mipLevels = 1, core::CallSite site = core::CallSite::Current());
    // A 3D colour image of w x h x d texels with a 3D view; false as for Create.
    bool CreateVolume(vulkan::VulkanDevice& device, uint32_t w, uint32_t h, uint32_t d, VkFormat fmt,
                      VkImageUsageFlags usage, const char* debugName,
                      core::CallSite site = core::CallSite::Current());
    void Destroy(vulkan::VulkanDevice& device);
    explicit operator bool() const { return image != VK_NULL_HANDLE && view != VK_NULL_HANDLE; }
};

// A whole-image layout transition (all mips and layers of the colour or depth aspect).
void TransitionImage(VkCommandBuffer cmd, const GpuImage& image, VkImageLayout from, VkImageLayout to,
                     VkPipelineStageFlags srcStages, VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                     VkAccessFlags dstAccess);

// One combined-image-sampler descriptor; nothing without a set or a view.
void WriteImageDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, uint32_t element, VkSampler sampler,
                          VkImageView view, VkImageLayout layout);

// Clears every layer of a colour image (TRANSFER_DST usage) and leaves it shader-readable.
bool FillColorImage(vulkan::VulkanDevice& device, const GpuImage& image, const float rgba[4]);

// Writes one storage-image descriptor in GENERAL.
void WriteStorageImageDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkImageView view);

// Writes one buffer descriptor of `type` over the first `range` bytes of `buffer`; nothing
// without a set or a buffer.
void WriteBufferDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer buffer,
                           VkDeviceSize range = VK_WHOLE_SIZE);

// Copies mip 0 of the first `layerCount` layers of an image in `layout` (left in it) into raw
// bytes, `bytesPerTexel` a texel (rows in order, slices of a volume and layers in order), once the
// device is idle. False when the staging buffer or the copy fails. Blocks; for tests and tools.
bool ReadImageBytes(vulkan::VulkanDevice& device, const GpuImage& image, uint32_t bytesPerTexel, std::vector<uint8_t>& bytes,
                    VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, uint32_t layerCount = 1);

// Copies mip 0, layer 0 of a half-float image in `layout` (left in it) with `channels` channels into
// floats (rows in order, slices of a volume in order) once the device is idle. False when the
// staging buffer or the copy fails. Blocks; for tests and tools.
bool ReadHalfImage(vulkan::VulkanDevice& device, const GpuImage& image, uint32_t channels, std::vector<float>& values,
                   VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
// Half-float texels (two bytes each, as ReadImageBytes gives them) as floats.
std::vector<float> HalvesToFloats(const std::vector<uint8_t>& bytes);

// A host-visible, host-coherent transfer buffer for read-backs; its memory is tracked under
// the caller's site.
struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    bool Create(vulkan::VulkanDevice& device, VkDeviceSize bytes, VkBufferUsageFlags usage,
                core::CallSite site = core::CallSite::Current());
    void Destroy(vulkan::VulkanDevice& device);
};

} // namespace nyra::rhi
