/*
 * Loads or creates textures on a real Vulkan device, draws them over a small target and compares
 * the centre pixel with the colour that went in. File tests write an image into the fixture's
 * directory and go through LoadTextureFile, whose createTexture callback builds the VulkanTexture
 * and keeps it in the fixture. The remaining tests call VulkanTexture::Create directly, for a
 * texture without pixels and for descriptions that must be refused with a given reason.
 */
#include "rhi/private/vulkan/VulkanTexture.h"

#include "GpuTestFixture.h"
#include "TextureFileFixtures.h"
#include "core/Files.h"
#include "rhi/TextureLoader.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// Reads uv at location 0 from the fixture's vertex shader and the texture at set 0, binding 0,
// which is where Sample binds its set.
const char* kSampleFragment = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(set = 0, binding = 0) uniform sampler2D tex;
void main() { color = texture(tex, uv); }
)";

class VulkanTextureDraw : public test::GpuFixture {
protected:
    // Owns what the load callback creates. A texture's ID is its index plus one, so ID 1 is
    // textures[0].
    std::vector<std::unique_ptr<VulkanTexture>> textures;

    TextureLoadContext LoadContext() {
        TextureLoadContext context;
        context.hasDevice = true;
        context.bcSupported = gpu.bc;
        // The callback captures the fixture, so the context must not outlive it. The cast of the
        // size gives both returns one type, as the deduced return type of a lambda requires.
        context.createTexture = [this](const TextureDesc& desc) {
            auto texture = VulkanTexture::Create(gpu.TextureContext(), desc);
            if (!texture) return kInvalidTextureId;
            textures.push_back(std::move(texture));
            return uint32_t(textures.size()); // 0 stays the white fallback
        };
        return context;
    }
    // Draws the texture over the whole target and returns the centre pixel.
    std::vector<int> Sample(const VulkanTexture& texture) {
        // The set and the pipeline are locals, so the GPU has to be finished with them by the time
        // Render returns.
        test::SingleTextureSet set;
        EXPECT_TRUE(set.Create(gpu.device));
        set.Write(texture.view, texture.sampler);
        test::TrianglePipeline pipeline;
        EXPECT_TRUE(pipeline.Create(gpu.device, vertex, Fragment(kSampleFragment), {set.layout}));
        return Centre(target.Render([&](VkCommandBuffer cmd) {
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &set.set, 0, nullptr);
            vkCmdDraw(cmd, 3, 1, 0, 0);
        }));
    }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(core::WriteFileAtomic(dir / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
};

} // namespace

TEST_F(VulkanTextureDraw, CookedDdsFromAFileIsSampled) {
    if (!gpu.bc) GTEST_SKIP() << "device has no BC texture support";
    // Every texel of every level decodes to (255, 1, 1, 255).
    WriteBytes("red.png.dds", test::BuildDds(8, 8, 4, 4, test::Bc7SolidBlock(0x7F, 0, 0, 0x7F, true)));
    test::LogCapture log;
    // The name asked for is red.png, but the test wrote just red.png.dds: the loader has to find
    // the cooked file by itself.
    const uint32_t id = LoadTextureFile(LoadContext(), "red.png", false);
    ASSERT_EQ(id, 1u);
    EXPECT_TRUE(log.Contains("Loaded cooked texture: red.png.dds (8x8, BC7, 4 mips) -> ID 1"));
    // 8, 4, 2 and 1 texels make the four levels.
    EXPECT_EQ(textures[0]->GetMipLevels(), 4u);
    EXPECT_EQ(Sample(*textures[0]), (std::vector<int>{255, 1, 1, 255}));
}

TEST_F(VulkanTextureDraw, SourceImageWithGeneratedMipsIsSampled) {
    std::string ppm = "P6\n8 8\n255\n";
    // 64 pixels of three bytes fill the 8 x 8 image. With one colour throughout, neither filtering
    // nor the generated levels can change the sampled value, and the missing alpha comes back as
    // 255. The PPM data sits under a .png name, so the suffix cannot decide how it is decoded.
    for (int i = 0; i < 64; ++i) ppm += std::string("\x20\x80\xF0", 3);
    test::WriteTextFile(dir / "blue.png", ppm);
    const uint32_t id = LoadTextureFile(LoadContext(), "blue.png", false);
    ASSERT_EQ(id, 1u);
    EXPECT_EQ(textures[0]->GetMipLevels(), 4u);
    EXPECT_EQ(Sample(*textures[0]), (std::vector<int>{0x20, 0x80, 0xF0, 255}));
}

TEST_F(VulkanTextureDraw, TextureWithoutPixelsCanBeSampledAtOnce) {
    TextureDesc desc;
    desc.width = 16;
    desc.height = 16;
    desc.format = RHIFormat::RGBA8_UNORM;
    auto texture = VulkanTexture::Create(gpu.TextureContext(), desc);
    ASSERT_NE(texture, nullptr);
    // The draw only has to be valid: validation would report an image still undefined.
    Sample(*texture);
}

TEST_F(VulkanTextureDraw, UploadRefusesWhatItCannotCopy) {
    // 4096 bytes are far more than a 4 x 4 image needs even at 16 bytes a pixel (256), so a case
    // that slipped through would still read inside the vector.
    const std::vector<uint8_t> pixels(16 * 16 * 16, 0);
    // A 4 x 4 BC7 level is a single block of 16 bytes; 15 is one short.
    const TextureMipData shortLevel{pixels.data(), 15, 4, 4};
    struct Case { const char* name; TextureDesc desc; const char* why; };
    auto make = [&](RHIFormat format, bool withPixels, const TextureMipData* mips, uint32_t count) {
        TextureDesc d;
        d.width = 4;
        d.height = 4;
        d.format = format;
        d.pixels = withPixels ? pixels.data() : nullptr;
        d.mips = mips;
        d.mipCount = count;
        return d;
    };
    const Case cases[] = {
        {"8-byte pixels", make(RHIFormat::RGBA16_FLOAT, true, nullptr, 0), "pixels are 4 bytes each, the format's are not"},
        {"16-byte pixels", make(RHIFormat::RGBA32_FLOAT, true, nullptr, 0), "pixels are 4 bytes each, the format's are not"},
        {"BC7 pixels", make(RHIFormat::BC7_UNORM, true, nullptr, 0), "pixels are 4 bytes each, the format's are not"},
        {"depth", make(RHIFormat::D32_FLOAT, false, nullptr, 0), "not a sampled colour format"},
        {"short level", make(RHIFormat::BC7_UNORM, false, &shortLevel, 1), "a provided level has the wrong extent or size"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps an earlier message from satisfying a later check.
        test::LogCapture log;
        EXPECT_EQ(VulkanTexture::Create(gpu.TextureContext(), c.desc), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(std::string("[Rendering] Failed to create GPU texture (4x4): ") + c.why)) << c.name;
    }
}
