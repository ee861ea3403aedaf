// Motion vectors: the per-pixel screen motion between the previous and the current frame,
// from the scene depth and the two un-jittered view-projections. The upscaler reads them.
#include "rhi/Renderer.h"

#include <glm/matrix.hpp>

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

// Two 64-byte matrices fill the 128 bytes of push constants that Vulkan guarantees on any device;
// a further field would need another way in.
struct MotionPushData {
    glm::mat4 inverseCurrVP;
    glm::mat4 prevVP;
};
static_assert(sizeof(MotionPushData) == 128);

} // namespace

// Makes the target and its set for the current render size, and the layout, shader and pipeline on
// the first call only. On failure the target and set are released, and RenderMotionVectorPass then
// returns early.
bool Renderer::CreateMotionVectorTarget() {
    if (!gpu || !gpu->device) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    MotionVectorGpu& m = gpu->motion;
    bool ok = m.target.Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16_SFLOAT,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_COLOR_BIT,
                              "MotionVectorTarget");
    if (ok && !m.setLayout) m.setLayout = MakePostSetLayout(d, 1);
    ok = ok && m.setLayout;
    if (ok) m.set = gpu->AllocatePostSet(m.setLayout);
    ok = ok && m.set;
    // The HDR fallback only gives the binding a valid image: without depth the pass itself does
    // not run.
    if (ok) {
        // Depth is read texel for texel; without a depth image the HDR view keeps the set valid.
        if (gpu->depth)
            WriteImageDescriptor(d.device, m.set, 0, 0, gpu->nearestSampler, gpu->depth.view,
                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        else
            WriteImageDescriptor(d.device, m.set, 0, 0, gpu->hdrSampler, gpu->hdr.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    // The pipeline outlives the target, so a resize does not build it again.
    if (ok && !m.pipeline) {
        if (!m.fragmentShader) m.fragmentShader = CreateEmbeddedShader(d, "post/motion_vectors.frag", ShaderStage::Fragment);
        m.pipeline = MakePostPipeline(d, gpu->compositeVertexShader.get(), m.fragmentShader.get(), RHIFormat::RG16_FLOAT,
                                      m.setLayout, false);
        if (!m.pipeline) {
            LogRendering.Error("Motion-vector pipeline create failed");
            DestroyMotionVectorTarget();
            return false;
        }
    }
    if (!ok) {
        LogRendering.Error("Motion-vector target could not be created — motion vectors disabled");
        DestroyMotionVectorTarget();
        return false;
    }
    LogRendering.Info("Motion-vector target ready ({}x{} R16G16_SFLOAT)", renderWidth, renderHeight);
    return true;
}

// The set is only forgotten here, not freed. A null set also keeps the pass from drawing with a
// descriptor that refers to the old images.
void Renderer::DestroyMotionVectorTarget() {
    if (!gpu || !gpu->device) return;
    gpu->motion.target.Destroy(*gpu->device);
    gpu->motion.set = VK_NULL_HANDLE;
}

// Transitions, draw and transition back are recorded in that order into the frame's command
// buffer, and the target is left ready for sampling by later passes.
void Renderer::RenderMotionVectorPass() {
    MotionVectorGpu& m = gpu->motion;
    if (!m.pipeline || !m.target || !m.set || !gpu->depth) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The set declares depth in its read-only layout, so depth has to be moved there before the
    // draw.
    DepthToSampled();
    RenderGraph graph;
    // Starting from undefined drops last frame's vectors, which is fine because the fullscreen
    // draw covers the whole target.
    const uint32_t target = graph.ImportImage("motion.target", m.target.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                              RGAccess::None);
    graph.AddPass("motion.toWrite", {{target, RGAccess::ColorAttachment}}, nullptr);
    graph.Execute(cmd);
    // The inverse is taken once here instead of per pixel. It leads from the current clip space to
    // the world, and the second matrix from there to the previous clip space.
    MotionPushData pc{glm::inverse(frameViewProjection), previousViewProjection};
    DrawFullscreenPass(cmd, *m.pipeline, m.set, m.target.view, renderWidth, renderHeight, false, &pc, sizeof(pc));
    // A second graph is needed because the draw was recorded outside the first one; this import
    // states the layout the draw left behind.
    RenderGraph back;
    const uint32_t written = back.ImportImage("motion.target", m.target.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
    back.AddPass("motion.toSampled", {{written, RGAccess::FragmentSampled}}, nullptr);
    back.Execute(cmd);
}

} // namespace nyra::rhi
