// Ray-traced diffuse GI: the render-size GI image that environment binding 7 shows, its
// sampler, the output rule of that binding, and the feature's lifecycle. Without ray tracing
// the image is still created, cleared to black and bound, and nothing else runs.
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi {

namespace {

// Clamping to the edge keeps linear reads at the screen border from blending in the opposite side.
// A failed creation returns a null handle, which CreateRTGI treats as a failed set-up.
VkSampler MakeGISampler(vulkan::VulkanDevice& d) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = info.maxLod = 0.0f;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler sampler = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &sampler))) return VK_NULL_HANDLE;
    return sampler;
}

} // namespace

// Starting from UNDEFINED discards the old contents, and the first barrier waits for no earlier
// work. The caller must therefore pass an image the GPU is not using, either freshly created or
// after a wait for idle as in ResetGlobalIllumination. The second barrier makes the clear visible
// to finalStages. One mip and one layer are covered.
void ClearGIImage(VkCommandBuffer cmd, const GpuImage& image, VkImageLayout finalLayout, VkAccessFlags finalAccess,
                  VkPipelineStageFlags finalStages) {
    TransitionImage(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    TransitionImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, finalLayout, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT, finalStages, finalAccess);
}

// Returns true only when the ray-traced part was built as well. A false result can still leave a
// usable black image at binding 7, so callers cannot read it as "no GI image". The sampler has to
// come before ResizeRTGITarget, because BindRTGIOutput falls back to the placeholder while it is
// null.
bool Renderer::CreateRTGI() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    gi.sampler = MakeGISampler(d);
    if (!gi.sampler) return false;
    if (!ResizeRTGITarget()) return false;
    // From here on binding 7 holds a valid, black GI image.
    if (!d.rayTracing) {
        LogRendering.Info("RT GI: hardware not available — env-set stub only");
        return false;
    }
    // The trace's descriptor set samples these three images, and WriteRTGIDescriptors writes
    // nothing while one is absent.
    if (!gpu->depth || !gpu->normal || !gpu->atmosphere.skyView) return false;
    return CreateRTGITrace();
}

// Rebuilds the render-size image and, for a divisor above 1, the smaller traced image, then points
// the dependent descriptor sets at the new views. The denoiser's A and B are not resized here.
// ResizeRTGIDenoiserTargets takes its size from Traced(), so on a resize it has to run after this
// method.
bool Renderer::ResizeRTGITarget() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    gi.image.Destroy(d);
    gi.trace.Destroy(d);
    gi.width = gi.height = 0;
    // Below render resolution the trace keeps its own history; the image is the upsample's.
    const uint32_t divisor = d.rayTracing && gpu->rt.upsample.pipeline ? RTTraceDivisor() : 1u;
    gi.divisor = divisor;
    // Rounds up so that a partial block at the right or bottom edge still gets a texel: a width of
    // 1919 with divisor 2 gives 960.
    gi.traceWidth = (renderWidth + divisor - 1) / divisor;
    gi.traceHeight = (renderHeight + divisor - 1) / divisor;
    // The chain stops at the first failure, so the clear is recorded only once the needed images
    // exist. With divisor 1 the traced image is deliberately left empty and does not count as a
    // failure.
    const bool made = !detail::LightingStepFails("rtgi.image") &&
                      gi.image.Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT, kGIImageUsage,
                                      VK_IMAGE_ASPECT_COLOR_BIT, "RTGIOutput") &&
                      (divisor == 1 || gi.trace.Create(d, gi.traceWidth, gi.traceHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                                                       kGIImageUsage, VK_IMAGE_ASPECT_COLOR_BIT, "RTGITrace")) &&
                      vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
                          // The emptiness test below skips the traced image at full resolution.
                          for (const GpuImage* image : {&gi.image, &gi.trace})
                              if (*image)
                                  ClearGIImage(cmd, *image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
                      });
    if (!made) {
        // Binding 7 must not keep the destroyed image: it falls back to the black stub.
        gi.image.Destroy(d);
        gi.trace.Destroy(d);
        // With divisor 1, Traced() and BindRTGIOutput no longer consider a separate traced image.
        gi.divisor = 1;
        LogRendering.Warn("RT GI: GI image ({}x{}) could not be made — binding 7 reads black", renderWidth, renderHeight);
        BindRTGIOutput();
        return false;
    }
    gi.width = renderWidth;
    gi.height = renderHeight;
    // During CreateRTGI this returns early because gi.set is not allocated yet, and
    // CreateRTGITrace repeats the call. On a later resize it replaces the destroyed view.
    WriteRTGIDescriptors();
    WriteTraceUpsampleSet(gpu->rt.upsample.giSet, gi.denoiserReady && gi.a ? gi.a : gi.Traced(), gi.image);
    BindRTGIOutput();
    WriteDDGIDescriptors();
    return true;
}

// Chooses what the scene samples and records the choice in gi.bound and gi.stubBound. The
// descriptor is rewritten only when this runs, so it must be called again after a change to the
// images, denoiserReady, rtGIDenoise or ddgiEnabled.
void Renderer::BindRTGIOutput() {
    if (!gpu || !gpu->device || !gpu->environmentSet) return;
    RTGIGpu& gi = gpu->gi;
    const VkDevice device = gpu->device->device;
    if (!gi.image || !gi.sampler) {
        // Uses the HDR sampler since gi.sampler itself may be the missing piece.
        WriteImageDescriptor(device, gpu->environmentSet, 7, 0, gpu->hdrSampler, gpu->placeholderBlack.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        gi.bound = GIOutput::Raw;
        gi.stubBound = true;
        return;
    }
    // With a divisor above 1 this tells which result is selected to feed the upsample, not which
    // view is bound: binding 7 then holds gi.image either way.
    gi.bound = SelectGIOutput(gi.denoiserReady, rtGIDenoise, gi.a.view != VK_NULL_HANDLE, ddgiEnabled);
    gi.stubBound = false;
    // Below render resolution the scene reads the upsample of the raw or denoised trace.
    if (gi.divisor > 1 && gi.trace)
        WriteImageDescriptor(device, gpu->environmentSet, 7, 0, gi.sampler, gi.image.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    else if (gi.bound == GIOutput::Denoised)
        WriteImageDescriptor(device, gpu->environmentSet, 7, 0, gi.sampler, gi.a.view, VK_IMAGE_LAYOUT_GENERAL);
    else
        WriteImageDescriptor(device, gpu->environmentSet, 7, 0, gi.sampler, gi.image.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void Renderer::RunGlobalIllumination() {
    const RTGIGpu& gi = gpu->gi;
    // Both read the TLAS of this frame; neither runs while no shader reads the GI image.
    if (!FramePassRuns(kPassRTGI) || !RTTraceAllowed(true, true) || !gpu->rt.hitGeometryWritten) return;
    // DDGI takes precedence: when both techniques are ready and on, the probes update and the
    // per-pixel trace is skipped, so at most one of them is recorded in a call. The test above
    // passes true for readiness and enablement because each branch checks its own flags.
    if (gi.ddgiReady && ddgiEnabled) {
        GpuScope scope(*this, "RT-GI");
        UpdateDDGI();
    } else if (gi.ready && rtGIEnabled) {
        GpuScope scope(*this, "RT-GI");
        DispatchRTGI();
    }
}

// Reports that a technique is ready and switched on. It does not tell whether
// RunGlobalIllumination recorded work this frame, as the pass, TLAS and hit-geometry checks are
// made there.
bool Renderer::GIActive() const {
    if (!gpu) return false;
    return (gpu->gi.ready && rtGIEnabled) || (gpu->gi.ddgiReady && ddgiEnabled);
}

bool Renderer::IsRTGIReady() const {
    if (!gpu) return false;
    const RTSceneGpu& rt = gpu->rt;
    // Holds when DDGI is ready and on with its glossy option, the reflection image exists, and
    // ray-traced reflections are not both ready and enabled. The per-pixel trace's gi.ready plays
    // no part.
    return gpu->gi.ddgiReady && ddgiEnabled && ddgiGlossy && rt.reflections.image && !(rt.reflections.ready && rtReflectionsEnabled);
}

// Copes with a set-up that stopped halfway, since handles are tested before release and nulled
// afterwards, which also makes a second call harmless. The state of gi.ddgi is not touched here.
// The flags at the end go back to the placeholder state, but binding 7 itself is not rewritten.
void Renderer::DestroyRTGI() {
    if (!gpu || !gpu->device) return;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    gi.a.Destroy(d);
    gi.b.Destroy(d);
    gi.denoisePipeline.reset();
    if (gi.denoiseSetLayout) vkDestroyDescriptorSetLayout(d.device, gi.denoiseSetLayout, nullptr);
    gi.denoiseSetLayout = VK_NULL_HANDLE;
    // These sets were allocated from gpu->descriptorPool, so they are forgotten here and not freed
    // one by one. The same goes for gi.set below.
    gi.denoiseSets = {};
    gi.denoiseShader.reset();
    gi.denoiserReady = false;
    gi.image.Destroy(d);
    gi.trace.Destroy(d);
    gi.divisor = 1;
    if (gi.sampler) vkDestroySampler(d.device, gi.sampler, nullptr);
    gi.sampler = VK_NULL_HANDLE;
    if (gi.pipeline) vkDestroyPipeline(d.device, gi.pipeline, nullptr);
    gi.pipeline = VK_NULL_HANDLE;
    if (gi.pipelineLayout) vkDestroyPipelineLayout(d.device, gi.pipelineLayout, nullptr);
    gi.pipelineLayout = VK_NULL_HANDLE;
    if (gi.setLayout) vkDestroyDescriptorSetLayout(d.device, gi.setLayout, nullptr);
    gi.setLayout = VK_NULL_HANDLE;
    gi.set = VK_NULL_HANDLE;
    gi.sbt.Reset();
    gi.tracesRecorded = 0;
    gi.width = gi.height = 0;
    gi.ready = false;
    gi.bound = GIOutput::Raw;
    gi.stubBound = true;
}

void Renderer::ResetGlobalIllumination() {
    rtGIFrameCounter = 0;
    ddgiFrameCounter = 0;
    // The counters restart even without a device. While a frame is in progress the images keep
    // their contents, because the clear needs the GPU idle.
    if (!gpu || !gpu->device || frameInProgress) return;
    RTGIGpu& gi = gpu->gi;
    if (!gi.ready && !gi.ddgiReady) return;
    // ClearGIImage does not wait for earlier use of the images, so work still in flight has to
    // finish first.
    gpu->device->WaitIdle();
    // The trace blends each frame into what the image holds, and the hits it shades read what
    // binding 7 shows: without a clear, the light of the scene before the reset would fade out
    // over the next frames.
    vulkan::RunOneShotCommands(*gpu->device, [&](VkCommandBuffer cmd) {
        for (const GpuImage* image : {&gi.image, &gi.trace})
            if (*image)
                ClearGIImage(cmd, *image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
        // A and B return to GENERAL, and the two images above to shader-read-only, because the
        // descriptors already written expect those layouts.
        for (const GpuImage* image : {&gi.a, &gi.b})
            if (*image)
                ClearGIImage(cmd, *image, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    });
    // The probes start from black (offsets included) and converge again at r.ddgi.blend a frame.
    if (gi.ddgiReady) ClearDDGIImages(false);
}

Renderer::GIStats Renderer::GetGIStats() const {
    GIStats s;
    if (!gpu) return s;
    const RTGIGpu& gi = gpu->gi;
    s.imageExists = static_cast<bool>(gi.image);
    s.width = gi.width;
    s.height = gi.height;
    s.divisor = gi.divisor;
    // At divisor 1 Traced() is the render-size image, so both sizes agree. At divisor 2 a 1920 x
    // 1080 target reports 960 x 540 here.
    s.traceWidth = gi.Traced().width;
    s.traceHeight = gi.Traced().height;
    s.traceReady = gi.ready;
    s.denoiserReady = gi.denoiserReady;
    s.ddgiReady = gi.ddgiReady;
    s.denoisedBound = gi.bound == GIOutput::Denoised && !gi.stubBound;
    s.stubBound = gi.stubBound;
    s.frameCounter = rtGIFrameCounter;
    s.ddgiFrameCounter = ddgiFrameCounter;
    s.traces = gi.tracesRecorded;
    s.ddgiUpdates = gi.ddgi.updatesRecorded;
    return s;
}

// With raw set, returns the GI before denoising, otherwise the image that binding 7 shows. The
// size is written before the read-back, so it can be filled in even when the result is false.
bool Renderer::ReadGIOutput(std::vector<float>& rgba, uint32_t& width, uint32_t& height, bool raw) {
    if (!initialized || !gpu->gi.image) return false;
    const RTGIGpu& gi = gpu->gi;
    // Below render resolution the raw image is the trace's and the bound one the upsample.
    const bool denoised = !raw && gi.bound == GIOutput::Denoised && gi.a && gi.divisor == 1;
    const GpuImage& rawImage = gi.ddgiReady && ddgiEnabled ? gi.image : gi.Traced(); // DDGI writes the image itself
    // At divisor 2 and 1920 x 1080, raw yields the 960 x 540 trace and the bound output the
    // full-size upsample. With DDGI active both choices give gi.image.
    const GpuImage& image = denoised ? gi.a : (raw ? rawImage : gi.image);
    width = image.width;
    height = image.height;
    // The layout passed must be the one the image rests in between frames: GENERAL for A,
    // shader-read-only for the others.
    return ReadHalfImage(*gpu->device, image, 4, rgba,
                         denoised ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

} // namespace nyra::rhi
