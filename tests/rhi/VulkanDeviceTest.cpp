// Device creation on lavapipe with and without --apple-caps, submission and fence rules.
#include <algorithm>

#include "GpuTestSupport.h"
#include "core/CommandLine.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanFence.h"

namespace nyra::rhi::vulkan {
namespace {

using test::GpuTest;
using test::MakeTestDevice;

// Searches the extensions that were enabled, not those the driver offers, so false can mean either
// unsupported or switched off. The tests use it to hold the capability flags and the extension
// list to the same answer.
bool HasExtension(const VulkanDevice& d, const char* name) {
    return std::find(d.enabledDeviceExtensions.begin(), d.enabledDeviceExtensions.end(), name) !=
           d.enabledDeviceExtensions.end();
}

TEST(VulkanDevice, CreatesOnLavapipeWithWhatTheDeviceOffers) {
    // Declared outside the inner block so that it outlives the device and also captures what is
    // logged while the device is destroyed.
    nyra::test::LogCapture log;
    {
        auto device = MakeTestDevice();
        ASSERT_TRUE(device);
        EXPECT_TRUE(log.Contains("[Rendering] Selected GPU: llvmpipe"));
        EXPECT_TRUE(log.Contains("Vulkan device initialized successfully"));
        EXPECT_TRUE(log.Contains("using a software / virtual device"));
        EXPECT_TRUE(device->descriptorIndexing);
        EXPECT_TRUE(device->meshShader);
        EXPECT_TRUE(device->bufferDeviceAddress);
        EXPECT_TRUE(HasExtension(*device, VK_EXT_MESH_SHADER_EXTENSION_NAME));
        // Ray tracing support is not assumed either way. The flag and its extension only have to
        // agree.
        EXPECT_EQ(device->accelerationStructure, HasExtension(*device, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME));
        EXPECT_EQ(device->rayTracing, HasExtension(*device, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME));
        // lavapipe has no shading-rate attachment and no ASTC or ETC2 sampling.
        EXPECT_FALSE(device->fragmentShadingRate);
        EXPECT_FALSE(HasExtension(*device, VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME));
        EXPECT_FALSE(device->textureCompressionASTC);
        // Offscreen: no window extensions, so no swap chain extension either.
        EXPECT_FALSE(device->swapchainSupported);
        EXPECT_EQ(device->graphicsQueue, device->presentQueue);
        // The driver's limit is capped at 4096: a limit of 1000 would give 1000 slots, a limit of
        // 1000000 would give 4096.
        EXPECT_EQ(device->bindlessSlots, std::min<uint32_t>(device->maxPerStageSampledImages, 4096));
        EXPECT_TRUE(log.Contains("No dedicated async-compute queue"));
        EXPECT_EQ(device->validation.errors, 0u);
    }
    // Runs after the device is gone, so it covers validation messages from teardown, which the
    // error count above could not see.
    EXPECT_FALSE(log.Contains("Vulkan validation:"));
}

TEST(VulkanDevice, AppleCapsClearCapabilitiesAndTheirExtensions) {
    // The clamp can be asked for in two ways. Each row uses just one of them, so neither can hide
    // a failure of the other.
    struct Case {
        const char* name;
        bool option;
        std::vector<std::string> commandLine;
    } cases[] = {
        {"option", true, {"NyraEngine"}},
        {"command-line flag", false, {"NyraEngine", "--apple-caps"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command line is shared by the whole process and has to be parsed before the device
        // is created, as the clamp happens during creation.
        core::CommandLine::Get().Parse(c.commandLine);
        nyra::test::LogCapture log;
        DeviceOptions options;
        options.appleCaps = c.option;
        auto device = MakeTestDevice(options);
        // Restored before the ASSERT, which returns from the test on failure and would otherwise
        // leave --apple-caps set for later tests.
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
        ASSERT_TRUE(device);
        EXPECT_TRUE(log.Contains("--apple-caps: clamping device caps to the MoltenVK set"));
        EXPECT_TRUE(log.Contains("Device caps: bindless=true meshShader=false bufferDeviceAddress=false"));
        EXPECT_FALSE(device->meshShader || device->taskShader || device->rayTracing || device->accelerationStructure);
        EXPECT_FALSE(device->drawIndirectCount || device->sparseResidency || device->bufferDeviceAddress);
        EXPECT_FALSE(HasExtension(*device, VK_EXT_MESH_SHADER_EXTENSION_NAME));
        EXPECT_FALSE(HasExtension(*device, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME));
        EXPECT_FALSE(HasExtension(*device, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME));
        // Bindless support has to survive the clamp, matching bindless=true in the log line.
        EXPECT_TRUE(device->descriptorIndexing);

        // Bits of the switched-off extensions are masked for callers that build one mask.
        EXPECT_EQ(device->MaskShaderStages(VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_TASK_BIT_EXT |
                                           VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_RAYGEN_BIT_KHR),
                  static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_FRAGMENT_BIT));
        // Masking removes the only bit, and an empty stage mask is not valid in a classic pipeline
        // barrier, so the second argument is returned instead.
        EXPECT_EQ(device->MaskPipelineStages(VK_PIPELINE_STAGE_MESH_SHADER_BIT_EXT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT),
                  static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
        // No fallback is needed for access masks, where zero is a legal value.
        EXPECT_EQ(device->MaskAccess(VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_SHADER_READ_BIT),
                  static_cast<VkAccessFlags>(VK_ACCESS_SHADER_READ_BIT));
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {1, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_TASK_BIT_EXT, nullptr},
        };
        // Edits the vector in place. Binding 0 loses its mesh bit and keeps vertex. Binding 1 is
        // dropped for its descriptor type, although its fragment stage is still allowed. Binding 2
        // is dropped because the task stage was its only one.
        device->SanitizeLayoutBindings(bindings);
        ASSERT_EQ(bindings.size(), 1u);
        EXPECT_EQ(bindings[0].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT));
        EXPECT_EQ(device->validation.errors, 0u);
    }
}

// The GPU tests rely on the messenger: a deliberately invalid call must be counted and logged.
TEST(VulkanDevice, ValidationMessagesAreCountedAndLogged) {
    nyra::test::LogCapture log;
    auto device = MakeTestDevice();
    ASSERT_TRUE(device);
    // Without the validation layer nobody would report the call below, so the test stops here
    // instead of making it.
    ASSERT_TRUE(device->enableValidation);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 16;
    info.usage = 0;  // invalid: at least one usage bit is required
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(device->device, &info, nullptr, &buffer);
    // The layer reports the call but may still pass it on to the driver, so a buffer can exist and
    // must be released before the device goes.
    if (buffer) vkDestroyBuffer(device->device, buffer, nullptr);
    EXPECT_GE(device->validation.errors, 1u);
    EXPECT_TRUE(log.Contains("[Rendering] Vulkan validation: "));
}

TEST(VulkanDevice, MissingInstanceExtensionFailsAndTearsDown) {
    nyra::test::LogCapture log;
    const size_t before = SnapshotGpuMemory().allocationCount;
    DeviceOptions options;
    options.instanceExtensions = {"VK_KHR_no_such_surface"};
    EXPECT_FALSE(MakeTestDevice(options));
    EXPECT_TRUE(log.Contains("Vulkan instance extension VK_KHR_no_such_surface is not available"));
    EXPECT_FALSE(log.Contains("Vulkan device initialized successfully"));
    // Creation gave up partway, and no tracked GPU allocation may be left behind.
    EXPECT_EQ(SnapshotGpuMemory().allocationCount, before);
}

// Adds nothing to GpuTest. It only gives these tests a suite name of their own.
class VulkanFenceTest : public GpuTest {};

TEST_F(VulkanFenceTest, SignalledFenceResetsAndTimedOutWaitReportsFalse) {
    auto fence = device->CreateFence(true);
    ASSERT_TRUE(fence);
    EXPECT_TRUE(fence->IsSignaled());
    EXPECT_TRUE(fence->Wait(0));
    EXPECT_TRUE(fence->Reset());
    EXPECT_FALSE(fence->IsSignaled());
    // A timeout of 0 makes this a poll. The fence was just reset and nothing is submitted with it,
    // so the wait has to time out; the 2 in the logged message is VK_TIMEOUT.
    EXPECT_FALSE(fence->Wait(0));
    EXPECT_TRUE(log->Contains("Vulkan error 2 at"));
}

TEST_F(VulkanFenceTest, SubmitRefusesUnrecordedBuffersAndSignalledFences) {
    auto cmd = device->CreateCommandBuffer();
    auto signalled = device->CreateFence(true);
    ASSERT_TRUE(cmd && signalled);
    EXPECT_FALSE(device->Submit(*cmd, nullptr));
    EXPECT_TRUE(log->Contains("Submit: the command buffer is not recorded; nothing submitted"));
    ASSERT_TRUE(cmd->Begin());
    ASSERT_TRUE(cmd->End());
    // The buffer is recorded by now, so only the fence can be the reason. Vulkan requires the
    // fence given to a queue submission to be unsignalled.
    EXPECT_FALSE(device->Submit(*cmd, signalled.get()));
    EXPECT_TRUE(log->Contains("Submit: the fence is still signalled or in flight"));
    // The refused submission left the buffer recorded, so a sound one still goes through.
    EXPECT_TRUE(device->Submit(*cmd, nullptr));
    EXPECT_FALSE(device->Submit(*cmd, nullptr));  // one-time: must be recorded again
    // The submission carried no fence to wait on, so the queue is drained before cmd is destroyed
    // at the end of the scope.
    device->WaitIdle();
}

// The GPU is held inside a submission by an event only the host sets, so the test knows the
// work is still running when it tries to reuse the fence and the command buffer.
TEST_F(VulkanFenceTest, NeitherFenceNorCommandBufferIsReusedWhileTheGpuRunsThem) {
    VkEventCreateInfo eventInfo{};
    eventInfo.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(device->device, &eventInfo, nullptr, &event), VK_SUCCESS);
    auto cmd = device->CreateCommandBuffer();
    auto fence = device->CreateFence(false);
    ASSERT_TRUE(cmd && fence);
    ASSERT_TRUE(cmd->Begin());
    auto& vkCmd = static_cast<VulkanCommandBuffer&>(*cmd);
    // Recorded through the raw handle. The source stage is HOST because the event is set by
    // vkSetEvent on the CPU, and the submission cannot complete until that happens.
    vkCmdWaitEvents(vkCmd.commandBuffer, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                    nullptr, 0, nullptr, 0, nullptr);
    ASSERT_TRUE(cmd->End());
    ASSERT_TRUE(device->Submit(*cmd, fence.get()));

    // Has to time out, as the event is still unset. This shows that the work is in flight before
    // the reuse attempts below.
    EXPECT_FALSE(fence->Wait(1'000'000));
    EXPECT_FALSE(fence->Reset());
    EXPECT_TRUE(log->Contains("Fence reset refused: the GPU may still signal it"));
    EXPECT_FALSE(cmd->Begin());
    EXPECT_TRUE(log->Contains("Command buffer still in use by the GPU; not re-recording it"));
    // The refused Begin must not leave the buffer half open: it is not recording, so the draw is
    // dropped and End reports false.
    EXPECT_FALSE(vkCmd.IsRecording());
    cmd->Draw(3, 1, 0, 0);  // ignored: not recording
    EXPECT_FALSE(cmd->End());

    // Releases the GPU. It has to come before the long wait, which would otherwise run its full
    // length and fail.
    ASSERT_EQ(vkSetEvent(device->device, event), VK_SUCCESS);
    EXPECT_TRUE(fence->Wait(10'000'000'000ull));
    EXPECT_TRUE(fence->Reset());
    // The fence has already been reset, so its unsignalled state must not be taken to mean that
    // the command buffer is still in use.
    EXPECT_TRUE(cmd->Begin());
    EXPECT_TRUE(cmd->End());
    // Destroyed only after the fence wait, since the submitted commands refer to the event until
    // they complete.
    vkDestroyEvent(device->device, event, nullptr);
}

} // namespace
} // namespace nyra::rhi::vulkan
