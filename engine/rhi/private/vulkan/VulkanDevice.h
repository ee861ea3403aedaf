// The one IRHIDevice: instance, chosen GPU, logical device with its queues, capability flags,
// extension entry points and the semaphores that pace the swap chain. Features read the
// public members directly and take their fallback when a flag is false. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanCommandBuffer;

// Size of each semaphore set and the largest swap-chain image count the engine supports.
inline constexpr uint32_t kMaxSwapchainImages = 16;

// A staged buffer write whose GPU copy may still run.
struct PendingStagedWrite {
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkBuffer stagingBuffer = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

class VulkanDevice final : public IRHIDevice {
public:
    VulkanDevice() = default;
    ~VulkanDevice() override;
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    std::unique_ptr<IRHISwapchain> CreateSwapchain(NativeHandle surface, uint32_t width, uint32_t height) override;
    std::unique_ptr<IRHIBuffer> CreateBuffer(uint32_t usage, uint64_t size, const void* initialData) override;
    std::unique_ptr<IRHIShader> CreateShader(ShaderStage stage, const uint32_t* code, size_t sizeBytes) override;
    std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) override;
    std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc& desc) override;
    std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() override;
    std::unique_ptr<IRHIFence> CreateFence(bool signaled) override;
    void WaitIdle() override;
    bool Submit(IRHICommandBuffer& commandBuffer, IRHIFence* fence) override;
    void* GetNativeInstance() const override { return instance; }

    // The renderer's frame submission: waits on waitSemaphore (may be null) at waitStage, and on
    // extraWait (may be null; async compute work the frame reads) at extraStage, and signals
    // signalSemaphore (may be null) and the fence. Same refusals as Submit.
    bool SubmitFrame(IRHICommandBuffer& commandBuffer, IRHIFence* fence, VkSemaphore waitSemaphore,
                     VkPipelineStageFlags waitStage, VkSemaphore signalSemaphore, VkSemaphore extraWait = VK_NULL_HANDLE,
                     VkPipelineStageFlags extraStage = 0);

    // Retires staged writes whose fence has signalled; with wait, waits for every one first.
    void ReclaimStagedWrites(bool wait);

    // Number of graphics-queue submissions so far and how many of them the GPU has finished;
    // a submission numbered n is done when CompletedSubmissions() >= n.
    uint64_t SubmittedCount() const { return submitCounter; }
    // The timeline semaphore every graphics-queue submission signals with its number; work on
    // another queue waits on it to follow the graphics work submitted so far.
    VkSemaphore SubmitTimeline() const { return submitTimeline; }
    uint64_t CompletedSubmissions() const;
    // Waits until submission n has finished; false on timeout or failure.
    bool WaitForSubmission(uint64_t submission, uint64_t timeoutNs) const;

    // Removes the stage, access and descriptor bits of extensions that are off, so callers
    // can build one mask for every device. An empty stage mask becomes `fallback`.
    VkShaderStageFlags MaskShaderStages(VkShaderStageFlags stages) const;
    VkPipelineStageFlags MaskPipelineStages(VkPipelineStageFlags stages, VkPipelineStageFlags fallback) const;
    VkAccessFlags MaskAccess(VkAccessFlags access) const;
    bool SupportsDescriptorType(VkDescriptorType type) const;
    // Masks each binding's stages and drops bindings whose type or stages the device lacks.
    void SanitizeLayoutBindings(std::vector<VkDescriptorSetLayoutBinding>& bindings) const;

    // Creation steps, run in order by CreateVulkanDevice.
    bool CreateInstance(const DeviceOptions& options);
    bool PickPhysicalDevice();
    bool CreateLogicalDevice(const DeviceOptions& options);
    bool CreateSyncObjects();

    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue graphicsQueue = VK_NULL_HANDLE;
    VkQueue presentQueue = VK_NULL_HANDLE;
    uint32_t graphicsQueueFamily = 0xFFFFFFFFu;
    VkQueue asyncComputeQueue = VK_NULL_HANDLE;
    uint32_t asyncComputeQueueFamily = 0xFFFFFFFFu;
    bool enableValidation = false;
    bool debugUtilsEnabled = false;  // the instance enabled VK_EXT_debug_utils
    VkSemaphore imageAvailableSemaphores[kMaxSwapchainImages] = {};
    VkSemaphore renderFinishedSemaphores[kMaxSwapchainImages] = {};

    bool descriptorIndexing = false;
    bool descriptorBindingPartiallyBound = false;
    bool descriptorBindingSampledImageUpdateAfterBind = false;
    bool descriptorBindingStorageBufferUpdateAfterBind = false;
    bool runtimeDescriptorArray = false;
    bool shaderSampledImageArrayNonUniformIndexing = false;
    bool shaderStorageBufferArrayNonUniformIndexing = false;
    bool meshShader = false;
    bool taskShader = false;
    bool bufferDeviceAddress = false;
    bool fillModeNonSolid = false;
    bool samplerAnisotropy = false;
    float maxSamplerAnisotropy = 1.0f;
    bool multiDrawIndirect = false;
    bool textureCompressionBC = false;
    bool textureCompressionASTC = false;
    bool textureCompressionETC2 = false;
    bool drawIndirectCount = false;
    bool sparseResidency = false;
    bool accelerationStructure = false;
    bool rayTracing = false;
    bool asyncCompute = false;
    bool fragmentShadingRate = false;
    uint32_t shadingRateTexelWidth = 0;
    uint32_t shadingRateTexelHeight = 0;
    uint32_t bindlessSlots = 0;
    uint32_t maxPerStageSampledImages = 0;
    uint32_t maxPerStageStorageBuffers = 0;
    uint32_t maxDescriptorSetStorageBuffers = 0;
    uint32_t rtShaderGroupHandleSize = 0;
    uint32_t rtShaderGroupBaseAlignment = 0;
    uint32_t rtShaderGroupHandleAlignment = 0;
    uint32_t rtMaxRayRecursionDepth = 0;

    PFN_vkCmdDrawMeshTasksEXT vkCmdDrawMeshTasksEXT = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizesKHR = nullptr;
    PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructureKHR = nullptr;
    PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructureKHR = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructuresKHR = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddressKHR = nullptr;
    PFN_vkCreateRayTracingPipelinesKHR vkCreateRayTracingPipelinesKHR = nullptr;
    PFN_vkGetRayTracingShaderGroupHandlesKHR vkGetRayTracingShaderGroupHandlesKHR = nullptr;
    PFN_vkCmdTraceRaysKHR vkCmdTraceRaysKHR = nullptr;

    std::vector<PendingStagedWrite> pendingStagedWrites;

    // Beyond the flags above.
    bool swapchainSupported = false;   // VK_KHR_swapchain enabled (a window extension was given)
    uint32_t maxPushConstantsSize = 128;
    std::vector<std::string> enabledInstanceExtensions;
    std::vector<std::string> enabledDeviceExtensions;
    ValidationCounters validation;     // validation messages seen (only with enableValidation)

    // Test seam: treat device-local buffers as not host-visible so the staged paths run on a
    // device whose only memory type is host-visible.
    bool forceStagedBuffers = false;

private:
    bool SubmitBatch(IRHICommandBuffer& commandBuffer, IRHIFence* fence, VkSemaphore waitSemaphore,
                     VkPipelineStageFlags waitStage, VkSemaphore signalSemaphore, VkSemaphore extraWait = VK_NULL_HANDLE,
                     VkPipelineStageFlags extraStage = 0);

    // Signalled with the submission number by every graphics-queue submission.
    VkSemaphore submitTimeline = VK_NULL_HANDLE;
    uint64_t submitCounter = 0;
};

// Runs CreateInstance, PickPhysicalDevice, CreateLogicalDevice and CreateSyncObjects; on any
// failure tears down what was built and returns null.
std::unique_ptr<VulkanDevice> CreateVulkanDevice(const DeviceOptions& options);

} // namespace nyra::rhi::vulkan
