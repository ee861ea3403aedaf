// A sampled 2D texture: image, memory, one view over all levels and its own sampler, with
// its pixels uploaded through a one-shot command buffer that is waited for. Every texture
// leaves creation in the shader-read-only layout, also one made without pixels (its
// contents are then undefined but sampling it is valid). Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/Texture.h"

namespace nyra::rhi::vulkan {

// The device objects a texture needs, read from the device when it is made.
struct TextureDeviceContext {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkQueue graphicsQueue = VK_NULL_HANDLE;
    uint32_t graphicsQueueFamily = 0;
    bool samplerAnisotropy = false;
    float maxSamplerAnisotropy = 1.0f;
    uint32_t maxImageDimension2D = 4096;
};

class VulkanDevice;

// The texture context of a device, with its largest image side.
TextureDeviceContext MakeTextureContext(const VulkanDevice& device);

class VulkanTexture final : public IRHITexture {
public:
    ~VulkanTexture() override;
    VulkanTexture(const VulkanTexture&) = delete;
    VulkanTexture& operator=(const VulkanTexture&) = delete;

    // Creates and uploads the texture; null after one "Rendering" log line when the
    // description cannot be uploaded (unknown format, a pixel size other than 4 bytes for
    // `pixels`, provided levels of the wrong size or count, an extent of 0 or above the
    // device limit) or a Vulkan call fails.
    static std::unique_ptr<VulkanTexture> Create(const TextureDeviceContext& context, const TextureDesc& desc);
    static std::unique_ptr<VulkanTexture> Create(const VulkanDevice& device, const TextureDesc& desc) {
        return Create(MakeTextureContext(device), desc);
    }

    uint32_t GetWidth() const override { return m_Width; }
    uint32_t GetHeight() const override { return m_Height; }
    RHIFormat GetFormat() const override { return m_Format; }
    uint32_t GetMipLevels() const { return m_MipLevels; }

    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;

private:
    explicit VulkanTexture(const TextureDeviceContext& context) : m_Context(context) {}
    bool Initialize(const TextureDesc& desc, uint32_t mipLevels);
    bool UploadMipChain(const TextureDesc& desc);
    bool Upload(const uint8_t* pixels);
    bool TransitionToShaderRead();
    // Records one layout barrier over all levels.
    void TransitionLayout(VkCommandBuffer cmd, VkImageLayout oldLayout, VkImageLayout newLayout);

    TextureDeviceContext m_Context;
    uint32_t m_Width = 1;
    uint32_t m_Height = 1;
    uint32_t m_MipLevels = 1;
    RHIFormat m_Format = RHIFormat::RGBA8_SRGB;
};

} // namespace nyra::rhi::vulkan
