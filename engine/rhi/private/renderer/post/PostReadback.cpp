// Read-back of the post chain's images for tests: each is copied in the layout the end of
// frame left it in.
#include "rhi/Renderer.h"

#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

bool Renderer::ReadPostImage(PostImage which, std::vector<float>& values, uint32_t& width, uint32_t& height) {
    if (!initialized || frameInProgress) return false;
    const GpuImage* image = nullptr;
    VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    uint32_t channels = 4;
    switch (which) {
    case PostImage::Hdr:
        image = &gpu->hdr;
        // TAA and the upscaler leave it readable; otherwise the composite hands it back as an attachment.
        if (!lastFrameTaa && !lastFrameUpscaled) layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        break;
    case PostImage::MotionVectors:
        if (lastFrameMotion) image = &gpu->motion.target;
        channels = 2;
        break;
    case PostImage::TaaOutput:
        if (lastFrameTaa) image = &gpu->taa.history[taaIndex ^ 1u];
        layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        break;
    case PostImage::UpscaleOutput:
        if (lastFrameUpscaled) image = &gpu->upscale.images[upscaleIndex ^ 1u];
        break;
    case PostImage::CompositeEffects:
        if (lastFrameCompositeSplit)
            image = &gpu->compositeStage.images[lastFrameCompositeDisplaySized && gpu->compositeStage.images[1] ? 1 : 0];
        break;
    }
    if (!image || !*image) return false;
    width = image->width;
    height = image->height;
    return ReadHalfImage(*gpu->device, *image, channels, values, layout);
}

size_t Renderer::GetPostDescriptorSetCount() const { return gpu ? gpu->postSets.size() : 0; }

} // namespace nyra::rhi
