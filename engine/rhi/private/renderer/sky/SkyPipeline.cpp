// The sky pass drawn behind the scene: its pipeline over the atmosphere's sky set, and its draw.
#include "rhi/Renderer.h"

#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"
#include "rhi/private/renderer/lighting/SunDirection.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

// Needs CreateAtmosphereLUT to have run first, since the pipeline is built over its set layout. On
// failure the pipeline stays null, which DrawSky takes as no sky.
void Renderer::CreateSkyPipeline() {
    VulkanDevice& d = *gpu->device;
    // The sky shader samples the atmosphere's sky set; without it there is no sky pass.
    if (!gpu->atmosphere.skySetLayout) return;
    gpu->sky.vertexShader = CreateEmbeddedShader(d, "lighting/sky.vert", ShaderStage::Vertex);
    gpu->sky.fragmentShader = CreateEmbeddedShader(d, "lighting/sky.frag", ShaderStage::Fragment);
    if (!gpu->sky.vertexShader || !gpu->sky.fragmentShader) return;
    GraphicsPipelineDesc desc;
    desc.vertexShader = gpu->sky.vertexShader.get();
    desc.fragmentShader = gpu->sky.fragmentShader.get();
    desc.cullMode = CullMode::None;
    desc.frontFace = FrontFace::CounterClockwise;
    // The colour and depth formats must match the attachments of the pass in which DrawSky is
    // recorded.
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.depthTest = true;
    // The sky is tested against the scene's depth but leaves it unchanged; LessOrEqual also lets
    // it pass where its depth equals the stored value.
    desc.depthWrite = false;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    desc.descriptorSetLayouts = {vulkan::ToHandle(gpu->atmosphere.skySetLayout)};
    gpu->sky.pipeline = d.CreateGraphicsPipeline(desc);
    if (gpu->sky.pipeline) LogRendering.Info("Sky pipeline created successfully");
}

void Renderer::DestroySkyPipeline() {
    if (!gpu) return;
    gpu->sky.pipeline.reset();
    gpu->sky.vertexShader.reset();
    gpu->sky.fragmentShader.reset();
}

// Records into the current frame's command buffer, inside the scene's pass. The sky-view table
// must have been dispatched before.
void Renderer::DrawSky() {
    if (!gpu->sky.pipeline || !skyEnabled) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*gpu->sky.pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
    if (gpu->atmosphere.skySet)
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &gpu->atmosphere.skySet, 0, nullptr);
    SkyPushConstants push;
    // The inverse turns screen positions back into view rays.
    push.inverseVP = glm::inverse(sceneViewProjection);
    push.sunDirIntensity = glm::vec4(SunDirectionOrUp(sunDirection), sunIntensity * 6.0f);
    // The spare fourth component carries the cloud coverage.
    push.cameraPosAndPad = glm::vec4(sceneCameraPosition, cloudCoverage);
    // The stage flags must match the push-constant range of the pipeline layout.
    vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    // Three vertices without a vertex buffer: the vertex shader has to derive their positions from
    // the vertex index.
    vkCmdDraw(cmd, 3, 1, 0, 0);
}

} // namespace nyra::rhi
