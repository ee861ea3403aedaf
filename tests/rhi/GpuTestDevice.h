// A Vulkan 1.3 device on the CPU driver (lavapipe) with validation on, for the texture,
// bindless, material and hot-reload GPU tests, plus a small offscreen target that draws one
// full-screen triangle and reads the pixels back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/private/BindlessSlots.h"
#include "rhi/private/vulkan/VulkanTexture.h"

namespace nyra::test {

class GpuTestDevice {
public:
    ~GpuTestDevice();
    // False (with the reason in `error`) when no device with validation can be made.
    bool Create(bool descriptorIndexing, std::string* error);

    rhi::vulkan::TextureDeviceContext TextureContext() const;
    // Every validation error and warning seen since creation.
    const std::vector<std::string>& ValidationMessages() const { return m_Messages; }

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t family = 0;
    rhi::BindlessFeatures bindless;
    bool bc = false;
    bool samplerAnisotropy = false;
    float maxAnisotropy = 1.0f;

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                    void* user);
    VkDebugUtilsMessengerEXT m_Messenger = VK_NULL_HANDLE;
    std::vector<std::string> m_Messages;
};

// A pipeline drawing a full-screen triangle into one RGBA8 UNORM attachment.
struct TrianglePipeline {
    VkDevice device = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ~TrianglePipeline() { Destroy(); }
    void Destroy();
    // `setLayouts` in set order; a 16-byte push-constant range for the fragment stage.
    bool Create(VkDevice dev, const std::vector<uint8_t>& vertexSpirv, const std::vector<uint8_t>& fragmentSpirv,
                const std::vector<VkDescriptorSetLayout>& setLayouts);
};

// A small colour target whose Render records the draw, copies the image out and waits.
class OffscreenTarget {
public:
    ~OffscreenTarget();
    bool Create(GpuTestDevice& gpu, uint32_t width, uint32_t height);
    // RGBA8 pixels of the target after `draw` ran inside the rendering (cleared to black).
    std::vector<uint8_t> Render(const std::function<void(VkCommandBuffer)>& draw);

private:
    GpuTestDevice* m_Gpu = nullptr;
    uint32_t m_Width = 0, m_Height = 0;
    VkImage m_Image = VK_NULL_HANDLE;
    VkDeviceMemory m_ImageMemory = VK_NULL_HANDLE;
    VkImageView m_View = VK_NULL_HANDLE;
    VkBuffer m_Buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_BufferMemory = VK_NULL_HANDLE;
    VkCommandPool m_Pool = VK_NULL_HANDLE;
    VkCommandBuffer m_Cmd = VK_NULL_HANDLE;
    VkFence m_Fence = VK_NULL_HANDLE;
};

// A descriptor set with one combined image sampler at binding 0 (fragment stage).
struct SingleTextureSet {
    VkDevice device = VK_NULL_HANDLE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    ~SingleTextureSet();
    bool Create(VkDevice dev);
    void Write(VkImageView view, VkSampler sampler);
};

// GLSL of the full-screen triangle (uv in location 0).
extern const char* const kFullscreenVertexGlsl;

} // namespace nyra::test
