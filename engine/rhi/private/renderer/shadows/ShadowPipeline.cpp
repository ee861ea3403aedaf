// The depth-only pipeline every shadow pass shares: the sun cascades, the spot and point
// atlases and the virtual shadow map.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

// Builds the two shaders, then the pipeline from them. When either shader is missing it returns
// before making a pipeline, and RenderVSMPass skips its work while there is none.
void Renderer::CreateShadowPipeline() {
    VulkanDevice& d = *gpu->device;
    gpu->shadows.vertexShader = CreateEmbeddedShader(d, "lighting/shadow.vert", ShaderStage::Vertex);
    gpu->shadows.fragmentShader = CreateEmbeddedShader(d, "lighting/shadow.frag", ShaderStage::Fragment);
    if (!gpu->shadows.vertexShader || !gpu->shadows.fragmentShader) return;
    GraphicsPipelineDesc desc;
    desc.vertexShader = gpu->shadows.vertexShader.get();
    desc.fragmentShader = gpu->shadows.fragmentShader.get();
    desc.vertexBindings = {{0, static_cast<uint32_t>(sizeof(Vertex)), false}};
    // The offsets are bytes into Vertex and must move with its fields. Bytes 44 to 59 belong to no
    // attribute here.
    desc.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0},  {1, 0, RHIFormat::RGB32_FLOAT, 12},
                             {2, 0, RHIFormat::RG32_FLOAT, 24},  {3, 0, RHIFormat::RGB32_FLOAT, 32},
                             {4, 0, RHIFormat::RGBA32_UINT, 60}, {5, 0, RHIFormat::RGBA32_FLOAT, 76}};
    desc.topology = PrimitiveTopology::TriangleList;
    // Front faces are dropped, so the depth kept is that of surfaces turned away from the light,
    // which keeps lit faces from shadowing themselves.
    desc.cullMode = CullMode::Front;
    desc.frontFace = FrontFace::CounterClockwise;
    // No colour target, and the depth format must equal that of the image being rendered: the VSM
    // atlas and its scratch are both D32.
    desc.colorFormats[0] = RHIFormat::Undefined;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.depthTest = true;
    desc.depthWrite = true;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    gpu->shadows.pipeline = d.CreateGraphicsPipeline(desc);
    if (gpu->shadows.pipeline) LogRendering.Info("Shadow pipeline created successfully");
}

void Renderer::DestroyShadowPipeline() {
    if (!gpu) return;
    gpu->shadows.pipeline.reset();
    gpu->shadows.vertexShader.reset();
    gpu->shadows.fragmentShader.reset();
}

} // namespace nyra::rhi
