/*
 * Builds, runs and tears down the compute passes of the SDF illumination. A caller first stores a
 * layout from MakeComputeLayout in the pass, then MakePass adds the shader and pipeline, and
 * AllocateSet supplies sets of that same layout. At record time ToGeneral, Dispatch and ToReadOnly
 * belong together in that order, so that an image is writable during the dispatch and readable
 * afterwards. The functions keep no state of their own; everything lives in the DfgiPass and the
 * handles passed in.
 */
#include "rhi/private/renderer/dfgi/DfgiPasses.h"

#include <vector>

#include "core/Log.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::dfgi {

using vulkan::VulkanDevice;

// A binding's number is its position in the list: a storage image followed by two samplers becomes
// bindings 0, 1 and 2. Reordering the list therefore renumbers the bindings, and the shader and
// the descriptor writes must follow.
VkDescriptorSetLayout MakeComputeLayout(VulkanDevice& d, std::initializer_list<LayoutBinding> bindings) {
    std::vector<VkDescriptorSetLayoutBinding> list;
    uint32_t index = 0;
    for (const LayoutBinding& b : bindings) {
        VkDescriptorSetLayoutBinding v{};
        v.binding = index++;
        v.descriptorType = b.type;
        v.descriptorCount = b.count;
        v.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        list.push_back(v);
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(list.size());
    info.pBindings = list.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

// The layout must already be in the pass, and it stays there on failure, so the caller still has
// to run DestroyPass. shaderMissing lets the caller log a missing shader and a failed pipeline
// differently.
bool MakePass(VulkanDevice& d, const char* shaderName, DfgiPass& pass, bool& shaderMissing) {
    shaderMissing = false;
    pass.shader = CreateEmbeddedShader(d, shaderName, ShaderStage::Compute);
    if (!pass.shader) {
        shaderMissing = true;
        return false;
    }
    if (!pass.layout) return false;
    ComputePipelineDesc desc;
    desc.shader = pass.shader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(pass.layout)};
    pass.pipeline = d.CreateComputePipeline(desc);
    if (!pass.pipeline) {
        pass.shader.reset();
        return false;
    }
    return true;
}

// Accepts a half-built pass and repeated calls, since empty pointers and a null layout are
// skipped. Sets allocated from the layout are not freed here.
void DestroyPass(VulkanDevice& d, DfgiPass& pass) {
    pass.pipeline.reset();
    pass.shader.reset();
    if (pass.layout) vkDestroyDescriptorSetLayout(d.device, pass.layout, nullptr);
    pass.layout = VK_NULL_HANDLE;
}

VkSampler MakeSampler(VulkanDevice& d, VkFilter filter) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = 0.0f;
    info.maxLod = 1.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &sampler))) return VK_NULL_HANDLE;
    return sampler;
}

// The pool is read back from `alloc` after the call because vkFreeDescriptorSets later needs the
// very pool the set came from.
VkDescriptorSet AllocateSet(Renderer::Gpu& gpu, VkDescriptorSetLayout layout, VkDescriptorPool* pool) {
    if (!layout || !gpu.descriptorPool) return VK_NULL_HANDLE;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu.descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(gpu.AllocateDescriptorSet(alloc, &set))) return VK_NULL_HANDLE;
    if (pool) *pool = alloc.descriptorPool;
    return set;
}

// The pipeline is dereferenced unchecked, so callers test it first. gx, gy and gz count
// workgroups, not texels, and `bytes` must fit the shader's push constant range.
void Dispatch(VkCommandBuffer cmd, const DfgiPass& pass, VkDescriptorSet set, const void* push, uint32_t bytes, uint32_t gx,
              uint32_t gy, uint32_t gz) {
    const auto& p = static_cast<const vulkan::VulkanPipelineBase&>(*pass.pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set, 0, nullptr);
    vkCmdPushConstants(cmd, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, bytes, push);
    vkCmdDispatch(cmd, gx, gy, gz);
}

namespace {
constexpr VkPipelineStageFlags kReaders = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
}

// Expects the image in the read-only layout already, which a new image reaches through a first
// transition at creation. Starting from that layout and not from undefined keeps the old contents,
// and the read access lets the shader load them.
void ToGeneral(VkCommandBuffer cmd, const GpuImage& image) {
    TransitionImage(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, kReaders,
                    VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
}

void ToReadOnly(VkCommandBuffer cmd, const GpuImage& image) {
    TransitionImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, kReaders, VK_ACCESS_SHADER_READ_BIT);
}

// A global memory barrier without a layout change, for images that already are in the layout the
// next pass reads.
void ComputeReadsEarlierWrites(VkCommandBuffer cmd) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, kReaders, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

} // namespace nyra::rhi::dfgi
