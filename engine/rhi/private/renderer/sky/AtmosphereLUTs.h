// The atmosphere's GPU side: the transmittance and multi-scattering tables baked at start-up,
// the sky-view table and the aerial-perspective volume refreshed each frame, their compute
// pipelines and sets, and the sky set the sky pass samples. Owned by the renderer's Vulkan
// state; Renderer::CreateAtmosphereLUT fills it and Renderer::DestroyAtmosphereLUT empties it.
#pragma once

#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/sky/SkyViewRefresh.h"

namespace nyra::rhi {

inline constexpr uint32_t kTransmittanceWidth = 256, kTransmittanceHeight = 64;
inline constexpr uint32_t kMultiScatteringSize = 32;
inline constexpr uint32_t kSkyViewWidth = 192, kSkyViewHeight = 108;
inline constexpr uint32_t kAerialSize = 32;

struct AtmosphereLUTs {
    GpuImage transmittance, multiScattering, skyView, aerial; // RGBA16F; aerial is 3D
    // Linear, clamped in U and V (repeat in W), no mips: every sampled read of the tables.
    VkSampler sampler = VK_NULL_HANDLE;

    std::unique_ptr<IRHIShader> skyViewShader, aerialShader;
    std::unique_ptr<IRHIPipeline> skyViewPipeline, aerialPipeline;
    VkDescriptorSetLayout skyViewLayout = VK_NULL_HANDLE, aerialLayout = VK_NULL_HANDLE;
    VkDescriptorSet skyViewSet = VK_NULL_HANDLE, aerialSet = VK_NULL_HANDLE;
    // Set 0 of the sky pipeline: the sky-view table for the fragment stage.
    VkDescriptorSetLayout skySetLayout = VK_NULL_HANDLE;
    VkDescriptorSet skySet = VK_NULL_HANDLE;

    // While set, the image has never been written and is imported as undefined.
    bool skyViewFirstUse = true;
    bool aerialFirstUse = true;
    SkyViewSunState lastSun;
};

// The sky pass: drawn behind the scene from the sky-view table (and by the reflection probes'
// capture); absent without the atmosphere's sky set.
struct SkyPassGpu {
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

} // namespace nyra::rhi
