// Barrier placement of the render graph, checked without a device: the barrier recorder
// receives what Execute would hand to vkCmdPipelineBarrier.
#include "rhi/private/vulkan/RenderGraph.h"

#include <gtest/gtest.h>

namespace nyra::rhi::vulkan {
namespace {

// Executes render graphs with a null command buffer and a callback that receives the barriers,
// then compares stages, accesses and layouts with the expected ones. RecordBarriers copies each
// batch into a RecordedBarrier, including the image list that arrives as a pointer, so a test can
// inspect it after Execute has returned. The image and buffer handles are made-up numbers, since
// no Vulkan call sees them. Execute also updates the access and layout kept for a resource, which
// is why several tests look at Resources() afterwards.
struct RecordedBarrier {
    uint32_t pass;
    VkPipelineStageFlags src, dst;
    bool memory;
    VkAccessFlags memSrc, memDst;
    std::vector<VkImageMemoryBarrier> images;
};

// Returns the batches in pass order. A pass that needs no barrier leaves no entry, so a position
// in the result is not a pass index; the pass field holds that.
std::vector<RecordedBarrier> RecordBarriers(RenderGraph& graph) {
    std::vector<RecordedBarrier> out;
    graph.Execute(VK_NULL_HANDLE, [&](VkCommandBuffer, const RGBarrierBatch& b) {
        out.push_back({b.passIndex, b.srcStages, b.dstStages, b.hasMemoryBarrier, b.memorySrcAccess, b.memoryDstAccess,
                       *b.imageBarriers});
    });
    return out;
}

// The number only has to be recognisable when it comes back in a barrier; it never points to
// anything.
VkImage FakeImage(uintptr_t n) { return reinterpret_cast<VkImage>(n); }
VkBuffer FakeBuffer(uintptr_t n) { return reinterpret_cast<VkBuffer>(n); }

constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags kFragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr VkPipelineStageFlags kColorOut = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

// One image moved from one access to another in a single pass.
struct ImageCase {
    const char* name;
    // Given apart from importAccess, so the two can disagree, as in the case that imports a
    // read-only layout with the access None.
    VkImageLayout importLayout;
    RGAccess importAccess;
    RGAccess next;
    // When false, no batch may appear and the fields below are not compared.
    bool barrier;
    VkPipelineStageFlags src, dst;
    VkAccessFlags srcAccess, dstAccess;
    // The old layout is the one stored for the image, here importLayout. The new one follows from
    // the access the pass asks for.
    VkImageLayout oldLayout, newLayout;
};

TEST(RenderGraph, ImageTransitionsFollowTheAccessTable) {
    // A barrier can come from a layout change or from a write. The first case has neither, as both
    // accesses read in the same layout. The last stays in GENERAL on both sides but writes, so it
    // still needs one.
    const ImageCase cases[] = {
        {"sampled to compute-sampled is free", VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, RGAccess::FragmentSampled,
         RGAccess::ComputeSampled, false, 0, 0, 0, 0, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED},
        {"colour attachment to sampled", VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment,
         RGAccess::FragmentSampled, true, kColorOut, kFragment, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
         VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {"colour attachment to present", VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment,
         RGAccess::Present, true, kColorOut, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {"fresh image to depth write", VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None, RGAccess::DepthWrite, true,
         VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
        // The table layouts differ (None says undefined), so a barrier is placed even though
        // the stored layout already matches.
        {"none in read-only layout to sampled", VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, RGAccess::None,
         RGAccess::FragmentSampled, true, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, kFragment, 0, VK_ACCESS_SHADER_READ_BIT,
         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {"storage image written twice", VK_IMAGE_LAYOUT_GENERAL, RGAccess::ComputeStorageImage,
         RGAccess::ComputeStorageImage, true, kCompute, kCompute, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
         VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Execute changes the stored state, so a graph shared between cases would start each one
        // from the access the previous case left behind.
        RenderGraph graph;
        const uint32_t image = graph.ImportImage("img", FakeImage(0x10), VK_IMAGE_ASPECT_COLOR_BIT, c.importLayout,
                                                 c.importAccess);
        graph.AddPass("pass", {{image, c.next}}, nullptr);
        const auto barriers = RecordBarriers(graph);
        if (!c.barrier) {
            EXPECT_TRUE(barriers.empty());
            // The new access has to be stored even when no barrier was placed, because the next
            // pass is compared with it.
            EXPECT_EQ(graph.Resources()[image].currentAccess, c.next);
            continue;
        }
        ASSERT_EQ(barriers.size(), 1u);
        const RecordedBarrier& b = barriers[0];
        EXPECT_EQ(b.src, c.src);
        EXPECT_EQ(b.dst, c.dst);
        // The access masks of an image travel in its own image barrier, so an image alone must not
        // switch on the global memory barrier.
        EXPECT_FALSE(b.memory);
        ASSERT_EQ(b.images.size(), 1u);
        EXPECT_EQ(b.images[0].srcAccessMask, c.srcAccess);
        EXPECT_EQ(b.images[0].dstAccessMask, c.dstAccess);
        EXPECT_EQ(b.images[0].oldLayout, c.oldLayout);
        EXPECT_EQ(b.images[0].newLayout, c.newLayout);
        EXPECT_EQ(b.images[0].image, FakeImage(0x10));
        // The aspect comes from the import and not from the access: the depth write case is
        // imported with the colour aspect and gets it back.
        EXPECT_EQ(b.images[0].subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
        // The REMAINING constants cover the levels and layers from the base onwards, so the import
        // needs no mip or layer count.
        EXPECT_EQ(b.images[0].subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
        EXPECT_EQ(b.images[0].subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
        EXPECT_EQ(graph.Resources()[image].currentLayout, c.newLayout);
    }
}

TEST(RenderGraph, BufferReadsAfterReadsNeedNoBarrierButWritesDo) {
    RenderGraph graph;
    const uint32_t buf = graph.ImportBuffer("args", FakeBuffer(1));
    graph.AddPass("read", {{buf, RGAccess::ComputeRead}}, nullptr);
    graph.AddPass("indirect", {{buf, RGAccess::IndirectArgs}}, nullptr);
    graph.AddPass("write", {{buf, RGAccess::ComputeWrite}}, nullptr);
    graph.AddPass("indirect again", {{buf, RGAccess::IndirectArgs}}, nullptr);
    const auto barriers = RecordBarriers(graph);
    // Four passes give two batches. The first read has no earlier write to wait for and the second
    // is a read after a read, so only the write and the read that follows it need one.
    ASSERT_EQ(barriers.size(), 2u);
    // Write after read: an execution dependency from the reader to the writer.
    EXPECT_EQ(barriers[0].pass, 2u);
    EXPECT_EQ(barriers[0].src, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
    EXPECT_EQ(barriers[0].dst, kCompute);
    EXPECT_EQ(barriers[1].pass, 3u);
    EXPECT_EQ(barriers[1].src, kCompute);
    EXPECT_EQ(barriers[1].dst, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
    EXPECT_TRUE(barriers[1].memory);
    // A read after a write needs both masks: the shader write is made available, then visible to
    // the indirect command fetch.
    EXPECT_EQ(barriers[1].memSrc, VK_ACCESS_SHADER_WRITE_BIT);
    EXPECT_EQ(barriers[1].memDst, VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
    EXPECT_TRUE(barriers[1].images.empty());
}

TEST(RenderGraph, CullingPatternMergesBufferHazardsIntoOneBarrierPerPass) {
    RenderGraph graph;
    const uint32_t input = graph.ImportBuffer("instances", FakeBuffer(1));
    const uint32_t visible = graph.ImportBuffer("visible", FakeBuffer(2));
    const uint32_t args = graph.ImportBuffer("args", FakeBuffer(3));
    std::vector<int> order;
    // The first write to a freshly imported buffer already gets a barrier, with top of pipe as the
    // source stage and no source access. The buffer that is only read adds nothing: the batch's
    // destination mask holds the write bit alone.
    graph.AddPass("cull",
                  {{input, RGAccess::ComputeRead}, {visible, RGAccess::ComputeWrite}, {args, RGAccess::ComputeWrite}},
                  [&](VkCommandBuffer) { order.push_back(0); });
    graph.AddPass("draw", {{visible, RGAccess::VertexShaderRead}, {args, RGAccess::IndirectArgs}}, nullptr);
    std::vector<uint32_t> barrierPasses;
    graph.Execute(VK_NULL_HANDLE, [&](VkCommandBuffer, const RGBarrierBatch& b) {
        barrierPasses.push_back(b.passIndex);
        // Barriers log 100 plus the pass index and the cull callback logs 0, so a single list
        // shows how the two interleave.
        order.push_back(100 + static_cast<int>(b.passIndex));
        if (b.passIndex == 0) {
            EXPECT_EQ(b.srcStages, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
            EXPECT_EQ(b.dstStages, kCompute);
            EXPECT_EQ(b.memorySrcAccess, 0u);
            EXPECT_EQ(b.memoryDstAccess, VK_ACCESS_SHADER_WRITE_BIT);
        } else {
            EXPECT_EQ(b.srcStages, kCompute);
            // The two buffers have different readers. Their stages and access bits are combined
            // with OR into one batch, where separate barriers would give two.
            EXPECT_EQ(b.dstStages, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
            EXPECT_EQ(b.memorySrcAccess, VK_ACCESS_SHADER_WRITE_BIT);
            EXPECT_EQ(b.memoryDstAccess, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
        }
        EXPECT_TRUE(b.hasMemoryBarrier);
        EXPECT_TRUE(b.imageBarriers->empty());
    });
    EXPECT_EQ(barrierPasses, (std::vector<uint32_t>{0, 1}));
    // The barrier is recorded before the pass's own commands.
    EXPECT_EQ(order, (std::vector<int>{100, 0, 101}));
}

TEST(RenderGraph, SameResourceTwiceInOnePassSeesTheFirstEntrysState) {
    RenderGraph graph;
    const uint32_t image =
        graph.ImportImage("hdr", FakeImage(7), VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
    // Entries are handled in list order, and the stored state moves on after each one. The image
    // goes from UNDEFINED to TRANSFER_DST and then from there to TRANSFER_SRC, and the last
    // entry's access is the one that remains.
    graph.AddPass("twice", {{image, RGAccess::TransferDst}, {image, RGAccess::TransferSrc}}, nullptr);
    const auto barriers = RecordBarriers(graph);
    ASSERT_EQ(barriers.size(), 1u);
    ASSERT_EQ(barriers[0].images.size(), 2u);
    EXPECT_EQ(barriers[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(barriers[0].images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(barriers[0].images[1].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(barriers[0].images[1].newLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(barriers[0].images[1].srcAccessMask, VK_ACCESS_TRANSFER_WRITE_BIT);
    EXPECT_EQ(graph.Resources()[image].currentAccess, RGAccess::TransferSrc);
}

TEST(RenderGraph, MixedPassRecordsImageAndBufferBarriersTogether) {
    RenderGraph graph;
    const uint32_t depth = graph.ImportImage("depth", FakeImage(3), VK_IMAGE_ASPECT_DEPTH_BIT,
                                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite);
    const uint32_t buf = graph.ImportBuffer("hiz", FakeBuffer(9));
    graph.AddPass("write hiz", {{buf, RGAccess::ComputeWrite}}, nullptr);
    graph.AddPass("sample", {{depth, RGAccess::DepthSampled}, {buf, RGAccess::FragmentShaderRead}}, nullptr);
    const auto barriers = RecordBarriers(graph);
    // The first write to the buffer has a batch of its own, so the pass under test is the second
    // entry.
    ASSERT_EQ(barriers.size(), 2u);
    const RecordedBarrier& b = barriers[1];
    // The source is the union of both resources' last use: the two depth test stages for the image
    // and compute for the buffer. The image's accesses go into the image barrier and the buffer's
    // into the memory barrier of the same batch.
    EXPECT_EQ(b.src, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | kCompute);
    EXPECT_EQ(b.dst, kFragment);
    EXPECT_TRUE(b.memory);
    ASSERT_EQ(b.images.size(), 1u);
    EXPECT_EQ(b.images[0].subresourceRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);
    EXPECT_EQ(b.images[0].newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
}

TEST(RenderGraph, SkipsOutOfRangeIndicesAndEmptyCallbacks) {
    RenderGraph graph;
    const uint32_t buf = graph.ImportBuffer("b", FakeBuffer(1));
    // The graph holds one resource, so buf + 5 lies past the end. The entry has to be passed over
    // before it is used as an index.
    graph.AddPass("bad index", {{buf + 5, RGAccess::ComputeWrite}}, nullptr);
    graph.AddPass("reads", {{buf, RGAccess::VertexBuffer}, {buf, RGAccess::IndexBuffer}}, nullptr);
    EXPECT_TRUE(RecordBarriers(graph).empty());
    // Two reads in one pass need no barrier, but the stored access still follows the later entry.
    EXPECT_EQ(graph.Resources()[buf].currentAccess, RGAccess::IndexBuffer);
}

TEST(RenderGraph, AccessValuesAboveTheTableActLikeNone) {
    const RGAccessInfo none = RenderGraph::GetAccessInfo(RGAccess::None);
    // The cast makes a value with no entry of its own. Comparing it field by field with None keeps
    // the test valid whatever None maps to.
    const RGAccessInfo high = RenderGraph::GetAccessInfo(static_cast<RGAccess>(19));
    EXPECT_EQ(high.stageMask, none.stageMask);
    EXPECT_EQ(high.accessMask, none.accessMask);
    EXPECT_EQ(high.layout, none.layout);
    EXPECT_FALSE(RenderGraph::IsWrite(static_cast<RGAccess>(200)));
}

} // namespace
} // namespace nyra::rhi::vulkan
