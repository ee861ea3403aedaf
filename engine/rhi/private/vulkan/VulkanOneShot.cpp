/*
 * Runs a caller's commands on the graphics queue and blocks until that queue is idle. Each call
 * makes its own command pool and destroys it before returning, so nothing is kept between calls
 * except a process-wide counter.
 */
#include "rhi/private/vulkan/VulkanOneShot.h"

#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

namespace {
// A plain integer without locking, which is enough only while callers stay on one thread.
uint64_t g_OneShotSubmissions = 0;
} // namespace

uint64_t OneShotSubmissionCount() { return g_OneShotSubmissions; }

bool RunOneShotCommands(VulkanDevice& device, const std::function<void(VkCommandBuffer)>& record) {
    // Counted before anything can fail, so a failed run is included.
    ++g_OneShotSubmissions;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = device.graphicsQueueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateCommandPool(device.device, &poolInfo, nullptr, &pool))) return false;

    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    // The && chain stops at the first failure. If allocation or begin fails, record is never
    // called.
    bool ok = NYRA_VK_CHECK(vkAllocateCommandBuffers(device.device, &alloc, &cmd)) &&
              NYRA_VK_CHECK(vkBeginCommandBuffer(cmd, &begin));
    if (ok) {
        record(cmd);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        // No fence is passed because the idle wait covers this submission, along with earlier work
        // on the same queue.
        ok = NYRA_VK_CHECK(vkEndCommandBuffer(cmd)) &&
             NYRA_VK_CHECK(vkQueueSubmit(device.graphicsQueue, 1, &submit, VK_NULL_HANDLE)) &&
             NYRA_VK_CHECK(vkQueueWaitIdle(device.graphicsQueue));
    }
    // NOTE: after a failed wait the device is lost; destroying the pool is then allowed.
    vkDestroyCommandPool(device.device, pool, nullptr);
    return ok;
}

} // namespace nyra::rhi::vulkan
