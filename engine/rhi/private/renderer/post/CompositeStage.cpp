// The composite's effects stage: when the colour source is smaller than the window, or an
// effect re-reads the colour around a pixel, the composite first runs the effects that read
// the scene (FXAA, SSAO, contact shadows, reflections, fog, aerial perspective and the lens
// flare) at the source's size into a stage image. Unless depth of field, the radial blur or
// chromatic aberration is on, that stage also exposes, tone-maps, grades and encodes the colour,
// and the window's pass only upsamples, dithers and draws the overlays; with one of them on it
// stops after the lens flare and the window's pass blurs the fogged colour and finishes it.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/post/PostPass.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::RGAccess;
using vulkan::RenderGraph;

bool Renderer::CreateCompositeStage() {
    if (!gpu || !gpu->device || !gpu->compositeSetLayout) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    CompositeStageGpu& s = gpu->compositeStage;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // The display-sized image only serves the upscaler's output, which exists below scale 1.
    const bool displayImage = renderWidth != displayWidth || renderHeight != displayHeight;
    bool ok = s.images[0].Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                                 "CompositeStage");
    if (ok && displayImage)
        ok = s.images[1].Create(d, displayWidth, displayHeight, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                                "CompositeStageDisplay");
    for (uint32_t i = 0; ok && i < 2; ++i) {
        if (!s.images[i]) continue;
        s.sets[i] = gpu->AllocatePostSet(gpu->compositeSetLayout);
        ok = s.sets[i] != VK_NULL_HANDLE;
        if (ok) WriteCompositeInputSet(s.sets[i], s.images[i].view);
    }
    if (!ok) {
        LogRendering.Warn("Composite stage images could not be created — the composite runs in one pass at the window's size");
        DestroyCompositeStage();
        return false;
    }
    return true;
}

void Renderer::DestroyCompositeStage() {
    if (!gpu || !gpu->device) return;
    for (GpuImage& image : gpu->compositeStage.images) image.Destroy(*gpu->device);
    gpu->compositeStage.sets = {};
    lastFrameCompositeSplit = false;
}

const GpuImage* Renderer::CompositeStageImage(bool displaySized) const {
    const CompositeStageGpu& s = gpu->compositeStage;
    const GpuImage& image = s.images[displaySized && s.images[1] ? 1 : 0];
    const uint32_t width = displaySized ? displayWidth : renderWidth, height = displaySized ? displayHeight : renderHeight;
    return image && image.width == width && image.height == height ? &image : nullptr;
}

VkDescriptorSet Renderer::CompositeStageSet(bool displaySized) const {
    const CompositeStageGpu& s = gpu->compositeStage;
    return s.sets[displaySized && s.images[1] ? 1 : 0];
}

void Renderer::RecordCompositeEffectsStage(const IRHIPipeline& pipeline, bool displaySized, VkDescriptorSet sourceSet,
                                           const CompositePC& pc) {
    const GpuImage* image = CompositeStageImage(displaySized);
    if (!image) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The stage image is in the frame's own orientation: only the output stage turns it.
    CompositePC stagePc = pc;
    stagePc.preRotation = 0.0f;
    // NOTE: no timing scope of its own: on a software device each scope ends in a flush that
    // costs a few tenths of a millisecond. The composite's row less its CompositeOutput row is
    // this stage.
    DrawFullscreenPass(cmd, pipeline, sourceSet, image->view, image->width, image->height, false, &stagePc, sizeof(stagePc));
    RenderGraph graph;
    const uint32_t target = graph.ImportImage("composite.stage", image->image, VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
    graph.AddPass("composite.stage.toSampled", {{target, RGAccess::FragmentSampled}}, nullptr);
    graph.Execute(cmd);
}

} // namespace nyra::rhi
