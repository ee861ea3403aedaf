// The compute tables of the lighting features (atmosphere, BRDF table): one compute shader
// writing one storage image, with its set layout, pipeline and set. Renderer sources only.
#pragma once

#include <initializer_list>
#include <memory>

#include <vulkan/vulkan.h>

#include "rhi/RHI.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/vulkan/RenderGraph.h"

namespace nyra::rhi::detail {

struct ComputeTable {
    std::unique_ptr<IRHIShader> shader;
    std::unique_ptr<IRHIPipeline> pipeline;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// The table's storage image at binding 0 and `inputs` at bindings 1.. (shader-read-only,
// `sampler`). False leaves the outputs as they are for the caller to release; `step` is the
// test seam's name of this step.
bool MakeComputeTable(Renderer::Gpu& gpu, const char* shaderName, const char* step, const GpuImage& output,
                      std::initializer_list<const GpuImage*> inputs, VkSampler sampler, ComputeTable& out);
void ReleaseComputeTable(vulkan::VulkanDevice& d, ComputeTable& t);

// Moves a table to compute storage (from undefined on its first use), dispatches, and leaves
// it shader-read-only for `readers`.
void RecordTable(VkCommandBuffer cmd, const char* name, const GpuImage& image, bool firstUse, const IRHIPipeline& pipeline,
                 VkDescriptorSet set, const void* push, uint32_t pushBytes, uint32_t gx, uint32_t gy, uint32_t gz,
                 vulkan::RGAccess readers = vulkan::RGAccess::FragmentSampled);

} // namespace nyra::rhi::detail
