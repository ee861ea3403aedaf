/*
 * Creates, waits on and resets a VkFence while tracking which queue submission will signal it.
 * MarkSubmitted stores a submission number, InFlight compares it with the device's count of
 * finished ones, and Reset and IsReadyForSubmit both act on the answer. The device is held by
 * plain pointer and used in the destructor, so it must outlive the fence.
 */
#include "rhi/private/vulkan/VulkanFence.h"

#include "core/Log.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

std::unique_ptr<IRHIFence> VulkanDevice::CreateFence(bool signaled) {
    auto fence = std::make_unique<VulkanFence>(this);
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (signaled) info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    const VkResult result = vkCreateFence(device, &info, nullptr, &fence->fence);
    if (result != VK_SUCCESS) {
        fence->fence = VK_NULL_HANDLE;
        LogRendering.Error("Failed to create fence ({})", static_cast<int>(result));
        return nullptr;
    }
    return fence;
}

VulkanFence::~VulkanFence() {
    if (device && fence) vkDestroyFence(device->device, fence, nullptr);
}

bool VulkanFence::Wait(uint64_t timeoutNs) {
    return NYRA_VK_CHECK(vkWaitForFences(device->device, 1, &fence, VK_TRUE, timeoutNs));
}

// 0 stands for no submission. With 7 pending, the fence is in flight at 6 completed and free at 7.
bool VulkanFence::InFlight() const {
    return pendingSubmission != 0 && device->CompletedSubmissions() < pendingSubmission;
}

bool VulkanFence::Reset() {
    const VkResult status = vkGetFenceStatus(device->device, fence);
    // A signalled fence is done with its submission; an unsignalled one may only be reset
    // when no submission that signals it is still queued.
    if (status != VK_SUCCESS && InFlight()) {
        LogRendering.Error("Fence reset refused: the GPU may still signal it (wait for it first)");
        return false;
    }
    if (!NYRA_VK_CHECK(vkResetFences(device->device, 1, &fence))) return false;
    pendingSubmission = 0;
    return true;
}

bool VulkanFence::IsSignaled() const { return vkGetFenceStatus(device->device, fence) == VK_SUCCESS; }

// An unsignalled fence may be idle or queued, and InFlight tells the two apart. Testing for
// VK_NOT_READY also turns away error results.
bool VulkanFence::IsReadyForSubmit() const {
    return vkGetFenceStatus(device->device, fence) == VK_NOT_READY && !InFlight();
}

} // namespace nyra::rhi::vulkan
