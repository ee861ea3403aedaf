// The Vulkan side of the post chain's TAA, bloom pyramid, motion-vector target and upscale
// targets: images, sets, shaders and pipelines. Members of Renderer::Gpu; renderer only.
#pragma once

#include <array>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/post/PostMath.h"

namespace nyra::rhi {

// The two TAA history images (ping-pong), the TAA sets (current, history, depth) and the
// composite input set of each image.
struct TaaGpu {
    std::array<GpuImage, 2> history;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 2> sets{}, compositeSets{};
    std::unique_ptr<IRHIShader> fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

struct BloomGpu {
    std::array<GpuImage, 2> mips;     // half and quarter of the render extent
    BloomExtents extents;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 3> sets{}; // binding 0: HDR target, mip 0, mip 1
    std::unique_ptr<IRHIShader> fragmentShader;
    std::unique_ptr<IRHIPipeline> downsample, upsample; // upsample blends additively
};

struct MotionVectorGpu {
    GpuImage target; // R16G16_SFLOAT, render extent
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE; // kept for the renderer's life
    VkDescriptorSet set = VK_NULL_HANDLE;             // binding 0: scene depth
    std::unique_ptr<IRHIShader> fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

struct UpscaleGpu {
    std::array<GpuImage, 2> images; // display extent, ping-pong
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 2> sets{};          // low-res HDR, motion vectors, history
    std::array<VkDescriptorSet, 2> compositeSets{}; // the composite input set of each image
    std::unique_ptr<IRHIShader> fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

// The composite's effects stage: the colour after the effects that read the scene, at the size
// of the colour source (the render extent; the display extent while the upscaler's output is
// the source), each image with the composite input set that reads it as its colour source.
struct CompositeStageGpu {
    std::array<GpuImage, 2> images; // [0] render extent; [1] display extent, only below scale 1
    std::array<VkDescriptorSet, 2> sets{};
};

} // namespace nyra::rhi
