// The UI overlay's and the GPU profiler's objects on the device. Private to the renderer.
#pragma once

#include <array>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"

namespace nyra::rhi {

struct UIOverlayGpu {
    GpuImage fontAtlas;                          // R8 atlas, shader-read-only once uploaded
    VkSampler fontAtlasSampler = VK_NULL_HANDLE; // linear, clamp to edge
    VkDescriptorSetLayout fontSetLayout = VK_NULL_HANDLE;
    VkDescriptorSet fontAtlasSet = VK_NULL_HANDLE; // from the renderer's pools
    VkDescriptorPool fontAtlasSetPool = VK_NULL_HANDLE;
    int32_t fontAtlasSlot = -1;
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
    bool bindless = false;
    // Two halves, one per frame slot, so that a frame never rewrites what the frame still in
    // flight reads.
    std::unique_ptr<IRHIBuffer> vertexBuffer;
};

// Timestamp queries: 90 a frame slot (frame begin and end, then 44 scope pairs).
inline constexpr uint32_t kGpuQueriesPerFrame = 90;
inline constexpr uint32_t kMaxGpuScopes = 44;

struct GpuScopeEntry {
    const char* name = nullptr;
    uint8_t depth = 0;
};

struct GpuProfilerGpu {
    VkQueryPool pool = VK_NULL_HANDLE;
    double timestampPeriod = 1.0; // nanoseconds a tick
    std::array<bool, 2> queriesWritten{};
    std::array<std::array<GpuScopeEntry, kMaxGpuScopes>, 2> scopes{};
    std::array<uint32_t, 2> scopeCount{};
    uint32_t scopeDepth = 0;
};

} // namespace nyra::rhi
