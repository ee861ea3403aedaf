// The shadow maps' GPU side: four sun cascades, the 4 x 4 spot atlas, the point cube array of
// 24 depth layers, their sampler, and the per-frame state the scene constants copy (cascade
// matrices and split depths) and the spot tiles' cache keys. Owned by the renderer's Vulkan
// state; Renderer::CreateShadowMaps fills it and Renderer::DestroyShadowMaps empties it.
#pragma once

#include <array>
#include <memory>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/shadows/ShadowMath.h"

namespace nyra::rhi {

inline constexpr uint32_t kPointShadowLayers = 6 * kMaxPointShadows;

struct ShadowMaps {
    std::array<GpuImage, kMaxCascades> cascades;  // D32, cascade resolution squared
    GpuImage spotAtlas;                           // D32, (4 x tile) squared
    GpuImage pointAtlas;                          // D32, face size squared, 24 layers, cube-array view
    std::array<VkImageView, kPointShadowLayers> pointFaceViews{}; // layer 6 x slot + face, for rendering
    // Linear, clamp to an opaque white border (depth 1: lookups outside a map are lit), no compare.
    VkSampler sampler = VK_NULL_HANDLE;

    bool spotAtlasInitialised = false;
    bool pointAtlasInitialised = false;
    std::array<uint64_t, kMaxSpotShadows> spotKeys{}; // 0 never matches a light

    // Written by the sun pass each frame: cascades rendered (0 when it did not run), their
    // light matrices and the view depths in metres that choose between them.
    uint32_t renderedCascades = 0;
    std::array<glm::mat4, kMaxCascades> cascadeMatrices{};
    glm::vec4 cascadeSplits{0.0f};

    // The depth-only pipeline every shadow pass shares; made by CreateShadowPipeline, kept by
    // DestroyShadowMaps and released by DestroyShadowPipeline. Without it no shadow pass runs.
    std::unique_ptr<IRHIShader> vertexShader, fragmentShader;
    std::unique_ptr<IRHIPipeline> pipeline;
};

} // namespace nyra::rhi
