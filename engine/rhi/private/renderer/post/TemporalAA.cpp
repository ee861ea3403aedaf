// Temporal anti-aliasing: the two history images, their sets and pipeline, the resolve of each
// frame and the jitter the scene pass renders with while TAA is active.
#include "rhi/Renderer.h"

#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/post/PostMath.h"
#include "rhi/private/renderer/post/PostPass.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

namespace {

struct TaaPushData {
    glm::mat4 reprojection;
    glm::vec2 invScreenSize;
    float blendCurrent;
    float historyValid;
    float sharpAmount;
    // The depth range the composite reads linear depth with: the history's alpha keeps each
    // pixel's linear depth, which the next resolve compares with the depth it expects there.
    float nearPlane = CompositePC{}.nearPlane, farPlane = CompositePC{}.farPlane;
    float pad2 = 0.0f;
};
static_assert(sizeof(TaaPushData) == 96);

} // namespace

VkDescriptorSet Renderer::Gpu::AllocatePostSet(VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(AllocateDescriptorSet(alloc, &set))) return VK_NULL_HANDLE;
    postSets.push_back({alloc.descriptorPool, set});
    return set;
}

void Renderer::Gpu::FreePostSets() {
    for (const auto& [pool, set] : postSets) vkFreeDescriptorSets(device->device, pool, 1, &set);
    postSets.clear();
}

bool Renderer::TaaActive() const { return taaEnabled && gpu && gpu->taa.pipeline; }

bool Renderer::CreateTAATargets() {
    VulkanDevice& d = *gpu->device;
    const char* names[2] = {"TAAPing", "TAAPong"};
    bool ok = true;
    for (uint32_t i = 0; i < 2; ++i)
        ok = ok && gpu->taa.history[i].Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT,
                                      names[i]);
    if (ok && !gpu->taa.setLayout) {
        VkDescriptorSetLayoutBinding bindings[3]{};
        for (uint32_t b = 0; b < 3; ++b) {
            bindings[b].binding = b;
            bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            bindings[b].descriptorCount = 1;
            bindings[b].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        }
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = 3;
        info.pBindings = bindings;
        if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &gpu->taa.setLayout)))
            gpu->taa.setLayout = VK_NULL_HANDLE;
        ok = gpu->taa.setLayout != VK_NULL_HANDLE;
    }
    for (uint32_t i = 0; ok && i < 2; ++i) {
        gpu->taa.sets[i] = gpu->AllocatePostSet(gpu->taa.setLayout);
        gpu->taa.compositeSets[i] = gpu->AllocatePostSet(gpu->compositeSetLayout);
        ok = gpu->taa.sets[i] && gpu->taa.compositeSets[i];
    }
    if (!ok) {
        DestroyTAATargets();
        LogRendering.Warn("TAA targets could not be created — TAA disabled");
        return false;
    }
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    const VkImageView depthView = gpu->depth ? gpu->depth.view : gpu->hdr.view;
    const VkImageLayout depthLayout = gpu->depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : readOnly;
    for (uint32_t i = 0; i < 2; ++i) {
        WriteImageDescriptor(d.device, gpu->taa.sets[i], 0, 0, gpu->hdrSampler, gpu->hdr.view, readOnly);
        WriteImageDescriptor(d.device, gpu->taa.sets[i], 1, 0, gpu->hdrSampler, gpu->taa.history[1 - i].view, readOnly);
        WriteImageDescriptor(d.device, gpu->taa.sets[i], 2, 0, gpu->hdrSampler, depthView, depthLayout);
        WriteCompositeInputSet(gpu->taa.compositeSets[i], gpu->taa.history[i].view);
    }
    taaHistoryValid = false;
    taaIndex = 0;

    if (!gpu->taa.pipeline) {
        gpu->taa.fragmentShader = CreateEmbeddedShader(d, "post/taa.frag", ShaderStage::Fragment);
        if (!gpu->compositeVertexShader || !gpu->taa.fragmentShader) {
            LogRendering.Warn("TAA shaders missing — TAA disabled");
            taaEnabled = false;
            return false;
        }
        GraphicsPipelineDesc desc;
        desc.vertexShader = gpu->compositeVertexShader.get();
        desc.fragmentShader = gpu->taa.fragmentShader.get();
        desc.cullMode = CullMode::None;
        desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
        desc.descriptorSetLayouts = {vulkan::ToHandle(gpu->taa.setLayout)};
        gpu->taa.pipeline = d.CreateGraphicsPipeline(desc);
        if (!gpu->taa.pipeline) {
            LogRendering.Warn("TAA pipeline creation failed — TAA disabled");
            taaEnabled = false;
            return false;
        }
    }
    LogRendering.Info("TAA online ({}x{}, ping-pong R16G16B16A16)", renderWidth, renderHeight);
    return true;
}

void Renderer::DestroyTAATargets() {
    if (!gpu || !gpu->device) return;
    for (GpuImage& image : gpu->taa.history) image.Destroy(*gpu->device);
    // The sets go with their images; they are returned to their pools by FreePostSets.
    gpu->taa.sets = {};
    gpu->taa.compositeSets = {};
    taaHistoryValid = false;
}

void Renderer::DestroyPostPipelines() {
    if (!gpu || !gpu->device) return;
    // The pools that hold the sets are destroyed right after; the sets go with them.
    gpu->postSets.clear();
    gpu->taa.pipeline.reset();
    gpu->taa.fragmentShader.reset();
    VkDevice device = gpu->device->device;
    for (VkDescriptorSetLayout* layout : {&gpu->taa.setLayout, &gpu->bloom.setLayout, &gpu->motion.setLayout, &gpu->upscale.setLayout})
        if (*layout) vkDestroyDescriptorSetLayout(device, *layout, nullptr), *layout = VK_NULL_HANDLE;
    gpu->bloom.downsample.reset();
    gpu->bloom.upsample.reset();
    gpu->bloom.fragmentShader.reset();
    gpu->motion.pipeline.reset();
    gpu->motion.fragmentShader.reset();
    gpu->upscale.pipeline.reset();
    gpu->upscale.fragmentShader.reset();
    gpu->placeholderVolume.Destroy(*gpu->device);
    gpu->placeholderArray.Destroy(*gpu->device);
}

void Renderer::ResolveTAA() {
    if (!TaaActive() || !gpu->hdr || !gpu->taa.history[0] || !gpu->taa.history[1] || !gpu->taa.sets[taaIndex]) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const uint32_t i = taaIndex;
    DepthToSampled();
    RenderGraph graph;
    const uint32_t hdr = graph.ImportImage("taa.hdr", gpu->hdr.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
    const uint32_t history = graph.ImportImage(
        "taa.history", gpu->taa.history[1 - i].image, VK_IMAGE_ASPECT_COLOR_BIT,
        taaHistoryValid ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
        taaHistoryValid ? RGAccess::ColorAttachment : RGAccess::None);
    const uint32_t out = graph.ImportImage("taa.out", gpu->taa.history[i].image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                           RGAccess::None);
    std::vector<vulkan::RGPassAccess> uses = {{hdr, RGAccess::FragmentSampled}, {history, RGAccess::FragmentSampled},
                                       {out, RGAccess::ColorAttachment}};
    if (gpu->depth) {
        const uint32_t depth = graph.ImportImage("taa.depth", gpu->depth.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, RGAccess::DepthSampled);
        uses.push_back({depth, RGAccess::DepthSampled});
    }
    graph.AddPass("taa.toReadAndWrite", uses, nullptr);
    graph.Execute(cmd);

    TaaPushData pc;
    pc.reprojection = TaaReprojection(taaPreviousViewProjection, frameViewProjection);
    pc.invScreenSize = {1.0f / static_cast<float>(renderWidth), 1.0f / static_cast<float>(renderHeight)};
    pc.blendCurrent = 0.1f;
    pc.historyValid = taaHistoryValid ? 1.0f : 0.0f;
    pc.sharpAmount = taaSharpness;
    DrawFullscreenPass(cmd, *gpu->taa.pipeline, gpu->taa.sets[i], gpu->taa.history[i].view, renderWidth, renderHeight, false, &pc,
                       sizeof(pc));
    taaHistoryValid = true;
    taaPreviousViewProjection = frameViewProjection;
}

glm::mat4 Renderer::NextJitteredViewProjection(const glm::mat4& viewProjection) {
    if (!TaaActive() || renderWidth == 0 || renderHeight == 0) {
        jitterOffset = glm::vec2(0.0f);
        return viewProjection;
    }
    jitterOffset = TaaJitterOffset(jitterStep, renderWidth, renderHeight);
    jitterStep = (jitterStep + 1) % kTaaJitterSteps;
    return TaaJitterMatrix(jitterOffset) * viewProjection;
}

// Every temporal history of the renderer restarts here, in three steps; a feature with a
// history of its own adds its reset to the matching step.
void Renderer::ResetTemporalAccumulation() {
    // 1. The histories blended into the frame: TAA, the upscaler and the path tracer's
    //    accumulation.
    taaHistoryValid = false;
    taaIndex = 0;
    taaPreviousViewProjection = glm::mat4(1.0f);
    upscaleHistoryReset = true;
    pathTraceAccumulatedFrames = 0;
    // 2. Frame counters: the sub-pixel jitter sequence starts again at its first offset, and so
    //    do the counters of the temporal lighting features (screen probes, ray-traced AO,
    //    shadows, reflections and GI, the probe volume) with a re-bake of the surface cache.
    jitterStep = 0;
    jitterOffset = glm::vec2(0.0f);
    ResetDfgiHistory();
    if (gpu) {
        gpu->rt.ao.frameCounter = 0;
        gpu->rt.shadows.frameCounter = 0;
        gpu->rt.reflections.frameCounter = 0;
        gpu->rt.refractionFrameCounter = 0;
    }
    // 3. GPU histories cleared on a one-shot submission: the ray-traced images (and the probe
    //    volume's, when it is ready). Without them the reset only touches counters and flags.
    ClearRayTracedImages();
    ResetGlobalIllumination();
}

} // namespace nyra::rhi
