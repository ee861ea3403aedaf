/*
 * Makes sampled 2D colour textures with their memory, view and sampler, and fills them before
 * returning. VulkanTexture::Create checks the description, settles the number of levels, calls
 * Initialize for the Vulkan objects and then takes one of three paths: UploadMipChain for provided
 * levels, Upload for plain pixels, or TransitionToShaderRead for neither. Each path records into a
 * OneShot and waits for the queue, with Staging carrying the bytes of the two uploads, and leaves
 * the levels in the shader-read-only layout. A failure drops the texture, whose destructor
 * releases whatever had been made.
 */
#include "rhi/private/vulkan/VulkanTexture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "rhi/TextureFile.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {
namespace {

// The size a provided level of this format and extent must have.
uint64_t ExpectedLevelSize(RHIFormat format, uint32_t width, uint32_t height) {
    // Compressed formats store whole blocks of pixels, so a size per pixel does not apply to them.
    if (IsBlockCompressed(format)) return BlockCompressedSize(format, width, height);
    // Widened before multiplying: 16384 x 16384 at 16 bytes is 2^32, which would wrap to 0 in 32
    // bits.
    return uint64_t(width) * height * BytesPerPixel(format);
}

// A host-visible buffer filled with `size` bytes from the callback.
struct Staging {
    VkDevice device = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Skips what a partial Create never made, and destroys the buffer before the memory bound to
    // it. The GPU must have finished the copy by now, which OneShot::SubmitAndWait ensures.
    ~Staging() {
        if (buffer) vkDestroyBuffer(device, buffer, nullptr);
        if (memory) TrackedFreeMemory(device, memory);
    }
    // Makes and binds the buffer, then maps it just long enough for `fill` to write at most `size`
    // bytes. Call it once per object, as a second call would overwrite handles still owned; `size`
    // must not be 0, which Vulkan forbids for a buffer.
    template <typename Fill>
    bool Create(const TextureDeviceContext& ctx, uint64_t size, Fill fill) {
        device = ctx.device;
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (!NYRA_VK_CHECK(vkCreateBuffer(device, &info, nullptr, &buffer))) return false;
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device, buffer, &req);
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = req.size;
        // Coherent memory needs no explicit flush after the writes, and the later queue submission
        // makes them visible to the GPU.
        alloc.memoryTypeIndex = FindMemoryType(
            ctx.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        // All ones is treated as no suitable memory type.
        if (alloc.memoryTypeIndex == 0xFFFFFFFFu) return false;
        if (!NYRA_VK_CHECK(NYRA_TRACKED_ALLOCATE(device, &alloc, &memory))) return false;
        if (!NYRA_VK_CHECK(vkBindBufferMemory(device, buffer, memory, 0))) return false;
        void* mapped = nullptr;
        if (!NYRA_VK_CHECK(vkMapMemory(device, memory, 0, size, 0, &mapped))) return false;
        fill(static_cast<uint8_t*>(mapped));
        vkUnmapMemory(device, memory);
        return true;
    }
};

// A transient pool with one primary command buffer, submitted alone and waited for.
struct OneShot {
    // A reference, so the context must outlive this object; the callers pass the texture's own
    // m_Context.
    const TextureDeviceContext& ctx;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    explicit OneShot(const TextureDeviceContext& c) : ctx(c) {}
    // Destroying the pool also frees its command buffer, which must no longer be executing.
    ~OneShot() {
        if (pool) vkDestroyCommandPool(ctx.device, pool, nullptr);
    }
    // Leaves `cmd` open for recording. The pool is made for the graphics family because the buffer
    // goes to the graphics queue, and blits need a queue with graphics support.
    bool Begin() {
        VkCommandPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        info.queueFamilyIndex = ctx.graphicsQueueFamily;
        if (!NYRA_VK_CHECK(vkCreateCommandPool(ctx.device, &info, nullptr, &pool))) return false;
        VkCommandBufferAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        alloc.commandPool = pool;
        alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        alloc.commandBufferCount = 1;
        if (!NYRA_VK_CHECK(vkAllocateCommandBuffers(ctx.device, &alloc, &cmd))) return false;
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        return NYRA_VK_CHECK(vkBeginCommandBuffer(cmd, &begin));
    }
    // Waits for the whole queue, including work submitted earlier by others, so no fence is
    // needed. After true, the staging buffer and the pool can be destroyed. The calling thread
    // blocks, and no other thread may use the queue meanwhile.
    bool SubmitAndWait() {
        if (!NYRA_VK_CHECK(vkEndCommandBuffer(cmd))) return false;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        if (!NYRA_VK_CHECK(vkQueueSubmit(ctx.graphicsQueue, 1, &submit, VK_NULL_HANDLE))) return false;
        return NYRA_VK_CHECK(vkQueueWaitIdle(ctx.graphicsQueue));
    }
};

// Moves a single level, where TransitionLayout moves the whole image. Upload needs this because
// the levels are in different layouts while the chain is being generated. Queue ownership stays as
// it is.
void LevelBarrier(VkCommandBuffer cmd, VkImage image, uint32_t level, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

} // namespace

// The values are matched by position, so their order must follow the fields of
// TextureDeviceContext.
TextureDeviceContext MakeTextureContext(const VulkanDevice& device) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(device.physicalDevice, &props);
    return {device.device,           device.physicalDevice,       device.graphicsQueue,
            device.graphicsQueueFamily, device.samplerAnisotropy, device.maxSamplerAnisotropy,
            props.limits.maxImageDimension2D};
}

// Checks everything that can be checked before any Vulkan object is made. Provided levels win over
// `pixels` when a description has both. Null is returned, after an Error line, on any refusal.
std::unique_ptr<VulkanTexture> VulkanTexture::Create(const TextureDeviceContext& context, const TextureDesc& desc) {
    const VkFormat vkFormat = ToVkFormat(desc.format);
    const bool depth = desc.format == RHIFormat::D32_FLOAT || desc.format == RHIFormat::D24_UNORM_S8_UINT;
    const bool levels = desc.mips && desc.mipCount != 0;
    // Returns a null pointer that converts to the empty unique_ptr, so each check can log and
    // leave in one statement.
    auto refuse = [&](const char* why) {
        LogRendering.Error("Failed to create GPU texture ({}x{}): {}", desc.width, desc.height, why);
        return nullptr;
    };
    // The views and barriers below name only the colour aspect, which depth formats do not have.
    if (vkFormat == VK_FORMAT_UNDEFINED || depth) return refuse("not a sampled colour format");
    if (desc.width == 0 || desc.height == 0 || desc.width > context.maxImageDimension2D ||
        desc.height > context.maxImageDimension2D)
        return refuse("extent outside the device's limits");

    uint32_t mipLevels = TextureMipCount(desc);
    if (levels) {
        if (desc.mipCount > FullMipChainLength(desc.width, desc.height)) return refuse("more levels than the extent has");
        uint64_t total = 0;
        for (uint32_t i = 0; i < desc.mipCount; ++i) {
            const TextureMipData& level = desc.mips[i];
            // Each side halves and stops at 1: in a 16x4 texture level 3 must be 2x1, since 4 >> 3
            // is 0 and is raised to 1. The exact size check matters because UploadMipChain copies
            // `size` bytes and the GPU reads by extent.
            const uint32_t w = std::max(1u, level.width), h = std::max(1u, level.height);
            if (w != std::max(1u, desc.width >> i) || h != std::max(1u, desc.height >> i) ||
                level.size != ExpectedLevelSize(desc.format, w, h) || !level.data)
                return refuse("a provided level has the wrong extent or size");
            total += level.size;
        }
        // A staging buffer of zero bytes could not be created.
        if (total == 0) return refuse("the provided levels are empty");
    } else if (desc.pixels) {
        // `pixels` is width x height x 4 bytes: only formats with 4-byte pixels can take it.
        if (BytesPerPixel(desc.format) != 4) return refuse("pixels are 4 bytes each, the format's are not");
    }
    if (!levels && mipLevels > 1) {
        // Generated levels need linear blits from and to this format.
        VkFormatProperties props;
        vkGetPhysicalDeviceFormatProperties(context.physicalDevice, vkFormat, &props);
        const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT |
                                          VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        // Falls back to a single level when the format lacks any of the three features or there
        // are no pixels to generate from. Otherwise the lower levels would never receive contents.
        if ((props.optimalTilingFeatures & need) != need || !desc.pixels) mipLevels = 1;
    }

    std::unique_ptr<VulkanTexture> texture(new VulkanTexture(context));
    // Set before the upload, because Upload computes its byte count and copy extent from these
    // members.
    texture->m_Width = desc.width;
    texture->m_Height = desc.height;
    texture->m_Format = desc.format;
    if (!texture->Initialize(desc, mipLevels)) return refuse("the image could not be made");
    // The image is still in the undefined layout here, and each branch starts its transition from
    // there.
    const bool uploaded = levels ? texture->UploadMipChain(desc)
                          : desc.pixels ? texture->Upload(desc.pixels)
                                        : texture->TransitionToShaderRead();
    if (!uploaded) return refuse("the upload failed");
    return texture;
}

// Creates the image, its memory, the view and the sampler in that order, as memory must be bound
// before a view can be made. On false the handles made so far stay in the members for the
// destructor.
bool VulkanTexture::Initialize(const TextureDesc& desc, uint32_t mipLevels) {
    const VkDevice device = m_Context.device;
    m_MipLevels = mipLevels;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = ToVkFormat(desc.format);
    info.extent = {desc.width, desc.height, 1};
    info.mipLevels = mipLevels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Generating levels reads from the image as a blit source. Compressed textures get no such
    // use, and their provided levels need only the transfer destination flag.
    if (!IsBlockCompressed(desc.format)) info.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!NYRA_VK_CHECK(vkCreateImage(device, &info, nullptr, &image))) return false;

    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // Device-local memory is fast for the GPU but may be out of the CPU's reach, hence the staging
    // buffer.
    alloc.memoryTypeIndex =
        FindMemoryType(m_Context.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (alloc.memoryTypeIndex == 0xFFFFFFFFu) return false;
    if (!NYRA_VK_CHECK(NYRA_TRACKED_ALLOCATE(device, &alloc, &memory))) return false;
    if (!NYRA_VK_CHECK(vkBindImageMemory(device, image, memory, 0))) return false;

    VkImageViewCreateInfo viewInfo{};

    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = info.format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, 0, 1};
    if (!NYRA_VK_CHECK(vkCreateImageView(device, &viewInfo, nullptr, &view))) return false;

    VkSamplerCreateInfo s{};

    s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Filter 0 is nearest throughout, 1 is linear within a level but picks the nearest level, and
    // 2 also blends between levels.
    s.magFilter = s.minFilter = desc.filter != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    s.mipmapMode = desc.filter == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    const VkSamplerAddressMode modes[] = {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                          VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT};
    // 0 repeats, 1 clamps to the edge and 2 mirrors; larger values fall back to repeat instead of
    // reading past the table.
    s.addressModeU = s.addressModeV = s.addressModeW = modes[desc.addressMode <= 2 ? desc.addressMode : 0];
    // Anisotropy may be enabled only if the device was created with the feature, and is left off
    // for nearest filtering. The limit is capped at 16 or at the device's own maximum if that is
    // lower.
    s.anisotropyEnable = m_Context.samplerAnisotropy && desc.filter != 0 ? VK_TRUE : VK_FALSE;
    s.maxAnisotropy = m_Context.samplerAnisotropy ? std::min(m_Context.maxSamplerAnisotropy, 16.0f) : 1.0f;
    s.minLod = 0.0f;
    // Just above the last index, so no level is cut off: with 5 levels the last is 4 and the limit
    // 5.
    s.maxLod = float(mipLevels);
    s.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    return NYRA_VK_CHECK(vkCreateSampler(device, &s, nullptr, &sampler));
}

// Moves all levels at once, so they must all be in `oldLayout`, or `oldLayout` must be undefined,
// which discards the contents.
void VulkanTexture::TransitionLayout(VkCommandBuffer cmd, VkImageLayout oldLayout, VkImageLayout newLayout) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, m_MipLevels, 0, 1};
    // These defaults order nothing and make no writes visible. Each layout pair in use therefore
    // needs its own branch below; a new pair without one would change the layout with no
    // synchronisation.
    VkPipelineStageFlags src = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, dst = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    if (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED && newLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        dst = VK_PIPELINE_STAGE_TRANSFER_BIT;
    } else if (oldLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        src = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dst = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    } else if (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED && newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        dst = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    }
    vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// The contents remain undefined; only the layout becomes valid for sampling.
bool VulkanTexture::TransitionToShaderRead() {
    // Without pixels the image would stay undefined while its descriptors name the
    // shader-read-only layout; give it that layout now.
    OneShot shot(m_Context);
    if (!shot.Begin()) return false;
    TransitionLayout(shot.cmd, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return shot.SubmitAndWait();
}

// Packs the levels back to back into one staging buffer, then records one copy per level. Relies
// on the checks in Create for non-null data and matching sizes.
bool VulkanTexture::UploadMipChain(const TextureDesc& desc) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < desc.mipCount; ++i) total += desc.mips[i].size;
    Staging staging;
    // The write order here must match the offsets of the copy loop below. Levels of 64, 16 and 4
    // bytes start at 0, 64 and 80, for a total of 84.
    if (!staging.Create(m_Context, total, [&](uint8_t* out) {
            for (uint32_t i = 0; i < desc.mipCount; ++i) {
                std::memcpy(out, desc.mips[i].data, desc.mips[i].size);
                out += desc.mips[i].size;
            }
        }))
        return false;
    // Declared after `staging`, so it is destroyed first, and the command buffer is gone before
    // the buffer it refers to.
    OneShot shot(m_Context);
    if (!shot.Begin()) return false;
    TransitionLayout(shot.cmd, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < desc.mipCount; ++i) {
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
        // A side given as 0 counts as 1, as in Create's check; a copy extent of 0 would be
        // invalid.
        region.imageExtent = {std::max(1u, desc.mips[i].width), std::max(1u, desc.mips[i].height), 1};
        vkCmdCopyBufferToImage(shot.cmd, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        offset += desc.mips[i].size;
    }
    TransitionLayout(shot.cmd, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return shot.SubmitAndWait();
}

// Copies the pixels into level 0 and, when there are more levels, fills each from the one above it
// by a linear blit, all in one submission. `pixels` must hold width x height x 4 bytes.
bool VulkanTexture::Upload(const uint8_t* pixels) {
    const uint64_t size = uint64_t(m_Width) * m_Height * 4;
    Staging staging;
    if (!staging.Create(m_Context, size, [&](uint8_t* out) { std::memcpy(out, pixels, size); })) return false;
    OneShot shot(m_Context);
    if (!shot.Begin()) return false;
    // This covers the lower levels too, so each is already a valid destination when its blit
    // comes.
    TransitionLayout(shot.cmd, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {m_Width, m_Height, 1};
    vkCmdCopyBufferToImage(shot.cmd, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    if (m_MipLevels > 1) {
        // Blit offsets are signed. `w` and `h` hold the size of the source level throughout the
        // loop: 5x3 gives 2x1, then 1x1.
        int32_t w = int32_t(m_Width), h = int32_t(m_Height);
        for (uint32_t i = 1; i < m_MipLevels; ++i) {
            // The level above was just written by the copy or the previous blit. The barrier makes
            // those writes visible before it is read, and moves the level to the source layout.
            LevelBarrier(shot.cmd, image, i - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT);
            // The halving must agree with Vulkan's own level sizes, which round down and never go
            // below 1; otherwise the blit would run outside the level.
            const int32_t nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            VkImageBlit blit{};
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i - 1, 0, 1};
            blit.srcOffsets[1] = {w, h, 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
            blit.dstOffsets[1] = {nw, nh, 1};
            vkCmdBlitImage(shot.cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
            // The source level is finished once its blit is done, so it goes to its final layout
            // now.
            LevelBarrier(shot.cmd, image, i - 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
            w = nw;
            h = nh;
        }
        // The last level was only written, never used as a source, so the loop left it in the
        // destination layout. It needs its own step, with a write to make visible rather than a
        // read to wait for.
        LevelBarrier(shot.cmd, image, m_MipLevels - 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    } else {
        TransitionLayout(shot.cmd, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    return shot.SubmitAndWait();
}

// Handles of a partly made texture may be null and are skipped. The view goes before its image,
// and the image before its memory. Nothing here waits for the GPU, so no submitted work may still
// use the texture.
VulkanTexture::~VulkanTexture() {
    const VkDevice device = m_Context.device;
    if (!device) return;
    if (sampler) vkDestroySampler(device, sampler, nullptr);
    if (view) vkDestroyImageView(device, view, nullptr);
    if (image) vkDestroyImage(device, image, nullptr);
    if (memory) TrackedFreeMemory(device, memory);
}

} // namespace nyra::rhi::vulkan
