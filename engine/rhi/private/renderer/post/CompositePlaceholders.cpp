// The stand-ins of the composite input set's volume and array bindings (aerial perspective,
// distance fields, surface cache): the composite samples them as 3D and array images, so a 2D
// stand-in there would not match what the shader reads.
#include "rhi/Renderer.h"

#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

bool Renderer::CreateCompositePlaceholders() {
    if (!gpu || !gpu->device) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Alpha 1 keeps the aerial transmittance at one: no haze until the real volume is written.
    const float clearAir[4] = {0, 0, 0, 1}, black[4] = {0, 0, 0, 0};
    const bool ok = gpu->placeholderVolume.CreateVolume(d, 1, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, usage, "PlaceholderVolume") &&
                    gpu->placeholderArray.Create(d, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                                                 "PlaceholderArray", 2) &&
                    FillColorImage(d, gpu->placeholderVolume, clearAir) && FillColorImage(d, gpu->placeholderArray, black);
    if (!ok) {
        gpu->placeholderVolume.Destroy(d);
        gpu->placeholderArray.Destroy(d);
    }
    return ok;
}

} // namespace nyra::rhi
