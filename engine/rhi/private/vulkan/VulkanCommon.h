// Helpers every Vulkan class of the backend shares: the checked-call report, format and layout
// mapping, memory-type choice, debug names, the validation callback and handle conversion.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

#include "rhi/RHITypes.h"

namespace nyra::rhi::vulkan {

// Logs "Vulkan error {} at {}:{}" (Rendering, Error). Returns result == VK_SUCCESS.
bool ReportVulkanResult(VkResult result, const char* file, int line);

// Evaluates a Vulkan call and reports a failure with its source position; yields true on success.
#define NYRA_VK_CHECK(call) ::nyra::rhi::vulkan::ReportVulkanResult((call), __FILE__, __LINE__)

// VK_FORMAT_UNDEFINED for Undefined and every value outside the table.
VkFormat ToVkFormat(RHIFormat format);
// RHIFormat::Undefined for a Vulkan format outside the table.
RHIFormat FromVkFormat(VkFormat format);
// VK_IMAGE_LAYOUT_UNDEFINED for any value outside the table.
VkImageLayout ToVkImageLayout(uint32_t layout);

// Lowest memory-type index allowed by typeBits whose flags hold every required bit;
// 0xFFFFFFFF when there is none.
uint32_t FindMemoryType(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags required);
// The same over an already-read property table (tests pass their own).
uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                        VkMemoryPropertyFlags required);

class VulkanDevice;

// Names an image for debuggers and validation messages. Does nothing when the device, the
// handle or the name is null, or when the device's instance did not enable VK_EXT_debug_utils
// (validation off): a layer switched on from the environment would resolve the entry point
// anyway and report every call as the use of a disabled extension.
void SetDebugObjectName(const VulkanDevice& device, uint64_t imageHandle, const char* name);

// Debug-utils messenger callback: errors at Error, warnings at Warn as "Vulkan validation: {}";
// other severities dropped. pUserData, when set, is a ValidationCounters to count into.
VKAPI_ATTR VkBool32 VKAPI_CALL VulkanValidationCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT types,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                        void* userData);

struct ValidationCounters {
    uint32_t errors = 0;
    uint32_t warnings = 0;
};

// Non-dispatchable handles are 64-bit on every platform we build for.
template <typename T>
inline T FromHandle(NativeHandle handle) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(handle));
}
template <typename T>
inline NativeHandle ToHandle(T object) {
    return static_cast<NativeHandle>(reinterpret_cast<uintptr_t>(object));
}

} // namespace nyra::rhi::vulkan
