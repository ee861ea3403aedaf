// Graphics pipelines built from a GraphicsPipelineDesc (dynamic rendering: the attachment
// formats are part of the pipeline). Every pipeline has its own layout from the caller's set
// layouts plus a fixed push-constant range; command recording reads `pipeline` and `layout`.
#pragma once

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

// What every pipeline kind carries; its destructor destroys the pipeline, then the layout.
class VulkanPipelineBase : public IRHIPipeline {
public:
    ~VulkanPipelineBase() override;

    VulkanDevice* device = nullptr;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;

protected:
    // Creates `layout` from the set layouts and one push-constant range (none for size 0),
    // clamped to the device limit.
    bool CreateLayout(const std::vector<NativeHandle>& setLayouts, VkShaderStageFlags stages, uint32_t pushSize);
    void DestroyLayout();
};

// The Vulkan objects behind a pipeline this device made.
inline VkPipeline PipelineOf(const IRHIPipeline& p) { return static_cast<const VulkanPipelineBase&>(p).pipeline; }
inline VkPipelineLayout LayoutOf(const IRHIPipeline& p) { return static_cast<const VulkanPipelineBase&>(p).layout; }

// The size of the push-constant range every graphics pipeline gets (before the device clamp).
inline constexpr uint32_t kGraphicsPushConstantBytes = 256;
inline constexpr uint32_t kComputePushConstantBytes = 128;

class VulkanPipeline final : public VulkanPipelineBase {
public:
    // False (after an Error line) when the layout or the pipeline cannot be made.
    bool Initialize(VulkanDevice* owner, const GraphicsPipelineDesc& desc);
};

// The push-constant range a pipeline gets on this device: requested, lowered to the limit.
uint32_t ClampPushConstantSize(const VulkanDevice& device, uint32_t requested);

} // namespace nyra::rhi::vulkan
