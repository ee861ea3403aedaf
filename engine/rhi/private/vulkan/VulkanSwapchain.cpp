/*
 * Builds and drives the chain of window images that frames are rendered to and presented from.
 * CreateSwapchain wraps the surface in an owning object, then runs Create, which queries the
 * surface and applies the Choose functions, and CreateImageViews, which needs the images and
 * format that Create stored. Each frame then pairs AcquireNextImage with Present through
 * currentImageIndex. Resize repeats the build on the same object once the GPU is idle. An empty
 * image list is the shared sign that nothing can be acquired or presented.
 */
#include "rhi/private/vulkan/VulkanSwapchain.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "core/Log.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

// Create reads this when it builds and Present when a result is suboptimal, so a change alone does
// not alter images already made.
bool preRotationEnabled = true;

namespace {
// Compares the whole value, so mirrored and inherited transforms, which a count of quarter turns
// cannot express, are refused.
bool IsRotation(uint32_t t) {
    return t == VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR || t == VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR ||
           t == VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR || t == VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
}
} // namespace

const char* SurfaceTransformName(uint32_t transform) {
    switch (transform) {
    case VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR: return "identity";
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: return "rotate90";
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: return "rotate180";
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: return "rotate270";
    default: return "other";
    }
}

// Tries BGRA8 sRGB in the non-linear sRGB colour space, then BGRA8 UNORM, then falls back to the
// first entry. An sRGB format makes the hardware encode linear colours on write, which UNORM does
// not.
std::optional<VkSurfaceFormatKHR> ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
    if (formats.empty()) return std::nullopt;
    for (const auto& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
    // A BGRA8 sRGB entry in first place gets this far only with another colour space; it is then
    // kept rather than traded for UNORM. The UNORM search ignores the colour space.
    if (formats[0].format != VK_FORMAT_B8G8R8A8_SRGB) {
        for (const auto& f : formats) {
            if (f.format == VK_FORMAT_B8G8R8A8_UNORM) return f;
        }
    }
    return formats[0];
}

Extent2D ChooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height) {
    // A window of no area is minimised, whatever extent the surface still reports.
    if (width == 0 || height == 0) return {0, 0};
    // A width of all ones is Vulkan's sign that the chain decides the size; any other value is
    // followed and the request ignored. With limits of 1 to 4096, a request of 5000x600 becomes
    // 4096x600.
    if (caps.currentExtent.width != 0xFFFFFFFFu) return {caps.currentExtent.width, caps.currentExtent.height};
    return {std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
            std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

// One image above the minimum leaves the renderer less likely to wait for the presentation engine.
// A maximum of 0 means no limit: a minimum of 2 gives 3 with maximum 0, but 2 with maximum 2.
uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps) {
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount > 0 && count > caps.maxImageCount) count = caps.maxImageCount;
    return count;
}

// Returning the current transform promises that the images are already rotated; returning identity
// leaves the turning to the presentation engine. For a surface at rotate90 that supports both,
// preRotation true gives rotate90 and false gives identity. The last return serves surfaces that
// do not support identity.
VkSurfaceTransformFlagBitsKHR ChooseTransform(const VkSurfaceCapabilitiesKHR& caps, bool preRotation) {
    const uint32_t current = caps.currentTransform;
    if (preRotation && IsRotation(current) && (caps.supportedTransforms & current)) {
        return static_cast<VkSurfaceTransformFlagBitsKHR>(current);
    }
    if (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    return caps.currentTransform;
}

// Once the surface is wrapped, every early return destroys it along with the chain, so the caller
// must not destroy it after such a failure.
std::unique_ptr<IRHISwapchain> VulkanDevice::CreateSwapchain(NativeHandle surfaceHandle, uint32_t width,
                                                             uint32_t height) {
    const auto surface = FromHandle<VkSurfaceKHR>(surfaceHandle);
    if (!surface) {
        LogRendering.Error("CreateSwapchain: no surface");
        return nullptr;
    }
    auto chain = std::make_unique<VulkanSwapchain>(this, surface);  // owns the surface from here on
    if (!swapchainSupported) {
        LogRendering.Error("CreateSwapchain: the device was created without VK_KHR_swapchain");
        return nullptr;
    }
    VkBool32 canPresent = VK_FALSE;
    // Present submits to the graphics queue, so that queue's family is the one that must support
    // this surface.
    if (vkGetPhysicalDeviceSurfaceSupportKHR(physicalDevice, graphicsQueueFamily, surface, &canPresent) != VK_SUCCESS ||
        !canPresent) {
        LogRendering.Error("Graphics queue does not support presentation");
        return nullptr;
    }
    if (!chain->Create(width, height) || !chain->CreateImageViews()) return nullptr;
    // Present picks its semaphore by image index, so there must be one for each image. A minimised
    // window passes with 0 images and still gets a chain object, ready for Resize.
    if (chain->images.size() > kMaxSwapchainImages) {
        LogRendering.Error("Swap chain has {} images but the device syncs at most {} - unsupported",
                           chain->images.size(), kMaxSwapchainImages);
        return nullptr;
    }
    LogRendering.Info("Swap chain created ({}x{}, {} images, transform {}, image {}x{})", chain->extent.width,
                      chain->extent.height, chain->images.size(), SurfaceTransformName(chain->preTransform),
                      chain->imageExtent.width, chain->imageExtent.height);
    return chain;
}

// Queries the surface afresh, stores the format, extents and transform, then replaces the chain
// and reads its images. The views and images of the old chain must be gone before the call,
// because the old chain is destroyed here and the zero-area return leaves the image list
// untouched.
bool VulkanSwapchain::Create(uint32_t width, uint32_t height) {
    VkPhysicalDevice pd = device->physicalDevice;
    VkSurfaceCapabilitiesKHR caps{};
    if (!NYRA_VK_CHECK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface, &caps))) return false;
    uint32_t count = 0;
    std::vector<VkSurfaceFormatKHR> formats;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, nullptr) == VK_SUCCESS && count > 0) {
        formats.resize(count);
        // Only negative results are errors. VK_INCOMPLETE is positive and still delivers a usable,
        // shorter list, which the next resize trims to the count written.
        if (vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface, &count, formats.data()) < 0) count = 0;
        formats.resize(count);
    }
    const std::optional<VkSurfaceFormatKHR> chosen = ChooseSurfaceFormat(formats);
    if (!chosen) {
        LogRendering.Error("Failed to create swap chain: the surface offers no formats");
        return false;
    }
    format = chosen->format;
    std::string offered;
    for (const auto& f : formats) {
        if (!offered.empty()) offered += ", ";
        offered += std::to_string(static_cast<int>(f.format)) + "/" + std::to_string(static_cast<int>(f.colorSpace));
    }
    const bool srgb = format == VK_FORMAT_B8G8R8A8_SRGB || format == VK_FORMAT_R8G8B8A8_SRGB;
    LogRendering.Info("Swap chain format {} (sRGB {}); surface offers {}", static_cast<int>(format), srgb ? "yes" : "NO",
                      offered);

    // Vulkan guarantees FIFO wherever presentation is supported, so a failed query still leaves a
    // valid mode. Mailbox also avoids tearing, but replaces a queued image instead of making the
    // renderer wait for it.
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    count = 0;
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &count, nullptr) == VK_SUCCESS && count > 0) {
        std::vector<VkPresentModeKHR> modes(count);
        if (vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface, &count, modes.data()) >= 0) {
            modes.resize(count);
            if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end()) {
                presentMode = VK_PRESENT_MODE_MAILBOX_KHR;
            }
        }
    }

    extent = ChooseSwapExtent(caps, width, height);
    preTransform = ChooseTransform(caps, preRotationEnabled);
    const bool quarter = preTransform == VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR ||
                         preTransform == VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
    // A quarter turn swaps the sides of the images while `extent` keeps the window's own:
    // 1080x2400 at rotate90 gives images of 2400x1080.
    imageExtent = quarter ? Extent2D{extent.height, extent.width} : extent;
    // Restarting the count makes the first suboptimal present of the new chain check the transform
    // at once.
    suboptimalPresentCount = 0;
    if (extent.width == 0 || extent.height == 0) {
        // A minimised window: Vulkan allows no chain of zero size. The old chain (if any) stays
        // unused until a later Resize replaces it.
        LogRendering.Info("Swap chain has no area (window minimised); waiting for a resize");
        return true;
    }

    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (!(caps.supportedCompositeAlpha & alpha)) {
        // Without opaque support, the lowest supported bit is taken: a mask of 8 fails at 1, 2 and
        // 4 and selects inherit.
        for (uint32_t bit = 1; bit <= VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR; bit <<= 1) {
            if (caps.supportedCompositeAlpha & bit) {
                alpha = static_cast<VkCompositeAlphaFlagBitsKHR>(bit);
                break;
            }
        }
    }
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    // This is a minimum. The driver may create more images, which is why the real count is read
    // back below.
    info.minImageCount = ChooseImageCount(caps);
    info.imageFormat = chosen->format;
    info.imageColorSpace = chosen->colorSpace;
    info.imageExtent = {imageExtent.width, imageExtent.height};
    info.imageArrayLayers = 1;
    // Masking with the supported flags adds use as a copy source only where the surface allows it;
    // asking for an unsupported usage would be invalid.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                      (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = static_cast<VkSurfaceTransformFlagBitsKHR>(preTransform);
    info.compositeAlpha = alpha;
    info.presentMode = presentMode;
    info.clipped = VK_TRUE;
    // Null on the first build. On a rebuild it lets the driver reuse resources and hands the
    // surface over from the old chain.
    info.oldSwapchain = swapchain;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    const VkResult result = vkCreateSwapchainKHR(device->device, &info, nullptr, &created);
    // The old chain is retired either way and is of no further use.
    if (swapchain) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    if (result != VK_SUCCESS) {
        LogRendering.Error("Failed to create swap chain ({})", static_cast<int>(result));
        return false;
    }
    swapchain = created;
    count = 0;
    if (!NYRA_VK_CHECK(vkGetSwapchainImagesKHR(device->device, swapchain, &count, nullptr))) return false;
    images.resize(count);
    if (!NYRA_VK_CHECK(vkGetSwapchainImagesKHR(device->device, swapchain, &count, images.data()))) {
        images.clear();
        return false;
    }
    images.resize(count);
    return true;
}

// Makes one view per image, at the same index. With no images it succeeds and leaves no views.
bool VulkanSwapchain::CreateImageViews() {
    imageViews.assign(images.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < images.size(); ++i) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = images[i];
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = format;
        info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (!NYRA_VK_CHECK(vkCreateImageView(device->device, &info, nullptr, &imageViews[i]))) {
            // DestroyViews skips null handles, so the failed entry must not hold a stray value.
            imageViews[i] = VK_NULL_HANDLE;
            // A chain with a missing view cannot be rendered to; leave it without images.
            DestroyViews();
            images.clear();
            return false;
        }
    }
    return true;
}

// Leaves the images alone, as they belong to the swapchain. The GPU must no longer be using the
// views.
void VulkanSwapchain::DestroyViews() {
    for (VkImageView view : imageViews) {
        if (view) vkDestroyImageView(device->device, view, nullptr);
    }
    imageViews.clear();
}

// The order follows the dependencies: views refer to the chain's images, and the chain must go
// before its surface.
VulkanSwapchain::~VulkanSwapchain() {
    if (device) {
        DestroyViews();
        images.clear();
        if (swapchain) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
        if (surface) vkDestroySurfaceKHR(device->instance, surface, nullptr);
    }
}

// Counts the adopted rotation in quarter turns, so rotate270 gives 3; identity and anything that
// is not a rotation give 0.
uint32_t VulkanSwapchain::GetPreRotation() const {
    switch (preTransform) {
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: return 1;
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: return 2;
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: return 3;
    default: return 0;
    }
}

// On success currentImageIndex names the image to render to, and rendering must wait on the slot's
// semaphore, since the image may not be free yet when this returns. The slot is not advanced here.
bool VulkanSwapchain::AcquireNextImage(uint64_t timeoutNs) {
    if (!swapchain || images.empty()) return false;
    const uint32_t slot = acquireSemaphoreSlot < kMaxSwapchainImages ? acquireSemaphoreSlot : 0;
    const VkResult result = vkAcquireNextImageKHR(device->device, swapchain, timeoutNs,
                                                  device->imageAvailableSemaphores[slot], VK_NULL_HANDLE,
                                                  &currentImageIndex);
    // A suboptimal image has still been acquired and its semaphore will be signalled, so the frame
    // must go on. An out-of-date chain is expected during a resize and returns false without an
    // Error line.
    if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR) return true;
    if (result != VK_ERROR_OUT_OF_DATE_KHR) {
        LogRendering.Error("Failed to acquire swap chain image ({})", static_cast<int>(result));
    }
    return false;
}

// Queues the current image once its render-finished semaphore is signalled; the frame's submission
// must signal that same semaphore. False means there was nothing to present, the present failed,
// or the chain needs rebuilding.
bool VulkanSwapchain::Present() {
    if (!swapchain || images.empty() || currentImageIndex >= images.size()) return false;
    const uint32_t slot = currentImageIndex < kMaxSwapchainImages ? currentImageIndex : 0;
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &device->renderFinishedSemaphores[slot];
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &currentImageIndex;
    const VkResult result = vkQueuePresentKHR(device->graphicsQueue, &info);
    if (result == VK_ERROR_OUT_OF_DATE_KHR) return false;
    if (result == VK_SUBOPTIMAL_KHR) {
        // The surface query is limited to the 1st, 31st, 61st and so on of the suboptimal
        // presents. False is returned only if the surface now has another supported rotation; this
        // image was still queued, and the rebuild is left to Resize.
        if (preRotationEnabled && ++suboptimalPresentCount % 30 == 1) {
            VkSurfaceCapabilitiesKHR caps{};
            if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &caps) == VK_SUCCESS &&
                caps.currentTransform != preTransform && IsRotation(caps.currentTransform) &&
                (caps.supportedTransforms & caps.currentTransform)) {
                LogRendering.Info("Surface transform changed ({} -> {}); rebuilding the swap chain",
                                  SurfaceTransformName(preTransform), SurfaceTransformName(caps.currentTransform));
                return false;
            }
        }
        // Static, so the line appears once per process rather than on each frame or for each
        // chain.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            LogRendering.Info("Present reports VK_SUBOPTIMAL_KHR (surface transform mismatch); presenting as-is, no resize");
        }
        return true;
    }
    if (result != VK_SUCCESS) {
        LogRendering.Error("Failed to present swap chain image ({})", static_cast<int>(result));
        return false;
    }
    return true;
}

// The wait comes first because submitted frames may still use the views destroyed next. If the
// build fails, the image list stays empty, so acquire and present return false until a later
// Resize succeeds.
void VulkanSwapchain::Resize(uint32_t width, uint32_t height) {
    device->WaitIdle();
    DestroyViews();
    images.clear();
    currentImageIndex = 0;
    if (Create(width, height)) CreateImageViews();
    if (images.size() > kMaxSwapchainImages) {
        LogRendering.Error("Swap chain has {} images but the device syncs at most {} - unsupported", images.size(),
                           kMaxSwapchainImages);
        DestroyViews();
        images.clear();
    }
    LogRendering.Info("Swap chain resized to {}x{} (transform {}, image {}x{})", extent.width, extent.height,
                      SurfaceTransformName(preTransform), imageExtent.width, imageExtent.height);
}

} // namespace nyra::rhi::vulkan
