// The renderer's table of textures: ids handed out in increasing order and never reused, each
// entry with its texture, its per-texture descriptor set (one combined image sampler at
// binding 0) and its bindless slot. Id 0 is the white fallback texture when the renderer
// creates that first. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/TextureLoader.h"
#include "rhi/private/vulkan/VulkanTexture.h"

namespace nyra::rhi::vulkan {

class BindlessTextureRegistry;

struct TextureEntry {
    std::unique_ptr<VulkanTexture> texture;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    int32_t bindlessSlot = -1;
    std::string path; // set by LoadTexture
    bool srgb = true;  // set by LoadTexture
};

class TextureTable {
public:
    // `allocateSet` gives a set of the per-texture layout (null when allocation failed);
    // `bindless` may be null (no descriptor indexing): every entry then has slot -1.
    TextureTable(TextureDeviceContext context, std::function<VkDescriptorSet()> allocateSet,
                 BindlessTextureRegistry* bindless);

    // The new id, or kInvalidTextureId after "Failed to create GPU texture (WxH)"; a failure
    // uses up no id.
    uint32_t CreateGPUTexture(const TextureDesc& desc);

    // Frees the texture of `id`: its bindless slot and its set are pointed at texture 0 (the
    // white fallback), which is never freed, and the id stays used up (Find gives an entry
    // without texture). False for id 0, an unknown id or one already freed. The caller makes
    // sure no submitted work still uses the texture.
    bool Destroy(uint32_t id);

    // Loads a cooked sibling or the source image; 0 (the white fallback) on failure. Records
    // the path and colour space in the entry.
    uint32_t LoadTexture(const std::string& path, bool srgb);

    // Device capabilities for the choice of cooked siblings.
    void SetCompressionSupport(bool bc, bool astc, bool etc2);
    void SetSettingsReader(std::function<TextureLoadSettings(const std::string&)> reader);

    const TextureEntry* Find(uint32_t id) const { return id < m_Entries.size() ? &m_Entries[id] : nullptr; }
    uint32_t NextTextureId() const { return m_NextTextureId; }
    // The bindless slot of a per-texture set (the UI overlay draws by set).
    const std::unordered_map<VkDescriptorSet, uint32_t>& BindlessSlotBySet() const { return m_BindlessSlotBySet; }

private:
    TextureDeviceContext m_Context;
    std::function<VkDescriptorSet()> m_AllocateSet;
    BindlessTextureRegistry* m_Bindless;
    TextureLoadContext m_Load;
    std::vector<TextureEntry> m_Entries;
    uint32_t m_NextTextureId = 0;
    std::unordered_map<VkDescriptorSet, uint32_t> m_BindlessSlotBySet;
};

} // namespace nyra::rhi::vulkan
