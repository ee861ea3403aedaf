// The path tracer's device objects: the accumulation image and the trace pipeline, the light
// buffers of each frame slot, the sky distribution table and the denoiser. Renderer sources only.
#pragma once

#include <array>
#include <memory>

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

struct PathTracerGpu {
    VkSampler sampler = VK_NULL_HANDLE; // linear, nearest mip, clamp to edge, LOD 0
    GpuImage accumulation;              // RGBA16F at the render size, always GENERAL

    // The trace: set 0 its own (TLAS, accumulation, sky view, sky table, lights, emitters).
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::unique_ptr<IRHIBuffer> bindingTable;
    VkStridedDeviceAddressRegionKHR raygenRegion{}, missRegion{}, hitRegion{};
    uint32_t handleStride = 0;
    VkDescriptorSet set = VK_NULL_HANDLE; // frameSets[0]
    std::array<VkDescriptorSet, kFramesInFlight> frameSets{}; // each with its slot's buffers
    bool ready = false;
    // One copy of each buffer per frame slot: the CPU rewrites them every traced frame while
    // the other frame in flight may still read its own.
    std::array<std::unique_ptr<IRHIBuffer>, kFramesInFlight> lightBuffers, emissiveBuffers;
    glm::mat4 lastViewProjection{1.0f};
    // The last traced frame went to a post pass (TAA or the upscaler) that presents the raster
    // image: said once in the log each time that starts.
    bool tracedUnseen = false;

    // The 64 x 32 sky distribution (RGBA16F, GENERAL) and its one-invocation builder.
    GpuImage envCdf;
    std::unique_ptr<IRHIShader> cdfShader;
    VkDescriptorSetLayout cdfSetLayout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIPipeline> cdfPipeline;
    VkDescriptorSet cdfSet = VK_NULL_HANDLE;
    bool cdfReady = false;

    // The three a-trous passes: accumulation -> A -> B -> A.
    std::unique_ptr<IRHIShader> denoiseShader;
    VkDescriptorSetLayout denoiseSetLayout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIPipeline> denoisePipeline;
    std::array<GpuImage, 2> denoise; // A, B: RGBA16F at the render size, GENERAL
    std::array<VkDescriptorSet, 3> denoiseSets{};
    bool denoiserReady = false;
};

} // namespace nyra::rhi
