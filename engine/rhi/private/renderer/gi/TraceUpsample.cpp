// GI and reflections traced below render resolution: the divisor that r.rt.resolution and the
// render scale choose, and the edge-aware upsample that turns a traced image back into the
// render-size image the scene samples.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/gi/GIMath.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

namespace {

constexpr const char* kTraceUpsampleShader = "lighting/gi/trace_upsample.comp";
// A texel of another surface 5 % nearer or farther keeps e^-1 of its weight; normals count
// to the eighth power.
constexpr float kDepthSharpness = 20.0f;
// At this power two normals 26 degrees apart (cosine 0.9) keep 0.43 of the weight, and at 60
// degrees (cosine 0.5) 0.004 is left.
constexpr float kNormalPower = 8.0f;


} // namespace

// A setting of 1, 2 or 4 wins over the render scale; any other value, 0 and 3 included, leaves the
// choice to the scale: 0.75 gives 2, 0.74 gives 1.
uint32_t Renderer::RTTraceDivisor() const {
    if (rtTraceResolution == 1 || rtTraceResolution == 2 || rtTraceResolution == 4) return rtTraceResolution;
    // Near display resolution the traces run at half of it; an already reduced render size is
    // traced whole.
    return renderScale >= 0.75f ? 2u : 1u;
}

// Each step runs only if the one before it made its object, so a failure anywhere falls through to
// the one cleanup at the end. An existing pipeline counts as the whole set-up being done. The two
// sets are only allocated here; WriteTraceUpsampleSet has to fill them before RecordTraceUpsample
// binds them.
bool Renderer::CreateTraceUpsample() {
    vulkan::VulkanDevice& d = *gpu->device;
    TraceUpsampleGpu& u = gpu->rt.upsample;
    if (u.pipeline) return true;
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader(kTraceUpsampleShader, &words);
    // The lookup counts 32-bit words, while the shader is created from a size in bytes: 300 words
    // become 1200.
    if (code) u.shader = d.CreateShader(ShaderStage::Compute, code, words * 4);
    const VkShaderStageFlags compute = VK_SHADER_STAGE_COMPUTE_BIT;
    if (u.shader)
        u.setLayout = CreateRTSetLayout(d, {{0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, compute, nullptr},
                                            {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, compute, nullptr},
                                            {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, compute, nullptr},
                                            {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, compute, nullptr}});
    if (u.setLayout) {
        ComputePipelineDesc desc;
        desc.shader = u.shader.get();
        desc.descriptorSetLayouts = {vulkan::ToHandle(u.setLayout)};
        u.pipeline = d.CreateComputePipeline(desc);
    }
    if (u.pipeline) {
        // GI and reflections run the same pipeline on different images, hence one layout named
        // twice. Vulkan reads one entry per set, so the array and descriptorSetCount must change
        // together.
        const VkDescriptorSetLayout layouts[2] = {u.setLayout, u.setLayout};
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 2;
        alloc.pSetLayouts = layouts;
        VkDescriptorSet sets[2] = {};
        if (NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, sets))) {
            u.giSet = sets[0];
            u.reflectionSet = sets[1];
            return true;
        }
    }
    LogRendering.Warn("Trace upsample unavailable — GI and reflections trace at render resolution");
    // Clearing the pipeline matters beyond freeing it: the early return above tests it, so a later
    // call tries again instead of reporting success. The layout is nulled for the same reason, as
    // a stale handle would be destroyed twice.
    u.pipeline.reset();
    u.shader.reset();
    if (u.setLayout) vkDestroyDescriptorSetLayout(d.device, u.setLayout, nullptr);
    u.setLayout = VK_NULL_HANDLE;
    return false;
}

// Descriptors hold image views, so this has to run again whenever one of the four images is
// recreated. With an input missing it returns without a write, and the set keeps what it had.
void Renderer::WriteTraceUpsampleSet(VkDescriptorSet_T* set, const GpuImage& traced, const GpuImage& output) {
    if (!set || !traced || !output || !gpu->depth || !gpu->normal || !gpu->nearestSampler) return;
    const VkDevice device = gpu->device->device;
    WriteStorageImageDescriptor(device, set, 0, traced.view);
    WriteStorageImageDescriptor(device, set, 1, output.view);
    // Nearest sampling keeps depths and normals unblended; a mix across an edge would belong to
    // neither surface. RecordTraceUpsample has no barrier for these two images, so they must
    // already be in the layouts named here when it runs.
    WriteImageDescriptor(device, set, 2, 0, gpu->nearestSampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(device, set, 3, 0, gpu->nearestSampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Record outside a render pass, as a dispatch requires. The output must arrive shader-read-only
// and is left so again; the traced image is read as a storage image and gets no layout change
// here. Without a pipeline or set nothing is recorded, and the output keeps its old contents.
void Renderer::RecordTraceUpsample(VkDescriptorSet_T* set, const GpuImage& traced, const GpuImage& output, uint32_t divisor) {
    const TraceUpsampleGpu& u = gpu->rt.upsample;
    if (!u.pipeline || !set) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*u.pipeline);
    constexpr VkPipelineStageFlags kTraceAndCompute = VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    // The traced image's writes (trace or denoiser) before the reads; the output leaves the
    // scene's layout for the pass.
    VkMemoryBarrier written{};
    written.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    written.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    written.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    VkImageMemoryBarrier toGeneral{};
    toGeneral.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    toGeneral.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    toGeneral.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    toGeneral.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    toGeneral.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    toGeneral.srcQueueFamilyIndex = toGeneral.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toGeneral.image = output.image;
    toGeneral.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The source stages join two waits: trace and compute for the writes to the traced image, and
    // fragment for earlier reads of the output, which must end before it is overwritten.
    vkCmdPipelineBarrier(cmd, kTraceAndCompute | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                         &written, 0, nullptr, 1, &toGeneral);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
    VkDescriptorSet bound = set;
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &bound, 0, nullptr);
    const TraceUpsamplePush push{{static_cast<int32_t>(output.width), static_cast<int32_t>(output.height)},
                            {static_cast<int32_t>(traced.width), static_cast<int32_t>(traced.height)},
                            static_cast<int32_t>(divisor),
                            kDepthSharpness,
                            kNormalPower,
                            0};
    vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    // Rounded up so that a partial group still covers the edge: 1920 x 1080 gives 240 x 135
    // groups, a width of 1921 gives 241. The 8 has to match the shader's local size.
    vkCmdDispatch(cmd, (output.width + 7) / 8, (output.height + 7) / 8, 1);
    // Returns the output to the layout that the next call's first barrier names as its old one.
    ImageBarrierHelper{output.image, cmd}.Transition(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                                     VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                                                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                     kTraceAndCompute | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

} // namespace nyra::rhi
