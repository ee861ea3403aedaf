// Places the pipeline barriers between a group of passes. Import the images and buffers the
// passes touch with their current state, add the passes in run order with how each touches
// what, then Execute: before each pass at most one vkCmdPipelineBarrier moves every touched
// resource to the pass's access, then the pass's callback records. No reordering, culling,
// merging, resource creation or aliasing. Lives inside the function that builds it; main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace nyra::rhi::vulkan {

enum class RGAccess : uint8_t {
    None = 0,
    ComputeRead = 1,
    ComputeWrite = 2,
    ComputeReadWrite = 3,
    IndirectArgs = 4,
    VertexBuffer = 5,
    IndexBuffer = 6,
    VertexShaderRead = 7,
    FragmentShaderRead = 8,
    TransferSrc = 9,
    TransferDst = 10,
    ColorAttachment = 11,
    DepthWrite = 12,
    DepthRead = 13,
    FragmentSampled = 14,
    ComputeSampled = 15,
    DepthSampled = 16,
    Present = 17,
    ComputeStorageImage = 18,
};

struct RGAccessInfo {
    VkPipelineStageFlags stageMask = 0;
    VkAccessFlags accessMask = 0;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

struct RGResource {
    std::string name;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkImageAspectFlags aspect = 0;
    VkImageLayout currentLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    RGAccess currentAccess = RGAccess::None;
    bool isImage = false;
};

struct RGPassAccess {
    uint32_t resourceIndex = 0;
    RGAccess access = RGAccess::None;
};

using RGExecute = std::function<void(VkCommandBuffer)>;

struct RGPass {
    std::string name;
    std::vector<RGPassAccess> accesses;
    RGExecute execute;
};

// The one barrier recorded before a pass.
struct RGBarrierBatch {
    uint32_t passIndex = 0;
    VkPipelineStageFlags srcStages = 0;
    VkPipelineStageFlags dstStages = 0;
    bool hasMemoryBarrier = false;  // one global barrier covers every buffer hazard of the pass
    VkAccessFlags memorySrcAccess = 0;
    VkAccessFlags memoryDstAccess = 0;
    const std::vector<VkImageMemoryBarrier>* imageBarriers = nullptr;
};

class RenderGraph {
public:
    // Any value above ComputeStorageImage maps like None.
    static RGAccessInfo GetAccessInfo(RGAccess access);
    static bool IsWrite(RGAccess access);

    // Indices are positions in import order, valid only within this graph.
    uint32_t ImportBuffer(std::string name, VkBuffer buffer);
    uint32_t ImportImage(std::string name, VkImage image, VkImageAspectFlags aspect, VkImageLayout currentLayout,
                         RGAccess currentAccess);
    void AddPass(std::string name, std::vector<RGPassAccess> accesses, RGExecute execute);

    void Execute(VkCommandBuffer cmd);
    // The same walk with the barrier recording handed to `record` (CPU tests use it).
    using BarrierRecorder = std::function<void(VkCommandBuffer, const RGBarrierBatch&)>;
    void Execute(VkCommandBuffer cmd, const BarrierRecorder& record);

    // States after the last Execute; the caller keeps long-lived images' states from here.
    const std::vector<RGResource>& Resources() const { return m_Resources; }
    const std::vector<RGPass>& Passes() const { return m_Passes; }

private:
    std::vector<RGResource> m_Resources;
    std::vector<RGPass> m_Passes;
};

} // namespace nyra::rhi::vulkan
