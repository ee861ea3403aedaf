// Bloom: a thresholded half-size downsample, a quarter-size downsample and two additive tent
// upsamples, the last onto the HDR target scaled by the intensity. Runs before motion vectors,
// TAA, upscale and the composite, so every later pass sees the glow.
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

// Push constants shared by the four bloom steps. `mode` is 0 for the downsample that reads the HDR
// target, 1 for the one that reads mip 0 and 2 for both upsamples; `invSourceSize` is one texel of
// the image being read, not of the one being written.
struct BloomPC {
    glm::vec2 invSourceSize;
    float threshold;
    float intensity;
    int32_t mode;
    // Twelve bytes of padding after the 20 bytes in use bring the block to the 32 that the assert
    // below holds it to.
    int32_t pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(BloomPC) == 32);

// The tracked layout and access of one image across the four steps.
struct Tracked {
    VkImage image;
    VkImageLayout layout;
    RGAccess access;
};

} // namespace

// Builds what depends on the render size (mips and sets) anew, and what does not (set layout,
// shader, pipelines) just once. On failure the mips and sets are torn down again, so RenderBloom's
// guard skips the effect and the frame goes on without bloom.
bool Renderer::CreateBloomPyramid() {
    if (!gpu || !gpu->device) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    BloomGpu& b = gpu->bloom;
    b.extents = ComputeBloomExtents(renderWidth, renderHeight);
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    bool ok = b.mips[0].Create(d, b.extents.mip0Width, b.extents.mip0Height, VK_FORMAT_R16G16B16A16_SFLOAT, usage,
                               VK_IMAGE_ASPECT_COLOR_BIT, "BloomMip0") &&
              b.mips[1].Create(d, b.extents.mip1Width, b.extents.mip1Height, VK_FORMAT_R16G16B16A16_SFLOAT, usage,
                               VK_IMAGE_ASPECT_COLOR_BIT, "BloomMip1");
    // DestroyBloomPyramid leaves the layout alone because the surviving pipelines were built
    // against it.
    if (ok && !b.setLayout) b.setLayout = MakePostSetLayout(d, 1);
    ok = ok && b.setLayout && gpu->hdr;
    // Set i reads sources[i]: the HDR target, mip 0, then mip 1. RenderBloom picks its sets by
    // this order.
    const VkImageView sources[3] = {gpu->hdr.view, b.mips[0].view, b.mips[1].view};
    for (uint32_t i = 0; ok && i < 3; ++i) {
        b.sets[i] = gpu->AllocatePostSet(b.setLayout);
        ok = b.sets[i] != VK_NULL_HANDLE;
        // The layout named here is the one each step moves its source into before drawing; the two
        // have to stay in agreement.
        if (ok) WriteImageDescriptor(d.device, b.sets[i], 0, 0, gpu->hdrSampler, sources[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    if (!ok) {
        DestroyBloomPyramid();
        LogRendering.Warn("Bloom pyramid could not be created — bloom disabled");
        return false;
    }
    // A rebuild after a resize finds both pipelines in place and skips this block.
    if (!b.downsample || !b.upsample) {
        if (!b.fragmentShader) b.fragmentShader = CreateEmbeddedShader(d, "post/bloom.frag", ShaderStage::Fragment);
        if (!gpu->compositeVertexShader || !b.fragmentShader) {
            LogRendering.Warn("Bloom shaders missing — pyramid bloom disabled");
            DestroyBloomPyramid();
            return false;
        }
        b.downsample = MakePostPipeline(d, gpu->compositeVertexShader.get(), b.fragmentShader.get(), RHIFormat::RGBA16_FLOAT,
                                        b.setLayout, false);
        b.upsample = MakePostPipeline(d, gpu->compositeVertexShader.get(), b.fragmentShader.get(), RHIFormat::RGBA16_FLOAT,
                                      b.setLayout, true);
        if (!b.downsample || !b.upsample) {
            LogRendering.Warn("Bloom pipeline creation failed");
            // Both are dropped even if one succeeded, so the next call builds the pair afresh.
            b.downsample.reset();
            b.upsample.reset();
            DestroyBloomPyramid();
            return false;
        }
    }
    LogRendering.Info("Bloom pyramid online ({}x{} → {}x{}, 2-mip)", b.extents.mip0Width, b.extents.mip0Height,
                      b.extents.mip1Width, b.extents.mip1Height);
    return true;
}

// Clearing the sets also switches the effect off, since RenderBloom tests sets[2]. Layout, shader
// and pipelines are kept for the next pyramid.
void Renderer::DestroyBloomPyramid() {
    if (!gpu || !gpu->device) return;
    for (GpuImage& mip : gpu->bloom.mips) mip.Destroy(*gpu->device);
    // The sets go back to their pools with the other post sets (FreePostSets).
    gpu->bloom.sets = {};
}

void Renderer::RenderBloom() {
    BloomGpu& b = gpu->bloom;
    // Testing the last set is enough: the sets are allocated in order and a failure clears them
    // all.
    if (!bloomEnabled || !b.downsample || !b.upsample || !gpu->hdr || !b.mips[0] || !b.mips[1] || !b.sets[2]) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // Last frame's mips are discarded; the HDR target is where the scene left it.
    Tracked hdr{gpu->hdr.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment};
    Tracked mip0{b.mips[0].image, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None};
    Tracked mip1{b.mips[1].image, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None};
    // Records one step: moves the source to sampled and the destination to colour attachment, then
    // draws. The graph's pass has no callback, so the draw follows Execute and finds both images
    // in the layouts it needs.
    auto step = [&](const char* name, Tracked& source, Tracked& dest, VkImageView destView, uint32_t w, uint32_t h, bool keep,
                    const IRHIPipeline& pipeline, VkDescriptorSet set, const BloomPC& pc) {
        RenderGraph graph;
        const uint32_t src = graph.ImportImage(name, source.image, VK_IMAGE_ASPECT_COLOR_BIT, source.layout, source.access);
        const uint32_t dst = graph.ImportImage(name, dest.image, VK_IMAGE_ASPECT_COLOR_BIT, dest.layout, dest.access);
        graph.AddPass(name, {{src, RGAccess::FragmentSampled}, {dst, RGAccess::ColorAttachment}}, nullptr);
        graph.Execute(cmd);
        // Writing the new state back lets the next step import the image from its real layout. Mip
        // 0, for example, goes from undefined to attachment in A, sampled in B, attachment in C
        // and sampled in D.
        source.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        source.access = RGAccess::FragmentSampled;
        dest.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        dest.access = RGAccess::ColorAttachment;
        DrawFullscreenPass(cmd, pipeline, set, destView, w, h, keep, &pc, sizeof(pc));
    };
    const BloomExtents& e = b.extents;
    auto inv = [](uint32_t w, uint32_t h) { return glm::vec2(1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h)); };
    // At a render size of 1920x1080, A writes 960x540 and B writes 480x270. Neither keeps the old
    // contents, which is why the mips may start out undefined.
    step("bloom.A", hdr, mip0, b.mips[0].view, e.mip0Width, e.mip0Height, false, *b.downsample, b.sets[0],
         BloomPC{inv(renderWidth, renderHeight), bloomThreshold, bloomIntensity, 0});
    step("bloom.B", mip0, mip1, b.mips[1].view, e.mip1Width, e.mip1Height, false, *b.downsample, b.sets[1],
         BloomPC{inv(e.mip0Width, e.mip0Height), bloomThreshold, bloomIntensity, 1});
    // C adds mip 1 onto what A left in mip 0, so the contents are kept. Its intensity is 1 because
    // the user's intensity belongs to D; using it here too would scale the smaller mip twice.
    step("bloom.C", mip1, mip0, b.mips[0].view, e.mip0Width, e.mip0Height, true, *b.upsample, b.sets[2],
         BloomPC{inv(e.mip1Width, e.mip1Height), bloomThreshold, 1.0f, 2});
    // Set 1 serves again because D, like B, reads mip 0. The HDR target ends as a colour
    // attachment, the layout it had on entry.
    step("bloom.D", mip0, hdr, gpu->hdr.view, renderWidth, renderHeight, true, *b.upsample, b.sets[1],
         BloomPC{inv(e.mip0Width, e.mip0Height), bloomThreshold, bloomIntensity, 2});
}

} // namespace nyra::rhi
