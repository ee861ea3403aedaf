// IRHISwapchain over a window surface the caller made on the device's instance. Adopts a
// rotated surface transform (pre-rotation) so that the renderer rotates its own output, and
// rebuilds in place on Resize. A window without area (minimised) leaves the chain without
// images until a later Resize; acquire and present then return false. Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

// Process-wide; changed only by r.prerotate, which then rebuilds the chain.
extern bool preRotationEnabled;

class VulkanSwapchain final : public IRHISwapchain {
public:
    VulkanSwapchain(VulkanDevice* owner, VkSurfaceKHR ownedSurface) : device(owner), surface(ownedSurface) {}
    // Destroys views, chain and surface; does not wait for the GPU (the owner does).
    ~VulkanSwapchain() override;

    bool AcquireNextImage(uint64_t timeoutNs) override;
    bool Present() override;
    void Resize(uint32_t width, uint32_t height) override;
    RHIFormat GetFormat() const override { return FromVkFormat(format); }
    Extent2D GetExtent() const override { return extent; }
    Extent2D GetImageExtent() const override { return imageExtent; }
    uint32_t GetPreRotation() const override;
    uint32_t GetImageCount() const override { return static_cast<uint32_t>(images.size()); }
    uint32_t GetCurrentImageIndex() const override { return currentImageIndex; }

    // Builds the chain for the size; true also when the window has no area (no images then).
    bool Create(uint32_t width, uint32_t height);
    bool CreateImageViews();

    VulkanDevice* device = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    Extent2D extent;
    Extent2D imageExtent;
    uint32_t preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    uint32_t suboptimalPresentCount = 0;
    std::vector<VkImage> images;
    std::vector<VkImageView> imageViews;
    uint32_t currentImageIndex = 0;
    uint32_t acquireSemaphoreSlot = 0;  // frame slot whose semaphore the next acquire signals

private:
    void DestroyViews();
};

// The pure choices of Create, kept apart so that they can be checked with made-up surfaces.
// Empty when the surface offers no formats.
std::optional<VkSurfaceFormatKHR> ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);
// 0 x 0 for a request of no area (minimised window); else the surface's current extent, or
// the request clamped to its limits when the surface leaves the size to the caller.
Extent2D ChooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, uint32_t width, uint32_t height);
uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& caps);
VkSurfaceTransformFlagBitsKHR ChooseTransform(const VkSurfaceCapabilitiesKHR& caps, bool preRotation);
const char* SurfaceTransformName(uint32_t transform);

} // namespace nyra::rhi::vulkan
