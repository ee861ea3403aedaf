// The virtual shadow map's GPU work: the atlas with its sparse pages or one allocation, the
// residency update that rebinds pages when a cap changes, the four-tile pass of DrawScene,
// and the teardown.
#include "rhi/private/renderer/shadows/VirtualShadowMap.h"

#include <algorithm>
#include <vector>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/Frustum.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// Records one barrier by way of a throwaway graph: the image is imported in the state it is in
// now, and a pass with no callback asks for the next one. The layout and from arguments must match
// what the previous commands really left behind, because nothing here remembers the atlas state
// between calls.
void TransitionAtlas(VkCommandBuffer cmd, const char* pass, VkImage image, VkImageLayout layout, RGAccess from, RGAccess to) {
    RenderGraph graph;
    const uint32_t r = graph.ImportImage("vsm.atlas", image, VK_IMAGE_ASPECT_DEPTH_BIT, layout, from);
    graph.AddPass(pass, {{r, to}}, nullptr);
    graph.Execute(cmd);
}

// Gives one page its own allocation, so that a page can later be freed without touching its
// neighbours. Returns null on failure. The caller stores the handle in pageMemory, from where
// UpdateVSMResidency or DestroyVSMAtlas frees it.
VkDeviceMemory AllocatePage(VulkanDevice& d, uint64_t bytes, uint32_t memoryType) {
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = bytes;
    alloc.memoryTypeIndex = memoryType;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The test seam reports the same error a real shortage would, so callers follow their ordinary
    // failure path.
    if (detail::LightingStepFails("vsm.page")) {
        vulkan::ReportVulkanResult(VK_ERROR_OUT_OF_DEVICE_MEMORY, __FILE__, __LINE__);
        return VK_NULL_HANDLE;
    }
    if (!NYRA_VK_CHECK(NYRA_TRACKED_ALLOCATE(d.device, &alloc, &memory))) return VK_NULL_HANDLE;
    return memory;
}

// One sparse bind of every page of every tile: a page with memory is bound, one without is
// unbound. Waits for the bind's fence. False (logged) when the fence or the bind fails.
bool BindAllPages(VulkanDevice& d, const VirtualShadowMap& v) {
    const uint32_t pages = v.layout.pagesPerTile;
    std::vector<VkSparseImageMemoryBind> binds;
    binds.reserve(kVSMTileCount * pages);
    for (uint32_t t = 0; t < kVSMTileCount; ++t)
        for (uint32_t p = 0; p < pages; ++p) {
            VkSparseImageMemoryBind& b = binds.emplace_back();
            b.subresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0};
            VSMPageOffset(v.layout, t, p, b.offset.x, b.offset.y);
            b.offset.z = 0;
            b.extent = {v.layout.granularityX, v.layout.granularityY, 1};
            // Tiles sit at a fixed stride of kVSMMaxPagesPerTile in the arrays, whatever the real
            // page count: with 64 pages per tile, page 3 of tile 1 is still entry 259. A null
            // handle here is what unbinds the page.
            b.memory = v.pageMemory[kVSMMaxPagesPerTile * t + p];
            b.memoryOffset = 0;
        }
    VkSparseImageMemoryBindInfo image{};
    image.image = v.image;
    image.bindCount = static_cast<uint32_t>(binds.size());
    image.pBinds = binds.data();
    // No semaphores are given, so the bind is not ordered against rendering by itself. A caller
    // that changes pages already in use has to idle the queue first, as UpdateVSMResidency does.
    VkBindSparseInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BIND_SPARSE_INFO;
    info.imageBindCount = 1;
    info.pImageBinds = &image;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateFence(d.device, &fenceInfo, nullptr, &fence))) return false;
    // The wait has no timeout, so it must run only after a bind that was accepted: the short
    // circuit skips it when the submission fails and the fence would never signal.
    const bool ok = NYRA_VK_CHECK(vkQueueBindSparse(d.graphicsQueue, 1, &info, fence)) &&
                    NYRA_VK_CHECK(vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX));
    vkDestroyFence(d.device, fence, nullptr);
    return ok;
}

const char* AtlasKind(const VirtualShadowMap& v) {
    if (v.placeholder) return "placeholder: no VSM on this tier";
    return v.sparseActive ? "sparse residency, all 4 tiles bound" : "monolithic bind";
}

} // namespace

// Sparse pages when the device has them; otherwise (or when the sparse set-up does not fit)
// one allocation. A Vulkan failure on the way releases everything and falls back to the
// placeholder, after which r.vsm refuses to switch on.
bool Renderer::CreateVSMAtlas() {
    if (!CreateVSMAtlasImage(noVSMAtlas)) {
        // Releases whatever the failed attempt left in gpu->vsm and blanks it, so the second
        // attempt starts from null handles.
        DestroyVSMAtlas();
        LogRendering.Error("Failed to create VSM atlas — r.vsm will be inert");
        // Set before the retry and kept even when the placeholder succeeds. A true return
        // therefore means that there is an image to sample, not that virtual shadows can be drawn.
        vsmUnavailable = true;
        vsmEnabled = false;
        // With noVSMAtlas the first attempt was already the placeholder, so there is nothing
        // smaller to try.
        if (noVSMAtlas || !CreateVSMAtlasImage(true, true)) {
            DestroyVSMAtlas();
            return false;
        }
        return true;
    }
    return true;
}

// Builds the image, its memory, view and sampler, moves it to its sampled layout and writes the
// descriptors, in that order. It expects a blank gpu->vsm, since it overwrites the handles. On
// false the finished parts stay there for DestroyVSMAtlas, and a handle whose creation failed is
// set back to null so that the teardown does not destroy an undefined value.
bool Renderer::CreateVSMAtlasImage(bool placeholder, bool fallback) {
    // The test seam fails the first attempt only, so that the fallback can be watched.
    auto fails = [fallback](const char* step) { return !fallback && detail::LightingStepFails(step); };
    VulkanDevice& d = *gpu->device;
    VirtualShadowMap& v = gpu->vsm;
    // NOTE: on a device that draws on the processor the sparse atlas costs seconds a frame
    // (about 60 times the one allocation on lavapipe): there it is one allocation unless asked.
    v.singleForSoftwareDevice = !placeholder && d.sparseResidency && singleVSMAtlasOnSoftwareDevice && IsSoftwareDevice();
    const bool sparse = !placeholder && d.sparseResidency && !v.singleForSoftwareDevice;
    v.placeholder = placeholder;
    v.size = placeholder ? kVSMPlaceholderSize : kVSMAtlasSize;

    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // Vulkan requires the binding flag wherever the residency flag is set. Residency is what
    // allows some pages to be left without memory.
    info.flags = sparse ? VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT : 0;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_D32_SFLOAT;
    info.extent = {v.size, v.size, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // TRANSFER_DST serves the sparse path, where tiles arrive by vkCmdCopyImage instead of being
    // drawn in place.
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (fails("vsm.atlas") || !NYRA_VK_CHECK(vkCreateImage(d.device, &info, nullptr, &v.image))) {
        v.image = VK_NULL_HANDLE;
        return false;
    }
    vulkan::SetDebugObjectName(d, vulkan::ToHandle(v.image), "VSMAtlas");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d.device, v.image, &req);
    v.memoryType = vulkan::FindMemoryType(d.physicalDevice, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // This value stands for no matching memory type. Both the page allocations and the single
    // allocation need a valid index.
    if (v.memoryType == 0xFFFFFFFFu) return false;

    // Stays false when the device's granularity does not suit the tiles, which leads to the single
    // allocation below. A failed page allocation, bind or scratch image returns false instead, and
    // CreateVSMAtlas then goes to the placeholder.
    bool bound = false;
    if (sparse) {
        uint32_t count = 0;
        // Vulkan's two-call pattern: the first call asks for the number of entries, the second
        // fills the vector.
        vkGetImageSparseMemoryRequirements(d.device, v.image, &count, nullptr);
        std::vector<VkSparseImageMemoryRequirements> sparseReq(count);
        if (count) vkGetImageSparseMemoryRequirements(d.device, v.image, &count, sparseReq.data());
        if (count == 0) {
            LogRendering.Error("Sparse VSM: vkGetImageSparseMemoryRequirements returned 0; falling back to monolithic bind");
        } else {
            const VkExtent3D g = sparseReq[0].formatProperties.imageGranularity;
            const VSMPageLayout layout = ChooseVSMPageLayout(g.width, g.height);
            if (layout.result == VSMPageLayout::Result::NotDividing) {
                LogRendering.Error("Sparse VSM: granularity {}x{} does not divide tile size {}; falling back to monolithic bind",
                                   layout.granularityX, layout.granularityY, kVSMTileSize);
            } else if (layout.result == VSMPageLayout::Result::TooManyPages) {
                LogRendering.Error("Sparse VSM: pages per tile {} exceeds kVSMMaxPagesPerTile {}", layout.pagesPerTile,
                                   kVSMMaxPagesPerTile);
            } else {
                v.layout = layout;
                // All pages get memory at the start, and the caps are applied later by
                // UpdateVSMResidency. With 128 x 128 pages this is 4 x 256 allocations of 64 KiB,
                // 64 MiB in all. If one fails, the earlier ones are already in pageMemory and
                // DestroyVSMAtlas finds them there.
                for (uint32_t t = 0; t < kVSMTileCount; ++t)
                    for (uint32_t p = 0; p < layout.pagesPerTile; ++p) {
                        VkDeviceMemory& page = v.pageMemory[kVSMMaxPagesPerTile * t + p];
                        page = AllocatePage(d, layout.pageBytes, v.memoryType);
                        if (!page) return false;
                    }
                // BindAllPages waits for its fence, so the image has its memory before the layout
                // change further down is submitted.
                if (!BindAllPages(d, v)) return false;
                v.sparseActive = true;
                // The scratch has the atlas's format because Vulkan copies depth only between
                // images of the same depth format. It is one tile in size, since tiles are drawn
                // and copied one after another.
                if (!v.scratch.Create(d, kVSMTileSize, kVSMTileSize, VK_FORMAT_D32_SFLOAT,
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_DEPTH_BIT, "VSMTileScratch"))
                    return false;
                // These flags are what UpdateVSMResidency compares the caps with. A tile or
                // distance cap that was set before the atlas existed therefore shows up as a
                // difference, and is applied, in the first pass.
                for (uint32_t t = 0; t < kVSMTileCount; ++t)
                    for (uint32_t p = 0; p < layout.pagesPerTile; ++p) v.pageResident[kVSMMaxPagesPerTile * t + p] = true;
                v.residentBytes = static_cast<uint64_t>(kVSMTileCount) * layout.pagesPerTile * layout.pageBytes;
                vsmPageGridX = layout.gridX;
                vsmPageGridY = layout.gridY;
                vsmPagesPerTile = layout.pagesPerTile;
                // The page cap starts at the full count of this layout, so by itself it evicts
                // nothing until it is lowered.
                vsmMaxPages = layout.pagesPerTile;
                LogRendering.Info("Sparse VSM: granularity {}x{}, {} pages per tile ({}x{} grid), {} bytes/page",
                                  layout.granularityX, layout.granularityY, layout.pagesPerTile, layout.gridX, layout.gridY,
                                  layout.pageBytes);
                bound = true;
            }
        }
        if (!bound) {
            // The sparse flags stay on the image, which cannot take an ordinary bind: make it again.
            vkDestroyImage(d.device, v.image, nullptr);
            // The rest of info is unchanged, so the new image differs from the old one in its
            // flags alone.
            info.flags = 0;
            if (!NYRA_VK_CHECK(vkCreateImage(d.device, &info, nullptr, &v.image))) {
                v.image = VK_NULL_HANDLE;
                return false;
            }
            vulkan::SetDebugObjectName(d, vulkan::ToHandle(v.image), "VSMAtlas");
            // The size is asked for again because the requirements of the sparse image need not
            // hold for an ordinary one.
            vkGetImageMemoryRequirements(d.device, v.image, &req);
            v.layout = VSMPageLayout{};
        }
    }
    if (!bound) {
        VkMemoryAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = v.memoryType;
        if (fails("vsm.memory") ||
            !NYRA_VK_CHECK(NYRA_TRACKED_ALLOCATE(d.device, &alloc, &v.monolithicMemory))) {
            v.monolithicMemory = VK_NULL_HANDLE;
            return false;
        }
        // On failure the memory stays in monolithicMemory, where DestroyVSMAtlas frees it after
        // the image.
        if (!NYRA_VK_CHECK(vkBindImageMemory(d.device, v.image, v.monolithicMemory, 0))) return false;
    }

    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = v.image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_D32_SFLOAT;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    if (fails("vsm.view") || !NYRA_VK_CHECK(vkCreateImageView(d.device, &viewInfo, nullptr, &v.view))) {
        v.view = VK_NULL_HANDLE;
        return false;
    }
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // A lookup outside the atlas reads the white border, depth 1.0, the same value the pass clears
    // to: it looks like a spot with no caster. Comparison is left off, so the shader receives the
    // stored depth itself.
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    samplerInfo.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    samplerInfo.maxLod = 1.0f;
    if (fails("vsm.sampler") ||
        !NYRA_VK_CHECK(vkCreateSampler(d.device, &samplerInfo, nullptr, &v.sampler))) {
        v.sampler = VK_NULL_HANDLE;
        return false;
    }
    const bool laidOut = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        // The image holds nothing yet, so its old contents may be discarded. The new layout is the
        // one named in the descriptors and the one RenderVSMPass gives as the starting state of
        // its first transition, so the atlas can be bound for sampling even if no pass has drawn
        // into it.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = v.image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &barrier);
    });
    if (!laidOut) return false;
    // Comes last because the write needs both the view and the sampler, and returns without doing
    // anything if either is missing.
    WriteVSMAtlasBinding();
    LogRendering.Info("VSM atlas ready ({}x{} D32_SFLOAT, {})", v.size, v.size, AtlasKind(v));
    return true;
}

// Points binding 4 of the shadow set and of the composite input sets at the atlas. A shadow set
// that is still null is passed over, so a set made afterwards needs another call. The layout
// written here must agree with the one RenderVSMPass leaves the atlas in.
void Renderer::WriteVSMAtlasBinding() {
    const VirtualShadowMap& v = gpu->vsm;
    if (!gpu->device || !v || !v.sampler) return;
    VkDevice device = gpu->device->device;
    const VkImageLayout layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    if (gpu->shadowSet) WriteImageDescriptor(device, gpu->shadowSet, 4, 0, v.sampler, v.view, layout);
    for (VkDescriptorSet set : gpu->CompositeInputSets()) WriteImageDescriptor(device, set, 4, 0, v.sampler, v.view, layout);
}

// Brings the bound pages in line with the caps. It looks for a page whose wanted state differs
// from its resident flag. If it finds one, it idles the queue, allocates and frees page memory,
// rebinds the full set and then refreshes the flags. With 256 pages of 64 KiB per tile, lowering
// vsmMaxTiles from 4 to 2 frees 512 pages, and residentBytes falls from 64 MiB to 32 MiB.
void Renderer::UpdateVSMResidency() {
    VirtualShadowMap& v = gpu->vsm;
    const uint32_t pages = v.layout.pagesPerTile;
    // Only a sparse atlas has pages to move. The single allocation and the placeholder leave here,
    // so the caps have no effect on them.
    if (!v.sparseActive || !v || v.layout.pageBytes == 0 || pages == 0) return;
    const VSMResidencyCaps caps{vsmMaxTiles, vsmMaxDistance, vsmMaxPages};
    bool changed = false;
    // Both loops stop at the first difference. When nothing changed, the cost is one cheap test
    // per page and the queue is not stalled.
    for (uint32_t t = 0; t < kVSMTileCount && !changed; ++t)
        for (uint32_t p = 0; p < pages && !changed; ++p)
            changed = VSMPageWanted(caps, t, p, pages) != v.pageResident[kVSMMaxPagesPerTile * t + p];
    if (!changed) return;

    VulkanDevice& d = *gpu->device;
    // Frames in flight may still sample the atlas: nothing moves under them.
    NYRA_VK_CHECK(vkQueueWaitIdle(d.graphicsQueue));
    uint32_t wanted = 0;
    bool outOfMemory = false;
    for (uint32_t t = 0; t < kVSMTileCount; ++t)
        for (uint32_t p = 0; p < pages; ++p) {
            const uint32_t i = kVSMMaxPagesPerTile * t + p;
            const bool want = VSMPageWanted(caps, t, p, pages);
            wanted += want ? 1u : 0u;
            if (want && !v.pageMemory[i]) {
                // A page without memory stays unbound, and is counted so, until a later change;
                // after the first failure this change asks for no more.
                if (!outOfMemory) v.pageMemory[i] = AllocatePage(d, v.layout.pageBytes, v.memoryType);
                if (v.pageMemory[i]) v.residentBytes += v.layout.pageBytes;
                else outOfMemory = true;
            } else if (!want && v.pageMemory[i]) {
                vulkan::TrackedFreeMemory(d.device, v.pageMemory[i]);
                // The null handle is more than tidiness: BindAllPages reads it as the order to
                // unbind this page, and a later change reads it as the need to allocate again.
                v.pageMemory[i] = VK_NULL_HANDLE;
                v.residentBytes -= v.layout.pageBytes;
            }
        }
    // The flags follow the memory and not the wish: a page whose allocation failed is marked
    // absent, and the copy in RenderVSMPass then leaves it out. They change only after the bind
    // has succeeded.
    if (BindAllPages(d, v)) {
        for (uint32_t t = 0; t < kVSMTileCount; ++t)
            for (uint32_t p = 0; p < pages; ++p) {
                const uint32_t i = kVSMMaxPagesPerTile * t + p;
                v.pageResident[i] = v.pageMemory[i] != VK_NULL_HANDLE;
            }
    }
    ++v.residencyRebinds;
    NYRA_VK_CHECK(vkQueueWaitIdle(d.graphicsQueue));
    WriteVSMAtlasBinding();
    LogRendering.Info(
        "VSM residency rebind: bound={}/{} pages ({} MB resident, max {} pages/tile, max {} tiles, max dist {:.1f} m)", wanted,
        kVSMTileCount * pages, (static_cast<uint64_t>(wanted) * v.layout.pageBytes) >> 20, std::min(vsmMaxPages, pages),
        std::min(vsmMaxTiles, static_cast<int32_t>(kVSMTileCount)), vsmMaxDistance);
}

// Draws the sun's depth for the four tiles into this frame's command buffer. It settles residency,
// computes the matrices and culling planes, then either renders straight into the atlas or goes
// tile by tile through the scratch image. The atlas enters and leaves in its sampled layout on
// both paths.
void Renderer::RenderVSMPass(core::World& world, const glm::vec3& cameraPosition) {
    VirtualShadowMap& v = gpu->vsm;
    // Cleared before the early return, so a skipped pass reports false. The drawn and culled
    // counts are not cleared there and still describe the last pass that ran.
    v.renderedThisFrame = false;
    if (!vsmEnabled || !v || v.placeholder || !gpu->shadows.pipeline || !FramePassRuns(kPassVirtualShadows)) return;
    // Must come before the copies are recorded, since they choose their regions by the resident
    // flags that this call may change.
    UpdateVSMResidency();

    const glm::vec3 sun = SunDirectionOrUp(sunDirection);
    std::array<FrustumPlanes, kVSMTileCount> planes;
    // The tiles are nested squares, not rings, so a caster near the camera can pass the test for
    // all four and be drawn four times. The planes come from the same matrix the draw uses, so
    // culling and rasterising agree on the volume.
    for (uint32_t t = 0; t < kVSMTileCount; ++t) {
        v.tileMatrices[t] = ComputeVSMTileMatrix(sun, cameraPosition, kVSMTileHalfExtents[t]);
        planes[t] = FrustumPlanesFromMatrix(v.tileMatrices[t]);
    }
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const VkPipelineLayout layout = LayoutOf(*gpu->shadows.pipeline);
    // Slot bounds once for all four tiles.
    std::vector<Aabb> bounds(kMeshSlotCount);
    for (uint32_t s = 0; s < kMeshSlotCount; ++s) GetMeshLocalBounds(s, bounds[s].min, bounds[s].max);
    // Opens a depth-only rendering on the view and binds the pipeline. The caller draws and then
    // ends the rendering. The image must already be in the attachment layout.
    auto begin = [&](VkImageView view, uint32_t size) {
        VkRenderingAttachmentInfo depth{};
        depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        depth.imageView = view;
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // 1.0 is the far end of the light volume. With the pipeline's LessOrEqual test the first
        // caster passes against it, and nearer ones then replace it.
        depth.clearValue.depthStencil = {1.0f, 0};
        VkRenderingInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        rendering.renderArea = {{0, 0}, {size, size}};
        rendering.layerCount = 1;
        rendering.pDepthAttachment = &depth;
        vkCmdBeginRendering(cmd, &rendering);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*gpu->shadows.pipeline));
    };
    // The casters of tile t into the open rendering at (x, y), culled against its light volume.
    auto drawTile = [&](uint32_t t, int32_t x, int32_t y) {
        // Counting restarts for each tile, which lets the whole count be added to the frame
        // statistics at the end without adding anything twice.
        v.drawn[t] = v.culled[t] = 0;
        const VkViewport viewport{static_cast<float>(x), static_cast<float>(y), static_cast<float>(kVSMTileSize),
                                  static_cast<float>(kVSMTileSize), 0.0f, 1.0f};
        // The scissor confines the draws to this tile's square. The clear is not affected by it: a
        // load operation covers the full render area.
        const VkRect2D scissor{{x, y}, {kVSMTileSize, kVSMTileSize}};
        vkCmdSetViewport(cmd, 0, 1, &viewport);
        vkCmdSetScissor(cmd, 0, 1, &scissor);
        world.Each<Transform, MeshComponent>([&](EntityID id, Transform& transform, MeshComponent& mesh) {
            if (!mesh.visible) return;
            // The level of detail the cascades and the scene draw, not the group's base mesh.
            const uint32_t slotIndex = SelectLODMesh(world, id, mesh.meshID, transform);
            // Guards both bounds and meshSlots against an index past their end. Entities that
            // leave here, or at the buffer test below, count neither as drawn nor as culled.
            if (slotIndex >= kMeshSlotCount) return;
            const MeshSlotGpu& slot = gpu->meshSlots[slotIndex];
            if (!slot.vertexBuffer || !slot.indexBuffer) return;
            const glm::mat4 model = transform.ToMatrix();
            // The local box is moved to world space with the same model matrix that the draw uses,
            // because the planes are in world space.
            if (!FrustumIntersectsAABB(planes[t], TransformAABB(bounds[slotIndex], model))) {
                ++v.culled[t];
                return;
            }
            const VkBuffer vertices = NativeBufferOf(slot.vertexBuffer.get());
            const VkDeviceSize zero = 0;
            vkCmdBindVertexBuffers(cmd, 0, 1, &vertices, &zero);
            vkCmdBindIndexBuffer(cmd, NativeBufferOf(slot.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
            ShadowPushConstants push;
            // With column vectors the model matrix applies first, then the tile's view and
            // projection.
            push.mvp = v.tileMatrices[t] * model;
            vkCmdPushConstants(cmd, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
            vkCmdDrawIndexed(cmd, slot.indexCount, 1, 0, 0, 0);
            ++v.drawn[t];
        });
        // Adds the draws that were issued. Culled casters do not enter this total.
        lightingStats.shadowCasterDraws += v.drawn[t];
    };

    if (!v.sparseActive) {
        // One rendering over the whole atlas, a viewport per tile.
        TransitionAtlas(cmd, "vsm.toWrite", v.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, RGAccess::DepthSampled,
                        RGAccess::DepthWrite);
        // Opened once for all four tiles: its clear covers the whole atlas, so opening it again
        // for a later tile would wipe the earlier ones.
        begin(v.view, v.size);
        // Tile 0 goes to (0, 0), tile 1 to (2048, 0), tile 2 to (0, 2048) and tile 3 to (2048,
        // 2048), the same quadrants VSMPageOffset uses.
        for (uint32_t t = 0; t < kVSMTileCount; ++t)
            drawTile(t, static_cast<int32_t>((t % 2) * kVSMTileSize), static_cast<int32_t>((t / 2) * kVSMTileSize));
        vkCmdEndRendering(cmd);
        // The layout given is the one the rendering has just left the atlas in. The descriptors
        // expect the sampled layout again before anything reads it.
        TransitionAtlas(cmd, "vsm.toSampled", v.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite,
                        RGAccess::DepthSampled);
    } else {
        // WARNING: lavapipe drops rasterised depth written into a sparse image (clears and
        // copies land): each tile is drawn into the tile-sized scratch map and its resident
        // pages are copied into the tile's quadrant.
        TransitionAtlas(cmd, "vsm.toCopy", v.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, RGAccess::DepthSampled,
                        RGAccess::TransferDst);
        std::vector<VkImageCopy> regions;
        regions.reserve(v.layout.pagesPerTile);
        for (uint32_t t = 0; t < kVSMTileCount; ++t) {
            // An evicted tile has no page to write: it costs nothing.
            const bool resident = std::any_of(v.pageResident.begin() + kVSMMaxPagesPerTile * t,
                                              v.pageResident.begin() + kVSMMaxPagesPerTile * t + v.layout.pagesPerTile,
                                              [](bool r) { return r; });
            if (!resident) {
                // Without this an evicted tile would go on showing the counts from the last time
                // it was drawn.
                v.drawn[t] = v.culled[t] = 0;
                continue;
            }
            RenderGraph toWrite;
            // Its contents are never kept, but the last copy's read must finish first.
            const uint32_t r = toWrite.ImportImage(
                "vsm.scratch", v.scratch.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                v.scratchCopied ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
                v.scratchCopied ? RGAccess::TransferSrc : RGAccess::None);
            toWrite.AddPass("vsm.scratchToWrite", {{r, RGAccess::DepthWrite}}, nullptr);
            toWrite.Execute(cmd);
            // Each tile clears the scratch anew, so no depth from the previous tile remains. The
            // scratch is one tile in size, which is why the tile is drawn at (0, 0) and not at its
            // place in the atlas.
            begin(v.scratch.view, kVSMTileSize);
            drawTile(t, 0, 0);
            vkCmdEndRendering(cmd);
            // The copy needs the finished depth writes and the transfer source layout, so this
            // barrier has to stand between the end of the rendering and vkCmdCopyImage.
            RenderGraph toCopy;
            const uint32_t c = toCopy.ImportImage("vsm.scratch", v.scratch.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite);
            toCopy.AddPass("vsm.scratchToCopy", {{c, RGAccess::TransferSrc}}, nullptr);
            toCopy.Execute(cmd);
            // One region per resident page: unbound pages take no write.
            regions.clear();
            for (uint32_t p = 0; p < v.layout.pagesPerTile; ++p) {
                if (!v.pageResident[kVSMMaxPagesPerTile * t + p]) continue;
                VkImageCopy& region = regions.emplace_back();
                region.srcSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
                region.dstSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
                VSMPageOffset(v.layout, t, p, region.dstOffset.x, region.dstOffset.y);
                // The atlas offset less the tile's corner gives the place in the scratch. With 128
                // x 128 pages, page 17 of tile 3 goes to (2176, 2176) in the atlas and comes from
                // (128, 128) here.
                region.srcOffset = {region.dstOffset.x - static_cast<int32_t>((t % 2) * kVSMTileSize),
                                    region.dstOffset.y - static_cast<int32_t>((t / 2) * kVSMTileSize), 0};
                region.extent = {v.layout.granularityX, v.layout.granularityY, 1};
            }
            if (!regions.empty())
                vkCmdCopyImage(cmd, v.scratch.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, v.image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(regions.size()), regions.data());
            // Records the layout the scratch now has. The next tile, in this frame or a later one,
            // uses it to name the right old layout and to wait for this copy.
            v.scratchCopied = true;
        }
        // Reached even when all tiles were skipped, so the atlas still returns to its sampled
        // layout after the transition made before the loop.
        TransitionAtlas(cmd, "vsm.toSampled", v.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, RGAccess::TransferDst,
                        RGAccess::DepthSampled);
    }
    if (vsmStats)
        LogRendering.Info("VSM cull tile0 {}/{} tile1 {}/{} tile2 {}/{} tile3 {}/{} (drawn/culled)", v.drawn[0], v.culled[0],
                          v.drawn[1], v.culled[1], v.drawn[2], v.culled[2], v.drawn[3], v.culled[3]);
    v.renderedThisFrame = true;
}

// Copies the state out for a caller without exposing any Vulkan handle. With no GPU side it
// returns the default values.
Renderer::VSMStats Renderer::GetVSMStats() const {
    VSMStats stats;
    if (!gpu) return stats;
    const VirtualShadowMap& v = gpu->vsm;
    stats.exists = static_cast<bool>(v);
    stats.placeholder = v.placeholder;
    stats.sparse = v.sparseActive;
    stats.singleForSoftwareDevice = v.singleForSoftwareDevice && !v.sparseActive;
    stats.atlasSize = v.size;
    stats.pagesPerTile = v.layout.pagesPerTile;
    // Only the sparse path sets these flags, so an atlas with one allocation reports 0 pages and 0
    // resident bytes although it is fully backed.
    for (bool resident : v.pageResident) stats.residentPages += resident ? 1u : 0u;
    stats.residentBytes = v.residentBytes;
    stats.rebinds = v.residencyRebinds;
    stats.rendered = v.renderedThisFrame;
    // These belong to the last pass that ran, which need not be this frame's: read them together
    // with rendered.
    for (uint32_t t = 0; t < kVSMTileCount; ++t) {
        stats.drawn[t] = v.drawn[t];
        stats.culled[t] = v.culled[t];
    }
    return stats;
}

// Releases the atlas, complete or half built: CreateVSMAtlas calls it after a failed attempt,
// which is why the handles are tested one by one. Nothing here waits for the GPU, so submitted
// work must have finished with the atlas beforehand.
void Renderer::DestroyVSMAtlas() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    VirtualShadowMap& v = gpu->vsm;
    if (v.sampler) vkDestroySampler(d.device, v.sampler, nullptr);
    if (v.view) vkDestroyImageView(d.device, v.view, nullptr);
    // The image goes before the memory behind it, both the single allocation and the pages.
    if (v.image) vkDestroyImage(d.device, v.image, nullptr);
    if (v.monolithicMemory) vulkan::TrackedFreeMemory(d.device, v.monolithicMemory);
    v.scratch.Destroy(d);
    // Walks all entries and not just those of the current layout, so pages from an attempt that
    // stopped halfway are found too.
    for (size_t i = 0; i < v.pageMemory.size(); ++i) {
        if (v.pageMemory[i]) vulkan::TrackedFreeMemory(d.device, v.pageMemory[i]);
        v.pageMemory[i] = VK_NULL_HANDLE;
        v.pageResident[i] = false;
    }
    // Assigning a blank state frees nothing, so it must follow the releases above. It also clears
    // scratchCopied, which makes a new scratch image start from the undefined layout.
    v = VirtualShadowMap{};
    vsmPageGridX = vsmPageGridY = vsmPagesPerTile = 0;
}

} // namespace nyra::rhi
