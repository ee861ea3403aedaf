/*
 * Translates engine formats and image layouts to Vulkan values, picks memory types, and routes
 * Vulkan failures and validation messages to the rendering log. The format conversions share one
 * table, read by index in one direction and searched in the other. Lookups without a match return
 * an undefined or all-ones value rather than logging, so callers have to test for it.
 */
#include "rhi/private/vulkan/VulkanCommon.h"

#include <atomic>

#include "core/Log.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

// Only VK_SUCCESS passes. Positive status codes such as VK_TIMEOUT or VK_SUBOPTIMAL_KHR are also
// logged and reported as failures.
bool ReportVulkanResult(VkResult result, const char* file, int line) {
    if (result == VK_SUCCESS) return true;
    LogRendering.Error("Vulkan error {} at {}:{}", static_cast<int>(result), file, line);
    return false;
}

namespace {
// Indexed by the numeric value of RHIFormat, so the order must match that enum. An entry inserted
// on one side only would shift every later format.
constexpr VkFormat kFormats[] = {
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D24_UNORM_S8_UINT,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK,
    VK_FORMAT_ASTC_4x4_UNORM_BLOCK,
    VK_FORMAT_ASTC_4x4_SRGB_BLOCK,
    VK_FORMAT_ASTC_6x6_UNORM_BLOCK,
    VK_FORMAT_ASTC_6x6_SRGB_BLOCK,
    VK_FORMAT_ASTC_8x8_UNORM_BLOCK,
    VK_FORMAT_ASTC_8x8_SRGB_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK,
    VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK,
};
constexpr uint32_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

PFN_vkSetDebugUtilsObjectNameEXT ResolveObjectName(VkDevice device) {
    return reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetDeviceProcAddr(device, "vkSetDebugUtilsObjectNameEXT"));
}
} // namespace

// The table has 25 entries, so values 0 to 24 are looked up and 25 or more gives
// VK_FORMAT_UNDEFINED.
VkFormat ToVkFormat(RHIFormat format) {
    const auto index = static_cast<uint32_t>(format);
    return index < kFormatCount ? kFormats[index] : VK_FORMAT_UNDEFINED;
}

// The search starts at 1 because entry 0 is the undefined format, handled above.
// VK_FORMAT_D32_SFLOAT, for example, is found at index 13, and a format absent from the table
// gives Undefined.
RHIFormat FromVkFormat(VkFormat format) {
    if (format == VK_FORMAT_UNDEFINED) return RHIFormat::Undefined;
    for (uint32_t i = 1; i < kFormatCount; ++i) {
        if (kFormats[i] == format) return static_cast<RHIFormat>(i);
    }
    return RHIFormat::Undefined;
}

VkImageLayout ToVkImageLayout(uint32_t layout) {
    switch (layout) {
    case ImageLayout::ColorAttachment: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case ImageLayout::DepthStencilAttachment: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case ImageLayout::ShaderReadOnly: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case ImageLayout::TransferSrc: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case ImageLayout::TransferDst: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case ImageLayout::Present: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    case ImageLayout::General: return VK_IMAGE_LAYOUT_GENERAL;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// Returns the lowest index that is allowed by typeBits and has all the required flags. With
// typeBits 0b1010, types 1 and 3 are candidates; if only type 3 has the flags, the result is 3. No
// match gives 0xFFFFFFFF, which must not be used as an index.
uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                        VkMemoryPropertyFlags required) {
    // The bound of 32 keeps the shift below within the width of typeBits.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        // Comparing with `required` demands every flag; a type that is host-visible but not
        // coherent fails a request for both.
        if ((typeBits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & required) == required) return i;
    }
    return 0xFFFFFFFFu;
}

uint32_t FindMemoryType(VkPhysicalDevice physicalDevice, uint32_t typeBits, VkMemoryPropertyFlags required) {
    VkPhysicalDeviceMemoryProperties properties{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    return FindMemoryType(properties, typeBits, required);
}

// The object type is fixed to image, so the handle must be a VkImage. Missing inputs or disabled
// debug utils make this a silent no-op.
void SetDebugObjectName(const VulkanDevice& vulkanDevice, uint64_t imageHandle, const char* name) {
    const VkDevice device = vulkanDevice.device;
    if (device == VK_NULL_HANDLE || imageHandle == 0 || name == nullptr || !vulkanDevice.debugUtilsEnabled) return;
    // NOTE: resolved per call rather than once per process: the entry point belongs to the
    // device it was fetched from, and tests create and destroy several devices.
    const PFN_vkSetDebugUtilsObjectNameEXT setName = ResolveObjectName(device);
    // The lookup returns null when the device does not offer the function.
    if (!setName) return;
    VkDebugUtilsObjectNameInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    info.objectType = VK_OBJECT_TYPE_IMAGE;
    info.objectHandle = imageHandle;
    info.pObjectName = name;
    setName(device, &info);
}

// Errors and warnings are counted and logged; lower severities are dropped. userData must be null
// or point to a ValidationCounters that outlives the messenger.
VKAPI_ATTR VkBool32 VKAPI_CALL VulkanValidationCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                        void* userData) {
    const char* text = data && data->pMessage ? data->pMessage : "";
    auto* counters = static_cast<ValidationCounters*>(userData);
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        // Vulkan may invoke the callback from several threads at once, so the plain counter is
        // incremented atomically.
        if (counters) std::atomic_ref<uint32_t>(counters->errors).fetch_add(1);
        LogRendering.Error("Vulkan validation: {}", text);
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        if (counters) std::atomic_ref<uint32_t>(counters->warnings).fetch_add(1);
        LogRendering.Warn("Vulkan validation: {}", text);
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on.
    return VK_FALSE;
}

} // namespace nyra::rhi::vulkan
