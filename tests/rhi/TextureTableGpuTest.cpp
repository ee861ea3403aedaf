/*
 * Creates textures through TextureTable on a real Vulkan device and checks the ids, descriptor
 * sets and bindless slots it records. The table gets its per-texture sets from a callback, which
 * SetPool serves here, and takes an optional BindlessTextureRegistry. The first texture created
 * gets id 0, and a failed load returns that id, so the load test makes a white texture first. In
 * each test the pool and registry are declared before the table, so they outlive it.
 */
#include "rhi/private/vulkan/TextureTable.h"

#include "GpuTestFixture.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::rhi::vulkan;

namespace {

// A pool of per-texture sets (one combined image sampler at binding 0).
struct SetPool {
    // Borrowed from the fixture and kept because the destructor needs it; SetPool does not destroy
    // it.
    VkDevice device = VK_NULL_HANDLE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // The layout is created first, and the pool is tried only if that worked. If the pool fails,
    // the destructor still releases the layout.
    bool Create(VkDevice dev) {
        device = dev;
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        layoutInfo.bindingCount = 1;
        layoutInfo.pBindings = &binding;
        // Each set holds one sampler, so 16 descriptors and 16 sets run out together.
        VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16};
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        poolInfo.maxSets = 16;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &size;
        return vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &layout) == VK_SUCCESS &&
               vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) == VK_SUCCESS;
    }
    // Gives VK_NULL_HANDLE when the allocation fails, for example once the pool is used up.
    VkDescriptorSet Allocate() {
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = pool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        return vkAllocateDescriptorSets(device, &alloc, &set) == VK_SUCCESS ? set : VK_NULL_HANDLE;
    }
    ~SetPool() {
        // Destroying the pool frees the sets allocated from it, so they need no release of their
        // own. Both handles start null, so a SetPool whose Create was not called makes no Vulkan
        // calls here.
        if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
        if (layout) vkDestroyDescriptorSetLayout(device, layout, nullptr);
    }
};

TextureDesc White() {
    // Static because the descriptor just points at the pixel, which has to live on after the
    // function returns.
    static const uint8_t pixel[4] = {255, 255, 255, 255};
    TextureDesc desc;
    desc.pixels = pixel;
    return desc;
}

class TextureTableIds : public test::GpuFixture {};

} // namespace

TEST_F(TextureTableIds, IdsAreNotUsedUpByFailures) {
    SetPool sets;
    ASSERT_TRUE(sets.Create(gpu.device));
    TextureTable table(gpu.TextureContext(), [&] { return sets.Allocate(); }, nullptr);
    EXPECT_EQ(table.CreateGPUTexture(White()), 0u);
    TextureDesc bad = White();
    bad.format = RHIFormat::RGBA16_FLOAT;
    test::LogCapture log;
    EXPECT_EQ(table.CreateGPUTexture(bad), kInvalidTextureId);
    EXPECT_TRUE(log.Contains("[Rendering] Failed to create GPU texture (1x1)"));
    // The failed request in between must not consume an id: the successful ones get 0 and 1, with
    // no gap.
    EXPECT_EQ(table.CreateGPUTexture(White()), 1u);
    ASSERT_NE(table.Find(1), nullptr);
    EXPECT_NE(table.Find(1)->descriptorSet, VK_NULL_HANDLE);
    // Without a registry there is no slot to hand out, which the entry shows as -1.
    EXPECT_EQ(table.Find(1)->bindlessSlot, -1);
    EXPECT_TRUE(table.BindlessSlotBySet().empty());
}

TEST_F(TextureTableIds, LoadTextureRecordsPathAndColourSpace) {
    SetPool sets;
    ASSERT_TRUE(sets.Create(gpu.device));
    TextureTable table(gpu.TextureContext(), [&] { return sets.Allocate(); }, nullptr);
    ASSERT_EQ(table.CreateGPUTexture(White()), 0u);
    EXPECT_EQ(table.LoadTexture("missing.png", false), 0u);
    // The failed load returns the fallback's id but must not write its own path or its srgb value
    // of false into that entry.
    EXPECT_EQ(table.Find(0)->path, "");
    EXPECT_TRUE(table.Find(0)->srgb);

    // Two by two pixels of three bytes each make the 12 bytes.
    test::WriteTextFile(dir / "grey.png", "P6\n2 2\n255\n" + std::string(12, '\x40'));
    EXPECT_EQ(table.LoadTexture("grey.png", false), 1u);
    EXPECT_EQ(table.Find(1)->path, "grey.png");
    EXPECT_FALSE(table.Find(1)->srgb);
    EXPECT_EQ(table.Find(1)->texture->GetFormat(), RHIFormat::RGBA8_UNORM);
}

TEST_F(TextureTableIds, FullBindlessArrayStillCreatesTextures) {
    SetPool sets;
    ASSERT_TRUE(sets.Create(gpu.device));
    BindlessFeatures small = gpu.bindless;
    // Leaves room for two slots, so the third texture finds the array full.
    small.maxPerStageSampledImages = 2;
    BindlessTextureRegistry registry;
    ASSERT_TRUE(registry.Initialize(gpu.device, small));
    TextureTable table(gpu.TextureContext(), [&] { return sets.Allocate(); }, &registry);
    test::LogCapture log;
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(table.CreateGPUTexture(White()), i);
    EXPECT_EQ(table.Find(0)->bindlessSlot, 0);
    EXPECT_EQ(table.Find(1)->bindlessSlot, 1);
    // Running out of slots is not a creation failure: the texture keeps its id and its own
    // descriptor set and just has no slot.
    EXPECT_EQ(table.Find(2)->bindlessSlot, -1);
    EXPECT_NE(table.Find(2)->descriptorSet, VK_NULL_HANDLE);
    EXPECT_TRUE(log.Contains("[Rendering] BindlessTextureRegistry: out of slots (2 / 2)"));
    // The map holds just the textures that got a slot, so the third one is absent.
    EXPECT_EQ(table.BindlessSlotBySet().size(), 2u);
    EXPECT_EQ(table.BindlessSlotBySet().at(table.Find(1)->descriptorSet), 1u);
}
