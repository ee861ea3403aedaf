/*
 * Walks the passes in the order they were added and turns their declared accesses into pipeline
 * barriers, using a fixed table of stages, access bits and image layout per kind of access. Each
 * imported resource carries its latest access and, for an image, its layout; the walk compares
 * that state with the next use, adds a barrier where a write or a layout change is involved, and
 * stores the new state. Passes name resources by the index an import returned, so imports and
 * passes must both be in place before Execute. The states stay in the graph afterwards, so a
 * second Execute starts where the first ended.
 */
#include "rhi/private/vulkan/RenderGraph.h"

namespace nyra::rhi::vulkan {

// Serves both halves of a barrier: the resource's last access gives the source, the new access the
// destination. Rows for buffer uses carry an UNDEFINED layout, which Vulkan does not accept as the
// new layout of a transition, so an image has to be declared with an access whose row names a real
// layout.
RGAccessInfo RenderGraph::GetAccessInfo(RGAccess access) {
    switch (access) {
    case RGAccess::ComputeRead:
        return {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::ComputeWrite:
        return {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::ComputeReadWrite:
        return {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::IndirectArgs:
        return {VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::VertexBuffer:
        return {VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::IndexBuffer:
        return {VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::VertexShaderRead:
        return {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::FragmentShaderRead:
        return {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
    case RGAccess::TransferSrc:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    case RGAccess::TransferDst:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL};
    case RGAccess::ColorAttachment:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    case RGAccess::DepthWrite:
        return {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    case RGAccess::DepthRead:
        return {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    case RGAccess::FragmentSampled:
        return {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    case RGAccess::ComputeSampled:
        return {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    case RGAccess::DepthSampled:
        return {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
    case RGAccess::Present:
        // As a destination this needs no access bits, because vkQueuePresentKHR itself makes the
        // image's memory visible to the presentation engine.
        return {VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    case RGAccess::ComputeStorageImage:
        return {VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                VK_IMAGE_LAYOUT_GENERAL};
    // None lands here, so a resource without an earlier use waits on nothing: no work comes before
    // TOP_OF_PIPE as a source stage.
    default:
        return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_IMAGE_LAYOUT_UNDEFINED};
    }
}

// A true result for either the old or the new access forces a barrier in Execute. A writing access
// added to the enum must be listed here as well, or the default counts it as a read.
bool RenderGraph::IsWrite(RGAccess access) {
    switch (access) {
    case RGAccess::ComputeWrite:
    case RGAccess::ComputeReadWrite:
    case RGAccess::TransferDst:
    case RGAccess::ColorAttachment:
    case RGAccess::DepthWrite:
    case RGAccess::ComputeStorageImage:
        return true;
    default:
        return false;
    }
}

// The entry starts with access None, so a first read records no barrier and a first write records
// one that waits on nothing. Importing one buffer twice makes two entries with separate states,
// and neither sees the other's uses.
uint32_t RenderGraph::ImportBuffer(std::string name, VkBuffer buffer) {
    RGResource r;
    r.name = std::move(name);
    r.buffer = buffer;
    m_Resources.push_back(std::move(r));
    return static_cast<uint32_t>(m_Resources.size() - 1);
}

// The layout and the access must describe the same state: whether a barrier is needed is judged
// from the access's table layout, while the old layout of the transition comes from currentLayout.
uint32_t RenderGraph::ImportImage(std::string name, VkImage image, VkImageAspectFlags aspect,
                                  VkImageLayout currentLayout, RGAccess currentAccess) {
    RGResource r;
    r.name = std::move(name);
    r.image = image;
    r.aspect = aspect;
    r.currentLayout = currentLayout;
    r.currentAccess = currentAccess;
    r.isImage = true;
    m_Resources.push_back(std::move(r));
    return static_cast<uint32_t>(m_Resources.size() - 1);
}

void RenderGraph::AddPass(std::string name, std::vector<RGPassAccess> accesses, RGExecute execute) {
    m_Passes.push_back(RGPass{std::move(name), std::move(accesses), std::move(execute)});
}

void RenderGraph::Execute(VkCommandBuffer cmd) {
    Execute(cmd, [](VkCommandBuffer target, const RGBarrierBatch& b) {
        VkMemoryBarrier memory{};
        memory.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        memory.srcAccessMask = b.memorySrcAccess;
        memory.dstAccessMask = b.memoryDstAccess;
        vkCmdPipelineBarrier(target, b.srcStages, b.dstStages, 0, b.hasMemoryBarrier ? 1 : 0,
                             b.hasMemoryBarrier ? &memory : nullptr, 0, nullptr,
                             static_cast<uint32_t>(b.imageBarriers->size()), b.imageBarriers->data());
    });
}

void RenderGraph::Execute(VkCommandBuffer cmd, const BarrierRecorder& record) {
    std::vector<VkImageMemoryBarrier> imageBarriers;
    imageBarriers.reserve(8);
    for (uint32_t p = 0; p < m_Passes.size(); ++p) {
        const RGPass& pass = m_Passes[p];
        RGBarrierBatch batch;
        batch.passIndex = p;
        // The batch only points at this vector, which is cleared and refilled for the next pass,
        // so a recorder that wants to keep the barriers has to copy them.
        batch.imageBarriers = &imageBarriers;
        imageBarriers.clear();
        for (const RGPassAccess& use : pass.accesses) {
            // A use whose index was never handed out by an import is skipped without a message.
            if (use.resourceIndex >= m_Resources.size()) continue;
            RGResource& r = m_Resources[use.resourceIndex];
            const RGAccessInfo prev = GetAccessInfo(r.currentAccess);
            const RGAccessInfo next = GetAccessInfo(use.access);
            // Reads after reads cost nothing; the layout test compares the table layouts.
            const bool needed = IsWrite(r.currentAccess) || IsWrite(use.access) ||
                                (r.isImage && prev.layout != next.layout);
            // ComputeSampled followed by FragmentSampled stops here, as both read in
            // SHADER_READ_ONLY_OPTIMAL. TransferDst followed by FragmentSampled goes on, from the
            // transfer stage to the fragment stage.
            if (!needed) {
                r.currentAccess = use.access;
                continue;
            }
            // The stages of all uses that need a barrier are merged, since the pass gets a single
            // call with one source and one destination mask.
            batch.srcStages |= prev.stageMask;
            batch.dstStages |= next.stageMask;
            if (r.isImage) {
                VkImageMemoryBarrier b{};
                b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                b.srcAccessMask = prev.accessMask;
                b.dstAccessMask = next.accessMask;
                b.oldLayout = r.currentLayout;
                b.newLayout = next.layout;
                b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                b.image = r.image;
                // The whole image moves at once, because the entry holds one layout for all mips
                // and layers.
                b.subresourceRange = {r.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
                imageBarriers.push_back(b);
                r.currentLayout = next.layout;
            } else {
                batch.memorySrcAccess |= prev.accessMask;
                batch.memoryDstAccess |= next.accessMask;
                batch.hasMemoryBarrier = true;
            }
            r.currentAccess = use.access;
        }
        // A pass without hazards must not reach the recorder: its stage masks are still 0, which
        // vkCmdPipelineBarrier does not take without the synchronization2 feature.
        if (!imageBarriers.empty() || batch.hasMemoryBarrier) record(cmd, batch);
        if (pass.execute) pass.execute(cmd);
    }
}

} // namespace nyra::rhi::vulkan
