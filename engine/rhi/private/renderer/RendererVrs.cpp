// The shading-rate image of attachment-based variable-rate shading: one R8_UINT texel per
// shading-rate tile of the render target, every texel holding vrsRate.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/VrsImagePlan.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

// Decides without touching the device whether the rate image must be made anew, and at what size.
// Without support, or with a zero texel or render size, it returns before the divisions below.
VrsImagePlan PlanVrsImage(const VrsCaps& caps, uint32_t renderWidth, uint32_t renderHeight, uint32_t rate,
                          const VrsImageState& current) {
    VrsImagePlan plan;
    if (!caps.supported || caps.texelWidth == 0 || caps.texelHeight == 0 || renderWidth == 0 || renderHeight == 0) return plan;
    // Rounds up so that a partly covered tile at the edge still gets a texel. With 16-pixel tiles
    // a height of 1080 gives (1080 + 15) / 16 = 68 rows; plain division would give 67, which cover
    // only 1072 lines.
    plan.tilesX = (renderWidth + caps.texelWidth - 1) / caps.texelWidth;
    plan.tilesY = (renderHeight + caps.texelHeight - 1) / caps.texelHeight;
    // A new tile count or a new rate both call for a rebuild, as the rate is baked into the
    // texels. A resize that keeps the tile counts does not: heights 1080 and 1088 both need 68
    // rows of 16.
    plan.build = !current.exists || current.tilesX != plan.tilesX || current.tilesY != plan.tilesY ||
                 current.rate != static_cast<int32_t>(rate);
    return plan;
}

namespace {

// Clears the image to the rate and leaves it in the attachment layout, waiting for the queue.
// False when the one-time commands cannot be recorded or submitted.
bool FillRateImage(VulkanDevice& d, VkImage image, uint32_t rate) {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Command buffers may only be submitted to a queue of their pool's family, so this has to
    // match the graphics queue used below.
    poolInfo.queueFamilyIndex = d.graphicsQueueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(d.device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    // From here `ok` carries the first failure forward: later steps are skipped, while the
    // clean-up at the end still runs for whatever was made.
    bool ok = vkAllocateCommandBuffers(d.device, &alloc, &cmd) == VK_SUCCESS;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ok = ok && vkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    if (ok) {
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        // An undefined old layout lets the driver discard the contents, which is fine because the
        // clear overwrites every texel. There is no earlier access to wait for, hence the empty
        // source mask and the top-of-pipe stage.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = range;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        VkClearColorValue clear{};
        // The format is an unsigned integer one, so the clear value is read from the uint32
        // member. R8 has a single channel, which makes element 0 the only one that counts.
        clear.uint32[0] = rate;
        vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
        // The same barrier is reused for the way out. It makes the clear's writes visible to the
        // shading-rate reads and moves the image to the layout those reads expect.
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_FRAGMENT_SHADING_RATE_ATTACHMENT_READ_BIT_KHR;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
        ok = vkEndCommandBuffer(cmd) == VK_SUCCESS;
    }
    if (ok) {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        // No fence is used; waiting for the whole queue to go idle tells that the clear has
        // finished. The command buffer must not be freed while it is still pending.
        ok = vkQueueSubmit(d.graphicsQueue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS && vkQueueWaitIdle(d.graphicsQueue) == VK_SUCCESS;
    }
    if (cmd) vkFreeCommandBuffers(d.device, pool, 1, &cmd);
    vkDestroyCommandPool(d.device, pool, nullptr);
    return ok;
}

} // namespace

// Does nothing when the plan finds the current image fitting, so it can be called repeatedly. The
// new objects stay in locals until all steps have succeeded. A failure on the way leaves the empty
// state set by DestroyVRSImage, which the next call sees as a missing image.
void Renderer::CreateVRSImage() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    const VrsCaps caps{d.fragmentShadingRate, d.shadingRateTexelWidth, d.shadingRateTexelHeight};
    const VrsImageState current{gpu->vrs.image != VK_NULL_HANDLE, gpu->vrs.tilesX, gpu->vrs.tilesY, gpu->vrs.rate};
    const VrsImagePlan plan = PlanVrsImage(caps, renderWidth, renderHeight, vrsRate, current);
    if (!plan.build) return;
    // A frame in flight may still read the old image; size and rate changes are rare.
    if (gpu->vrs.image) d.WaitIdle();
    // The old image goes before the new one is allocated, so the two never take up device memory
    // together. The price is that a failure below leaves no rate image at all.
    DestroyVRSImage();
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8_UINT;
    info.extent = {plan.tilesX, plan.tilesY, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The transfer usage is needed for the clear in FillRateImage, the other for reading the image
    // as shading rates.
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (vkCreateImage(d.device, &info, nullptr, &image) != VK_SUCCESS) return;
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(d.device, image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = vulkan::FindMemoryType(d.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The tests run left to right: nothing is allocated without a memory type, and nothing is
    // bound without memory. Binding has to come before the view is made, since Vulkan requires a
    // view's image to have memory.
    if (alloc.memoryTypeIndex == 0xFFFFFFFFu || NYRA_TRACKED_ALLOCATE(d.device, &alloc, &memory) != VK_SUCCESS ||
        vkBindImageMemory(d.device, image, memory, 0) != VK_SUCCESS) {
        vulkan::TrackedFreeMemory(d.device, memory);
        vkDestroyImage(d.device, image, nullptr);
        return;
    }
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8_UINT;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView imageView = VK_NULL_HANDLE;
    if (vkCreateImageView(d.device, &view, nullptr, &imageView) != VK_SUCCESS) {
        // Memory may be freed while an image is still bound to it, as long as the image is not
        // used again before it is destroyed.
        vulkan::TrackedFreeMemory(d.device, memory);
        vkDestroyImage(d.device, image, nullptr);
        return;
    }
    // NOTE: an image whose fill could not run holds no defined rates and is not in the
    // attachment layout; it is released, never attached, and the next frame tries again.
    if (!FillRateImage(d, image, vrsRate)) {
        vkDestroyImageView(d.device, imageView, nullptr);
        vulkan::TrackedFreeMemory(d.device, memory);
        vkDestroyImage(d.device, image, nullptr);
        return;
    }
    // Only now does the renderer own the objects. The rate and tile counts stored with them are
    // what PlanVrsImage compares on the next call.
    gpu->vrs.image = image;
    gpu->vrs.view = imageView;
    gpu->vrs.memory = memory;
    gpu->vrs.rate = static_cast<int32_t>(vrsRate);
    gpu->vrs.tilesX = plan.tilesX;
    gpu->vrs.tilesY = plan.tilesY;
    LogRendering.Info("VRS rate image {}x{} tiles (texel {}x{}, rate byte {})", plan.tilesX, plan.tilesY, d.shadingRateTexelWidth,
                      d.shadingRateTexelHeight, vrsRate);
}

// Does not wait for the device, so the caller must make sure that no frame in flight reads the
// image, as CreateVRSImage does. Each handle is tested and then nulled, which makes a second call
// harmless.
void Renderer::DestroyVRSImage() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    if (gpu->vrs.view) vkDestroyImageView(d.device, gpu->vrs.view, nullptr);
    if (gpu->vrs.image) vkDestroyImage(d.device, gpu->vrs.image, nullptr);
    if (gpu->vrs.memory) vulkan::TrackedFreeMemory(d.device, gpu->vrs.memory);
    gpu->vrs.image = VK_NULL_HANDLE;
    gpu->vrs.view = VK_NULL_HANDLE;
    gpu->vrs.memory = VK_NULL_HANDLE;
    gpu->vrs.tilesX = gpu->vrs.tilesY = 0;
    // The stored rate is signed so that -1 can mean that no rate has been filled in.
    gpu->vrs.rate = -1;
}

} // namespace nyra::rhi
