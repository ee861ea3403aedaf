// Pipelines doing real work on lavapipe: a compute pass filling a buffer, and a graphics pass
// clearing a small image and drawing a triangle, both read back and checked value by value.
#include <cmath>
#include <cstring>

#include "GpuTestSupport.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanComputePipeline.h"
#include "rhi/private/vulkan/VulkanMeshShaderPipeline.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {
namespace {

// The embedded table reports the size in 32-bit words while CreateShader takes bytes, hence the
// factor of 4. An unknown name records a non-fatal failure and yields null.
std::unique_ptr<IRHIShader> LoadShader(IRHIDevice& device, const char* name, ShaderStage stage) {
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader(name, &words);
    EXPECT_NE(code, nullptr) << name;
    if (!code) return nullptr;
    return device.CreateShader(stage, code, words * 4);
}

class VulkanPipelineTest : public test::GpuTest {};

TEST_F(VulkanPipelineTest, ComputeFillsABufferOnBothMemoryPaths) {
    constexpr uint32_t kCount = 1000;
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "direct");
        // The flag has to be set before CreateBuffer, since the hostVisible check below expects
        // the new buffer's memory to follow it. The direct pass therefore relies on a device whose
        // device-local memory the host can also map.
        device->forceStagedBuffers = staged;
        auto shader = LoadShader(*device, "util/fill_buffer.comp", ShaderStage::Compute);
        ASSERT_TRUE(shader);
        auto buffer = device->CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceLocal, kCount * 4, nullptr);
        ASSERT_TRUE(buffer);
        auto& vkBuffer = static_cast<VulkanBuffer&>(*buffer);
        EXPECT_EQ(vkBuffer.hostVisible, !staged);
        test::StorageBufferSet set(*device, vkBuffer.buffer, kCount * 4);
        ComputePipelineDesc desc;
        desc.shader = shader.get();
        // The pipeline is built from the same layout as the set, which keeps the set compatible
        // when it is bound at index 0.
        desc.descriptorSetLayouts = {ToHandle(set.layout)};
        auto pipeline = device->CreateComputePipeline(desc);
        ASSERT_TRUE(pipeline);

        auto cmd = device->CreateCommandBuffer();
        ASSERT_TRUE(cmd->Begin());
        cmd->BindComputePipeline(*pipeline);
        cmd->BindComputeDescriptorSet(*pipeline, 0, ToHandle(set.set));
        // Count, first value and step for the shader. The readback loop expects 7 + i * 3 from
        // them, so index 2 must hold 13 and index 999 must hold 3004.
        const uint32_t push[3] = {kCount, 7, 3};
        vkCmdPushConstants(static_cast<VulkanCommandBuffer&>(*cmd).commandBuffer,
                           static_cast<VulkanPipelineBase&>(*pipeline).layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           sizeof(push), push);
        // Rounds up to groups of 64: 1063 / 64 gives 16 groups covering 1024 indices. Plain
        // division would give 15 groups, reach index 959 and leave the last 40 values unwritten.
        cmd->Dispatch((kCount + 63) / 64, 1, 1);
        // Waiting for the submission proves the shader has finished, but Vulkan also needs this
        // dependency on the host stage before the CPU may rely on seeing the shader's writes.
        VkMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(static_cast<VulkanCommandBuffer&>(*cmd).commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
        ASSERT_TRUE(cmd->End());
        SubmitAndWait(*cmd);

        std::vector<uint32_t> values(kCount);
        ASSERT_TRUE(vkBuffer.ReadbackData(values.data(), kCount * 4, 0));
        for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], 7 + i * 3) << "index " << i;
    }
}

// Signed area test of a pixel centre against one triangle edge, in pixels.
double Edge(double ax, double ay, double bx, double by, double px, double py) {
    // The cross product divided by the edge length is the signed distance to the infinite line
    // through a and b. For the edge (0,0) to (10,0) and the point (5,2) it is 20 / 10 = 2;
    // swapping the ends flips the sign. The two ends must differ, or the length is zero.
    return ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
}

// Draws one flat-coloured triangle over a cleared target, copies the image into a buffer and
// compares it with a coverage computed on the CPU from the same corners. The barriers carry the
// image from undefined to colour attachment to transfer source, and the bytes from the copy to the
// host.
TEST_F(VulkanPipelineTest, GraphicsClearsAndDrawsATriangleReadBackPixelByPixel) {
    constexpr uint32_t W = 24, H = 16;
    test::TestImage target(*device, W, H);
    SetDebugObjectName(*device, ToHandle(target.image), "triangle target");
    // A null name has to be accepted too; the same image is rendered to afterwards.
    SetDebugObjectName(*device, ToHandle(target.image), nullptr);
    auto vs = LoadShader(*device, "debug/solid_color.vert", ShaderStage::Vertex);
    auto fs = LoadShader(*device, "debug/solid_color.frag", ShaderStage::Fragment);
    ASSERT_TRUE(vs && fs);
    GraphicsPipelineDesc desc;
    desc.vertexShader = vs.get();
    desc.fragmentShader = fs.get();
    // The stride of 8 bytes is one RG32_FLOAT position, so the 24 bytes of tri make three
    // vertices.
    desc.vertexBindings = {{0, 8, false}};
    desc.vertexAttributes = {{0, 0, RHIFormat::RG32_FLOAT, 0}};
    // Without culling the winding of the corners cannot make the triangle vanish, and the CPU
    // check below likewise accepts both windings.
    desc.cullMode = CullMode::None;
    desc.colorFormats[0] = RHIFormat::RGBA8_UNORM;
    auto pipeline = device->CreateGraphicsPipeline(desc);
    ASSERT_TRUE(pipeline);
    EXPECT_TRUE(log->Contains("Graphics pipeline created successfully"));

    // Clip-space corners chosen so that no pixel centre lies on an edge.
    const float tri[6] = {-0.82f, -0.72f, 0.79f, -0.5f, -0.12f, 0.84f};
    auto vertices = device->CreateBuffer(BufferUsage::Vertex, sizeof(tri), tri);
    // One tightly packed RGBA8 copy of the target: 24 * 16 * 4 = 1536 bytes.
    auto readback = device->CreateBuffer(BufferUsage::DeviceLocal, W * H * 4, nullptr);
    ASSERT_TRUE(vertices && readback);

    auto cmd = device->CreateCommandBuffer();
    ASSERT_TRUE(cmd->Begin());
    ImageBarrierDesc toColor;
    toColor.image = ToHandle(target.image);
    // Undefined lets the driver drop the old contents, which is fine because the attachment is
    // cleared on load. Nothing earlier has to be waited for, so the source is the top of the pipe
    // with no source access.
    toColor.oldLayout = ImageLayout::Undefined;
    toColor.newLayout = ImageLayout::ColorAttachment;
    toColor.srcStages = PipelineStage::TopOfPipe;
    toColor.dstStages = PipelineStage::ColorAttachmentOutput;
    toColor.dstAccess = AccessFlags::ColorAttachmentWrite;
    cmd->ImageBarrier(toColor);
    ColorAttachmentDesc color;
    color.view = ToHandle(target.view);
    color.loadOp = LoadOp::Clear;
    color.storeOp = StoreOp::Store;
    const float clear[4] = {0.0f, 0.2f, 1.0f, 1.0f};
    std::memcpy(color.clearColor, clear, sizeof(clear));
    cmd->BeginRendering(color, {W, H});
    // The viewport height is positive, so clip-space y = -1 lands on row 0. The CPU check maps the
    // corners in the same way, without a flip.
    cmd->SetViewport({0, 0, float(W), float(H), 0, 1});
    cmd->SetScissor({0, 0, W, H});
    cmd->BindPipeline(*pipeline);
    const float paint[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // Vulkan wants the flags to name each stage whose push constant range in the layout covers
    // these bytes, hence vertex and fragment together.
    vkCmdPushConstants(static_cast<VulkanCommandBuffer&>(*cmd).commandBuffer,
                       static_cast<VulkanPipelineBase&>(*pipeline).layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(paint), paint);
    cmd->BindVertexBuffer(0, *vertices, 0);
    cmd->Draw(3, 1, 0, 0);
    cmd->EndRendering();
    // The copy must wait for the colour writes and needs the image in the transfer source layout
    // named in the copy call.
    ImageBarrierDesc toCopy;
    toCopy.image = ToHandle(target.image);
    toCopy.oldLayout = ImageLayout::ColorAttachment;
    toCopy.newLayout = ImageLayout::TransferSrc;
    toCopy.srcStages = PipelineStage::ColorAttachmentOutput;
    toCopy.dstStages = PipelineStage::Transfer;
    toCopy.srcAccess = AccessFlags::ColorAttachmentWrite;
    toCopy.dstAccess = AccessFlags::MemoryRead;
    cmd->ImageBarrier(toCopy);
    // Row length and image height stay zero, which means tightly packed rows. That is why pixel
    // (x, y) is later found at byte (y * W + x) * 4.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {W, H, 1};
    VkCommandBuffer raw = static_cast<VulkanCommandBuffer&>(*cmd).commandBuffer;
    vkCmdCopyImageToBuffer(raw, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           static_cast<VulkanBuffer&>(*readback).buffer, 1, &region);
    // As in the compute test, the copied bytes need a dependency on the host stage before they are
    // read back.
    VkMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(raw, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0,
                         nullptr);
    ASSERT_TRUE(cmd->End());
    SubmitAndWait(*cmd);

    std::vector<uint8_t> pixels(W * H * 4);
    ASSERT_TRUE(static_cast<VulkanBuffer&>(*readback).ReadbackData(pixels.data(), pixels.size(), 0));
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        // Maps clip space to pixels as the viewport does. The first corner, (-0.82, -0.72),
        // becomes 0.18 * 0.5 * 24 = 2.16 across and 0.28 * 0.5 * 16 = 2.24 down.
        px[i] = (tri[i * 2] + 1.0) * 0.5 * W;
        py[i] = (tri[i * 2 + 1] + 1.0) * 0.5 * H;
    }
    const uint8_t inside[4] = {255, 0, 0, 255};
    // The clear colour in 8 bits: 0.2 * 255 = 51 for green and 1.0 gives 255 for blue and alpha.
    const uint8_t outside[4] = {0, 51, 255, 255};
    int covered = 0;
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            // Coverage with one sample per pixel is decided at the pixel centre, which lies half a
            // pixel in from its corner.
            const double cx = x + 0.5, cy = y + 0.5;
            const double e0 = Edge(px[0], py[0], px[1], py[1], cx, cy);
            const double e1 = Edge(px[1], py[1], px[2], py[2], cx, cy);
            const double e2 = Edge(px[2], py[2], px[0], py[0], cx, cy);
            // A centre almost on an edge could go either way with the rasteriser's fixed-point
            // rounding. Should changed corners or sizes bring one within 0.01 pixel of an edge
            // line, the test stops here instead of blaming the renderer.
            ASSERT_GT(std::min({std::abs(e0), std::abs(e1), std::abs(e2)}), 0.01) << "ambiguous pixel " << x << "," << y;
            // A centre is inside when it lies on the same side of the three edges; which side that
            // is depends on the winding.
            const bool in = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
            covered += in;
            const uint8_t* want = in ? inside : outside;
            const uint8_t* got = &pixels[(y * W + x) * 4];
            for (int c = 0; c < 4; ++c) {
                // One step of difference is allowed for rounding in the conversion to 8 bits.
                ASSERT_LE(std::abs(int(got[c]) - int(want[c])), 1)
                    << "pixel " << x << "," << y << " channel " << c << (in ? " (inside)" : " (outside)");
            }
        }
    }
    // Guards against a comparison that passes trivially because the triangle covers nothing or
    // everything. Its area is about 113 of the 384 pixels.
    EXPECT_GT(covered, 50);
    EXPECT_LT(covered, int(W * H) - 50);
}

TEST_F(VulkanPipelineTest, PushConstantRangeIsClampedToTheDeviceLimit) {
    device->maxPushConstantsSize = 128;  // as on devices with the minimum limit
    auto vs = LoadShader(*device, "debug/solid_color.vert", ShaderStage::Vertex);
    auto fs = LoadShader(*device, "debug/solid_color.frag", ShaderStage::Fragment);
    GraphicsPipelineDesc desc;
    desc.vertexShader = vs.get();
    desc.fragmentShader = fs.get();
    desc.vertexBindings = {{0, 8, false}};
    desc.vertexAttributes = {{0, 0, RHIFormat::RG32_FLOAT, 0}};
    EXPECT_TRUE(device->CreateGraphicsPipeline(desc));
    // The result is the smaller of request and limit: the graphics size comes down to 128, while
    // 64 already fits and stays as it is.
    EXPECT_EQ(ClampPushConstantSize(*device, kGraphicsPushConstantBytes), 128u);
    EXPECT_EQ(ClampPushConstantSize(*device, 64), 64u);
}

TEST_F(VulkanPipelineTest, DepthOnlyAndOddEnumerationsStillBuild) {
    auto vs = LoadShader(*device, "debug/solid_color.vert", ShaderStage::Vertex);
    GraphicsPipelineDesc desc;
    desc.vertexShader = vs.get();
    desc.vertexBindings = {{0, 8, false}};
    desc.vertexAttributes = {{0, 0, RHIFormat::RG32_FLOAT, 0}};
    // With no colour format and no fragment shader set, depth is the one output left.
    desc.colorFormats[0] = RHIFormat::Undefined;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.depthTest = desc.depthWrite = true;
    // Plain numbers go into topology and cull mode here; the description must still build a
    // pipeline instead of being refused.
    desc.topology = 9;
    desc.cullMode = 7;
    desc.wireframe = true;
    EXPECT_TRUE(device->CreateGraphicsPipeline(desc));
}

TEST_F(VulkanPipelineTest, ShaderAndComputeFactoriesRejectBadInput) {
    // The first word is 1 and not the SPIR-V magic number. Eight words make the 32 bytes quoted in
    // the message.
    const uint32_t notSpirv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(device->CreateShader(ShaderStage::Compute, notSpirv, sizeof(notSpirv)));
    EXPECT_TRUE(log->Contains("Failed to create shader module: not SPIR-V (32 bytes)"));
    // Emptied so that the check for no lines below speaks for the compute factory alone: a
    // description without a shader is refused silently.
    log->Clear();
    EXPECT_FALSE(device->CreateComputePipeline(ComputePipelineDesc{}));
    EXPECT_TRUE(log->Lines().empty());
}

TEST_F(VulkanPipelineTest, MeshShaderPipelineBuildsOnlyWithMeshShaders) {
    auto mesh = LoadShader(*device, "debug/triangle.mesh", ShaderStage::Mesh);
    auto fs = LoadShader(*device, "debug/solid_color.frag", ShaderStage::Fragment);
    ASSERT_TRUE(mesh && fs);
    {
        // The inner scope destroys this pipeline before the capability flag is changed below.
        VulkanMeshShaderPipeline pipeline;
        EXPECT_TRUE(pipeline.Initialize(device.get(), mesh.get(), fs.get(), nullptr, {}, 16, RHIFormat::RGBA8_UNORM,
                                        RHIFormat::Undefined));
        EXPECT_NE(pipeline.pipeline, VK_NULL_HANDLE);
    }
    // Both shaders already exist at this point, so the refusal has to come from Initialize itself.
    // The null layout then shows that it left no pipeline layout behind.
    device->meshShader = false;  // as after --apple-caps
    VulkanMeshShaderPipeline refused;
    EXPECT_FALSE(refused.Initialize(device.get(), mesh.get(), fs.get(), nullptr, {}, 16, RHIFormat::RGBA8_UNORM,
                                    RHIFormat::Undefined));
    EXPECT_EQ(refused.layout, VK_NULL_HANDLE);
    EXPECT_TRUE(log->Contains("VulkanMeshShaderPipeline: the device has no mesh shaders"));
}

} // namespace
} // namespace nyra::rhi::vulkan
