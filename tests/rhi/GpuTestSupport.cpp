/*
 * Supplies the base fixture and small Vulkan helpers for tests that run on the engine's own
 * VulkanDevice. SetUp starts log capture before making the device, and TearDown destroys the
 * device before reading the log, so messages from its whole life are checked. The image and
 * storage-buffer helpers keep a reference to the device and must be destroyed before it.
 */
#include "GpuTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"

namespace nyra::rhi::vulkan::test {

// Replaces whatever driver the environment names, but leaves the variable alone if neither file
// exists. It must run before the instance is created.
void SelectLavapipe() {
    // Debian names the file without the architecture suffix; accept either.
    for (const char* path : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"}) {
        if (std::filesystem::exists(path)) {
            setenv("VK_ICD_FILENAMES", path, 1);
            return;
        }
    }
}

// Works on a copy of the options so that validation is on whatever the caller asked for.
std::unique_ptr<VulkanDevice> MakeTestDevice(const DeviceOptions& options) {
    SelectLavapipe();
    DeviceOptions withValidation = options;
    withValidation.enableValidation = true;
    return CreateVulkanDevice(withValidation);
}

void GpuTest::SetUp() {
    log = std::make_unique<nyra::test::LogCapture>();
    device = MakeTestDevice();
    ASSERT_TRUE(device);
    // Asking for validation is not enough: with it off, the zero error count expected in TearDown
    // would prove nothing.
    ASSERT_TRUE(device->enableValidation) << "VK_LAYER_KHRONOS_validation is not installed";
}

// The device may be null if SetUp failed. The rfind call with position 0 tests whether the line
// starts with the prefix.
void GpuTest::TearDown() {
    if (device) {
        EXPECT_EQ(device->validation.errors, 0u);
    }
    device.reset();
    for (const auto& line : log->Lines()) {
        EXPECT_FALSE(line.level >= 4 && line.message.rfind("Vulkan validation:", 0) == 0) << line.Line();
    }
}

// A failed ASSERT leaves only this function, so the calling test continues unless it checks for
// fatal failures.
void GpuTest::SubmitAndWait(IRHICommandBuffer& cmd) {
    auto fence = device->CreateFence(false);
    ASSERT_TRUE(fence);
    ASSERT_TRUE(device->Submit(cmd, fence.get()));
    ASSERT_TRUE(fence->Wait(10'000'000'000ull));
}

// Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
TestImage::TestImage(VulkanDevice& owner, uint32_t w, uint32_t h, VkFormat format) : device(owner), width(w), height(h) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    EXPECT_EQ(vkCreateImage(device.device, &info, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(device.device, image, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // Passing 0 asks for no particular memory property, as the image is never mapped here.
    alloc.memoryTypeIndex = FindMemoryType(device.physicalDevice, req.memoryTypeBits, 0);
    EXPECT_EQ(NYRA_TRACKED_ALLOCATE(device.device, &alloc, &memory), VK_SUCCESS);
    EXPECT_EQ(vkBindImageMemory(device.device, image, memory, 0), VK_SUCCESS);
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    EXPECT_EQ(vkCreateImageView(device.device, &viewInfo, nullptr, &view), VK_SUCCESS);
}

// Does not wait for the GPU, so work using the image must have finished. Memory from the tracked
// allocation goes back through the matching tracked free.
TestImage::~TestImage() {
    vkDestroyImageView(device.device, view, nullptr);
    vkDestroyImage(device.device, image, nullptr);
    TrackedFreeMemory(device.device, memory);
}

// Exposes bytes 0 to size of `buffer` to compute shaders at binding 0. The buffer is not owned and
// must stay alive while the set is in use.
StorageBufferSet::StorageBufferSet(VulkanDevice& owner, VkBuffer buffer, VkDeviceSize size) : device(owner) {
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    EXPECT_EQ(vkCreateDescriptorSetLayout(device.device, &layoutInfo, nullptr, &layout), VK_SUCCESS);
    VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    EXPECT_EQ(vkCreateDescriptorPool(device.device, &poolInfo, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    EXPECT_EQ(vkAllocateDescriptorSets(device.device, &alloc, &set), VK_SUCCESS);
    VkDescriptorBufferInfo bufferInfo{buffer, 0, size};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    write.pBufferInfo = &bufferInfo;
    vkUpdateDescriptorSets(device.device, 1, &write, 0, nullptr);
}

// Destroying the pool frees the set with it.
StorageBufferSet::~StorageBufferSet() {
    vkDestroyDescriptorPool(device.device, pool, nullptr);
    vkDestroyDescriptorSetLayout(device.device, layout, nullptr);
}

} // namespace nyra::rhi::vulkan::test
