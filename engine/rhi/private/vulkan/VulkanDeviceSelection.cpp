/*
 * Makes two independent choices from plain lists: an index into the GPU candidates, and the
 * indices of a graphics and a compute queue family. Each function walks its list once, in order,
 * and calls no Vulkan function, so the result depends only on the entries and their order. When
 * nothing fits, the answer is a value the caller has to test for: -1 for the device, 0xFFFFFFFF
 * for a family.
 */
#include "rhi/private/vulkan/VulkanDeviceSelection.h"

#include "core/Log.h"

namespace nyra::rhi::vulkan {

int ChoosePhysicalDevice(const std::vector<PhysicalDeviceCandidate>& candidates) {
    int discrete = -1, integrated = -1, fallback = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const PhysicalDeviceCandidate& c = candidates[i];
        if (!c.hasGraphicsQueue || c.apiVersion < VK_API_VERSION_1_3) continue;
        const int index = static_cast<int>(i);
        // The two GPU cases overwrite an earlier find while the default case keeps its first.
        // Qualifying types CPU, discrete, integrated, discrete therefore return 3.
        switch (c.type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            discrete = index;
            LogRendering.Info("Found discrete GPU: {}", c.name);
            break;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            integrated = index;
            LogRendering.Info("Found integrated GPU: {}", c.name);
            break;
        default:
            if (fallback < 0) fallback = index;
            LogRendering.Info("Found {} Vulkan device: {}",
                              c.type == VK_PHYSICAL_DEVICE_TYPE_CPU ? "software (CPU)" : "virtual/other", c.name);
            break;
        }
    }
    if (discrete >= 0) return discrete;
    if (integrated >= 0) return integrated;
    if (fallback >= 0) {
        LogRendering.Warn(
            "No hardware GPU with Vulkan 1.3 - using a software / virtual device (expect very low frame rates)");
    }
    return fallback;
}

QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    QueueFamilyChoice choice;
    for (uint32_t i = 0; i < families.size(); ++i) {
        const VkQueueFlags flags = families[i].queueFlags;
        if (choice.graphics == 0xFFFFFFFFu && (flags & VK_QUEUE_GRAPHICS_BIT) && families[i].queueCount > 0) {
            choice.graphics = i;
            choice.graphicsSparseBinding = (flags & VK_QUEUE_SPARSE_BINDING_BIT) != 0;
        }
        // Families {graphics and compute, compute} give 0 and 1. A single combined family leaves
        // asyncCompute at 0xFFFFFFFF.
        if (choice.asyncCompute == 0xFFFFFFFFu && (flags & VK_QUEUE_COMPUTE_BIT) && !(flags & VK_QUEUE_GRAPHICS_BIT) &&
            families[i].queueCount > 0) {
            choice.asyncCompute = i;
        }
    }
    return choice;
}

} // namespace nyra::rhi::vulkan
