/*
 * Builds a pass's objects in dependency order: the set layout goes into the pipeline, and a set
 * allocated from that same layout is bound when the draw is recorded. A failed step yields null,
 * which the next one passes on, so a caller can check the pipeline alone. The draw issues no image
 * barriers; the target and the sampled images must already be in their expected layouts.
 */
#include "rhi/private/renderer/post/PostPass.h"

#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

VkDescriptorSetLayout MakePostSetLayout(vulkan::VulkanDevice& device, uint32_t count) {
    VkDescriptorSetLayoutBinding bindings[4]{};
    // Asking for more than four inputs yields just four bindings, here and in bindingCount below;
    // a count of 3 gives bindings 0, 1 and 2.
    for (uint32_t b = 0; b < count && b < 4; ++b) {
        bindings[b].binding = b;
        bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count < 4 ? count : 4;
    info.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(device.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

std::unique_ptr<IRHIPipeline> MakePostPipeline(vulkan::VulkanDevice& device, IRHIShader* vertex, IRHIShader* fragment,
                                               RHIFormat format, VkDescriptorSetLayout layout, bool additive) {
    // A null layout is what MakePostSetLayout returns on failure, so that error ends here instead
    // of reaching pipeline creation.
    if (!vertex || !fragment || !layout) return nullptr;
    GraphicsPipelineDesc desc;
    desc.vertexShader = vertex;
    desc.fragmentShader = fragment;
    desc.cullMode = CullMode::None;
    desc.colorFormats[0] = format;
    desc.descriptorSetLayouts = {vulkan::ToHandle(layout)};
    if (additive) {
        desc.blendEnable = true;
        // The target's old colour keeps its full weight, so a pass with this pipeline has to draw
        // with load = true; otherwise it would blend with undefined contents.
        desc.srcColorBlendFactor = desc.dstColorBlendFactor = BlendFactor::One;
        desc.srcAlphaBlendFactor = desc.dstAlphaBlendFactor = BlendFactor::One;
    }
    return device.CreateGraphicsPipeline(desc);
}

void DrawFullscreenPass(VkCommandBuffer cmd, const IRHIPipeline& pipeline, VkDescriptorSet set, VkImageView target,
                        uint32_t width, uint32_t height, bool load, const void* pushData, uint32_t pushBytes) {
    VkRenderingAttachmentInfo colour{};
    colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    colour.imageView = target;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Discarding is fine for an opaque pass because the triangle overwrites the whole render area.
    colour.loadOp = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &colour;
    vkCmdBeginRendering(cmd, &info);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    // The cast is unchecked: the pipeline must be one the Vulkan device created.
    const auto& p = static_cast<const vulkan::VulkanPipelineBase&>(pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1, &set, 0, nullptr);
    // The stage flags have to match the push constant range of the pipeline's layout, and Vulkan
    // wants pushBytes to be a non-zero multiple of 4.
    vkCmdPushConstants(cmd, p.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, pushBytes, pushData);
    // No vertex buffer is bound, so the vertex stage has to derive the three corners from the
    // vertex index.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRendering(cmd);
}

} // namespace nyra::rhi
