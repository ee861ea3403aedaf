/*
 * Creates textures, gives each a descriptor set and a bindless slot where available, and files
 * them under a running id. File loads come back into the same creation path through a callback in
 * the load context. Destroying a texture points its descriptors at texture 0 and leaves the entry
 * in place, so ids and slots held elsewhere keep resolving.
 */
#include "rhi/private/vulkan/TextureTable.h"

#include "rhi/private/vulkan/BindlessTextureRegistry.h"

namespace nyra::rhi::vulkan {

TextureTable::TextureTable(TextureDeviceContext context, std::function<VkDescriptorSet()> allocateSet,
                           BindlessTextureRegistry* bindless)
    : m_Context(context), m_AllocateSet(std::move(allocateSet)), m_Bindless(bindless) {
    m_Load.hasDevice = context.device != VK_NULL_HANDLE;
    m_Load.maxExtent = context.maxImageDimension2D;
    // The callback captures this, so the table must stay at one address while loads can run.
    m_Load.createTexture = [this](const TextureDesc& desc) { return CreateGPUTexture(desc); };
}

// Only loads made after this call see the new flags.
void TextureTable::SetCompressionSupport(bool bc, bool astc, bool etc2) {
    m_Load.bcSupported = bc;
    m_Load.astcSupported = astc;
    m_Load.etc2Supported = etc2;
}

void TextureTable::SetSettingsReader(std::function<TextureLoadSettings(const std::string&)> reader) {
    m_Load.loadSettings = std::move(reader);
}

uint32_t TextureTable::CreateGPUTexture(const TextureDesc& desc) {
    std::unique_ptr<VulkanTexture> texture = VulkanTexture::Create(m_Context, desc);
    if (!texture) return kInvalidTextureId; // Create logged "Failed to create GPU texture"

    // Without an allocator, or when it returns null, the texture still gets an id and only lacks
    // its own set.
    VkDescriptorSet set = m_AllocateSet ? m_AllocateSet() : VK_NULL_HANDLE;
    if (set) {
        VkDescriptorImageInfo image{texture->sampler, texture->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &image;
        vkUpdateDescriptorSets(m_Context.device, 1, &write, 0, nullptr);
    }
    const uint32_t slot = m_Bindless ? m_Bindless->Register(texture->view, texture->sampler) : kNoBindlessSlot;

    // Taken only once the texture exists, so a failed creation leaves no gap in the ids.
    const uint32_t id = m_NextTextureId++;
    if (m_Entries.size() <= id) m_Entries.resize(size_t(id) + 1);
    TextureEntry& entry = m_Entries[id];
    entry.texture = std::move(texture);
    entry.descriptorSet = set;
    entry.bindlessSlot = static_cast<int32_t>(slot);
    // A null set is never used as a key, as textures without a set would overwrite one another's
    // slot.
    if (slot != kNoBindlessSlot && set) m_BindlessSlotBySet[set] = slot;
    return id;
}

bool TextureTable::Destroy(uint32_t id) {
    // Refusing id 0 keeps the fallback alive, which the descriptor rewrites below read from.
    if (id == 0 || id >= m_Entries.size() || !m_Entries[id].texture) return false;
    TextureEntry& entry = m_Entries[id];
    const TextureEntry& fallback = m_Entries[0];
    if (fallback.texture) {
        const VkImageView view = fallback.texture->view;
        const VkSampler sampler = fallback.texture->sampler;
        // Both descriptors are redirected before the texture is released, while the view they hold
        // still exists.
        if (m_Bindless && entry.bindlessSlot >= 0) m_Bindless->Rewrite(static_cast<uint32_t>(entry.bindlessSlot), view, sampler);
        if (entry.descriptorSet) {
            VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstSet = entry.descriptorSet;
            write.descriptorCount = 1;
            write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            write.pImageInfo = &image;
            vkUpdateDescriptorSets(m_Context.device, 1, &write, 0, nullptr);
        }
    }
    entry.texture.reset();
    return true;
}

uint32_t TextureTable::LoadTexture(const std::string& path, bool srgb) {
    const uint32_t id = LoadTextureFile(m_Load, path, srgb);
    // Returning here keeps a failed load from writing its path into the fallback's entry.
    if (id == 0) return 0;
    if (id < m_Entries.size()) {
        m_Entries[id].path = path;
        m_Entries[id].srgb = srgb;
    }
    return id;
}

} // namespace nyra::rhi::vulkan
