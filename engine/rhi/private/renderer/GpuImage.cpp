/*
 * Creates and frees images and read-back buffers, writes their descriptors, and records the layout
 * changes, clears and copies that work on them. Both image creators release the old handles and
 * then share one helper, which fills in the size fields that transitions and read-backs later rely
 * on. A read-back goes from the image through a temporary host buffer into a byte vector, and for
 * half floats on into floats. Neither struct has a destructor, so the owner must call Destroy with
 * the device.
 */
#include "rhi/private/renderer/GpuImage.h"

#include <cstring>

#include <glm/gtc/packing.hpp>

#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

// Image, memory and one view over every layer; false leaves every handle null.
bool CreateImage(VulkanDevice& d, GpuImage& img, VkImageType type, VkImageViewType viewType, VkExtent3D extent,
                 uint32_t layerCount, VkImageCreateFlags flags, VkFormat fmt, VkImageUsageFlags usage,
                 VkImageAspectFlags aspectMask, const char* debugName, uint32_t mipLevels, const core::CallSite& site) {
    // These references alias the fields of `img`, so img.Destroy can release whatever a failing
    // step has already made.
    VkImage& image = img.image;
    VkDeviceMemory& memory = img.memory;
    VkImageView& view = img.view;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.flags = flags;
    info.imageType = type;
    info.format = fmt;
    info.extent = extent;
    info.mipLevels = mipLevels;
    info.arrayLayers = layerCount;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Contents start undefined, so the first use has to transition the image out of this layout,
    // as FillColorImage does.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!NYRA_VK_CHECK(vkCreateImage(d.device, &info, nullptr, &image))) {
        // Vulkan does not promise a usable handle after a failure, and Destroy and operator bool
        // both judge by null.
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d.device, image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size can exceed width * height * texel size because of tiling and alignment, so
    // it is never computed here.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = vulkan::FindMemoryType(d.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // The order matters: the index is checked before it is used to allocate, and binding runs only
    // once the memory exists. A failure at any of the three releases the image as well.
    if (alloc.memoryTypeIndex == 0xFFFFFFFFu || !NYRA_VK_CHECK(vulkan::TrackedAllocateMemory(d.device, &alloc, &memory, site.file,
                                                     static_cast<int32_t>(site.line))) ||
        !NYRA_VK_CHECK(vkBindImageMemory(d.device, image, memory, 0))) {
        img.Destroy(d);
        return false;
    }
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = viewType;
    viewInfo.format = fmt;
    // The view spans every mip and layer. For a volume the layer count is 1 and the slices come
    // from the 3D extent.
    viewInfo.subresourceRange = {aspectMask, 0, mipLevels, 0, layerCount};
    if (!NYRA_VK_CHECK(vkCreateImageView(d.device, &viewInfo, nullptr, &view))) {
        view = VK_NULL_HANDLE;
        img.Destroy(d);
        return false;
    }
    vulkan::SetDebugObjectName(d, vulkan::ToHandle(image), debugName);
    // The description is written only after every handle exists. After a failure the extent
    // therefore stays at the zero width and height that Destroy left.
    img.format = fmt;
    img.aspect = aspectMask;
    img.width = extent.width;
    img.height = extent.height;
    img.depth = extent.depth;
    img.layers = layerCount;
    img.mips = mipLevels;
    return true;
}

} // namespace

// Calling this on a live image replaces it. The old handles are destroyed at once, not deferred,
// so the GPU must have finished with them.
bool GpuImage::Create(VulkanDevice& d, uint32_t w, uint32_t h, VkFormat fmt, VkImageUsageFlags usage,
                      VkImageAspectFlags aspectMask, const char* debugName, uint32_t layerCount, bool cube,
                      uint32_t mipLevels, core::CallSite site) {
    Destroy(d);
    // One layer gives a plain 2D view, 4 layers a 2D array, and 6 layers with `cube` a cube array
    // holding one cube. The shader's sampler type has to match, so even a single cube is read as a
    // cube array.
    const VkImageViewType viewType =
        cube ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : (layerCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D);
    return CreateImage(d, *this, VK_IMAGE_TYPE_2D, viewType, {w, h, 1}, layerCount,
                       cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0, fmt, usage, aspectMask, debugName, mipLevels, site);
}

// Depth goes into the extent and the layer count is fixed at 1, because Vulkan allows no array
// layers on a 3D image. Like Create, it first destroys what the object held.
bool GpuImage::CreateVolume(VulkanDevice& d, uint32_t w, uint32_t h, uint32_t depthTexels, VkFormat fmt,
                            VkImageUsageFlags usage, const char* debugName, core::CallSite site) {
    Destroy(d);
    return CreateImage(d, *this, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, {w, h, depthTexels}, 1, 0, fmt, usage,
                       VK_IMAGE_ASPECT_COLOR_BIT, debugName, 1, site);
}

// Releases in reverse order of creation: the view refers to the image, and the image is bound to
// the memory. Null handles are skipped and all are reset, so it also serves half-built images and
// repeated calls. No submitted work may still use the image.
void GpuImage::Destroy(VulkanDevice& d) {
    if (view) vkDestroyImageView(d.device, view, nullptr);
    if (image) vkDestroyImage(d.device, image, nullptr);
    if (memory) vulkan::TrackedFreeMemory(d.device, memory);
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    width = height = 0;
    depth = layers = mips = 1;
}

void WriteImageDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, uint32_t element, VkSampler sampler,
                          VkImageView view, VkImageLayout layout) {
    // On this early return the descriptor keeps whatever it held before.
    if (!set || !view) return;
    // A local is enough here, because vkUpdateDescriptorSets reads the structure before it
    // returns. `layout` must be the one the image is in when a shader samples it.
    VkDescriptorImageInfo image{sampler, view, layout};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = binding;
    write.dstArrayElement = element;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// Only records the barrier; GpuImage stores no current layout, so the caller has to know `from`.
// Every mip and layer must be in that layout, unless it is UNDEFINED, which lets the driver
// discard the contents.
void TransitionImage(VkCommandBuffer cmd, const GpuImage& image, VkImageLayout from, VkImageLayout to,
                     VkPipelineStageFlags srcStages, VkAccessFlags srcAccess, VkPipelineStageFlags dstStages,
                     VkAccessFlags dstAccess) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    // Ignored on both sides means that no queue family ownership is transferred.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image.image;
    barrier.subresourceRange = {image.aspect, 0, image.mips, 0, image.layers};
    vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

bool FillColorImage(VulkanDevice& d, const GpuImage& image, const float rgba[4]) {
    return vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        // Starting from UNDEFINED works whatever layout the image is in, and the old texels are
        // not needed. The move has to come before the clear, which does not accept a shader-read
        // layout.
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        VkClearColorValue value{};
        // The values go in through the float member, which suits float and normalised formats but
        // not integer ones.
        for (int i = 0; i < 4; ++i) value.float32[i] = rgba[i];
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, image.layers};
        vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT);
    });
}

// Destroys any earlier buffer first, so that one must no longer be in use. `bytes` has to be above
// zero, as Vulkan requires.
bool HostBuffer::Create(VulkanDevice& d, VkDeviceSize bytes, VkBufferUsageFlags usage, core::CallSite site) {
    Destroy(d);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(d.device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d.device, buffer, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // Coherent memory lets the CPU read after mapping without invalidating the range, and
    // ReadImageBytes relies on that.
    alloc.memoryTypeIndex = vulkan::FindMemoryType(d.physicalDevice, req.memoryTypeBits,
                                                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (alloc.memoryTypeIndex == 0xFFFFFFFFu ||
        vulkan::TrackedAllocateMemory(d.device, &alloc, &memory, site.file, static_cast<int32_t>(site.line)) !=
            VK_SUCCESS) {
        // Nulled before Destroy, which would otherwise try to free memory that was never
        // allocated.
        memory = VK_NULL_HANDLE;
        Destroy(d);
        return false;
    }
    if (vkBindBufferMemory(d.device, buffer, memory, 0) != VK_SUCCESS) {
        Destroy(d);
        return false;
    }
    // Holds the requested byte count, not the possibly larger allocation, and stays 0 unless
    // everything succeeded.
    size = bytes;
    return true;
}

void HostBuffer::Destroy(VulkanDevice& d) {
    if (buffer) vkDestroyBuffer(d.device, buffer, nullptr);
    if (memory) vulkan::TrackedFreeMemory(d.device, memory);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    size = 0;
}

void WriteStorageImageDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkImageView view) {
    if (!set || !view) return;
    // A storage image uses no sampler, hence the null. The image must be in GENERAL when a shader
    // accesses it.
    VkDescriptorImageInfo image{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
}

// `type` must be a kind that reads pBufferInfo, meaning a uniform or storage buffer, plain or
// dynamic, and not a texel buffer.
void WriteBufferDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer buffer,
                           VkDeviceSize range) {
    if (!set || !buffer) return;
    VkDescriptorBufferInfo info{buffer, 0, range};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pBufferInfo = &info;
    vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
}

bool ReadImageBytes(VulkanDevice& d, const GpuImage& image, uint32_t bytesPerTexel, std::vector<uint8_t>& bytes,
                    VkImageLayout layout, uint32_t layerCount) {
    // Waiting first means no earlier work still writes the image, so the first barrier below needs
    // no source access.
    d.WaitIdle();
    // The cast makes the whole product 64-bit. A 16384 x 16384 image at 16 bytes a texel is 2^32
    // bytes, which would wrap to 0 in 32 bits.
    const VkDeviceSize size =
        static_cast<VkDeviceSize>(image.width) * image.height * image.depth * layerCount * bytesPerTexel;
    HostBuffer staging;
    if (!staging.Create(d, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    const bool copied = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        TransitionImage(cmd, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        // Row length and image height stay 0, which means tightly packed rows. That matches `size`
        // only if `bytesPerTexel` is the format's real texel size.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layerCount};
        region.imageExtent = {image.width, image.height, image.depth};
        vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
        // Puts the image back as it was found. `layout` therefore cannot be UNDEFINED, since
        // Vulkan forbids transitions into it.
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                        VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT);
        // Coherent memory alone does not make the copy's writes available to the host; this
        // barrier does.
        VkMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, nullptr, 0, nullptr);
    });
    void* mapped = nullptr;
    // Mapping is tried only after a successful copy. On failure `bytes` is left untouched.
    const bool ok = copied && vkMapMemory(d.device, staging.memory, 0, size, 0, &mapped) == VK_SUCCESS;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        std::memcpy(bytes.data(), mapped, bytes.size());
        vkUnmapMemory(d.device, staging.memory);
    }
    // Both outcomes pass through here, since the staging buffer would leak without an explicit
    // Destroy.
    staging.Destroy(d);
    return ok;
}

std::vector<float> HalvesToFloats(const std::vector<uint8_t>& bytes) {
    // An odd last byte is dropped: 5 bytes give 2 floats.
    std::vector<float> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i) {
        uint16_t half = 0;
        // The byte vector is not typed as uint16_t, so memcpy avoids an aliasing problem. A half
        // of 0x3C00 becomes 1.0.
        std::memcpy(&half, bytes.data() + i * 2, 2);
        values[i] = glm::unpackHalf1x16(half);
    }
    return values;
}

bool ReadHalfImage(VulkanDevice& d, const GpuImage& image, uint32_t channels, std::vector<float>& values, VkImageLayout layout) {
    std::vector<uint8_t> bytes;
    // Two bytes a channel, so four channels read 8 bytes a texel. On failure `values` keeps its
    // old contents.
    if (!ReadImageBytes(d, image, channels * 2, bytes, layout)) return false;
    values = HalvesToFloats(bytes);
    return true;
}

} // namespace nyra::rhi
