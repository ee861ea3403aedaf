// The texture table: uploads of RGBA8 pixels and the procedural textures made at start-up.
#include "rhi/Renderer.h"

#include <cstring>

#include "core/Log.h"
#include "rhi/private/renderer/BuiltInTextures.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

int32_t Renderer::CreateTextureFromPixels(uint32_t width, uint32_t height, const uint8_t* rgba, bool srgb, const char* name) {
    if (!gpu || !gpu->device || width == 0 || height == 0 || !rgba) return -1;
    vulkan::VulkanDevice& d = *gpu->device;
    TextureEntry entry;
    HostBuffer staging;
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 4;
    bool ok = entry.image.Create(d, width, height, srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM,
                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT, name) &&
              staging.Create(d, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    void* mapped = nullptr;
    if (ok) ok = NYRA_VK_CHECK(vkMapMemory(d.device, staging.memory, 0, bytes, 0, &mapped));
    if (ok) {
        std::memcpy(mapped, rgba, bytes);
        vkUnmapMemory(d.device, staging.memory);
        ok = RunOneShot(d, [&](VkCommandBuffer cmd) {
            TransitionImage(cmd, entry.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, entry.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            TransitionImage(cmd, entry.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                            VK_ACCESS_SHADER_READ_BIT);
        });
    }
    staging.Destroy(d);
    if (!ok) {
        entry.image.Destroy(d);
        return -1;
    }
    const int32_t id = static_cast<int32_t>(gpu->textureTable.size());
    // Textures past the material set's slots stay usable by id but have no shader slot.
    if (static_cast<uint32_t>(id) < kMaterialTextureSlots && gpu->materialSet) {
        entry.slot = id;
        VkDescriptorImageInfo image{gpu->linearSampler, entry.image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = gpu->materialSet;
        write.dstBinding = 0;
        write.dstArrayElement = static_cast<uint32_t>(id);
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
    }
    gpu->textureTable.push_back(std::move(entry));
    return id;
}

void Renderer::CreateProceduralTextures() {
    struct Made { BuiltInTexture kind; int32_t* id; const char* name; const char* created; const char* failed; };
    const Made all[] = {
        {BuiltInTexture::Checker, &checkerTextureId, "CheckerTexture", "Path-tracer checker texture created (ID {})",
         "Path-tracer checker texture create failed"},
        {BuiltInTexture::NormalMap, &normalMapTextureId, "NormalMapTexture", "Path-tracer normal map created (ID {})",
         "Path-tracer normal map create failed"},
        {BuiltInTexture::Orm, &ormMapTextureId, "OrmTexture", "Path-tracer ORM texture created (ID {})",
         "Path-tracer ORM texture create failed"},
        {BuiltInTexture::HeightMap, &heightMapTextureId, "HeightMapTexture", "Parallax height map created (ID {})",
         "Parallax height map create failed"},
        {BuiltInTexture::HairGradient, &hairGradientTextureId, "HairGradientTexture", "Hair gradient texture created (ID {})",
         "Hair gradient texture create failed"},
        {BuiltInTexture::GrassGradient, &grassGradientTextureId, "GrassGradientTexture", "Grass gradient texture created (ID {})",
         "Grass gradient texture create failed"},
    };
    for (const Made& m : all) {
        const TexturePixels px = BuildBuiltInTexture(m.kind);
        *m.id = CreateTextureFromPixels(px.width, px.height, px.rgba.data(), px.srgb, m.name);
        if (*m.id >= 0) LogRendering.Info(fmt::runtime(m.created), *m.id);
        else LogRendering.Warn(fmt::runtime(m.failed));
    }
}

} // namespace nyra::rhi
