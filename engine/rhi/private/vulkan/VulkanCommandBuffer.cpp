/*
 * Records graphics and compute commands into one Vulkan command buffer and keeps it from being
 * re-recorded while the GPU may still be using it. A cycle runs Begin, the recording calls, End,
 * submission and then MarkSubmitted. Begin opens the `recording` gate that the recording methods
 * test, and End closes it and sets `executable`. MarkSubmitted stores the submission number that
 * the next Begin compares with the device's completed count. Buffers, pipelines and native handles
 * are unwrapped to their Vulkan objects just before each command.
 */
#include "rhi/private/vulkan/VulkanCommandBuffer.h"

#include "core/Log.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {

namespace {
// How long Begin waits for the previous submission of this buffer before refusing. A frame
// that waited for its fence never waits here.
constexpr uint64_t kReuseWaitNs = 1'000'000'000ull;

// The cast is unchecked, so every buffer handed to this backend has to be a VulkanBuffer.
VkBuffer BufferOf(const IRHIBuffer& b) { return static_cast<const VulkanBuffer&>(b).buffer; }
} // namespace

// Returns null on failure. The half-built object then goes out of scope, and its destructor skips
// whatever handles are still null.
std::unique_ptr<IRHICommandBuffer> VulkanDevice::CreateCommandBuffer() {
    auto cmd = std::make_unique<VulkanCommandBuffer>(this);
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Begin resets the buffer on its own with vkResetCommandBuffer, which Vulkan allows only for
    // pools created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = graphicsQueueFamily;
    if (!NYRA_VK_CHECK(vkCreateCommandPool(device, &poolInfo, nullptr, &cmd->commandPool))) {
        // A failed create call may leave the output handle undefined, so it is set back to null
        // before the destructor tests it.
        cmd->commandPool = VK_NULL_HANDLE;
        return nullptr;
    }
    VkCommandBufferAllocateInfo allocInfo{};
    allocInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocInfo.commandPool = cmd->commandPool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    if (!NYRA_VK_CHECK(vkAllocateCommandBuffers(device, &allocInfo, &cmd->commandBuffer))) {
        cmd->commandBuffer = VK_NULL_HANDLE;
        return nullptr;  // the destructor destroys the pool
    }
    return cmd;
}

// Nothing here waits for the GPU, so the last submission has to be finished before destruction.
// The device must also still exist, since both calls go through it.
VulkanCommandBuffer::~VulkanCommandBuffer() {
    if (!device) return;
    if (commandBuffer) vkFreeCommandBuffers(device->device, commandPool, 1, &commandBuffer);
    if (commandPool) vkDestroyCommandPool(device->device, commandPool, nullptr);
}

// Clearing `executable` means the same recording is not offered for a second submission; a new
// Begin and End pair is needed to set it again.
void VulkanCommandBuffer::MarkSubmitted(uint64_t submission) {
    lastSubmission = submission;
    executable = false;
}

// Both flags drop first, so each early return leaves the object ignoring recording calls. With
// lastSubmission 7 and 5 submissions completed, it waits up to one second for number 7; with 7
// completed it goes straight on. A buffer that was never submitted holds 0 and so never waits.
bool VulkanCommandBuffer::Begin() {
    recording = false;
    executable = false;
    if (lastSubmission > device->CompletedSubmissions()) {
        if (!device->WaitForSubmission(lastSubmission, kReuseWaitNs)) {
            LogRendering.Error("Command buffer still in use by the GPU; not re-recording it");
            return false;
        }
    }
    // Resetting is legal only once the GPU has finished with the buffer, which is why the wait
    // comes first.
    if (!NYRA_VK_CHECK(vkResetCommandBuffer(commandBuffer, 0))) return false;
    VkCommandBufferBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!NYRA_VK_CHECK(vkBeginCommandBuffer(commandBuffer, &info))) return false;
    recording = true;
    return true;
}

// `recording` is cleared before the result is known, so a failed end leaves the buffer neither
// recording nor executable. Calling it without a successful Begin returns false.
bool VulkanCommandBuffer::End() {
    if (!recording) return false;
    recording = false;
    executable = NYRA_VK_CHECK(vkEndCommandBuffer(commandBuffer));
    return executable;
}

// Uses dynamic rendering with a single colour attachment and no depth. The image is not
// transitioned here: it must already be in the colour attachment layout, for instance through an
// earlier ImageBarrier.
void VulkanCommandBuffer::BeginRendering(const ColorAttachmentDesc& color, const Extent2D& extent) {
    if (!recording) return;
    VkRenderingAttachmentInfo attachment{};
    attachment.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    attachment.imageView = FromHandle<VkImageView>(color.view);
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Any value other than Load or Clear falls through to DONT_CARE, which leaves the old pixels
    // undefined. The clear colour is filled in regardless, but Vulkan reads it only for Clear.
    attachment.loadOp = color.loadOp == LoadOp::Load    ? VK_ATTACHMENT_LOAD_OP_LOAD
                        : color.loadOp == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR
                                                        : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = color.storeOp == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    for (int i = 0; i < 4; ++i) attachment.clearValue.color.float32[i] = color.clearColor[i];
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {extent.width, extent.height}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &attachment;
    vkCmdBeginRendering(commandBuffer, &info);
}

void VulkanCommandBuffer::EndRendering() {
    if (recording) vkCmdEndRendering(commandBuffer);
}

void VulkanCommandBuffer::BindPipeline(const IRHIPipeline& pipeline) {
    if (recording) vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(pipeline));
}

void VulkanCommandBuffer::BindVertexBuffer(uint32_t binding, const IRHIBuffer& buffer, uint64_t offset) {
    if (!recording) return;
    const VkBuffer handle = BufferOf(buffer);
    const VkDeviceSize vkOffset = offset;
    vkCmdBindVertexBuffers(commandBuffer, binding, 1, &handle, &vkOffset);
}

void VulkanCommandBuffer::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t firstInstance) {
    if (recording) vkCmdDraw(commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

// An indexType of 1 selects 16-bit indices and any other value selects 32-bit ones. The offset is
// in bytes and must be a multiple of the index size: 6 is valid for 16-bit indices but not for
// 32-bit ones.
void VulkanCommandBuffer::BindIndexBuffer(const IRHIBuffer& buffer, uint64_t offset, uint8_t indexType) {
    if (!recording) return;
    vkCmdBindIndexBuffer(commandBuffer, BufferOf(buffer), offset,
                         indexType == 1 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

// firstIndex counts indices, not bytes. vertexOffset is added to each index before the vertex is
// fetched, so index 5 with an offset of 100 reads vertex 105.
void VulkanCommandBuffer::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                      int32_t vertexOffset, uint32_t firstInstance) {
    if (recording) vkCmdDrawIndexed(commandBuffer, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
}

// The pipeline only supplies the layout here and is not bound. That layout must be compatible with
// the pipeline bound when the draw is recorded.
void VulkanCommandBuffer::BindDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex, NativeHandle set) {
    if (!recording) return;
    const VkDescriptorSet handle = FromHandle<VkDescriptorSet>(set);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(pipeline), setIndex, 1, &handle, 0,
                            nullptr);
}

void VulkanCommandBuffer::SetViewport(const Viewport& v) {
    if (!recording) return;
    const VkViewport viewport{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
}

void VulkanCommandBuffer::SetScissor(const Rect2D& r) {
    if (!recording) return;
    const VkRect2D scissor{{r.x, r.y}, {r.width, r.height}};
    vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
}

// Translates bit by bit and drops unknown bits, so the result can be 0; ImageBarrier handles that
// case.
VkPipelineStageFlags ToVkPipelineStages(uint32_t stages) {
    VkPipelineStageFlags out = 0;
    if (stages & PipelineStage::TopOfPipe) out |= VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    if (stages & PipelineStage::ColorAttachmentOutput) out |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (stages & PipelineStage::BottomOfPipe) out |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    if (stages & PipelineStage::Transfer) out |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    if (stages & PipelineStage::FragmentShader) out |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    return out;
}

// Unlike a stage mask, an access mask of 0 is valid and means no memory access on that side.
VkAccessFlags ToVkAccess(uint32_t access) {
    VkAccessFlags out = 0;
    if (access & AccessFlags::ColorAttachmentWrite) out |= VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    if (access & AccessFlags::ColorAttachmentRead) out |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
    if (access & AccessFlags::MemoryRead) out |= VK_ACCESS_MEMORY_READ_BIT;
    if (access & AccessFlags::MemoryWrite) out |= VK_ACCESS_MEMORY_WRITE_BIT;
    return out;
}

// The old layout must be the image's real one if its pixels matter, because unrecognised values
// become UNDEFINED, which lets the driver discard the contents. Layout changes have to be recorded
// outside BeginRendering and EndRendering.
void VulkanCommandBuffer::ImageBarrier(const ImageBarrierDesc& desc) {
    if (!recording) return;
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = ToVkImageLayout(desc.oldLayout);
    barrier.newLayout = ToVkImageLayout(desc.newLayout);
    barrier.srcAccessMask = ToVkAccess(desc.srcAccess);
    barrier.dstAccessMask = ToVkAccess(desc.dstAccess);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = FromHandle<VkImage>(desc.image);
    // Covers the colour aspect of mip 0 and layer 0 only; other mips and layers keep their layout.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Vulkan forbids an empty stage mask; the widest safe choice stands in for a missing side.
    VkPipelineStageFlags src = ToVkPipelineStages(desc.srcStages);
    VkPipelineStageFlags dst = ToVkPipelineStages(desc.dstStages);
    // Neither fallback stage performs memory accesses, so the access mask on a defaulted side has
    // to be 0.
    if (!src) src = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    if (!dst) dst = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    vkCmdPipelineBarrier(commandBuffer, src, dst, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void VulkanCommandBuffer::BindComputePipeline(const IRHIPipeline& pipeline) {
    if (recording) vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
}

// Vulkan keeps compute bindings apart from graphics ones, so sets bound through BindDescriptorSet
// are not seen by Dispatch, and these are not seen by draws.
void VulkanCommandBuffer::BindComputeDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex, NativeHandle set) {
    if (!recording) return;
    const VkDescriptorSet handle = FromHandle<VkDescriptorSet>(set);
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), setIndex, 1, &handle, 0,
                            nullptr);
}

// The arguments count workgroups, not invocations: a shader with an 8x8 local size covers
// 1920x1080 with 240 by 135 groups. Vulkan requires dispatches to be recorded outside
// BeginRendering and EndRendering.
void VulkanCommandBuffer::Dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (recording) vkCmdDispatch(commandBuffer, x, y, z);
}

} // namespace nyra::rhi::vulkan
