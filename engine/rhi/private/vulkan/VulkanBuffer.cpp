/*
 * Creates GPU buffers and moves data in and out of them by one of two paths. Memory that is
 * host-visible and coherent is mapped and copied directly; other memory goes through a temporary
 * staging buffer and a copy command. CreateBuffer picks the memory type and sets hostVisible, and
 * UpdateData and ReadbackData branch on that flag. A staged write returns without waiting, leaving
 * its resources in the device's pending list with a fence, while a staged readback needs the
 * finished copy before it can return.
 */
#include "rhi/private/vulkan/VulkanBuffer.h"

#include <cstring>

#include "core/Log.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi::vulkan {

namespace {
// Usages that need a device address. ToVkBufferUsage and CreateBuffer both test this mask, because
// the buffer's usage bit and the memory's allocate flag have to be set together.
constexpr uint32_t kAddressBits = BufferUsage::DeviceAddress | BufferUsage::AccelerationStructureInput |
                                  BufferUsage::AccelerationStructureStorage | BufferUsage::ShaderBindingTable;
// Coherent memory lets the memcpy calls below do without flushing or invalidating mapped ranges.
constexpr VkMemoryPropertyFlags kHostCoherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// A host-visible staging buffer with its memory mapped; released by its destructor.
struct StagingBuffer {
    VulkanDevice* device = nullptr;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;

    ~StagingBuffer() { Release(); }
    // Each handle is tested on its own, so this also cleans up a staging buffer that
    // PrepareStaging left half made. Clearing the handles makes a second call do nothing.
    void Release() {
        if (mapped) vkUnmapMemory(device->device, memory);
        if (buffer) vkDestroyBuffer(device->device, buffer, nullptr);
        if (memory) TrackedFreeMemory(device->device, memory);
        mapped = nullptr;
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
    }
    // Hands the buffer and memory over (unmapped) to a pending record.
    void Detach() {
        // Unmapping only ends the CPU's view; the bytes stay in the memory for the copy that was
        // submitted. With the handles cleared, the destructor no longer frees what the pending
        // record now owns.
        if (mapped) vkUnmapMemory(device->device, memory);
        mapped = nullptr;
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
    }
};

bool CreateBufferObject(VulkanDevice* device, uint64_t bytes, VkBufferUsageFlags usage, VkBuffer* out) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device->device, &info, nullptr, out) != VK_SUCCESS) {
        *out = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Returns 0 (creation failed), 1 (buffer made, memory failed) or 2 (ready and mapped).
int PrepareStaging(VulkanDevice* device, StagingBuffer& staging, uint64_t bytes, VkBufferUsageFlags usage) {
    staging.device = device;
    if (!CreateBufferObject(device, bytes, usage, &staging.buffer)) return 0;
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device->device, staging.buffer, &req);
    const uint32_t type = FindMemoryType(device->physicalDevice, req.memoryTypeBits, kHostCoherent);
    if (type == 0xFFFFFFFFu) return 1;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (NYRA_TRACKED_ALLOCATE(device->device, &alloc, &staging.memory) != VK_SUCCESS) {
        // Resetting the handle keeps the destructor from freeing memory that was never allocated.
        staging.memory = VK_NULL_HANDLE;
        return 1;
    }
    if (vkBindBufferMemory(device->device, staging.buffer, staging.memory, 0) != VK_SUCCESS) return 1;
    if (vkMapMemory(device->device, staging.memory, 0, bytes, 0, &staging.mapped) != VK_SUCCESS) {
        staging.mapped = nullptr;
        return 1;
    }
    return 2;
}

// A transient pool with one begun one-time-submit command buffer.
bool BeginOneShot(VulkanDevice* device, VkCommandPool* pool, VkCommandBuffer* cmd, const char** failedStep) {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = device->graphicsQueueFamily;
    if (vkCreateCommandPool(device->device, &poolInfo, nullptr, pool) != VK_SUCCESS) {
        *pool = VK_NULL_HANDLE;
        *failedStep = "command pool";
        return false;
    }
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = *pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkAllocateCommandBuffers(device->device, &alloc, cmd) != VK_SUCCESS ||
        vkBeginCommandBuffer(*cmd, &begin) != VK_SUCCESS) {
        vkDestroyCommandPool(device->device, *pool, nullptr);
        *pool = VK_NULL_HANDLE;
        *failedStep = "command buffer";
        return false;
    }
    return true;
}

// Covers all memory rather than one buffer range, so callers need to pass only stages and access
// bits.
void GlobalBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src, VkAccessFlags srcAccess, VkPipelineStageFlags dst,
                   VkAccessFlags dstAccess) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    vkCmdPipelineBarrier(cmd, src, dst, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}
} // namespace

VkBufferUsageFlags ToVkBufferUsage(uint32_t usage) {
    VkBufferUsageFlags out = 0;
    if (usage & BufferUsage::Vertex) out |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (usage & BufferUsage::Index) out |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (usage & BufferUsage::Uniform) out |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (usage & BufferUsage::Storage) out |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (usage & BufferUsage::Indirect) out |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (usage & BufferUsage::AccelerationStructureInput) {
        out |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    if (usage & BufferUsage::AccelerationStructureStorage) out |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (usage & BufferUsage::ShaderBindingTable) out |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    // The staged paths copy to and from the buffer, which needs both transfer bits. Only buffers
    // requested as DeviceLocal can end up without host visibility, so the others do without them.
    if (usage & BufferUsage::DeviceLocal) out |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (usage & kAddressBits) out |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    return out;
}

// Returns null on failure after logging. From the point where the VulkanBuffer object exists, an
// early return lets its destructor release the handles made so far. The order is fixed by Vulkan:
// create the buffer, ask for its memory requirements, allocate, bind, and only then take the
// address or fill in data.
std::unique_ptr<IRHIBuffer> VulkanDevice::CreateBuffer(uint32_t usage, uint64_t size, const void* initialData) {
    if (size == 0) {
        LogRendering.Error("CreateBuffer: a buffer of 0 bytes is not allowed");
        return nullptr;
    }
    const bool wantsAddress = (usage & kAddressBits) != 0;
    // Checked before anything is created, because the address usage bit and allocate flag are only
    // valid with the device feature enabled.
    if (wantsAddress && !bufferDeviceAddress) {
        LogRendering.Error("CreateBuffer: the device has no buffer device addresses (usage {})", usage);
        return nullptr;
    }
    if ((usage & (BufferUsage::AccelerationStructureInput | BufferUsage::AccelerationStructureStorage |
                  BufferUsage::ShaderBindingTable)) &&
        !accelerationStructure) {
        LogRendering.Error("CreateBuffer: the device has no acceleration structures (usage {})", usage);
        return nullptr;
    }
    auto buffer = std::make_unique<VulkanBuffer>(this, size);

    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = ToVkBufferUsage(usage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The vertex mega-buffer is written by skinning on the async-compute queue and read as
    // vertex input on the graphics queue.
    uint32_t families[2] = {graphicsQueueFamily,
                            asyncComputeQueueFamily == 0xFFFFFFFFu ? graphicsQueueFamily : asyncComputeQueueFamily};
    // Concurrent sharing spares the two queues any ownership transfer. Vulkan requires the listed
    // families to be distinct, so a device whose async queue shares the graphics family, or has no
    // family of its own, stays with exclusive sharing.
    if (asyncComputeQueue && (usage & BufferUsage::Vertex) && (usage & BufferUsage::Storage) &&
        families[0] != families[1]) {
        info.sharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    }
    if (!NYRA_VK_CHECK(vkCreateBuffer(device, &info, nullptr, &buffer->buffer))) {
        buffer->buffer = VK_NULL_HANDLE;
        return nullptr;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, buffer->buffer, &req);

    uint32_t type = 0xFFFFFFFFu;
    if (usage & BufferUsage::DeviceLocal) {
        type = FindMemoryType(physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (type != 0xFFFFFFFFu) {
            VkPhysicalDeviceMemoryProperties memProps{};
            vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memProps);
            // Device-local memory can also be host-visible and coherent, for example on integrated
            // GPUs. Such a buffer is written directly unless forceStagedBuffers sends it through
            // the staged path.
            buffer->hostVisible = (memProps.memoryTypes[type].propertyFlags & kHostCoherent) == kHostCoherent &&
                                  !forceStagedBuffers;
        } else {
            LogRendering.Warn("No DEVICE_LOCAL memory type for buffer — falling back to host-visible");
        }
    }
    // Reached by buffers that did not ask for DeviceLocal and by those for which no such type was
    // found. Either way the memory is mappable, so hostVisible is set.
    if (type == 0xFFFFFFFFu) {
        type = FindMemoryType(physicalDevice, req.memoryTypeBits, kHostCoherent);
        buffer->hostVisible = true;
        if (type == 0xFFFFFFFFu) {
            LogRendering.Error("Failed to find suitable memory type for buffer");
            return nullptr;
        }
    }

    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Memory bound to a buffer with the device-address usage must be allocated with this flag. The
    // flags struct is declared in the same scope, so it is still alive when the allocation reads
    // it.
    alloc.pNext = wantsAddress ? &flags : nullptr;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type;
    if (!NYRA_VK_CHECK(NYRA_TRACKED_ALLOCATE(device, &alloc, &buffer->memory))) {
        buffer->memory = VK_NULL_HANDLE;
        return nullptr;
    }
    if (!NYRA_VK_CHECK(vkBindBufferMemory(device, buffer->buffer, buffer->memory, 0))) return nullptr;
    // The address can be queried only after the buffer is bound to its memory.
    if (wantsAddress) {
        VkBufferDeviceAddressInfo addressInfo{};
        addressInfo.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
        addressInfo.buffer = buffer->buffer;
        buffer->deviceAddress = vkGetBufferDeviceAddress(device, &addressInfo);
    }
    // Must come after hostVisible is settled and the memory is bound, as UpdateData chooses its
    // path by the one and writes to the other.
    if (initialData) buffer->UpdateData(initialData, size, 0);
    return buffer;
}

// Without a buffer handle there is no memory either, since CreateBuffer makes the buffer first. If
// only the allocation failed, memory is null and TrackedFreeMemory passes that on harmlessly.
VulkanBuffer::~VulkanBuffer() {
    if (!device || !buffer) return;
    Unmap();
    vkDestroyBuffer(device->device, buffer, nullptr);
    TrackedFreeMemory(device->device, memory);
}

// Maps the whole buffer once and hands out the same pointer on later calls. Calls are not counted,
// so a single Unmap ends the mapping for every holder of the pointer.
void* VulkanBuffer::Map() {
    if (!hostVisible) {
        LogRendering.Error("Map() on a DEVICE_LOCAL buffer — use ReadbackData/UpdateData instead");
        return nullptr;
    }
    if (!mapped && !NYRA_VK_CHECK(vkMapMemory(device->device, memory, 0, size, 0, &mapped))) mapped = nullptr;
    return mapped;
}

void VulkanBuffer::Unmap() {
    if (!mapped) return;
    vkUnmapMemory(device->device, memory);
    mapped = nullptr;
}

// An access may end exactly at the buffer's end: with size 100 and offset 60, 40 bytes pass and 41
// are refused. Offset 100 passes only with 0 bytes, and offset 101 fails the first test, before
// the subtraction could wrap.
bool VulkanBuffer::InRange(uint64_t bytes, uint64_t offset, const char* what) const {
    // Written so that offset + bytes cannot wrap.
    if (offset <= size && bytes <= size - offset) return true;
    LogRendering.Error("{}: {} bytes at offset {} exceed the buffer's {} bytes; ignored", what, bytes, offset, size);
    return false;
}

// A null source or 0 bytes is ignored silently, while a range error is logged. The direct path
// does not wait for the GPU, so the caller must make sure no running work still uses the range.
// The staged path orders itself after earlier work on the graphics queue.
void VulkanBuffer::UpdateData(const void* data, uint64_t bytes, uint64_t offset) {
    if (!data || bytes == 0 || !InRange(bytes, offset, "UpdateData")) return;
    if (!hostVisible) {
        StagedWrite(data, bytes, offset);
        return;
    }
    // A mapping the caller holds stays valid; one made only for this write is released.
    const bool wasMapped = mapped != nullptr;
    if (!Map()) return;
    std::memcpy(static_cast<uint8_t*>(mapped) + offset, data, bytes);
    if (!wasMapped) Unmap();
}

// Copies the data into staging memory first, so the caller may reuse its own memory as soon as
// this returns. The GPU copy is only submitted here; later work on the graphics queue is ordered
// behind it by the second barrier.
void VulkanBuffer::StagedWrite(const void* data, uint64_t bytes, uint64_t offset) {
    StagingBuffer staging;
    const int state = PrepareStaging(device, staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (state == 0) {
        LogRendering.Error("StagedWrite: staging buffer creation failed ({} bytes)", bytes);
        return;
    }
    if (state == 1) {
        LogRendering.Error("StagedWrite: staging alloc/map failed ({} bytes)", bytes);
        return;
    }
    std::memcpy(staging.mapped, data, bytes);

    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    const char* failed = nullptr;
    if (!BeginOneShot(device, &pool, &cmd, &failed)) {
        LogRendering.Error("StagedWrite: {} failed", failed);
        return;
    }
    // Earlier graphics-queue work may still read or write the destination range.
    GlobalBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_ACCESS_TRANSFER_WRITE_BIT);
    // The source offset is 0 because staging holds just these bytes; offset applies to the
    // destination only.
    const VkBufferCopy region{0, offset, bytes};
    vkCmdCopyBuffer(cmd, staging.buffer, buffer, 1, &region);
    GlobalBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                  VK_ACCESS_MEMORY_READ_BIT);
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Each step runs only if the one before succeeded, and failed stays null when all of them did.
    // That one pointer then decides between the cleanup below and the handover to the pending
    // list.
    if (vkEndCommandBuffer(cmd) != VK_SUCCESS) {
        failed = "command buffer";
    } else if (vkCreateFence(device->device, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
        fence = VK_NULL_HANDLE;
        failed = "fence";
    } else {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        if (vkQueueSubmit(device->graphicsQueue, 1, &submit, fence) != VK_SUCCESS) failed = "submit";
    }
    // Nothing was submitted in any of these cases, so the pool and fence can be destroyed at once.
    // The staging buffer is released by its destructor.
    if (failed) {
        if (fence) vkDestroyFence(device->device, fence, nullptr);
        vkDestroyCommandPool(device->device, pool, nullptr);
        LogRendering.Error("StagedWrite: {} failed", failed);
        return;
    }
    device->ReclaimStagedWrites(false);
    // The GPU may still be reading the staging buffer, so it has to live on together with the pool
    // and the fence that signals completion. Detach follows the push, because it clears the
    // handles being stored.
    device->pendingStagedWrites.push_back({pool, staging.buffer, staging.memory, fence});
    staging.Detach();
}

// The range test comes before the zero test, so a read of 0 bytes succeeds only if its offset lies
// within the buffer or at its end. Zero must return before the staged path, as Vulkan does not
// allow a buffer of size 0.
bool VulkanBuffer::ReadbackData(void* destination, uint64_t bytes, uint64_t offset) {
    if (!destination || !InRange(bytes, offset, "ReadbackData")) return false;
    if (bytes == 0) return true;
    if (!hostVisible) return StagedReadback(destination, bytes, offset);
    const bool wasMapped = mapped != nullptr;
    if (!Map()) return false;
    // The mapped path reads memory as it is now and waits for nothing, so the caller must first
    // let GPU writes to the range finish.
    std::memcpy(destination, static_cast<const uint8_t*>(mapped) + offset, bytes);
    if (!wasMapped) Unmap();
    return true;
}

bool VulkanBuffer::StagedReadback(void* destination, uint64_t bytes, uint64_t offset) {
    StagingBuffer staging;
    if (PrepareStaging(device, staging, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT) != 2) {
        LogRendering.Error("ReadbackData: staging buffer creation failed ({} bytes)", bytes);
        return false;
    }
    // The memcpy after this call and the release of staging at the end of the function both rely
    // on the GPU having finished the copy by the time the call returns true.
    const bool ok = RunOneShotCommands(*device, [&](VkCommandBuffer cmd) {
        // The copy must see every earlier GPU write of the buffer (staged writes, compute), and
        // the host must see the copy.
        GlobalBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        // The mirror of the staged write: offset applies to the source, and the bytes land at the
        // start of staging.
        const VkBufferCopy region{offset, 0, bytes};
        vkCmdCopyBuffer(cmd, buffer, staging.buffer, 1, &region);
        GlobalBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                      VK_ACCESS_HOST_READ_BIT);
    });
    // On failure the destination is left untouched.
    if (ok) std::memcpy(destination, staging.mapped, bytes);
    return ok;
}

} // namespace nyra::rhi::vulkan
