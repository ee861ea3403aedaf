// The GPU half of runtime virtual texturing: the page atlas and its fill pass, the page-table
// image and its upload, the feedback target, its copy into the frame slot's read-back buffer
// and the decoding of that buffer when the slot comes round again.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "rhi/private/renderer/RendererFaults.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanBufferBarrier.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::BufferBarrier;
using vulkan::VulkanDevice;

namespace {

// 256 * 256 entries of 4 bytes are 262144 bytes, the size of the CPU table, of each staging buffer
// and of one full upload.
constexpr VkDeviceSize kPageTableBytes = VkDeviceSize{kRVTPageTableDim} * kRVTPageTableDim * 4;

// The page-fill constants (block PC, compute stage).
struct PageFillPushConstants {
    uint32_t pageX = 0, pageY = 0;
    uint32_t atlasSlotX = 0, atlasSlotY = 0;
    uint32_t pageSize = kRVTPageSize;
    uint32_t mipLevel = 0;
    uint32_t pad0 = 0, pad1 = 0;
};
// Eight 32-bit values, padding included. The size passed to vkCmdPushConstants comes from this
// struct, so a changed member has to be matched in the shader's block.
static_assert(sizeof(PageFillPushConstants) == 32);

// Builds a layout from a short list of bindings; the vector keeps them alive until Vulkan has read
// them. Null means failure, and the caller owns any other result.
VkDescriptorSetLayout MakeLayout(VkDevice device, std::initializer_list<VkDescriptorSetLayoutBinding> bindings) {
    const std::vector<VkDescriptorSetLayoutBinding> list(bindings);
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(list.size());
    info.pBindings = list.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

VkDescriptorSetLayoutBinding Binding(uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = binding;
    b.descriptorType = type;
    b.descriptorCount = 1;
    b.stageFlags = stages;
    return b;
}

// Maps the buffer from its start to its end. The caller unmaps it, and Vulkan forbids mapping
// memory that is already mapped.
bool MapWhole(VulkanDevice& d, const HostBuffer& buffer, void** mapped) {
    // On failure the pointer is set to null, because the teardown code uses a non-null pointer as
    // the sign that there is something to unmap.
    if (!NYRA_VK_CHECK(vkMapMemory(d.device, buffer.memory, 0, VK_WHOLE_SIZE, 0, mapped))) {
        *mapped = nullptr;
        return false;
    }
    return true;
}

} // namespace

// Needs the residency object already initialised, because the atlas takes its size from it. The
// sampler side and the feedback are attempted only when the atlas and its fill pass exist. Their
// results are not passed on: later code tests the handles and mapped pointers they leave behind.
void Renderer::InitializeRVTGpu() {
    if (!gpu || !gpu->device || !rvt) return;
    RVTGpu& r = gpu->terrain.rvt;
    r.gpuReady = CreateRVTGPU();
    if (r.gpuReady) {
        CreateRVTSamplerSide();
        CreateRVTFeedback();
    }
    // From here on, each page the cache makes resident also queues a GPU fill. The hook is
    // installed even without a GPU side, in which case FillRVTPage returns without queuing.
    rvt->SetFill([this](const RVTPageRequest& request, uint32_t slot) { FillRVTPage(request, slot); });
}

// Creates the atlas, then the pass that writes pages into it. A failing step returns at once and
// leaves the earlier objects in place; ShutdownRVTGpu releases whatever exists by testing each
// handle.
bool Renderer::CreateRVTGPU() {
    VulkanDevice& d = *gpu->device;
    RVTGpu& r = gpu->terrain.rvt;
    const uint32_t size = rvt->AtlasSize();
    const uint32_t slots = rvt->SlotsPerRow() * rvt->SlotsPerRow();
    // Widened to 64 bits before multiplying; a 4096 atlas gives 4096 * 4096 * 4 bytes, or 64 MB.
    const uint64_t megabytes = uint64_t{size} * size * 4 / (1024 * 1024);
    // Storage use is for the compute fill, sampled use for the terrain draws and transfer-source
    // use for ReadRVTAtlasTexel.
    if (!r.atlas.Create(d, size, size, VK_FORMAT_R8G8B8A8_UNORM,
                        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT, "rvt.atlas")) {
        LogRendering.Error("CreateRVTGPU: atlas image failed ({} MB)", megabytes);
        return false;
    }
    r.fillSetLayout = MakeLayout(d.device, {Binding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_SHADER_STAGE_COMPUTE_BIT)});
    if (!r.fillSetLayout) {
        LogRendering.Error("CreateRVTGPU: descriptor set layout failed");
        return false;
    }
    r.fillShader = CreateEmbeddedShader(d, "terrain/rvt_page_fill.comp", ShaderStage::Compute);
    if (!r.fillShader) {
        LogRendering.Error("CreateRVTGPU: shader load failed");
        return false;
    }
    ComputePipelineDesc desc;
    desc.shader = r.fillShader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(r.fillSetLayout)};
    r.fillPipeline = d.CreateComputePipeline(desc);
    if (!r.fillPipeline) {
        LogRendering.Error("CreateRVTGPU: compute pipeline init failed");
        return false;
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &r.fillSetLayout;
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &r.fillSet))) {
        // The set is tested before fills are queued or recorded, so it has to be null after a
        // failed allocation.
        r.fillSet = VK_NULL_HANDLE;
        LogRendering.Error("CreateRVTGPU: descriptor set alloc failed");
        return false;
    }
    // A storage image is written in the GENERAL layout. The atlas stays in that layout for good,
    // so fills, sampling and read-backs need only memory barriers between them, not layout
    // changes.
    VkDescriptorImageInfo image{VK_NULL_HANDLE, r.atlas.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = r.fillSet;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
    // RecordRVTUpdates names GENERAL as the old layout, so the atlas must have reached it before
    // the first fill. Coming from UNDEFINED, the image holds no meaningful texels until pages are
    // filled; a zero table entry marks them as not resident.
    if (!vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
            TransitionImage(cmd, r.atlas, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            0, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
        }))
        return false;
    LogRendering.Info("RVT GPU atlas ready ({}^2 RGBA8 = {} MB, {} slots).", size, megabytes, slots);
    return true;
}

// Builds what the terrain's fragment shader reads: a sampled view of the atlas, the page-table
// image and the descriptor set that joins them. It also makes one mapped staging buffer per frame
// slot, so that writing the next table does not disturb a copy the GPU is still reading.
bool Renderer::CreateRVTSamplerSide() {
    VulkanDevice& d = *gpu->device;
    RVTGpu& r = gpu->terrain.rvt;
    if (!r.atlas) return false;
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = r.atlas.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = VK_FORMAT_R8G8B8A8_UNORM;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!NYRA_VK_CHECK(vkCreateImageView(d.device, &view, nullptr, &r.atlasSampledView))) {
        r.atlasSampledView = VK_NULL_HANDLE;
        LogRendering.Error("CreateRVTSamplerSide: atlas sampled view failed");
        return false;
    }
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Both images are read from their single level, so the level of detail is pinned to 0; the
    // virtual mip comes from the page-table entry instead.
    sampler.minLod = sampler.maxLod = 0.0f;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &sampler, nullptr, &r.atlasSampler))) {
        r.atlasSampler = VK_NULL_HANDLE;
        LogRendering.Error("CreateRVTSamplerSide: sampler create failed");
        return false;
    }
    if (!r.pageTable.Create(d, kRVTPageTableDim, kRVTPageTableDim, VK_FORMAT_R8G8B8A8_UNORM,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                            "rvt.pageTable"))
        return false;
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        // Mapping is tried only if the buffer was created, since the second half of the condition
        // is skipped after a failed Create.
        if (!r.staging[i].Create(d, kPageTableBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT) ||
            !MapWhole(d, r.staging[i], &r.stagingMapped[i])) {
            // The loop includes slot i itself: its buffer may exist although mapping it failed.
            // Pointers are cleared as they are unmapped, so the later shutdown does not unmap them
            // again.
            for (uint32_t j = 0; j <= i; ++j) {
                if (r.stagingMapped[j]) vkUnmapMemory(d.device, r.staging[j].memory);
                r.stagingMapped[j] = nullptr;
                r.staging[j].Destroy(d);
            }
            // With the image gone, RecordRVTPageTableUpload finds nothing to upload to and returns
            // early.
            r.pageTable.Destroy(d);
            return false;
        }
    }
    r.samplerSetLayout =
        MakeLayout(d.device, {Binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT),
                              Binding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT)});
    if (!r.samplerSetLayout) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &r.samplerSetLayout;
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &r.samplerSet))) {
        r.samplerSet = VK_NULL_HANDLE;
        return false;
    }
    // The layouts written here must be the ones the images are in when the terrain draws: GENERAL
    // for the atlas, read-only for the page table. The upload returns the table to that layout
    // each time.
    WriteImageDescriptor(d.device, r.samplerSet, 0, 0, r.atlasSampler, r.atlasSampledView, VK_IMAGE_LAYOUT_GENERAL);
    WriteImageDescriptor(d.device, r.samplerSet, 1, 0, r.atlasSampler, r.pageTable.view,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Each upload starts from the read-only layout, so the new image is brought there once, before
    // any frame can record one.
    if (!vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
            TransitionImage(cmd, r.pageTable, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_SHADER_READ_BIT);
        }))
        return false;
    // The table is uploaded before the first draw that samples it.
    rvt->pageTableDirty = true;
    LogRendering.Info("RVT sampler side ready (atlas sampler + page-table {}^2 RGBA8 = {} KB).", kRVTPageTableDim,
                      kPageTableBytes / 1024);
    return true;
}

// Creates the target that terrain draws write page requests into, and one mapped read-back buffer
// per frame slot. A failure in the buffers tears everything down again, so the ring is either
// complete or empty.
bool Renderer::CreateRVTFeedback() {
    VulkanDevice& d = *gpu->device;
    RVTGpu& r = gpu->terrain.rvt;
    // Vulkan does not accept a zero extent, so a renderer without a size yet gets a 1 x 1 target.
    const uint32_t w = std::max(renderWidth, 1u), h = std::max(renderHeight, 1u);
    if (detail::RendererStepFails("rvt.feedback") || !r.feedback.Create(d, w, h, VK_FORMAT_R8G8B8A8_UNORM,
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                           "rvt.feedback")) {
        LogRendering.Error("CreateRVTFeedback: vkCreateImage failed");
        return false;
    }
    r.feedbackWidth = w;
    r.feedbackHeight = h;
    // A new image has neither defined contents nor a defined layout, so the flag starts again from
    // false after each creation.
    r.feedbackInitialised = false;
    // Four bytes per pixel of the full target: 1920 x 1080 needs 8294400 bytes in each slot.
    // Smaller frames use the beginning of the buffer.
    const VkDeviceSize bytes = VkDeviceSize{w} * h * 4;
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        RVTReadback& slot = r.ring[i];
        void* mapped = nullptr;
        if (!slot.buffer.Create(d, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
            LogRendering.Error("CreateRVTFeedback: vkCreateBuffer slot {} failed", i);
            DestroyRVTFeedback();
            return false;
        }
        if (!MapWhole(d, slot.buffer, &mapped)) {
            DestroyRVTFeedback();
            return false;
        }
        slot.mapped = static_cast<uint32_t*>(mapped);
        // A zero texel carries no request, so a buffer read before its first copy asks for no
        // pages.
        std::memset(slot.mapped, 0, bytes);
        slot.pending = false;
        slot.texelCount = 0;
    }
    // The feedback demo command writes its texel through this pointer, so it has to follow the
    // first slot's buffer whenever the ring is rebuilt.
    rvtFeedbackMapped = r.ring[0].mapped;
    LogRendering.Info("RVT feedback ready ({}x{} RGBA8 = {} KB image + {}-deep staging ring).", w, h, bytes / 1024,
                      kFramesInFlight);
    return true;
}

// Does not wait for the GPU: the caller must ensure that no submitted work still uses the image or
// the buffers. It can be called on a partly built ring, because only mapped slots are unmapped.
void Renderer::DestroyRVTFeedback() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    RVTGpu& r = gpu->terrain.rvt;
    for (RVTReadback& slot : r.ring) {
        if (slot.mapped) vkUnmapMemory(d.device, slot.buffer.memory);
        slot.buffer.Destroy(d);
        // Resetting the slot also clears its pending flag and texel count, so requests copied but
        // not yet decoded are lost and ConsumeRVTFeedback skips the slot.
        slot = RVTReadback{};
    }
    rvtFeedbackMapped = nullptr;
    r.feedback.Destroy(d);
    r.feedbackInitialised = false;
    r.feedbackWidth = r.feedbackHeight = 0;
}

void Renderer::ResizeRVTFeedback() {
    RVTGpu& r = gpu->terrain.rvt;
    // The feedback target never shrinks; a smaller frame copies only its own region.
    if (!r.feedback || (renderWidth <= r.feedbackWidth && renderHeight <= r.feedbackHeight)) return;
    // The image and all buffers are replaced together, because the buffers are sized for the whole
    // target. As with DestroyRVTFeedback, the GPU must be done with the old ones by now.
    DestroyRVTFeedback();
    CreateRVTFeedback();
}

// Releases the GPU objects in an order that keeps dependants ahead of what they refer to, such as
// the sampled view before the atlas image. The GPU must have finished with them. Handles are set
// to null, so a second call finds nothing left to destroy.
void Renderer::ShutdownRVTGpu() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    RVTGpu& r = gpu->terrain.rvt;
    DestroyRVTFeedback();
    if (r.samplerSetLayout) vkDestroyDescriptorSetLayout(d.device, r.samplerSetLayout, nullptr);
    r.samplerSetLayout = VK_NULL_HANDLE;
    r.samplerSet = VK_NULL_HANDLE; // returned with the pool
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        if (r.stagingMapped[i]) vkUnmapMemory(d.device, r.staging[i].memory);
        r.stagingMapped[i] = nullptr;
        r.staging[i].Destroy(d);
    }
    // Queued fills name slots of the atlas that is about to go; kept, they would be recorded into
    // the next one.
    r.pendingFills.clear();
    r.pageTable.Destroy(d);
    if (r.atlasSampler) vkDestroySampler(d.device, r.atlasSampler, nullptr);
    r.atlasSampler = VK_NULL_HANDLE;
    if (r.atlasSampledView) vkDestroyImageView(d.device, r.atlasSampledView, nullptr);
    r.atlasSampledView = VK_NULL_HANDLE;
    r.fillPipeline.reset();
    r.fillShader.reset();
    if (r.fillSetLayout) vkDestroyDescriptorSetLayout(d.device, r.fillSetLayout, nullptr);
    r.fillSetLayout = VK_NULL_HANDLE;
    r.fillSet = VK_NULL_HANDLE;
    r.atlas.Destroy(d);
    r.gpuReady = false;
    // The cache and the table go with the atlas; the commands find an empty cache until the
    // next Initialize.
    if (rvt) rvt->Shutdown();
}

// Reached through the hook set in InitializeRVTGpu, from the cache's producer callback. It records
// no commands, so it can run when no command buffer is open; the slot is translated into atlas
// coordinates later.
void Renderer::FillRVTPage(const RVTPageRequest& request, uint32_t slot) {
    if (!gpu || !gpu->device || !rvt) return;
    RVTGpu& r = gpu->terrain.rvt;
    // Without a working fill pass the request is not queued, which keeps the list from growing
    // with nobody to empty it.
    if (!r.gpuReady || !r.fillPipeline || !r.fillSet) return;
    // Recorded with the rest of its batch before the next terrain draw: one page is one
    // dispatch in the frame, never a submission of its own.
    r.pendingFills.push_back({request.x, request.y, request.mip, slot});
}

// Records the queued page fills first and the page-table upload after them, so that an entry
// becomes visible only once its page has texels. Dispatches and copies are not allowed inside a
// render pass, so this belongs before the terrain pass begins.
void Renderer::RecordRVTUpdates(VkCommandBuffer cmd) {
    RVTGpu& r = gpu->terrain.rvt;
    if (!r.pendingFills.empty() && r.fillPipeline && r.fillSet && rvt) {
        const uint32_t perRow = rvt->SlotsPerRow();
        const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*r.fillPipeline);
        // Earlier frames' terrain draws sample the atlas: the fills wait for those reads.
        TransitionImage(cmd, r.atlas, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT |
                            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &r.fillSet, 0, nullptr);
        // One group per 16 texels of a page side, rounded up: (128 + 15) / 16 = 8, so a page takes
        // 8 x 8 groups.
        const uint32_t groups = (kRVTPageSize + 15) / 16;
        for (const RVTPageFill& fill : r.pendingFills) {
            PageFillPushConstants pc;
            pc.pageX = fill.pageX;
            pc.pageY = fill.pageY;
            // This must be the same split as in RVTPageTableEntry, or the table would point at
            // another page's texels: with 32 slots per row, slot 70 is column 6, row 2.
            pc.atlasSlotX = fill.slot % perRow;
            pc.atlasSlotY = fill.slot / perRow;
            pc.mipLevel = fill.mip;
            // The values are copied into the command buffer as the call is recorded, so the next
            // turn of the loop can use a fresh local struct.
            vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pc, &pc);
            vkCmdDispatch(cmd, groups, groups, 1);
        }
        // The pages are read by this and later frames' terrain draws and by read-backs.
        TransitionImage(cmd, r.atlas, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_WRITE_BIT,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT |
                            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        // Emptied once recorded, or the same pages would be filled again in the next frame.
        r.pendingFills.clear();
    }
    // Called even when no page was filled, because an invalidation or an eviction changes the
    // table on its own.
    RecordRVTPageTableUpload(cmd, frameIndex);
}

// Copies the whole CPU table through the given slot's staging buffer into the image. The GPU must
// no longer be reading that buffer: in a frame it is the current slot's own, and FlushRVTUpdates
// waits for the device first.
void Renderer::RecordRVTPageTableUpload(VkCommandBuffer cmd, uint32_t stagingSlot) {
    RVTGpu& r = gpu->terrain.rvt;
    if (!rvt || !r.pageTable || !r.stagingMapped[stagingSlot] || !rvt->pageTableDirty) return;
    // The size test keeps the copy from reading past the end of a table that Shutdown has cleared.
    if (rvt->pageTable.size() * sizeof(uint32_t) >= kPageTableBytes)
        std::memcpy(r.stagingMapped[stagingSlot], rvt->pageTable.data(), kPageTableBytes);
    // Draws already recorded or submitted may still sample the table, so the copy waits for their
    // fragment stage before overwriting it.
    TransitionImage(cmd, r.pageTable, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT);
    // The buffer's row length stays 0, which Vulkan takes as rows packed to the image width, just
    // as the CPU table lays them out.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {kRVTPageTableDim, kRVTPageTableDim, 1};
    vkCmdCopyBufferToImage(cmd, r.staging[stagingSlot].buffer, r.pageTable.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    TransitionImage(cmd, r.pageTable, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT);
    // One upload serves every frame slot, since they share a single image. The flag is cleared at
    // recording time, so the command buffer has to be submitted for the change to arrive.
    rvt->pageTableDirty = false;
}

// Brings the atlas and the table up to date without a frame, for callers such as
// ReadRVTAtlasTexel. A dirty table counts as work only if there is an image to upload it to.
void Renderer::FlushRVTUpdates() {
    RVTGpu& r = gpu->terrain.rvt;
    const bool work = !r.pendingFills.empty() || (rvt && rvt->pageTableDirty && r.pageTable);
    if (!work) return;
    // Outside a frame's recording: everything in flight is done first, so the staging buffer of
    // either slot is free.
    gpu->device->WaitIdle();
    vulkan::RunOneShotCommands(*gpu->device, [&](VkCommandBuffer cmd) { RecordRVTUpdates(cmd); });
}

// Records the copy of this frame's requests into the current slot's buffer. It expects the target
// in the colour-attachment layout and outside a render pass, and puts it back in that layout so
// another terrain draw can follow.
void Renderer::CopyRVTFeedback() {
    RVTGpu& r = gpu->terrain.rvt;
    RVTReadback& slot = r.ring[frameIndex];
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    TransitionImage(cmd, r.feedback, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    // The target may be larger than the frame, so only the part both share is copied: a 1920 x
    // 1080 target and a 1280 x 720 frame give 1280 x 720.
    const uint32_t w = std::min(r.feedbackWidth, renderWidth), h = std::min(r.feedbackHeight, renderHeight);
    VkBufferImageCopy region{};
    region.bufferRowLength = w; // rows tightly packed
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    // A second terrain draw in the frame copies over the first one's copy.
    if (slot.pending)
        BufferBarrier(cmd, slot.buffer.buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdCopyImageToBuffer(cmd, r.feedback.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.buffer.buffer, 1, &region);
    // Read on the host once the slot's fence has passed.
    BufferBarrier(cmd, slot.buffer.buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    // Counts the copied region, not the buffer's capacity, so decoding stops before texels left
    // from a larger frame.
    slot.texelCount = w * h;
    TransitionImage(cmd, r.feedback, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    // Set after the test above, so the first copy of a frame goes without the barrier between
    // copies and a second one gets it.
    slot.pending = true;
}

// Decodes the copy made the last time this frame slot was used. The slot's fence must have passed,
// and the call must come before the slot's next copy, or the requests would be overwritten while
// they are read.
void Renderer::ConsumeRVTFeedback() {
    RVTReadback& slot = gpu->terrain.rvt.ring[frameIndex];
    if (!slot.pending || !slot.mapped) return;
    ProcessRVTFeedback(slot.mapped, slot.texelCount);
    // Cleared so that one copy is decoded once, even if later frames record no terrain draw.
    slot.pending = false;
}

// Counts the slots whose copy still waits to be decoded; its result suits the pendingFeedback
// argument of TickRVTStats.
uint32_t Renderer::PendingRVTFeedbackCount() const {
    if (!gpu) return 0;
    return static_cast<uint32_t>(std::count_if(gpu->terrain.rvt.ring.begin(), gpu->terrain.rvt.ring.end(),
                                               [](const RVTReadback& s) { return s.pending; }));
}

// Runs one cache batch on the given texels; the fills it queues are recorded by the next
// RecordRVTUpdates. Without a residency object the texels are ignored.
void Renderer::ProcessRVTFeedback(const uint32_t* texels, uint32_t count) {
    if (rvt) rvt->ProcessFeedback(texels, count);
}

// Copies out a slot's latest texels without touching its pending flag, so the normal decoding
// still happens afterwards. A slot that has received no copy yields an empty vector and still
// returns true.
bool Renderer::ReadRVTFeedback(uint32_t frameSlot, std::vector<uint32_t>& texels) {
    if (!gpu || !gpu->device || frameSlot >= kFramesInFlight) return false;
    const RVTReadback& slot = gpu->terrain.rvt.ring[frameSlot];
    if (!slot.mapped) return false;
    // The wait lets a submitted copy finish before the host reads the mapped memory; it stalls the
    // whole device, so this is not for use in every frame.
    gpu->device->WaitIdle();
    texels.assign(slot.mapped, slot.mapped + slot.texelCount);
    return true;
}

// Reads one atlas texel back through a temporary four-byte buffer. The value is changed only when
// the call returns true.
bool Renderer::ReadRVTAtlasTexel(uint32_t x, uint32_t y, uint32_t& rgba) {
    if (!gpu || !gpu->device || !gpu->terrain.rvt.atlas) return false;
    RVTGpu& r = gpu->terrain.rvt;
    // Coordinates outside the atlas are refused here, since a copy region beyond the image is
    // invalid in Vulkan.
    if (x >= r.atlas.width || y >= r.atlas.height) return false;
    VulkanDevice& d = *gpu->device;
    // Pages queued since the last terrain draw are filled first.
    if (!frameInProgress) FlushRVTUpdates();
    // While a frame is being recorded, queued pages are left for that frame, and the texel shows
    // only what was submitted before.
    d.WaitIdle();
    HostBuffer staging;
    if (!staging.Create(d, 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    const bool copied = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {static_cast<int32_t>(x), static_cast<int32_t>(y), 0};
        region.imageExtent = {1, 1, 1};
        // GENERAL is a valid source layout for copies, so the atlas needs no transition. The
        // barrier after the page fills already covers transfer reads.
        vkCmdCopyImageToBuffer(cmd, r.atlas.image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &region);
    });
    void* mapped = nullptr;
    // Mapping is skipped if the copy failed, as the buffer would then hold no texel.
    const bool ok = copied && MapWhole(d, staging, &mapped);
    if (ok) {
        // The bytes arrive in R, G, B, A order, so on a little-endian host R is the lowest byte of
        // the result.
        std::memcpy(&rgba, mapped, 4);
        vkUnmapMemory(d.device, staging.memory);
    }
    // Reached on success and on failure alike, so the temporary buffer does not outlive the call.
    staging.Destroy(d);
    return ok;
}

} // namespace nyra::rhi
