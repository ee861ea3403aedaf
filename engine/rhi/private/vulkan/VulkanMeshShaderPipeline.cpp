/*
 * Builds a graphics pipeline whose geometry comes from a mesh shader, with an optional task shader
 * in front and a required fragment shader behind. Initialize checks the inputs and device flags,
 * fills the fixed state in local structs, creates the layout through the base class and then the
 * pipeline. The Vulkan structs point at one another and at local arrays, so all of them must stay
 * alive until vkCreateGraphicsPipelines returns. Culling, depth and blend state are fixed here;
 * callers choose the shaders, set layouts, push-constant size and colour formats.
 */
#include "rhi/private/vulkan/VulkanMeshShaderPipeline.h"

#include "core/Log.h"
#include "core/PlatformWindow.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanShader.h"

namespace nyra::rhi::vulkan {

bool VulkanMeshShaderPipeline::Initialize(VulkanDevice* owner, IRHIShader* meshShader, IRHIShader* fragmentShader,
                                          IRHIShader* taskShader, const std::vector<NativeHandle>& setLayouts,
                                          uint32_t pushConstantBytes, RHIFormat colorFormat0, RHIFormat colorFormat1) {
    if (!owner || !meshShader || !fragmentShader) return false;
    if (!owner->meshShader || (taskShader && !owner->taskShader)) {
        LogRendering.Error("VulkanMeshShaderPipeline: the device has no {} shaders", taskShader ? "task" : "mesh");
        return false;
    }
    // Set before CreateLayout, which reads it. The early returns above leave it as it was, and the
    // base destructor does nothing while it is null.
    device = owner;

    // Room for task, mesh and fragment. Without a task shader only the first two entries are
    // filled, and stageCount keeps Vulkan from reading the third.
    VkPipelineShaderStageCreateInfo stages[3];
    uint32_t stageCount = 0;
    auto addStage = [&](IRHIShader* shader, VkShaderStageFlagBits stage) {
        stages[stageCount] = {};
        stages[stageCount].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[stageCount].stage = stage;
        stages[stageCount].module = static_cast<VulkanShader*>(shader)->module;
        stages[stageCount].pName = "main";
        ++stageCount;
    };
    if (taskShader) addStage(taskShader, VK_SHADER_STAGE_TASK_BIT_EXT);
    addStage(meshShader, VK_SHADER_STAGE_MESH_BIT_EXT);
    addStage(fragmentShader, VK_SHADER_STAGE_FRAGMENT_BIT);

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_BACK_BIT;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    // LESS rejects equal depth, so drawing the same surface a second time at the same depth leaves
    // the first result.
    depth.depthCompareOp = VK_COMPARE_OP_LESS;

    // There is one colour attachment at least, even if colorFormat0 is Undefined; only
    // colorFormat1 is tested.
    const uint32_t colorCount = colorFormat1 != RHIFormat::Undefined ? 2 : 1;
    VkPipelineColorBlendAttachmentState blendState{};
    blendState.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                VK_COLOR_COMPONENT_A_BIT;
    const VkPipelineColorBlendAttachmentState blends[2] = {blendState, blendState};
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = colorCount;
    blend.pAttachments = blends;
    // Only the counts are fixed above. The command buffer has to set one viewport and one scissor
    // before it draws.
    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    const VkFormat colorFormats[2] = {ToVkFormat(colorFormat0), ToVkFormat(colorFormat1)};
    // Dynamic rendering replaces a render pass, so these formats must match the attachments in use
    // when the pipeline draws.
    VkPipelineRenderingCreateInfo rendering{};
    rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;

    // Commands that push constants must name the same stages as the layout's range, so they too
    // depend on whether a task shader is present.
    VkShaderStageFlags pushStages = VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_FRAGMENT_BIT;
    if (taskShader) pushStages |= VK_SHADER_STAGE_TASK_BIT_EXT;
    if (!CreateLayout(setLayouts, pushStages, pushConstantBytes)) {
        LogRendering.Error("VulkanMeshShaderPipeline: vkCreatePipelineLayout failed");
        return false;
    }

    // Vertex input and input assembly stay null, which Vulkan permits because a mesh shader
    // produces its own primitives.
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pNext = &rendering;
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    core::PumpEventsWhileBusy();  // keeps the window responsive during long runs of builds
    const VkResult result = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        pipeline = VK_NULL_HANDLE;
        LogRendering.Error("VulkanMeshShaderPipeline: vkCreateGraphicsPipelines failed ({})", static_cast<int>(result));
        // Releases the layout at once rather than when the object dies. DestroyLayout nulls the
        // handle, so the destructor does not free it again.
        DestroyLayout();
        return false;
    }
    return true;
}

} // namespace nyra::rhi::vulkan
