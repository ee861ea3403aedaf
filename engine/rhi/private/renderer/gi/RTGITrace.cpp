// The ray-traced half of the diffuse GI: the trace pipeline over the scene TLAS and its
// descriptor set, the per-frame trace and the three-pass a-trous denoiser after it.
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

namespace {

constexpr VkShaderStageFlags kRaygen = VK_SHADER_STAGE_RAYGEN_BIT_KHR;
constexpr VkShaderStageFlags kHit = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
constexpr VkShaderStageFlags kMiss = VK_SHADER_STAGE_MISS_BIT_KHR;
// Size of the push-constant range in the trace's pipeline layout. DispatchRTGI pushes
// sizeof(RTPushData) from offset 0, which must fit inside it.
constexpr uint32_t kGIPushBytes = 224;

// One descriptor per binding and no immutable samplers, so the samplers come from the later
// descriptor writes.
VkDescriptorSetLayoutBinding Bind(uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
    return {binding, type, 1, stages, nullptr};
}

// A global barrier orders memory access but changes no image layout. That suits the denoiser,
// whose A and B stay in GENERAL from pass to pass.
void MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags from, VkPipelineStageFlags to) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = src;
    barrier.dstAccessMask = dst;
    vkCmdPipelineBarrier(cmd, from, to, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

} // namespace

// Steps 6 to 13 of the GI set-up, once the GI image exists and the device traces rays.
bool Renderer::CreateRTGITrace() {
    // Builds the layouts, pipeline, binding table and descriptor set in dependency order. A
    // failing step returns at once and leaves the earlier objects in gi, where DestroyRTGI
    // releases them. Until gi.ready is set near the end, RunGlobalIllumination does not dispatch
    // the trace.
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    const RTSceneGpu& rt = gpu->rt;
    // The binding numbers and types must agree with WriteRTGIDescriptors: TLAS, output image,
    // depth, normal and sky view. Hit shaders also see the TLAS, and the sky view is visible to
    // the ray generation, hit and miss stages.
    gi.setLayout = CreateRTSetLayout(d, {Bind(0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, kRaygen | kHit),
                                         Bind(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kRaygen),
                                         Bind(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kRaygen),
                                         Bind(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kRaygen),
                                         Bind(4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kRaygen | kHit | kMiss)});
    if (!gi.setLayout) return false;
    if (!rt.hitGeometryLayout || !rt.instanceMaterialLayout) {
        LogRendering.Warn("RT GI: reflection chit/material sets not ready — skipping");
        return false;
    }
    if (!gpu->bindless || !gpu->MaterialSetLayout() || !gpu->environmentSetLayout) {
        LogRendering.Warn("RT GI: bindless/env not ready — skipping");
        return false;
    }
    // The position in this list is the set number the shaders use: the trace's own set is 0 and
    // the environment is 4. Reordering it would break both the shaders and the sets bound by
    // BindRTShadingSets.
    gi.pipelineLayout = CreateRTPipelineLayout(
        d, {gi.setLayout, rt.hitGeometryLayout, gpu->MaterialSetLayout(), rt.instanceMaterialLayout, gpu->environmentSetLayout},
        kRaygen | kHit, kGIPushBytes);
    if (!gi.pipelineLayout) return false;
    VkResult result = VK_SUCCESS;
    gi.pipeline = CreateRTPipeline(d, gi.pipelineLayout,
                                   GITraceStages(kGIRaygenShader), 3, &result);
    if (!gi.pipeline) {
        // A null pipeline can come with VK_SUCCESS, in which case nothing is logged here and the
        // method still fails.
        if (result != VK_SUCCESS) LogRendering.Warn("Failed to create RT GI pipeline ({})", static_cast<int>(result));
        return false;
    }
    // The counts follow GITraceStages, which lists three miss and two closest-hit stages after the
    // ray generation. Adding a stage there means changing them as well.
    if (!BuildShaderBindingTable(d, gi.pipeline, 3, 2, gi.sbt)) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &gi.setLayout;
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &gi.set))) {
        // The null handle matters because WriteRTGIDescriptors uses it to tell that there is no
        // set to write.
        gi.set = VK_NULL_HANDLE;
        LogRendering.Warn("Failed to allocate RT GI descriptor set");
        return false;
    }
    // The call made by ResizeRTGITarget came before the set existed, so this is the first one that
    // can fill it.
    WriteRTGIDescriptors();
    gi.ready = true;
    LogRendering.Info("RT GI ready ({}x{} RGBA16F; SBT {} B)", gi.width, gi.height, gi.sbt.size);
    // The denoiser is optional: without it the trace stays ready and SelectGIOutput keeps choosing
    // the raw image.
    if (!CreateRTGIDenoiser()) LogRendering.Warn("RT GI denoiser setup failed — sampling raw GI");
    return true;
}

// Fills the trace's set from the current images. It returns without writing when a resource is
// absent, which lets ResizeRTGITarget call it at any stage of the set-up.
void Renderer::WriteRTGIDescriptors() {
    const RTGIGpu& gi = gpu->gi;
    if (!gpu->device || !gi.set || !gpu->rt.tlas || !gi.image || !gpu->depth || !gpu->normal || !gpu->atmosphere.skyView ||
        !gi.sampler)
        return;
    const VkDevice device = gpu->device->device;
    WriteTLASDescriptor(device, gi.set, 0, gpu->rt.tlas);
    // The ray generation writes to the smaller traced image below render resolution and straight
    // to gi.image otherwise.
    WriteStorageImageDescriptor(device, gi.set, 1, gi.Traced().view);
    // The layout named here is a promise about the time of the trace, and DispatchRTGI calls
    // DepthToSampled before tracing to keep it.
    WriteImageDescriptor(device, gi.set, 2, 0, gi.sampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(device, gi.set, 3, 0, gi.sampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(device, gi.set, 4, 0, gi.sampler, gpu->atmosphere.skyView.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Records one frame of per-pixel GI: opening barriers, trace, denoiser, optional upsample, closing
// barriers. The denoiser and upsample must stay between the two barrier calls, since they work on
// the traced image and the normals while these are in their tracing layouts.
void Renderer::DispatchRTGI() {
    RTGIGpu& gi = gpu->gi;
    if (!RTTraceAllowed(gi.ready, rtGIEnabled) || !gpu->rt.hitGeometryWritten) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    DepthToSampled();
    // Below render resolution: trace and denoise the traced image, then upsample it into the
    // render-size image the scene samples (params.w carries the divisor to the ray generation).
    const GpuImage& traced = gi.Traced();
    // Comparing addresses is enough, as Traced() returns a different object only when the divisor
    // is above 1 and the smaller image exists.
    const bool upsampled = &traced != &gi.image;
    RecordRTTraceBarriers(cmd, traced, &gpu->normal, true);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, gi.pipeline);
    BindRTShadingSets(cmd, gi.pipelineLayout, gi.set);
    // The vector carries the ray length limit, the blend weight for the moving average, an unused
    // zero and the divisor, which is 1 at full resolution.
    const RTPushData push = MakeRTPushData(rtGIFrameCounter, glm::vec4(rtGIMaxDistance, kRTBlendWeight, 0.0f,
                                                                       static_cast<float>(upsampled ? gi.divisor : 1u)));
    // The stage flags have to equal those of the push range declared in CreateRTGITrace.
    vkCmdPushConstants(cmd, gi.pipelineLayout, kRaygen | kHit, 0, sizeof(push), &push);
    TraceRTRays(*gpu->device, cmd, gi.sbt, traced.width, traced.height);
    DispatchRTGIDenoiser();
    if (upsampled) {
        // Mirrors the conditions under which DispatchRTGIDenoiser records its passes, so that the
        // upsample does not read A when this frame left it untouched.
        const bool denoised = gi.denoiserReady && rtGIDenoise && gi.denoisePipeline && gi.a;
        WriteTraceUpsampleSet(gpu->rt.upsample.giSet, denoised ? gi.a : traced, gi.image);
        RecordTraceUpsample(gpu->rt.upsample.giSet, denoised ? gi.a : traced, gi.image, gi.divisor);
    }
    RecordRTTraceBarriers(cmd, traced, &gpu->normal, false);
    // Advances only when a trace was recorded, so skipped frames leave no gap in the sequence.
    // ResetGlobalIllumination sets it back to zero, whereas tracesRecorded keeps counting.
    ++rtGIFrameCounter;
    ++gi.tracesRecorded;
}

// Builds the shader, layout, pipeline, targets and sets, and raises denoiserReady last. A failure
// on the way leaves that flag false, so the raw GI remains in use.
bool Renderer::CreateRTGIDenoiser() {
    if (!gpu->device) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader(kGIDenoiseShader, &words);
    // The embedded shader's length is counted in 32-bit words, while CreateShader is given bytes.
    if (code) gi.denoiseShader = d.CreateShader(ShaderStage::Compute, code, words * 4);
    if (!gi.denoiseShader) return false;
    const VkShaderStageFlags compute = VK_SHADER_STAGE_COMPUTE_BIT;
    gi.denoiseSetLayout = CreateRTSetLayout(d, {Bind(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, compute),
                                                Bind(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, compute),
                                                Bind(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, compute)});
    if (!gi.denoiseSetLayout) return false;
    ComputePipelineDesc desc;
    desc.shader = gi.denoiseShader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(gi.denoiseSetLayout)};
    gi.denoisePipeline = d.CreateComputePipeline(desc);
    if (!gi.denoisePipeline) {
        gi.denoiseShader.reset();
        return false;
    }
    // The targets come first, so the descriptor write inside this call finds no sets and returns
    // early, and its bind still selects the raw image. Both calls are repeated below once their
    // conditions hold.
    if (!ResizeRTGIDenoiserTargets()) return false;
    // Vulkan expects one layout entry for each set allocated, even when the sets share a layout.
    const std::array<VkDescriptorSetLayout, 3> layouts{gi.denoiseSetLayout, gi.denoiseSetLayout, gi.denoiseSetLayout};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 3;
    alloc.pSetLayouts = layouts.data();
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, gi.denoiseSets.data()))) {
        gi.denoiseSets = {};
        LogRendering.Warn("Failed to allocate RT GI denoise descriptor sets");
        return false;
    }
    WriteRTGIDenoiserDescriptors();
    // Must precede BindRTGIOutput, because SelectGIOutput does not choose A while the flag is
    // false.
    gi.denoiserReady = true;
    BindRTGIOutput();
    LogRendering.Info("RT GI denoiser ready ({} a-trous passes)", kATrousSteps.size());
    return true;
}

// Recreates A and B at the traced size, clears them, then refreshes the pass descriptors and
// binding 7, which may still name the old A. On a resize it relies on ResizeRTGITarget having
// already set the new traced size.
bool Renderer::ResizeRTGIDenoiserTargets() {
    if (!gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    gi.a.Destroy(d);
    gi.b.Destroy(d);
    // The denoiser runs at the traced resolution.
    const uint32_t w = gi.Traced().width ? gi.Traced().width : renderWidth;
    // The render size is a fallback for when no GI image exists and the traced size reads zero.
    const uint32_t h = gi.Traced().height ? gi.Traced().height : renderHeight;
    const bool made = gi.a.Create(d, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, kGIImageUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                                  "RTGIDenoiseA") &&
                      gi.b.Create(d, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, kGIImageUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                                  "RTGIDenoiseB") &&
                      vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
                          // No emptiness test is needed, because the chain reaches the clear only
                          // after both images were created.
                          for (const GpuImage* image : {&gi.a, &gi.b})
                              ClearGIImage(cmd, *image, VK_IMAGE_LAYOUT_GENERAL,
                                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                                           VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                      });
    if (!made) {
        // Without A binding 7 falls back to the raw image.
        gi.a.Destroy(d);
        gi.b.Destroy(d);
        BindRTGIOutput();
        return false;
    }
    WriteRTGIDenoiserDescriptors();
    BindRTGIOutput();
    return true;
}

void Renderer::WriteRTGIDenoiserDescriptors() {
    const RTGIGpu& gi = gpu->gi;
    if (!gpu->device || !gi.image || !gi.a || !gi.b || !gpu->normal || !gi.sampler || !gi.denoiseSets[0] || !gi.denoiseSets[1] ||
        !gi.denoiseSets[2])
        return;
    const VkDevice device = gpu->device->device;
    // The passes alternate between two images: traced to A, A to B, B to A. An odd number of
    // passes ends in A, the image that binding 7 and the upsample read. Changing the number of
    // passes means revisiting those readers.
    const VkImageView inputs[3] = {gi.Traced().view, gi.a.view, gi.b.view}, outputs[3] = {gi.a.view, gi.b.view, gi.a.view};
    for (uint32_t k = 0; k < 3; ++k) {
        // The input is a storage image as well, so the traced image must still be in its tracing
        // layout when the first pass runs.
        WriteStorageImageDescriptor(device, gi.denoiseSets[k], 0, inputs[k]);
        WriteStorageImageDescriptor(device, gi.denoiseSets[k], 1, outputs[k]);
        WriteImageDescriptor(device, gi.denoiseSets[k], 2, 0, gi.sampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
}

// Records the three filter passes into the current frame's command buffer, or nothing when the
// denoiser is off or not ready. DispatchRTGI calls it right after the trace.
void Renderer::DispatchRTGIDenoiser() {
    RTGIGpu& gi = gpu->gi;
    if (!gi.denoiserReady || !rtGIDenoise || !gi.denoisePipeline) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*gi.denoisePipeline);
    constexpr VkAccessFlags rw = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    // Waits for the ray generation to finish writing the traced image. It also waits for fragment
    // shaders that may still be sampling A from earlier work, since the first pass overwrites it.
    MemoryBarrier(cmd, rw, rw, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
    for (uint32_t k = 0; k < 3; ++k) {
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &gi.denoiseSets[k], 0, nullptr);
        // The last word tells the filter where each traced texel read its surface.
        const uint32_t w = gi.a.width, h = gi.a.height;
        // The tap spacing grows with 1, 2 and 4 texels. As taps reach two steps out, the passes
        // extend 2, 4 and 8 texels, so together a result can draw on texels up to 14 away along an
        // axis.
        const int32_t pc[4] = {static_cast<int32_t>(w), static_cast<int32_t>(h), kATrousSteps[k],
                               static_cast<int32_t>(&gi.Traced() != &gi.image ? gi.divisor : 1u)};
        vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(pc), pc);
        // Rounds up to whole groups of eight: a height of 270 gives (270 + 7) / 8 = 34 groups,
        // which cover 272 rows. Rounding down would leave the last six rows unfiltered.
        vkCmdDispatch(cmd, (w + 7) / 8, (h + 7) / 8, 1);
        // After the last pass the ray-tracing stage waits too: the trace's closing barrier (from
        // that stage) moves the GI and normal images the passes read out of their layouts.
        MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                      k < 2 ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT
                            : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
    }
}

} // namespace nyra::rhi
