// One-shot GPU work (texture uploads, read-backs, captures): one command buffer from a
// transient pool of its own on the graphics queue, submitted and waited for until the queue
// is idle, so nothing of it overlaps a frame. Main thread; blocks.
#pragma once

#include <cstdint>
#include <functional>

#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

// Records with `record`, submits and waits. False (after a "Vulkan error" line) when a pool,
// buffer, submit or wait fails; the pool is destroyed in every case.
bool RunOneShotCommands(VulkanDevice& device, const std::function<void(VkCommandBuffer)>& record);
// One-shot submissions (each waited for) since the process started, on any device; for checks
// that a frame's work never waits on the device. Main thread.
uint64_t OneShotSubmissionCount();

} // namespace nyra::rhi::vulkan
