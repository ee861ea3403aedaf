// The Vulkan side of the ray-traced diffuse GI and of the DDGI probe volume. Private to the
// renderer's sources.
#pragma once

#include <array>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/lighting/GIMath.h"

namespace nyra::rhi {

struct RTGIGpu {
    // The GI image (render size, RGBA16F) always exists: black and bound at environment
    // binding 7 on a device without ray tracing. Between frames it rests shader-read-only.
    VkSampler sampler = VK_NULL_HANDLE; // linear, nearest mip, clamp to edge, LOD 0
    GpuImage image;
    uint32_t width = 0, height = 0;

    // The per-pixel trace: set, layouts, pipeline and its shader binding table.
    bool ready = false;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;

    // The a-trous denoiser: pass 1 reads the GI image into A, 2 reads A into B, 3 B into A.
    bool denoiserReady = false;
    std::unique_ptr<IRHIShader> denoiseShader;
    VkDescriptorSetLayout denoiseSetLayout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIPipeline> denoisePipeline;
    GpuImage a, b; // both stay GENERAL
    std::array<VkDescriptorSet, 3> denoiseSets{};

    // What binding 7 shows now.
    GIOutput bound = GIOutput::Raw;
    bool stubBound = true; // the 1 x 1 black placeholder (no GI image)

    // DDGI: only with a ready trace.
    bool ddgiReady = false;
};

} // namespace nyra::rhi
