// The terrain's device objects: its pipeline and mesh buffers, and the GPU half of runtime
// virtual texturing (the page atlas and its fill pass, the page-table image, the feedback
// target and its two-deep read-back ring). Private to the renderer's sources.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "rhi/Landscape.h"
#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

// One read-back buffer of the feedback ring: written by the frame slot's terrain draw, read
// by the BeginFrame that waited for that slot's fence.
struct RVTReadback {
    HostBuffer buffer;
    uint32_t* mapped = nullptr;
    bool pending = false;
    uint32_t texelCount = 0;
};

// A page waiting for the fill pass: recorded, with the others of its batch, into the next
// frame's command buffer before the terrain draw.
struct RVTPageFill {
    uint32_t pageX = 0, pageY = 0, mip = 0, slot = 0;
};

struct RVTGpu {
    // Page atlas (RGBA8, GENERAL): written by the fill pass, sampled by the terrain.
    GpuImage atlas; // its view: the storage view
    VkDescriptorSetLayout fillSetLayout = VK_NULL_HANDLE;
    VkDescriptorSet fillSet = VK_NULL_HANDLE;
    std::unique_ptr<IRHIShader> fillShader;
    std::unique_ptr<IRHIPipeline> fillPipeline;
    bool gpuReady = false;
    // Sampler side: set 2 of the terrain pipeline.
    VkImageView atlasSampledView = VK_NULL_HANDLE;
    VkSampler atlasSampler = VK_NULL_HANDLE;
    GpuImage pageTable; // 256 x 256 RGBA8, SHADER_READ_ONLY_OPTIMAL
    // One 256 KiB staging buffer per frame slot, mapped for its whole life: the upload of a
    // frame is recorded into that frame and must not be written while the other is in flight.
    std::array<HostBuffer, kFramesInFlight> staging;
    std::array<void*, kFramesInFlight> stagingMapped{};
    std::vector<RVTPageFill> pendingFills;
    VkDescriptorSetLayout samplerSetLayout = VK_NULL_HANDLE;
    VkDescriptorSet samplerSet = VK_NULL_HANDLE;
    // Feedback target (RGBA8 at the render size it was made for; never shrinks).
    GpuImage feedback;
    bool feedbackInitialised = false; // moved to the colour-attachment layout once
    uint32_t feedbackWidth = 0, feedbackHeight = 0;
    std::array<RVTReadback, kFramesInFlight> ring;
};

struct TerrainGpu {
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
    bool feedbackActive = false; // the pipeline writes the feedback target (fixed for its life)
    std::unique_ptr<IRHIBuffer> vertexBuffer, indexBuffer;
    uint32_t indexCount = 0, vertexCount = 0;
    bool meshUploaded = false;
    int32_t splatmapId = -1;
    LandscapeMesh testMesh;
    // Buffers and splat maps let go while a frame was being recorded: that frame (and the one
    // still in flight) may draw with them, so they go when the slot comes round again.
    std::array<std::vector<std::unique_ptr<IRHIBuffer>>, kFramesInFlight> retiredBuffers;
    std::array<std::vector<uint32_t>, kFramesInFlight> retiredSplatmaps;
    RVTGpu rvt;
};

} // namespace nyra::rhi
