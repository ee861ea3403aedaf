// IRHICommandBuffer: one command pool with one primary command buffer, re-recorded every use.
// Each recording operation is one Vulkan command; all are ignored while not recording (a
// refused or failed Begin), so nothing reaches a buffer the GPU may still run.
#pragma once

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

class VulkanCommandBuffer final : public IRHICommandBuffer {
public:
    explicit VulkanCommandBuffer(VulkanDevice* owner) : device(owner) {}
    ~VulkanCommandBuffer() override;

    bool Begin() override;
    bool End() override;
    void BeginRendering(const ColorAttachmentDesc& color, const Extent2D& extent) override;
    void EndRendering() override;
    void BindPipeline(const IRHIPipeline& pipeline) override;
    void BindVertexBuffer(uint32_t binding, const IRHIBuffer& buffer, uint64_t offset) override;
    void Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override;
    void BindIndexBuffer(const IRHIBuffer& buffer, uint64_t offset, uint8_t indexType) override;
    void DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                     uint32_t firstInstance) override;
    void BindDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex, NativeHandle descriptorSet) override;
    void SetViewport(const Viewport& viewport) override;
    void SetScissor(const Rect2D& scissor) override;
    void ImageBarrier(const ImageBarrierDesc& barrier) override;
    void BindComputePipeline(const IRHIPipeline& pipeline) override;
    void BindComputeDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex, NativeHandle descriptorSet) override;
    void Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) override;

    // True while recording: raw Vulkan recording on `commandBuffer` is allowed only then.
    bool IsRecording() const { return recording; }
    // Recorded and ended, not yet submitted.
    bool IsExecutable() const { return executable; }
    void MarkSubmitted(uint64_t submission);

    VulkanDevice* device = nullptr;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;

private:
    bool recording = false;
    bool executable = false;
    uint64_t lastSubmission = 0;
};

// The VkImageMemoryBarrier stage and access masks of an ImageBarrierDesc.
VkPipelineStageFlags ToVkPipelineStages(uint32_t stages);
VkAccessFlags ToVkAccess(uint32_t access);

} // namespace nyra::rhi::vulkan
