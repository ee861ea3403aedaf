// The two built-in pipelines of the lighting room: the sky pass drawn behind the scene and
// the depth-only pipeline every shadow pass shares, with the sky's draw.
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

// Builds the pipeline DrawSky binds. There is no return value: on a failure gpu->skyPipeline stays
// null and DrawSky records nothing.
void Renderer::CreateSkyPipeline() {
    VulkanDevice& d = *gpu->device;
    // The sky shader samples the atmosphere's sky set; without it there is no sky pass.
    if (!gpu->atmosphere.skySetLayout) return;
    gpu->skyVertexShader = CreateEmbeddedShader(d, "lighting/sky.vert", ShaderStage::Vertex);
    gpu->skyFragmentShader = CreateEmbeddedShader(d, "lighting/sky.frag", ShaderStage::Fragment);
    if (!gpu->skyVertexShader || !gpu->skyFragmentShader) return;
    GraphicsPipelineDesc desc;
    desc.vertexShader = gpu->skyVertexShader.get();
    desc.fragmentShader = gpu->skyFragmentShader.get();
    desc.cullMode = CullMode::None;
    desc.frontFace = FrontFace::CounterClockwise;
    // Two colour formats and a depth format, which must equal those of the targets bound when the
    // sky is drawn.
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    // The sky is tested against depth but never writes it. LessOrEqual matters at the far end: a
    // fragment at depth 1.0 passes against a buffer cleared to 1.0, where Less would reject it.
    desc.depthTest = true;
    desc.depthWrite = false;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    desc.descriptorSetLayouts = {vulkan::ToHandle(gpu->atmosphere.skySetLayout)};
    gpu->skyPipeline = d.CreateGraphicsPipeline(desc);
    if (gpu->skyPipeline) LogRendering.Info("Sky pipeline created successfully");
}

// Builds the depth-only pipeline. As with the sky, a failure shows only as a null
// gpu->shadowPipeline.
void Renderer::CreateShadowPipeline() {
    VulkanDevice& d = *gpu->device;
    gpu->shadowVertexShader = CreateEmbeddedShader(d, "lighting/shadow.vert", ShaderStage::Vertex);
    gpu->shadowFragmentShader = CreateEmbeddedShader(d, "lighting/shadow.frag", ShaderStage::Fragment);
    if (!gpu->shadowVertexShader || !gpu->shadowFragmentShader) return;
    GraphicsPipelineDesc desc;
    desc.vertexShader = gpu->shadowVertexShader.get();
    desc.fragmentShader = gpu->shadowFragmentShader.get();
    desc.vertexBindings = {{0, static_cast<uint32_t>(sizeof(Vertex)), false}};
    // Offsets into Vertex, to be kept in step with that struct. Location 3 starts at 32 and ends
    // at 44; the 16 bytes up to location 4 at 60 are not read here. Location 4 takes 16 bytes, so
    // location 5 starts at 76.
    desc.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0},  {1, 0, RHIFormat::RGB32_FLOAT, 12},
                             {2, 0, RHIFormat::RG32_FLOAT, 24},  {3, 0, RHIFormat::RGB32_FLOAT, 32},
                             {4, 0, RHIFormat::RGBA32_UINT, 60}, {5, 0, RHIFormat::RGBA32_FLOAT, 76}};
    desc.topology = PrimitiveTopology::TriangleList;
    // Culling front faces stores the depth of the far side of closed meshes, which keeps lit
    // surfaces from shadowing themselves.
    desc.cullMode = CullMode::Front;
    desc.frontFace = FrontFace::CounterClockwise;
    desc.colorFormats[0] = RHIFormat::Undefined;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.depthTest = true;
    desc.depthWrite = true;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    gpu->shadowPipeline = d.CreateGraphicsPipeline(desc);
    if (gpu->shadowPipeline) LogRendering.Info("Shadow pipeline created successfully");
}

// Each pipeline is released before its shaders. Resetting an empty pointer does nothing, so a
// partial set-up or a repeated call is handled.
void Renderer::DestroyLightingPipelines() {
    if (!gpu) return;
    gpu->shadowPipeline.reset();
    gpu->shadowVertexShader.reset();
    gpu->shadowFragmentShader.reset();
    gpu->skyPipeline.reset();
    gpu->skyVertexShader.reset();
    gpu->skyFragmentShader.reset();
}

// Records the sky into the current frame's command buffer. Rendering must already have begun, with
// viewport and scissor set, as neither is done here.
void Renderer::DrawSky() {
    if (!gpu->skyPipeline || !skyEnabled) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*gpu->skyPipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
    if (gpu->atmosphere.skySet)
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &gpu->atmosphere.skySet, 0, nullptr);
    SkyPushConstants push;
    push.inverseVP = glm::inverse(sceneViewProjection);
    push.sunDirIntensity = glm::vec4(SunDirectionOrUp(sunDirection), sunIntensity * 6.0f);
    push.cameraPosAndPad = glm::vec4(sceneCameraPosition, cloudCoverage);
    vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    // Three vertices with no vertex buffer: the pipeline declares no vertex input, so the shader
    // derives the positions from the vertex index.
    vkCmdDraw(cmd, 3, 1, 0, 0);
}

} // namespace nyra::rhi
