// Textures and the bindless registry on the engine's own Vulkan device.
#include "rhi/private/vulkan/VulkanTexture.h"

#include "GpuTestSupport.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/TrackedMemory.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// Sums the tracked allocations made from one source file. rfind at position 0 is a prefix test: a
// site beginning with the file name and a colon counts, one with a directory in front does not.
uint32_t TextureAllocations() {
    uint32_t count = 0;
    for (const GpuMemorySiteSnapshot& site : SnapshotGpuMemory().sites)
        if (site.site.rfind("VulkanTexture.cpp:", 0) == 0) count += site.count;
    return count;
}

class VulkanTextureOnDevice : public nyra::rhi::vulkan::test::GpuTest {};

} // namespace

TEST_F(VulkanTextureOnDevice, MemoryIsTrackedAndReleased) {
    // Tests compare against this starting count, so allocations already alive do not matter.
    const uint32_t before = TextureAllocations();
    std::vector<uint8_t> pixels(64 * 64 * 4, 200);
    TextureDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.pixels = pixels.data();
    desc.generateMips = true;
    auto texture = VulkanTexture::Create(*device, desc);
    ASSERT_NE(texture, nullptr);
    // The full chain of a 64 x 64 image is 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(texture->GetMipLevels(), 7u);
    const IRHITexture& base = *texture;
    EXPECT_EQ(base.GetWidth(), 64u);
    // No format was set above, so this is the default of TextureDesc.
    EXPECT_EQ(base.GetFormat(), RHIFormat::RGBA8_SRGB);
    EXPECT_EQ(TextureAllocations(), before + 1); // the staging memory is already gone
    texture.reset();
    EXPECT_EQ(TextureAllocations(), before);
}

TEST_F(VulkanTextureOnDevice, RefusesExtentsAboveTheDeviceLimit) {
    const TextureDeviceContext context = MakeTextureContext(*device);
    TextureDesc desc;
    // One texel past the limit is the smallest width that must fail. The height keeps its default
    // of 1, hence the x1 in the message.
    desc.width = context.maxImageDimension2D + 1;
    desc.format = RHIFormat::RGBA8_UNORM;
    EXPECT_EQ(VulkanTexture::Create(*device, desc), nullptr);
    EXPECT_TRUE(log->Contains("Failed to create GPU texture (" + std::to_string(desc.width) +
                              "x1): extent outside the device's limits"));
}

TEST_F(VulkanTextureOnDevice, BindlessRegistryFollowsTheDeviceCapabilities) {
    BindlessTextureRegistry registry;
    const bool ready = registry.Initialize(*device);
    // Initialize must succeed exactly when the four features and a non-zero slot count are
    // present. On a device lacking one of them the refusal is the correct result and the test ends
    // there.
    const bool capable = device->descriptorIndexing && device->runtimeDescriptorArray &&
                         device->descriptorBindingPartiallyBound &&
                         device->descriptorBindingSampledImageUpdateAfterBind && device->bindlessSlots > 0;
    EXPECT_EQ(ready, capable);
    if (!ready) return;
    EXPECT_EQ(registry.Capacity(), std::min(device->bindlessSlots, kMaxBindlessSlots));
    EXPECT_TRUE(log->Contains("Bindless texture registry online (" + std::to_string(registry.Capacity()) + " slots)"));
    const uint8_t white[4] = {255, 255, 255, 255};
    TextureDesc desc;
    desc.pixels = white;
    auto texture = VulkanTexture::Create(*device, desc);
    ASSERT_NE(texture, nullptr);
    // Slots are handed out from 0, so the first texture registered gets index 0.
    EXPECT_EQ(registry.Register(texture->view, texture->sampler), 0u);
}
