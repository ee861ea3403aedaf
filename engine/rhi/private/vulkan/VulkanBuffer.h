// IRHIBuffer with its own VkDeviceMemory. Host-visible buffers are written and read through a
// mapping; device-local ones through staged copies (writes are not waited for, reads are).
#pragma once

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

class VulkanBuffer final : public IRHIBuffer {
public:
    explicit VulkanBuffer(VulkanDevice* owner, uint64_t bytes) : device(owner), size(bytes) {}
    ~VulkanBuffer() override;

    void* Map() override;
    void Unmap() override;
    uint64_t GetSize() const override { return size; }
    void UpdateData(const void* data, uint64_t bytes, uint64_t offset) override;
    // Copies bytes at offset into destination; false (after an Error line) for a range past the
    // end or a failed copy. Blocking on the staged path: it idles the graphics queue.
    bool ReadbackData(void* destination, uint64_t bytes, uint64_t offset);

    VulkanDevice* device = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t size = 0;
    void* mapped = nullptr;
    uint64_t deviceAddress = 0;
    bool hostVisible = true;

private:
    bool InRange(uint64_t bytes, uint64_t offset, const char* what) const;
    void StagedWrite(const void* data, uint64_t bytes, uint64_t offset);
    bool StagedReadback(void* destination, uint64_t bytes, uint64_t offset);
};

// Vulkan usage bits for a BufferUsage set.
VkBufferUsageFlags ToVkBufferUsage(uint32_t usage);

} // namespace nyra::rhi::vulkan
