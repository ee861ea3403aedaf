/*
 * Turns a GraphicsPipelineDesc into a Vulkan pipeline and owns the result. CreateGraphicsPipeline
 * calls Initialize, which translates the description into local Vulkan structs, asks the base
 * class for a layout and then creates the pipeline. The base class holds the device pointer and
 * both handles, and its destructor releases whatever was built, so a failure part of the way needs
 * no cleanup of its own. Settings outside the known range fall back to a default, and optional
 * features are used only when the device's flag is set.
 */
#include "rhi/private/vulkan/VulkanPipeline.h"

#include <algorithm>
#include <atomic>

#include "core/Log.h"
#include "core/PlatformWindow.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanShader.h"

namespace nyra::rhi::vulkan {

namespace {
// The cast relies on PrimitiveTopology using Vulkan's numbers, as the casts in the helpers below
// do for their enums. Adding or reordering engine values without matching Vulkan would silently
// select another state. Anything above the last known value becomes a triangle list.
VkPrimitiveTopology Topology(uint32_t v) {
    return v <= PrimitiveTopology::TriangleStrip ? static_cast<VkPrimitiveTopology>(v)
                                                 : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}
VkCullModeFlags Cull(uint32_t v) { return v <= CullMode::FrontAndBack ? static_cast<VkCullModeFlags>(v) : static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE); }
// Nothing is cast here: any value other than Clockwise means counter-clockwise.
VkFrontFace Front(uint32_t v) { return v == FrontFace::Clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE; }
VkCompareOp Compare(uint32_t v) { return v <= CompareOp::Always ? static_cast<VkCompareOp>(v) : VK_COMPARE_OP_LESS; }
VkBlendFactor Factor(uint32_t v) {
    return v <= BlendFactor::OneMinusDstAlpha ? static_cast<VkBlendFactor>(v) : VK_BLEND_FACTOR_ONE;
}
VkBlendOp Blend(uint32_t v) { return v <= BlendOp::Max ? static_cast<VkBlendOp>(v) : VK_BLEND_OP_ADD; }
} // namespace

// With a limit of 128, a request for 64 returns 64 and a request for 192 returns 128. The bytes
// beyond the limit are then outside the layout's range, so shaders and push commands cannot use
// them.
uint32_t ClampPushConstantSize(const VulkanDevice& device, uint32_t requested) {
    if (requested <= device.maxPushConstantsSize) return requested;
    static std::atomic<bool> logged{false};
    // The exchange lets just one caller see false, so the warning appears once per process, with
    // the sizes of the first request that was clamped.
    if (!logged.exchange(true)) {
        LogRendering.Warn("Push-constant range of {} bytes exceeds the device limit; clamped to {}", requested,
                          device.maxPushConstantsSize);
    }
    return device.maxPushConstantsSize;
}

// A null device means nothing was created. Vulkan requires that the GPU has finished with the
// pipeline before it is destroyed, and there is no wait here, so the owner has to ensure it.
VulkanPipelineBase::~VulkanPipelineBase() {
    if (!device) return;
    if (pipeline) vkDestroyPipeline(device->device, pipeline, nullptr);
    DestroyLayout();
}

void VulkanPipelineBase::DestroyLayout() {
    if (device && layout) vkDestroyPipelineLayout(device->device, layout, nullptr);
    // Clearing the handle makes a second call harmless, for example from the destructor after a
    // failed build.
    layout = VK_NULL_HANDLE;
}

// The device member must be set first. The set layouts are borrowed and their order gives the set
// numbers: the first handle is set 0, the second set 1.
bool VulkanPipelineBase::CreateLayout(const std::vector<NativeHandle>& setLayouts, VkShaderStageFlags stages,
                                      uint32_t pushSize) {
    std::vector<VkDescriptorSetLayout> sets;
    sets.reserve(setLayouts.size());
    for (NativeHandle h : setLayouts) sets.push_back(FromHandle<VkDescriptorSetLayout>(h));
    // The masking removes stages the device has not enabled, which would be invalid in the range.
    VkPushConstantRange range{device->MaskShaderStages(stages), 0, ClampPushConstantSize(*device, pushSize)};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    // Vulkan allows neither an empty size nor an empty stage mask in a range, so in either case
    // the layout is made without push constants.
    if (range.size > 0 && range.stageFlags != 0) {
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &range;
    }
    if (!NYRA_VK_CHECK(vkCreatePipelineLayout(device->device, &info, nullptr, &layout))) {
        layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

std::unique_ptr<IRHIPipeline> VulkanDevice::CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) {
    auto pipeline = std::make_unique<VulkanPipeline>();
    // On failure the half-built object is destroyed here, and its layout goes with it.
    if (!pipeline->Initialize(this, desc)) return nullptr;
    return pipeline;
}

bool VulkanPipeline::Initialize(VulkanDevice* owner, const GraphicsPipelineDesc& desc) {
    device = owner;
    if (!device) return false;

    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkSpecializationMapEntry> constantEntries;
    // Constant i gets ID i and byte offset 4 * i, so the third value has ID 2 at offset 8. Shaders
    // must number their constants in the order of the array.
    for (uint32_t i = 0; i < desc.fragmentConstants.size(); ++i)
        constantEntries.push_back({i, static_cast<uint32_t>(i * sizeof(uint32_t)), sizeof(uint32_t)});
    VkSpecializationInfo fragmentConstants{};
    fragmentConstants.mapEntryCount = static_cast<uint32_t>(constantEntries.size());
    fragmentConstants.pMapEntries = constantEntries.data();
    fragmentConstants.dataSize = desc.fragmentConstants.size() * sizeof(uint32_t);
    fragmentConstants.pData = desc.fragmentConstants.data();
    // A null shader is skipped, which allows a pipeline without a fragment stage. The stage info
    // keeps a pointer to fragmentConstants, so both it and constantEntries must stay alive and
    // unchanged until the pipeline is created.
    auto addStage = [&](IRHIShader* shader, VkShaderStageFlagBits stage) {
        if (!shader) return;
        VkPipelineShaderStageCreateInfo s{};
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.stage = stage;
        s.module = static_cast<VulkanShader*>(shader)->module;
        s.pName = "main";
        if (stage == VK_SHADER_STAGE_FRAGMENT_BIT && !constantEntries.empty()) s.pSpecializationInfo = &fragmentConstants;
        stages.push_back(s);
    };
    addStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT);
    addStage(desc.fragmentShader, VK_SHADER_STAGE_FRAGMENT_BIT);

    std::vector<VkVertexInputBindingDescription> bindings;
    for (const VertexBinding& b : desc.vertexBindings) {
        bindings.push_back({b.binding, b.stride, b.perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    }
    // Only the attributes the vertex shader reads: one layout serves the scene's full, lite and
    // legacy shaders, which read different parts of the vertex.
    const auto* vertexShader = static_cast<const VulkanShader*>(desc.vertexShader);
    // Null when there is no vertex shader. In that case, or when the shader carries no location
    // list, the filter is off and all attributes are kept.
    const std::optional<std::vector<uint32_t>>* read = vertexShader ? &vertexShader->inputLocations : nullptr;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const VertexAttribute& a : desc.vertexAttributes) {
        // binary_search needs inputLocations in ascending order. With attributes at 0, 1, 2, 3 and
        // a list of {0, 2}, locations 1 and 3 are dropped; a list that is present but empty drops
        // them all. Bindings are not filtered, so buffer slots and strides stay the same for each
        // shader.
        if (read && *read && !std::binary_search((*read)->begin(), (*read)->end(), a.location)) continue;
        attributes.push_back({a.location, a.binding, ToVkFormat(a.format), a.offset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = Topology(desc.topology);

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Without fillModeNonSolid a wireframe request is drawn filled, since line mode is invalid on
    // such a device.
    raster.polygonMode = desc.wireframe && device->fillModeNonSolid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    raster.cullMode = Cull(desc.cullMode);
    raster.frontFace = Front(desc.frontFace);
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthTestEnable = desc.depthTest;
    depth.depthWriteEnable = desc.depthWrite;
    depth.depthCompareOp = Compare(desc.depthCompareOp);

    // The highest defined slot sets the count, but slot 0 must be defined: an Undefined first
    // format gives 0, a pipeline without colour output, whatever the others hold. Slots 0 and 2
    // without 1 still give 3.
    uint32_t colorCount = 0;
    if (desc.colorFormats[0] != RHIFormat::Undefined) {
        colorCount = desc.colorFormats[2] != RHIFormat::Undefined   ? 3
                     : desc.colorFormats[1] != RHIFormat::Undefined ? 2
                                                                    : 1;
    }
    VkPipelineColorBlendAttachmentState blendState{};
    blendState.blendEnable = desc.blendEnable;
    blendState.srcColorBlendFactor = Factor(desc.srcColorBlendFactor);
    blendState.dstColorBlendFactor = Factor(desc.dstColorBlendFactor);
    blendState.colorBlendOp = Blend(desc.colorBlendOp);
    blendState.srcAlphaBlendFactor = Factor(desc.srcAlphaBlendFactor);
    blendState.dstAlphaBlendFactor = Factor(desc.dstAlphaBlendFactor);
    blendState.alphaBlendOp = Blend(desc.alphaBlendOp);
    blendState.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                VK_COLOR_COMPONENT_A_BIT;
    // The attachments share one blend state. Different states per attachment would need Vulkan's
    // independentBlend feature.
    const VkPipelineColorBlendAttachmentState blends[3] = {blendState, blendState, blendState};
    VkPipelineColorBlendStateCreateInfo blend{};
    blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend.attachmentCount = colorCount;
    blend.pAttachments = blends;

    // Viewport and scissor are left out of the pipeline, so a resize needs no rebuild, but they
    // must be set on the command buffer before drawing.
    const VkDynamicState dynamicStates[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;

    // The push range has the same requested size and stages for all pipelines built here, not a
    // size taken from the description. Push commands must name both stages.
    if (!CreateLayout(desc.descriptorSetLayouts, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                      kGraphicsPushConstantBytes)) {
        return false;
    }

    const VkFormat colorFormats[3] = {ToVkFormat(desc.colorFormats[0]), ToVkFormat(desc.colorFormats[1]),
                                      ToVkFormat(desc.colorFormats[2])};
    VkPipelineRenderingCreateInfo rendering{};
    rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    // Only the first colorCount entries of colorFormats are read, so the unused slots do not
    // matter.
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    // VK_FORMAT_UNDEFINED tells dynamic rendering that there is no depth attachment.
    rendering.depthAttachmentFormat = desc.depthFormat != RHIFormat::Undefined ? ToVkFormat(desc.depthFormat)
                                                                                : VK_FORMAT_UNDEFINED;

    // The rate image decides: keep the pipeline rate against the primitive, replace with the
    // attachment's. Only on a device that has the extension enabled.
    VkPipelineFragmentShadingRateStateCreateInfoKHR shadingRate{};
    shadingRate.sType = VK_STRUCTURE_TYPE_PIPELINE_FRAGMENT_SHADING_RATE_STATE_CREATE_INFO_KHR;
    shadingRate.fragmentSize = {1, 1};
    shadingRate.combinerOps[0] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
    shadingRate.combinerOps[1] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_REPLACE_KHR;
    // The chain is info to rendering, or info to shadingRate to rendering. Rendering must stay
    // linked in both cases, because it carries the attachment formats.
    const void* next = &rendering;
    if (desc.shadingRateAttachment && device->fragmentShadingRate) {
        shadingRate.pNext = &rendering;
        next = &shadingRate;
    }

    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.pNext = next;
    // Set even when the description asks for no rate attachment, because Vulkan requires the flag
    // on a pipeline drawn while one is bound. Without the shadingRate struct such a pipeline keeps
    // the default rate of one pixel and ignores the image.
    if (device->fragmentShadingRate) info.flags = VK_PIPELINE_CREATE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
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
        // The layout is left in place here; the base destructor releases it.
        pipeline = VK_NULL_HANDLE;
        LogRendering.Error("Failed to create graphics pipeline ({})", static_cast<int>(result));
        return false;
    }
    LogRendering.Info("Graphics pipeline created successfully");
    return true;
}

} // namespace nyra::rhi::vulkan
