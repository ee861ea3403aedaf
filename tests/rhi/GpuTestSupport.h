// Shared set-up of the GPU tests: lavapipe selected explicitly, a validated device per test,
// and a small colour image with its memory and view.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "rhi/private/vulkan/VulkanDevice.h"
#include "support/TestSupport.h"

namespace nyra::rhi::vulkan::test {

// Points the Vulkan loader at lavapipe only; call before the first instance is created.
void SelectLavapipe();

// A validated offscreen device on lavapipe, or null.
std::unique_ptr<VulkanDevice> MakeTestDevice(const DeviceOptions& options = {});

// Every GPU test: a device with validation on; fails on any validation error message.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Raw submit-and-wait of one recorded command buffer.
    void SubmitAndWait(IRHICommandBuffer& cmd);

    std::unique_ptr<nyra::test::LogCapture> log;
    std::unique_ptr<VulkanDevice> device;
};

// A 2-D RGBA8_UNORM image usable as colour attachment and copy source.
struct TestImage {
    TestImage(VulkanDevice& device, uint32_t width, uint32_t height, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM);
    ~TestImage();
    VulkanDevice& device;
    uint32_t width, height;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// A descriptor set with one storage buffer at binding 0 (compute stage).
struct StorageBufferSet {
    StorageBufferSet(VulkanDevice& device, VkBuffer buffer, VkDeviceSize size);
    ~StorageBufferSet();
    VulkanDevice& device;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

} // namespace nyra::rhi::vulkan::test
