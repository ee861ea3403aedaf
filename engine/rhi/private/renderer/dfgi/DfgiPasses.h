// Small helpers the SDF illumination's sources share: the compute set layouts, the embedded
// shader and pipeline of a pass, barriers and the push of a dispatch. Renderer sources only.
#pragma once

#include <initializer_list>

#include <vulkan/vulkan.h>

#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"

namespace nyra::rhi::dfgi {

struct LayoutBinding {
    VkDescriptorType type;
    uint32_t count = 1;
};

// Bindings 0.. in order, compute stage. Null (logged) on failure.
VkDescriptorSetLayout MakeComputeLayout(vulkan::VulkanDevice& d, std::initializer_list<LayoutBinding> bindings);
// The pass's shader from the embedded table and its pipeline over `pass.layout`. False for a
// missing shader (shaderMissing set) or a failed pipeline (the shader is freed).
bool MakePass(vulkan::VulkanDevice& d, const char* shaderName, DfgiPass& pass, bool& shaderMissing);
void DestroyPass(vulkan::VulkanDevice& d, DfgiPass& pass);
VkSampler MakeSampler(vulkan::VulkanDevice& d, VkFilter filter);
// One set of `layout` from the renderer's pools; null (logged) on failure. `pool` receives the
// pool it came from.
VkDescriptorSet AllocateSet(Renderer::Gpu& gpu, VkDescriptorSetLayout layout, VkDescriptorPool* pool = nullptr);
// Binds the pass and its set, pushes `bytes` of constants and dispatches.
void Dispatch(VkCommandBuffer cmd, const DfgiPass& pass, VkDescriptorSet set, const void* push, uint32_t bytes, uint32_t gx,
              uint32_t gy, uint32_t gz);
// Shader-read-only <-> general for a compute write; the readers are the compute passes after
// it and the fragment stages of the scene and the composite.
void ToGeneral(VkCommandBuffer cmd, const GpuImage& image);
void ToReadOnly(VkCommandBuffer cmd, const GpuImage& image);
// Makes earlier compute writes (the sky-view refresh of BeginFrame) visible to a compute read.
void ComputeReadsEarlierWrites(VkCommandBuffer cmd);

} // namespace nyra::rhi::dfgi
