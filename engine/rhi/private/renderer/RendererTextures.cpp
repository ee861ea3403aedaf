// The texture table: uploads of RGBA8 pixels and the procedural textures made at start-up.
#include "rhi/Renderer.h"


#include "core/Log.h"
#include "rhi/private/renderer/BuiltInTextures.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/TextureFile.h"

namespace nyra::rhi {

// With the bindless array the slot is the one stored in the texture's entry. Without it the slot
// is the id itself, because CreateGPUTexture and LoadTextureFile write a texture into the fallback
// array at the element numbered by its id. An id at or beyond kMaterialTextureSlots therefore
// yields -1 on that path even though its texture exists.
int32_t Renderer::Gpu::TextureSlot(uint32_t id) const {
    const vulkan::TextureEntry* entry = textures ? textures->Find(id) : nullptr;
    if (!entry || !entry->texture) return -1;
    if (bindless) return entry->bindlessSlot;
    return id < kMaterialTextureSlots ? static_cast<int32_t>(id) : -1;
}

// MaterialSet and MaterialSetLayout must choose by the same condition: Vulkan accepts a set only
// where the pipeline layout was built from a compatible set layout.
VkDescriptorSet Renderer::Gpu::MaterialSet() const { return bindless ? bindless->set : materialSet; }

VkDescriptorSetLayout Renderer::Gpu::MaterialSetLayout() const { return bindless ? bindless->layout : textureSetLayout; }

// Passes on whatever id the table returns. The lookup afterwards only decides whether there is a
// texture whose descriptor can be written, so it does not change the result.
uint32_t Renderer::CreateGPUTexture(const TextureDesc& desc) {
    if (!gpu || !gpu->textures) return kInvalidTextureId;
    const uint32_t id = gpu->textures->CreateGPUTexture(desc);
    const vulkan::TextureEntry* entry = gpu->textures->Find(id);
    // Without the bindless array the texture takes the fallback array's slot of its id.
    if (entry && entry->texture && !gpu->bindless && gpu->materialSet && id < kMaterialTextureSlots) {
        // The layout given here is a promise to Vulkan: the image must be in it whenever a shader
        // samples through this descriptor.
        VkDescriptorImageInfo image{entry->texture->sampler, entry->texture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = gpu->materialSet;
        write.dstBinding = 0;
        // TextureSlot returns the id as the slot on this path, so the element written has to be
        // the id as well.
        write.dstArrayElement = id;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &image;
        // Vulkan reads both structures during this call, so they can live on the stack.
        vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
    }
    return id;
}

// The reader is kept in the renderer even when there is no texture table yet. The table is given
// the member, since the parameter has been moved from by then.
void Renderer::SetTextureSettingsReader(std::function<TextureLoadSettings(const std::string&)> reader) {
    textureSettingsReader = std::move(reader);
    if (gpu && gpu->textures) gpu->textures->SetSettingsReader(textureSettingsReader);
}

void Renderer::DestroyGPUTexture(uint32_t id) {
    if (!gpu || !gpu->textures || id == 0) return;
    const vulkan::TextureEntry* entry = gpu->textures->Find(id);
    if (!entry || !entry->texture) return;
    // Frames in flight may still sample it.
    gpu->device->WaitIdle();
    const vulkan::TextureEntry* fallback = gpu->textures->Find(0);
    // The element still names the view that is about to go. Pointing it at texture 0 means a
    // material that keeps the old id samples a live image instead of a destroyed one.
    if (!gpu->bindless && gpu->materialSet && id < kMaterialTextureSlots && fallback && fallback->texture) {
        VkDescriptorImageInfo image{fallback->texture->sampler, fallback->texture->view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = gpu->materialSet;
        write.dstArrayElement = id;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
    }
    gpu->textures->Destroy(id);
}

// The handle is the bit pattern of the entry's descriptor set, so it is of use only while that
// texture lives. 0 stands for no handle, which is also the answer for id 0 and for a texture
// without a set.
uint64_t Renderer::GetUITextureHandle(uint32_t id) const {
    if (id == 0 || !gpu || !gpu->textures) return 0;
    const vulkan::TextureEntry* entry = gpu->textures->Find(id);
    if (!entry || !entry->texture || entry->descriptorSet == VK_NULL_HANDLE) return 0;
    return reinterpret_cast<uint64_t>(entry->descriptorSet);
}

// The limit applies to each side of a 2D image on its own. Until a physical device is known the
// answer is the default constant, so a caller that asks early may get a different number later.
uint32_t Renderer::GetMaxTextureExtent() const {
    if (!gpu || !gpu->device || !gpu->device->physicalDevice) return kDefaultMaxTextureExtent;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(gpu->device->physicalDevice, &properties);
    return properties.limits.maxImageDimension2D;
}

// Without a texture table this returns 0, not the kInvalidTextureId of CreateGPUTexture, so
// callers cannot test both results the same way.
uint32_t Renderer::LoadTextureFile(const std::string& path, bool srgb) {
    if (!gpu || !gpu->textures) return 0;
    // The id the table would hand out next has to be read before the load. Only a load that
    // returns exactly this id gets a descriptor written; any other id leaves the fallback array as
    // it was.
    const uint32_t next = gpu->textures->NextTextureId();
    const uint32_t id = gpu->textures->LoadTexture(path, srgb);
    if (id == next && id < kMaterialTextureSlots && !gpu->bindless && gpu->materialSet) {
        if (const vulkan::TextureEntry* entry = gpu->textures->Find(id); entry && entry->texture) {
            VkDescriptorImageInfo image{entry->texture->sampler, entry->texture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstSet = gpu->materialSet;
            write.dstArrayElement = id;
            write.descriptorCount = 1;
            write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            write.pImageInfo = &image;
            vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
        }
    }
    return id;
}

// The pixels are passed on as a bare pointer with no byte count, so the caller must supply width *
// height * 4 bytes: 16 for a 2x2 image. The invalid id becomes -1 to fit the signed result.
int32_t Renderer::CreateTextureFromPixels(uint32_t width, uint32_t height, const uint8_t* rgba, bool srgb, const char*) {
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    // An sRGB format makes the sampler decode colours to linear values. Plain data such as normals
    // must use UNORM, or the decoding would bend the values.
    desc.format = srgb ? RHIFormat::RGBA8_SRGB : RHIFormat::RGBA8_UNORM;
    desc.pixels = rgba;
    const uint32_t id = CreateGPUTexture(desc);
    return id == kInvalidTextureId ? -1 : static_cast<int32_t>(id);
}

void Renderer::CreateProceduralTextures() {
    // Each row pairs a texture kind with the address of the member that receives its id, so one
    // loop can fill them all.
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
        // The pixels belong to this local and are handed on by pointer, so it has to outlive the
        // creation call. A failure stores -1 in the member and the loop goes on to the next
        // texture.
        const TexturePixels px = BuildBuiltInTexture(m.kind);
        *m.id = CreateTextureFromPixels(px.width, px.height, px.rgba.data(), px.srgb, m.name);
        // The format strings come from the table at run time, so fmt cannot check them at compile
        // time and needs the runtime wrapper. Each `created` text must keep its one placeholder
        // for the id.
        if (*m.id >= 0) LogRendering.Info(fmt::runtime(m.created), *m.id);
        else LogRendering.Warn(fmt::runtime(m.failed));
    }
}

} // namespace nyra::rhi
