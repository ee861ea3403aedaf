// IRHIFence over one VkFence. Knows the number of the submission that will signal it, so that
// it is never reset while that submission may still run.
#pragma once

#include "rhi/RHI.h"
#include "rhi/private/vulkan/VulkanCommon.h"

namespace nyra::rhi::vulkan {

class VulkanDevice;

class VulkanFence final : public IRHIFence {
public:
    explicit VulkanFence(VulkanDevice* owner) : device(owner) {}
    ~VulkanFence() override;

    bool Wait(uint64_t timeoutNs) override;
    bool Reset() override;
    bool IsSignaled() const override;

    // Unsignalled and not waiting for a submission: may be handed to a queue submission.
    bool IsReadyForSubmit() const;
    void MarkSubmitted(uint64_t submission) { pendingSubmission = submission; }

    VulkanDevice* device = nullptr;
    VkFence fence = VK_NULL_HANDLE;

private:
    bool InFlight() const;
    uint64_t pendingSubmission = 0;
};

} // namespace nyra::rhi::vulkan
