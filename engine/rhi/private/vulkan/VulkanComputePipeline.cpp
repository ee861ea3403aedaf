/*
 * Builds compute pipelines: the device's factory call makes an empty object, whose Initialize
 * creates the pipeline layout first and then the pipeline that refers to it. A failure at either
 * step reaches the caller as null, so a pipeline that is handed out is complete. The shader has to
 * be a VulkanShader, because its module is read through an unchecked cast.
 */
#include "rhi/private/vulkan/VulkanComputePipeline.h"

#include "core/Log.h"
#include "core/PlatformWindow.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanShader.h"

namespace nyra::rhi::vulkan {

std::unique_ptr<IRHIPipeline> VulkanDevice::CreateComputePipeline(const ComputePipelineDesc& desc) {
    if (!desc.shader) return nullptr;
    auto pipeline = std::make_unique<VulkanComputePipeline>();
    if (!pipeline->Initialize(this, desc.shader, desc.descriptorSetLayouts)) return nullptr;
    return pipeline;
}

bool VulkanComputePipeline::Initialize(VulkanDevice* owner, IRHIShader* shader,
                                       const std::vector<NativeHandle>& setLayouts) {
    if (!owner || !shader) return false;
    device = owner;
    if (!CreateLayout(setLayouts, VK_SHADER_STAGE_COMPUTE_BIT, kComputePushConstantBytes)) {
        LogRendering.Error("VulkanComputePipeline: vkCreatePipelineLayout failed");
        return false;
    }
    core::PumpEventsWhileBusy();  // keeps the window responsive during long runs of builds
    VkComputePipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage = {};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = static_cast<VulkanShader*>(shader)->module;
    info.stage.pName = "main";
    info.layout = layout;
    // The null handle after the device means that no pipeline cache is used.
    if (vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        LogRendering.Error("VulkanComputePipeline: vkCreateComputePipelines failed");
        // The layout was created above, so it has to be released as well when the pipeline fails.
        DestroyLayout();
        return false;
    }
    return true;
}

} // namespace nyra::rhi::vulkan
