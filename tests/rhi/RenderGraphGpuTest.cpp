// The render graph's barriers on the GPU: a compute pass writes a buffer that a copy pass
// reads, in one command buffer, under synchronisation validation. Without the graph the same
// recording is a hazard the validation layer reports, which shows the check has teeth.
#include "GpuTestSupport.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {
namespace {

// Runs a compute fill followed by a buffer copy on a real device and checks either the copied
// values or the validation report. FillThenCopy does the work for both tests: it creates the
// shader and buffers, records the two steps through a RenderGraph or directly, submits, waits and
// reads the destination back. The test with the graph compares the numbers, and the one without it
// expects an error count and a logged hazard instead.
constexpr uint32_t kCount = 256;

// Fills `source` with a compute pass and copies it into `destination`, with or without the
// graph's barriers, and returns what `destination` holds afterwards.
std::vector<uint32_t> FillThenCopy(VulkanDevice& device, bool useGraph) {
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader("util/fill_buffer.comp", &words);
    // The lookup reports its size in words and CreateShader is given four times that, the size in
    // bytes.
    auto shader = device.CreateShader(ShaderStage::Compute, code, words * 4);
    auto source = device.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceLocal, kCount * 4, nullptr);
    auto destination = device.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceLocal, kCount * 4, nullptr);
    EXPECT_TRUE(shader && source && destination);
    // EXPECT_TRUE only notes a failure and carries on, so this return keeps the null pointers from
    // being dereferenced below. The fatal ASSERT macros need a function that returns void.
    if (!shader || !source || !destination) return {};
    VkBuffer src = static_cast<VulkanBuffer&>(*source).buffer;
    VkBuffer dst = static_cast<VulkanBuffer&>(*destination).buffer;
    test::StorageBufferSet set(device, src, kCount * 4);
    ComputePipelineDesc desc;
    desc.shader = shader.get();
    desc.descriptorSetLayouts = {ToHandle(set.layout)};
    auto pipeline = device.CreateComputePipeline(desc);
    auto cmd = device.CreateCommandBuffer();
    EXPECT_TRUE(pipeline && cmd && cmd->Begin());
    VkCommandBuffer raw = static_cast<VulkanCommandBuffer&>(*cmd).commandBuffer;

    auto fill = [&](VkCommandBuffer c) {
        cmd->BindComputePipeline(*pipeline);
        cmd->BindComputeDescriptorSet(*pipeline, 0, ToHandle(set.set));
        // Element count, then 100 and 2, which come back as values[i] = 100 + 2 * i.
        const uint32_t push[3] = {kCount, 100, 2};
        vkCmdPushConstants(c, static_cast<VulkanPipelineBase&>(*pipeline).layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           sizeof(push), push);
        // 256 / 64 gives 4 groups. A kCount that is not a multiple of 64 would lose its remainder
        // here.
        cmd->Dispatch(kCount / 64, 1, 1);
    };
    auto copy = [&](VkCommandBuffer c) {
        const VkBufferCopy region{0, 0, kCount * 4};
        vkCmdCopyBuffer(c, src, dst, 1, &region);
    };
    if (useGraph) {
        RenderGraph graph;
        const uint32_t a = graph.ImportBuffer("source", src);
        const uint32_t b = graph.ImportBuffer("destination", dst);
        // Both passes name buffer a, first as ComputeWrite and then as TransferSrc. From that pair
        // the graph derives the dependency that the direct calls below lack.
        graph.AddPass("fill", {{a, RGAccess::ComputeWrite}}, fill);
        graph.AddPass("copy", {{a, RGAccess::TransferSrc}, {b, RGAccess::TransferDst}}, copy);
        graph.Execute(raw);
    } else {
        fill(raw);
        copy(raw);
    }
    // The host read needs its own barrier after the copy. It is recorded on both routes, so they
    // differ only in what the graph adds.
    VkMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(raw, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0,
                         nullptr);
    EXPECT_TRUE(cmd->End());
    auto fence = device.CreateFence(false);
    EXPECT_TRUE(device.Submit(*cmd, fence.get()));
    EXPECT_TRUE(fence->Wait(10'000'000'000ull));
    std::vector<uint32_t> values(kCount);
    EXPECT_TRUE(static_cast<VulkanBuffer&>(*destination).ReadbackData(values.data(), kCount * 4, 0));
    return values;
}

class RenderGraphGpuTest : public test::GpuTest {};

TEST_F(RenderGraphGpuTest, BarriersSatisfySynchronisationValidation) {
    const std::vector<uint32_t> values = FillThenCopy(*device, true);
    // FillThenCopy returns an empty vector when creation fails, and this fatal check stops the
    // loop from indexing it.
    ASSERT_EQ(values.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], 100 + 2 * i);
}

TEST(RenderGraphGpu, RecordingWithoutTheGraphIsReportedAsAHazard) {
    nyra::test::LogCapture log;
    auto device = test::MakeTestDevice();
    ASSERT_TRUE(device);
    // The returned values are ignored: with no dependency, the copy may read the source before the
    // fill has written it.
    FillThenCopy(*device, false);
    EXPECT_GE(device->validation.errors, 1u);
    EXPECT_TRUE(log.Contains("SYNC-HAZARD-READ")) << "synchronisation validation is not active";
}

} // namespace
} // namespace nyra::rhi::vulkan
