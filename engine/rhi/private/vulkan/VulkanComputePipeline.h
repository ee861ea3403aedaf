// Compute pipelines: one compute stage, its own layout with a 128-byte push-constant range.
#pragma once

#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {

class VulkanComputePipeline final : public VulkanPipelineBase {
public:
    // False when the device or the shader is null or a Vulkan call failed (Error line);
    // `layout` and `pipeline` are then null.
    bool Initialize(VulkanDevice* owner, IRHIShader* shader, const std::vector<NativeHandle>& setLayouts);
};

} // namespace nyra::rhi::vulkan
