// Our BC7 sibling on lavapipe with validation on: the cooked ".dds" goes through the GPU layer's
// own loader (LoadTextureFile: ParseDDS and the texture upload), is sampled texel for texel into
// an RGBA8 target and read back; the GPU's decode must equal our decoder's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "CookFixtures.h"
#include "GpuTestFixture.h"
#include "asset/Bc7Codec.h"
#include "asset/TextureCooker.h"
#include "core/Files.h"
#include "rhi/TextureFile.h"
#include "rhi/TextureLoader.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// The explicit level 0 in textureLod leaves no mip choice to the hardware, so the drawn colour
// comes from the same level that DecodeLevel0 decodes on the CPU.
const char* kNearestFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D tex;
void main() { color = textureLod(tex, uv, 0.0); }
)";

class Bc7SiblingOnGpu : public test::GpuFixture {
protected:
    // Owns what the loader creates. An id is the position plus one, so id 1 is textures[0], and
    // clearing the vector starts the ids at 1 again.
    std::vector<std::unique_ptr<VulkanTexture>> textures;

    // The createTexture callback holds `this`, so the context must not be used once the fixture is
    // gone.
    TextureLoadContext LoadContext() {
        TextureLoadContext context;
        context.hasDevice = true;
        context.bcSupported = gpu.bc;
        context.createTexture = [this](const TextureDesc& desc) {
            auto texture = VulkanTexture::Create(gpu.TextureContext(), desc);
            // A failed creation returns before the push, so it uses up no id and the numbering
            // stays without gaps.
            if (!texture) return kInvalidTextureId;
            textures.push_back(std::move(texture));
            return uint32_t(textures.size());
        };
        // Nearest sampling, clamped, so each target pixel is exactly one texel.
        context.loadSettings = [](const std::string&) {
            TextureLoadSettings settings;
            settings.filter = 0;
            settings.wrap = 1;
            return settings;
        };
        return context;
    }

    // Every texel of level 0, drawn 1:1 into a target of the texture's size.
    std::vector<uint8_t> ReadBack(const VulkanTexture& texture, uint32_t width, uint32_t height) {
        // Target, descriptor set and pipeline are locals that must outlive the Render call, since
        // the recorded commands refer to them.
        test::OffscreenTarget full;
        EXPECT_TRUE(full.Create(gpu, width, height));
        test::SingleTextureSet set;
        EXPECT_TRUE(set.Create(gpu.device));
        set.Write(texture.view, texture.sampler);
        test::TrianglePipeline pipeline;
        EXPECT_TRUE(pipeline.Create(gpu.device, vertex, Fragment(kNearestFragment), {set.layout}));
        return full.Render([&](VkCommandBuffer cmd) {
            const VkViewport viewport{0, 0, float(width), float(height), 0, 1};
            const VkRect2D scissor{{0, 0}, {width, height}};
            vkCmdSetViewport(cmd, 0, 1, &viewport);
            vkCmdSetScissor(cmd, 0, 1, &scissor);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &set.set, 0, nullptr);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        });
    }
};

// Sizes are rounded up to whole 4x4 blocks of 16 bytes, stored row by row: 13x7 gives 4 blocks
// across and 2 down, 128 bytes. The result is tightly packed RGBA8, so it can be compared byte for
// byte with what ReadBack returns.
std::vector<uint8_t> DecodeLevel0(const CookedTexture& cooked) {
    const uint32_t width = cooked.width, height = cooked.height, bw = (width + 3) / 4;
    std::vector<uint8_t> image(size_t(width) * height * 4);
    const uint8_t* blocks = static_cast<const uint8_t*>(cooked.levels[0].data);
    uint8_t texels[64];
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            // In the 13x7 image the block at bx 1, by 1 is number 1 * 4 + 1 = 5 and starts at byte
            // 80.
            asset::DecodeBC7Block(blocks + (size_t(by) * bw + bx) * 16, texels);
            // Texels beyond the image edge are padding and are dropped. At width 13 the block bx 3
            // covers columns 12 to 15 and only column 12 is kept; copying the others would spill
            // into the next row.
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    if (bx * 4 + x < width && by * 4 + y < height)
                        std::memcpy(&image[((by * 4 + y) * size_t(width) + bx * 4 + x) * 4], &texels[(y * 4 + x) * 4], 4);
        }
    return image;
}

} // namespace

TEST_F(Bc7SiblingOnGpu, CookedDdsSampledOnTheGpuEqualsOurDecoder) {
    if (!gpu.bc) GTEST_SKIP() << "device has no BC texture support";
    struct Case {
        const char* name;
        test::RgbaImage image;
    };
    // 32x24 divides into whole blocks; 13x7 leaves partly used blocks at the right and bottom
    // edges, which tests the rounding and the clipping.
    const Case cases[] = {{"gradient", test::GradientImage(32, 24)}, {"odd", test::GradientImage(13, 7)}};
    for (const Case& c : cases) {
        const std::string source = std::string(c.name) + ".tga";
        const std::vector<uint8_t> tga = test::TgaFile(c.image);
        test::WriteTextFile(dir / source, std::string(tga.begin(), tga.end()));
        asset::GetCookTextureSettings().formats = asset::kCookBc7;
        ASSERT_TRUE(asset::CookTexture(dir / source, dir / ("cooked-" + source)));
        asset::GetCookTextureSettings() = asset::CookTextureSettings{};
        const std::string cookedName = "cooked-" + source;

        // Drops the previous case's texture so that the next one gets id 1 again, which the check
        // on the id relies on.
        textures.clear();
        const uint32_t id = LoadTextureFile(LoadContext(), cookedName, false);
        ASSERT_EQ(id, 1u) << c.name;
        // Shows that the compressed file was uploaded as it is: with an RGBA8 texture the
        // comparison below would not test the GPU's BC7 decoder.
        ASSERT_EQ(textures[0]->GetFormat(), RHIFormat::BC7_UNORM);
        const auto dds = core::ReadWholeFileBytes(dir / (cookedName + ".dds"));
        ASSERT_TRUE(dds.has_value());
        const CookedTexture cooked = ParseDDS(dds->data(), dds->size(), false);
        ASSERT_TRUE(cooked.valid);
        const std::vector<uint8_t> gpuTexels = ReadBack(*textures[0], c.image.width, c.image.height);
        const std::vector<uint8_t> ours = DecodeLevel0(cooked);
        ASSERT_EQ(gpuTexels.size(), ours.size());
        // BC7 decoding is defined to the bit, so the two decoders must agree exactly and no
        // tolerance is given.
        EXPECT_TRUE(gpuTexels == ours) << c.name;
        // And the sibling is the source's (these small images change fast, hence the low floor).
        EXPECT_GT(test::Psnr(ours, c.image.pixels, 4), 25.0) << c.name;
    }
}
