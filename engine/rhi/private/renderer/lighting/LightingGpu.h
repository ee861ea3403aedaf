// The Vulkan side of the lighting room: the split-sum BRDF table and the reflection probes.
// Members of Renderer::Gpu; renderer only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/lighting/ReflectionProbeMath.h"

namespace nyra::rhi {

inline constexpr uint32_t kBrdfLutSize = 512;

// The split-sum BRDF table (RG16F): scale and bias of F0 by N.V (x) and roughness (y).
struct BrdfLut {
    GpuImage image;
    VkSampler sampler = VK_NULL_HANDLE; // linear, nearest mip, clamp to edge
    bool written = false;
};

// The reflection probes: a 256 x 256 RGBA16F cube array of four probes with seven mips (mip 0
// the capture, mip m prefiltered for roughness m / 6), the capture's own targets, and the
// prefilter compute pass.
struct ReflectionProbeGpu {
    GpuImage image; // its view: the cube array over every mip
    std::array<VkImageView, 24> faceViews{}; // mip 0, layer 6 p + f
    std::array<VkImageView, 28> mipViews{};  // mip m of probe p's six layers, [p * 7 + m]
    VkImageView captureView = VK_NULL_HANDLE; // the cube array at mip 0: what the prefilter reads
    VkSampler sampler = VK_NULL_HANDLE;
    GpuImage captureDepth;  // 256 x 256 D32
    GpuImage captureNormal; // 256 x 256 RGBA8: the second colour target, never read
    VkDescriptorSet captureEnvironmentSet = VK_NULL_HANDLE;
    std::unique_ptr<IRHIShader> prefilterShader;
    std::unique_ptr<IRHIPipeline> prefilterPipeline;
    VkDescriptorSetLayout prefilterSetLayout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 28> prefilterSets{};
    ProbeSyncCache syncCache;
    // A capture is recording: the scene constants read no image of the main view (the traced
    // shadow mask, reflections and GI are screen images; the capture set binds placeholders).
    bool capturing = false;
    // The last frame plan kept what a pending capture samples (the sun's shadow maps): the
    // capture waits for that frame, so that it never reads maps no pass has drawn.
    bool samplesPlanned = false;
};

} // namespace nyra::rhi
