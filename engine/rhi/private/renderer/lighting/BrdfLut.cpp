// The split-sum BRDF integration table: baked once at start-up by a compute shader into a
// 512 x 512 RG16F image, bound at binding 2 of the environment set.
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/ComputeTables.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi {

// Needs the environment set to exist, since the finished table is written into it. Each failure
// goes through DestroyBRDFLUT, so a false return leaves no half-made table behind.
bool Renderer::CreateBRDFLUT() {
    vulkan::VulkanDevice& d = *gpu->device;
    BrdfLut& lut = gpu->brdfLut;
    // Storage is for the bake, sampled for the scene, and transfer source for the copy that
    // ReadBRDFLUT makes.
    if (!lut.image.Create(d, kBrdfLutSize, kBrdfLutSize, VK_FORMAT_R16G16_SFLOAT,
                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                          VK_IMAGE_ASPECT_COLOR_BIT, "BRDFIntegrationLUT")) {
        DestroyBRDFLUT();
        return false;
    }
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 0.0f;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &lut.sampler))) lut.sampler = VK_NULL_HANDLE;

    // The table is baked once: the shader, pipeline and set go as soon as it is written.
    detail::ComputeTable table;
    const bool made = lut.sampler &&
                      detail::MakeComputeTable(*gpu, "lighting/brdf_lut.comp", "brdf.lut", lut.image, {}, lut.sampler, table);
    const bool baked = made && vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        // 512 / 8 gives 64 x 64 groups. The division truncates, so a table size that is not a
        // multiple of 8 would lose its last texels.
        detail::RecordTable(cmd, "brdfLUT", lut.image, true, *table.pipeline, table.set, nullptr, 0, kBrdfLutSize / 8,
                            kBrdfLutSize / 8, 1);
    });
    // Runs after a failure too, because MakeComputeTable leaves whatever it had made in the table
    // for its caller to release.
    detail::ReleaseComputeTable(d, table);
    if (!baked) {
        DestroyBRDFLUT();
        return false;
    }
    lut.written = true;
    WriteImageDescriptor(d.device, gpu->environmentSet, 2, 0, lut.sampler, lut.image.view,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    LogRendering.Info("BRDF integration LUT ready ({}x{} RG16F)", kBrdfLutSize, kBrdfLutSize);
    return true;
}

// Also called on a half-made table, hence the test of the sampler. Binding 2 of the environment
// set is not touched, so it must be rewritten before that set is drawn with again.
void Renderer::DestroyBRDFLUT() {
    if (!gpu || !gpu->device) return;
    vulkan::VulkanDevice& d = *gpu->device;
    BrdfLut& lut = gpu->brdfLut;
    if (lut.sampler) vkDestroySampler(d.device, lut.sampler, nullptr);
    lut.sampler = VK_NULL_HANDLE;
    lut.image.Destroy(d);
    lut.written = false;
}

// Works only after a successful bake. The size is set before the read, so it changes even when the
// read then fails.
bool Renderer::ReadBRDFLUT(std::vector<float>& rg, uint32_t& width, uint32_t& height) {
    if (!initialized || !gpu->brdfLut.written) return false;
    width = gpu->brdfLut.image.width;
    height = gpu->brdfLut.image.height;
    return ReadHalfImage(*gpu->device, gpu->brdfLut.image, 2, rg);
}

} // namespace nyra::rhi
