/*
 * Runs the bindless registry on a real device, with and without descriptor indexing. Textures are
 * registered first, then a triangle is drawn through the registry's set with the slot sent as a
 * push constant, and the centre pixel shows which texture that slot reached. Without the feature,
 * Initialize fails and Register still answers, with the fallback slot.
 */
#include "rhi/private/vulkan/BindlessTextureRegistry.h"

#include "GpuTestFixture.h"
#include "rhi/private/vulkan/VulkanTexture.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// The unsized textures array matches the registry's set 0, binding 0, and the signed slot matches
// the int32_t pushed by the draw, which must stay 4 bytes.
const char* kBindlessFragment = R"(#version 450
#extension GL_EXT_nonuniform_qualifier : require
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D textures[];
layout(push_constant) uniform Push { int slot; } push;
void main() { color = texture(textures[push.slot], uv); }
)";

// All four texels share one opaque colour, so the sampled result does not depend on uv or
// filtering. The pixel vector must outlive the Create call, since desc holds only a pointer to it.
std::unique_ptr<VulkanTexture> Solid(const TextureDeviceContext& context, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    TextureDesc desc;
    desc.width = 2;
    desc.height = 2;
    desc.format = RHIFormat::RGBA8_UNORM;
    desc.pixels = pixels.data();
    return VulkanTexture::Create(context, desc);
}

class BindlessDraw : public test::GpuFixture {};

class BindlessWithoutDescriptorIndexing : public test::GpuFixture {
protected:
    // Makes the fixture set up its device without the feature, so gpu.bindless leads Initialize to
    // refuse.
    bool WantDescriptorIndexing() const override { return false; }
};

} // namespace

TEST_F(BindlessDraw, SlotsNameTheirTexturesInADraw) {
    BindlessTextureRegistry registry;
    ASSERT_TRUE(registry.Initialize(gpu.device, gpu.bindless));
    auto red = Solid(gpu.TextureContext(), 255, 0, 0);
    auto green = Solid(gpu.TextureContext(), 0, 255, 0);
    ASSERT_TRUE(red && green);
    EXPECT_EQ(registry.Register(red->view, red->sampler), 0u);
    EXPECT_EQ(registry.Register(VK_NULL_HANDLE, green->sampler), kNoBindlessSlot); // takes no slot
    EXPECT_EQ(registry.Register(green->view, green->sampler), 1u);

    test::TrianglePipeline pipeline;
    ASSERT_TRUE(pipeline.Create(gpu.device, vertex, Fragment(kBindlessFragment), {registry.layout}));
    // Both draws bind the same set and differ only in the pushed slot, so a shader stuck on one
    // index would fail one of the two colours.
    for (int32_t slot : {1, 0}) {
        const auto pixel = Centre(target.Render([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &registry.set, 0, nullptr);
            vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(slot), &slot);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        }));
        EXPECT_EQ(pixel, slot == 1 ? (std::vector<int>{0, 255, 0, 255}) : (std::vector<int>{255, 0, 0, 255}));
    }
}

TEST_F(BindlessWithoutDescriptorIndexing, EveryTextureGetsTheFallbackSlot) {
    BindlessTextureRegistry registry;
    test::LogCapture log;
    EXPECT_FALSE(registry.Initialize(gpu.device, gpu.bindless));
    EXPECT_TRUE(log.Contains("[Rendering] Bindless registry disabled — device lacks descriptor indexing features"));
    auto red = Solid(gpu.TextureContext(), 255, 0, 0);
    ASSERT_NE(red, nullptr);
    // The cast shows the value as a shader's signed int sees it: the fallback slot must read as
    // -1.
    EXPECT_EQ(static_cast<int32_t>(registry.Register(red->view, red->sampler)), -1);
    EXPECT_EQ(registry.set, VK_NULL_HANDLE);
}
