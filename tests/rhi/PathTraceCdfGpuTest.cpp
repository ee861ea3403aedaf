// The sky-distribution shader on lavapipe: the GLSL build of the shared sampling header turns
// a sky into the same 64 x 32 table as its C++ build does, to the 16-bit precision of the
// table.
#include <cmath>
#include <cstring>
#include <vector>

#include "GpuTestSupport.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {
namespace {

// Builds the distribution table of one synthetic sky twice, by a compute dispatch and by
// BuildEnvCdf, and compares the two channel by channel. SkyTexel feeds both sides: its values are
// uploaded through a staging buffer for the shader and looked up through a callback on the CPU.
// The GPU side goes from descriptors and pipeline to a single command buffer holding upload,
// dispatch and barriers, after which the half-float table is read back. The Vulkan objects are
// made by hand and released by hand at the end, once the results have been compared.
constexpr uint32_t kW = 64, kH = 32;

// A sky with a bright patch, a gradient and a dark band, one texel per table cell.
glm::vec4 SkyTexel(uint32_t x, uint32_t y) {
    if (x >= 20 && x < 24 && y >= 22 && y < 26) return glm::vec4(30.0f, 24.0f, 12.0f, 1.0f);
    // Whole rows of black give the table rows whose total is zero, where a plain normalisation
    // would divide by zero.
    if (y < 6) return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // The x term varies the brightness within a row, so the distribution along a row is not
    // uniform even away from the bright patch.
    return glm::vec4(0.1f + 0.02f * float(y), 0.2f, 0.3f + 0.01f * float(x % 7), 1.0f);
}

class PathTraceCdfGpuTest : public test::GpuTest {};

TEST_F(PathTraceCdfGpuTest, ShaderBuildsTheSameTableAsTheCpu) {
    VulkanDevice& d = *device;
    GpuImage sky, table;
    // The sky is stored in 32-bit floats, so the shader sees the very values the CPU callback
    // returns; rounding to 16 bits is confined to the table.
    ASSERT_TRUE(sky.Create(d, kW, kH, VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                           VK_IMAGE_ASPECT_COLOR_BIT, "TestSky"));
    ASSERT_TRUE(table.Create(d, kW, kH, VK_FORMAT_R16G16B16A16_SFLOAT,
                             VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                             "TestEnvCdf"));
    std::vector<glm::vec4> texels(kW * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) texels[y * kW + x] = SkyTexel(x, y);
    HostBuffer staging;
    ASSERT_TRUE(staging.Create(d, texels.size() * sizeof(glm::vec4), VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
    void* mapped = nullptr;
    ASSERT_EQ(vkMapMemory(d.device, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);
    std::memcpy(mapped, texels.data(), texels.size() * sizeof(glm::vec4));
    vkUnmapMemory(d.device, staging.memory);

    VkSamplerCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Linear filtering gives back an unblended texel only at its centre. Sky and table have the
    // same size, so the centres of their cells coincide.
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSampler(d.device, &si, nullptr, &sampler), VK_SUCCESS);

    VkDescriptorSetLayoutBinding bindings[2]{};
    // Binding 0 is the sky to read and binding 1 the table to write; the descriptor writes below
    // must use the same numbers and types.
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 2, bindings};
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(d.device, &li, nullptr, &layout), VK_SUCCESS);
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 1, 2, sizes};
    VkDescriptorPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorPool(d.device, &pi, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &layout};
    VkDescriptorSet set = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateDescriptorSets(d.device, &ai, &set), VK_SUCCESS);
    // The descriptor names the layout the sky will have at the dispatch. The image only gets there
    // through the transitions recorded later, before the shader runs.
    WriteImageDescriptor(d.device, set, 0, 0, sampler, sky.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    VkDescriptorImageInfo storage{VK_NULL_HANDLE, table.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 1;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &storage;
    vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);

    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader("lighting/pt_env_cdf.comp", &words);
    ASSERT_NE(code, nullptr);
    // The lookup reports the size in 32-bit words, while CreateShader takes bytes.
    auto shader = d.CreateShader(ShaderStage::Compute, code, words * 4);
    ComputePipelineDesc desc;
    desc.shader = shader.get();
    desc.descriptorSetLayouts = {ToHandle(layout)};
    auto pipeline = d.CreateComputePipeline(desc);
    ASSERT_TRUE(pipeline);

    ASSERT_TRUE(RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        // Starting from UNDEFINED discards the old contents, which is fine because the copy
        // overwrites the whole image.
        TransitionImage(cmd, sky, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kW, kH, 1};
        vkCmdCopyBufferToImage(cmd, staging.buffer, sky.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Besides changing the layout, this makes the copied texels visible to the compute shader;
        // without it the dispatch could read the sky before the upload lands.
        TransitionImage(cmd, sky, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT);
        // Storage images are written in the GENERAL layout, which is also the one named in the
        // descriptor.
        TransitionImage(cmd, table, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                        VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, static_cast<VulkanPipelineBase&>(*pipeline).pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, static_cast<VulkanPipelineBase&>(*pipeline).layout, 0, 1,
                                &set, 0, nullptr);
        // A single workgroup has to fill all 64 * 32 = 2048 texels, since each of them is compared
        // below.
        vkCmdDispatch(cmd, 1, 1, 1);
        // The layout stays the same; the call serves as a barrier that finishes the shader's
        // writes before the transfer read. GENERAL must also match the layout handed to
        // ReadHalfImage.
        TransitionImage(cmd, table, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                        VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    }));
    std::vector<float> gpuTable;
    ASSERT_TRUE(ReadHalfImage(d, table, 4, gpuTable, VK_IMAGE_LAYOUT_GENERAL));
    // Fatal because the comparison loop indexes the vector without further checks.
    ASSERT_EQ(gpuTable.size(), size_t(kW * kH * 4));

    pathtracer::EnvTable cpu{};
    // Scaling and truncating turns a uv into its texel: the centre of column 20 is 20.5 / 64,
    // which scales back to 20.5 and truncates to 20.
    cpu.sky = [](glm::vec2 uv) {
        return glm::vec3(SkyTexel(uint32_t(uv.x * kW), uint32_t(uv.y * kH)));
    };
    pathtracer::BuildEnvCdf(cpu);
    int mismatches = 0;
    for (uint32_t t = 0; t < kW * kH; ++t)
        for (int c = 0; c < 4; ++c) {
            const float want = cpu.texels[t][c], got = gpuTable[t * 4 + c];
            // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.002 for a
            // value of 0.5, 0.06 for a value of 30. Half floats between 1 and 2 are about 0.001
            // apart, so rounding alone stays within it.
            if (std::fabs(got - want) > 2e-3f * std::max(1.0f, std::fabs(want))) {
                // Only the first four mismatches are printed, so a broken table does not flood the
                // log; the rest are still counted.
                if (++mismatches < 5) ADD_FAILURE() << "texel " << t << " channel " << c << ": " << got << " vs " << want;
            }
        }
    EXPECT_EQ(mismatches, 0);

    // Reset by hand because the smart pointers would otherwise hold the pipeline and shader until
    // the end of the scope, after the descriptor set layout is destroyed.
    pipeline.reset();
    shader.reset();
    vkDestroyDescriptorPool(d.device, pool, nullptr);
    vkDestroyDescriptorSetLayout(d.device, layout, nullptr);
    vkDestroySampler(d.device, sampler, nullptr);
    staging.Destroy(d);
    sky.Destroy(d);
    table.Destroy(d);
}

} // namespace
} // namespace nyra::rhi::vulkan
