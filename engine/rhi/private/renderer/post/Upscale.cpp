// Temporal-spatial upscale: while the scene renders below display resolution, each frame is
// rebuilt at display resolution from the edge-adaptive upsample of the low-resolution frame and
// the reprojected history, into one of two ping-pong images the composite then shows.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/post/PostPass.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::RGAccess;
using vulkan::RenderGraph;

namespace {

// Matches the shader's push constant block byte for byte: two floats in use and two of padding
// make the 16 bytes asserted below. A new field should take the place of padding or change both
// sides.
struct UpscalePushData {
    float firstFrame;
    float historyBlend;
    float pad0 = 0.0f, pad1 = 0.0f;
};
static_assert(sizeof(UpscalePushData) == 16);

// Covers mip 0 and layer 0 alone, which is all a ping-pong image uses here, and transfers no queue
// ownership.
void ColourBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                   VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

} // namespace

// Checking one image is enough, since CreateUpscaleTargets either completes both or destroys what
// it made. The composite set is checked at the current index because that is the one showing this
// frame's result.
bool Renderer::UpscaleRuns() const {
    return gpu && UpscaleActive(upscaleEnabled, gpu->upscale.pipeline != nullptr, renderScale) && gpu->upscale.images[0] &&
           gpu->upscale.compositeSets[upscaleIndex];
}

// Needs the HDR and motion targets first, because their views are written into the sets;
// recreating either one means calling this again. The set layout, shader and pipeline outlive
// DestroyUpscaleTargets, so a later call makes only new images and sets.
bool Renderer::CreateUpscaleTargets() {
    if (!gpu || !gpu->device || !gpu->hdr || !gpu->motion.target || !gpu->compositeSetLayout) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    UpscaleGpu& u = gpu->upscale;
    const char* names[2] = {"UpscalePing", "UpscalePong"};
    bool ok = true;
    // Once one creation fails, ok short-circuits the rest, and the shared failure branch below
    // cleans up whatever was made.
    for (uint32_t i = 0; i < 2; ++i)
        ok = ok && u.images[i].Create(d, displayWidth, displayHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT,
                                      names[i]);
    if (ok && !u.setLayout) u.setLayout = MakePostSetLayout(d, 3);
    ok = ok && u.setLayout;
    for (uint32_t i = 0; ok && i < 2; ++i) {
        u.sets[i] = gpu->AllocatePostSet(u.setLayout);
        u.compositeSets[i] = gpu->AllocatePostSet(gpu->compositeSetLayout);
        ok = u.sets[i] && u.compositeSets[i];
    }
    if (ok && !u.pipeline) {
        if (!u.fragmentShader) u.fragmentShader = CreateEmbeddedShader(d, "post/upscale.frag", ShaderStage::Fragment);
        // The format has to agree with the R16G16B16A16_SFLOAT images above, as the pass renders
        // straight into them.
        u.pipeline = MakePostPipeline(d, gpu->compositeVertexShader.get(), u.fragmentShader.get(), RHIFormat::RGBA16_FLOAT,
                                      u.setLayout, false);
        if (!u.pipeline) {
            LogRendering.Error("Upscale pipeline create failed");
            DestroyUpscaleTargets();
            return false;
        }
    }
    if (!ok) {
        LogRendering.Error("Upscale targets could not be created — the upscaler is off");
        DestroyUpscaleTargets();
        return false;
    }
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    for (uint32_t i = 0; i < 2; ++i) {
        WriteImageDescriptor(d.device, u.sets[i], 0, 0, gpu->hdrSampler, gpu->hdr.view, readOnly);
        WriteImageDescriptor(d.device, u.sets[i], 1, 0, gpu->hdrSampler, gpu->motion.target.view, readOnly);
        // Set i belongs to the frame that writes image i, so its history is the other image: set 0
        // samples image 1 while image 0 is the target. Sampling image i here would read the
        // attachment being written.
        WriteImageDescriptor(d.device, u.sets[i], 2, 0, gpu->hdrSampler, u.images[1 - i].view, readOnly);
        WriteCompositeInputSet(u.compositeSets[i], u.images[i].view);
    }
    upscaleHistoryReset = true;
    upscaleIndex = 0;
    LogRendering.Info("Upscale targets ready ({}x{} R16G16B16A16_SFLOAT, ping-pong)", displayWidth, displayHeight);
    return true;
}

void Renderer::DestroyUpscaleTargets() {
    if (!gpu || !gpu->device) return;
    for (GpuImage& image : gpu->upscale.images) image.Destroy(*gpu->device);
    // Only the handles are dropped. AllocatePostSet also recorded the sets in postSets, and they
    // go back to their pool through FreePostSets.
    gpu->upscale.sets = {};
    gpu->upscale.compositeSets = {};
    upscaleHistoryReset = true;
}

// Writes images[upscaleIndex] from the HDR frame, the motion vectors and the other image. It must
// follow ResolveTAA when TAA is active, and the motion target must already be shader-readable, as
// no barrier for it is recorded here. The index is not flipped here, while ReadPostImage looks at
// upscaleIndex ^ 1 and so relies on a flip after the pass.
void Renderer::RunUpscalePass() {
    UpscaleGpu& u = gpu->upscale;
    if (!u.pipeline || !u.images[0] || !u.images[1] || !gpu->hdr || !gpu->motion.target || !u.sets[upscaleIndex]) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const uint32_t i = upscaleIndex;
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // A reset may also come from ResetTemporalAccumulation with images already in use; the
    // UNDEFINED old layout is valid there too, and losing their contents does no harm because
    // firstFrame is 1 for this draw.
    if (upscaleHistoryReset) {
        // Fresh images hold nothing: both start in the layout the pass reads its history in.
        for (const GpuImage& image : u.images)
            ColourBarrier(cmd, image.image, VK_IMAGE_LAYOUT_UNDEFINED, readOnly, 0, VK_ACCESS_SHADER_READ_BIT,
                          VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
    if (!TaaActive()) {
        // With TAA the resolve has already made the HDR target readable.
        RenderGraph graph;
        const uint32_t hdr = graph.ImportImage("upscale.hdr", gpu->hdr.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
        graph.AddPass("upscale.hdr.toSampled", {{hdr, RGAccess::FragmentSampled}}, nullptr);
        graph.Execute(cmd);
    }
    // Between runs both images rest in the read-only layout, which is why it can be given as the
    // old layout without tracking any state.
    ColourBarrier(cmd, u.images[i].image, readOnly, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    UpscalePushData pc{upscaleHistoryReset ? 1.0f : 0.0f, 0.9f};
    DrawFullscreenPass(cmd, *u.pipeline, u.sets[i], u.images[i].view, displayWidth, displayHeight, false, &pc, sizeof(pc));
    // Returns the image to its resting layout, so the composite can sample it now and the next run
    // can read it as history.
    ColourBarrier(cmd, u.images[i].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, readOnly, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                  VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // Cleared only once the draw is recorded: the early return above leaves a pending reset in
    // place for the next run.
    upscaleHistoryReset = false;
}

} // namespace nyra::rhi
