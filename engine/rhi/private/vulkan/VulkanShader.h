// IRHIShader over one SPIR-V shader module and the stage it was made for.
#pragma once

#include <optional>
#include <vector>

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

class VulkanShader final : public IRHIShader {
public:
    VulkanShader(VulkanDevice* owner, ShaderStage shaderStage) : device(owner), stage(shaderStage) {}
    ~VulkanShader() override;

    ShaderStage GetStage() const override { return stage; }

    VulkanDevice* device = nullptr;
    VkShaderModule module = VK_NULL_HANDLE;
    ShaderStage stage;
    // A vertex shader's input locations, sorted; empty optional when they could not be read
    // (a pipeline then keeps every attribute its description gives).
    std::optional<std::vector<uint32_t>> inputLocations;
};

} // namespace nyra::rhi::vulkan
