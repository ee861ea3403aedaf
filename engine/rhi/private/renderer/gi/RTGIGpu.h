// The Vulkan side of the ray-traced diffuse GI and of the DDGI probe volume. Private to the
// renderer's sources.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/gi/GIMath.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"

namespace nyra::rhi {

// Embedded shaders of the GI trace and the probe volume.
inline constexpr const char* kGIRaygenShader = "lighting/gi/rtgi.rgen";
inline constexpr const char* kGISkyMissShader = "lighting/gi/gi_sky.rmiss";
inline constexpr const char* kGIPrimaryHitShader = "lighting/gi/gi_primary.rchit";

// The GI trace and the DDGI probe trace share every stage but the ray generation: misses for the
// sky (GI), the shadow ray and the sky (bounce), then the first hit and the shading hit.
inline std::vector<RTStage> GITraceStages(const char* raygenShader) {
    return {{raygenShader, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
            {kGISkyMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
            {kRTShadowMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
            {kRTSkyMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
            {kGIPrimaryHitShader, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
            {kRTShadingHitShader, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR}};
}
inline constexpr const char* kGIDenoiseShader = "lighting/gi/rtgi_denoise.comp";
inline constexpr const char* kDDGIProbeRaygenShader = "lighting/gi/ddgi_probe.rgen";
inline constexpr const char* kDDGIBlendShader = "lighting/gi/ddgi_blend.comp";
inline constexpr const char* kDDGISampleShader = "lighting/gi/ddgi_sample.comp";
inline constexpr const char* kDDGIRelocateShader = "lighting/gi/ddgi_relocate.comp";

// The GI, denoiser and probe images: transfer destination (their clears), sampled, storage,
// and transfer source for the read-backs of tests and tools.
inline constexpr VkImageUsageFlags kGIImageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                                   VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// Records a clear of a whole colour image to zero from UNDEFINED, leaving it in finalLayout for
// finalStages.
void ClearGIImage(VkCommandBuffer cmd, const GpuImage& image, VkImageLayout finalLayout, VkAccessFlags finalAccess,
                  VkPipelineStageFlags finalStages);

// The probe volume: five images kept in GENERAL, the probe-trace pipeline and table, and the
// blend, sample and relocate compute passes (index 0, 1, 2).
struct DDGIGpu {
    VkSampler sampler = VK_NULL_HANDLE;
    GpuImage rayData, irradiance, depth, offsets, radiance;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ShaderBindingTable sbt;
    VkDescriptorSet probeSet = VK_NULL_HANDLE;
    std::array<std::unique_ptr<IRHIShader>, 3> shaders;
    std::array<VkDescriptorSetLayout, 3> layouts{};
    std::array<std::unique_ptr<IRHIPipeline>, 3> pipelines;
    std::array<VkDescriptorSet, 3> sets{};
    uint32_t updatesRecorded = 0;
};

struct RTGIGpu {
    // The GI image (render size, RGBA16F) always exists: black and bound at environment
    // binding 7 on a device without ray tracing. Between frames it rests shader-read-only.
    VkSampler sampler = VK_NULL_HANDLE; // linear, nearest mip, clamp to edge, LOD 0
    GpuImage image;
    uint32_t width = 0, height = 0;
    // Below render resolution (divisor 2 or 4) the trace, its moving average and the denoiser
    // run on `trace` (rests shader-read-only) and the upsample writes `image`.
    GpuImage trace;
    uint32_t divisor = 1;
    uint32_t traceWidth = 0, traceHeight = 0;
    const GpuImage& Traced() const { return divisor > 1 && trace ? trace : image; }

    // The per-pixel trace: set, layouts, pipeline and its shader binding table.
    bool ready = false;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ShaderBindingTable sbt;
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint32_t tracesRecorded = 0;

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
    DDGIGpu ddgi;
};

} // namespace nyra::rhi
