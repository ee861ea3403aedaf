// The lighting images of the composite input set: each writer puts its feature's image into
// its binding of the set and does nothing while the image, the sampler or the set is missing
// (the binding then keeps its placeholder). Run after the set is made: at the end of
// Initialize and after every Resize.
#include "rhi/Renderer.h"

#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

void Renderer::WriteSkyViewBinding() {
    if (!gpu || !gpu->device || !gpu->atmosphere.skyView || !gpu->hdrSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 2, 0, gpu->hdrSampler, gpu->atmosphere.skyView.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void Renderer::WriteAerialBinding() {
    if (!gpu || !gpu->device || !gpu->atmosphere.aerial || !gpu->hdrSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 3, 0, gpu->hdrSampler, gpu->atmosphere.aerial.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

} // namespace nyra::rhi
