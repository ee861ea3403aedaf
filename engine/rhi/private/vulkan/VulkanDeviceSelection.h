// The pure choices of device creation: which GPU and which queue families. Kept apart from
// the Vulkan calls so that the rules can be checked with tables of made-up devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace nyra::rhi::vulkan {

struct PhysicalDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    uint32_t apiVersion = 0;
    bool hasGraphicsQueue = false;
};

// Index of the chosen device, or -1. The last discrete GPU with Vulkan 1.3 wins, else the last
// integrated one, else the first other device (CPU, virtual), which logs the Warn line about
// frame rates. Logs one Info line per qualifying device.
int ChoosePhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates);

struct QueueFamilyChoice {
    uint32_t graphics = 0xFFFFFFFFu;       // first family with the graphics bit
    uint32_t asyncCompute = 0xFFFFFFFFu;   // first family with compute and without graphics
    bool graphicsSparseBinding = false;    // the graphics family has the sparse-binding bit
};

QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

} // namespace nyra::rhi::vulkan
