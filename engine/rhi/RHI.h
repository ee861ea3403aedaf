// The rendering hardware interface: the device objects the renderer creates and drives.
// The one implementation is the Vulkan backend (engine/rhi/private/vulkan). Objects are made by
// the device, owned through unique pointers by whoever asked, and must be destroyed before the
// device. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rhi/RHITypes.h"

namespace nyra::rhi {

class IRHIBuffer {
public:
    virtual ~IRHIBuffer() = default;
    // Host pointer to byte 0, or null for a buffer that is not host-visible. A second call
    // returns the same pointer; the mapping stays until Unmap or destruction.
    virtual void* Map() = 0;
    virtual void Unmap() = 0;
    virtual uint64_t GetSize() const = 0;
    // Copies size bytes to the buffer at offset; the source may be reused at once. A range past
    // the end is refused with an Error line. A mapping the caller holds stays valid. Writes to
    // device-local memory are staged and not waited for; later graphics-queue work sees them.
    virtual void UpdateData(const void* data, uint64_t size, uint64_t offset) = 0;
};

class IRHITexture {
public:
    virtual ~IRHITexture() = default;
    virtual uint32_t GetWidth() const = 0;
    virtual uint32_t GetHeight() const = 0;
    virtual RHIFormat GetFormat() const = 0;
};

class IRHIShader {
public:
    virtual ~IRHIShader() = default;
    virtual ShaderStage GetStage() const = 0;
};

class IRHIPipeline {
public:
    virtual ~IRHIPipeline() = default;
};

// Recording follows Vulkan's rules: Begin, rendering sections with binds and draws, barriers
// and dispatches outside them, End, then IRHIDevice::Submit.
class IRHICommandBuffer {
public:
    virtual ~IRHICommandBuffer() = default;
    // Resets and begins recording. Returns false (after an Error line) when the GPU may still
    // run the last submission of this buffer or a Vulkan call failed; every recording call is
    // then ignored until a later Begin succeeds.
    virtual bool Begin() = 0;
    virtual bool End() = 0;
    virtual void BeginRendering(const ColorAttachmentDesc& color, const Extent2D& extent) = 0;
    virtual void EndRendering() = 0;
    virtual void BindPipeline(const IRHIPipeline& pipeline) = 0;
    virtual void BindVertexBuffer(uint32_t binding, const IRHIBuffer& buffer, uint64_t offset) = 0;
    virtual void Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) = 0;
    // indexType 0: 32-bit indices, 1: 16-bit indices.
    virtual void BindIndexBuffer(const IRHIBuffer& buffer, uint64_t offset, uint8_t indexType) = 0;
    virtual void DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t vertexOffset,
                             uint32_t firstInstance) = 0;
    virtual void BindDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex, NativeHandle descriptorSet) = 0;
    virtual void SetViewport(const Viewport& viewport) = 0;
    virtual void SetScissor(const Rect2D& scissor) = 0;
    // Colour aspect, mip 0, layer 0. An empty stage mask on either side becomes top of pipe
    // (source) or bottom of pipe (destination).
    virtual void ImageBarrier(const ImageBarrierDesc& barrier) = 0;
    virtual void BindComputePipeline(const IRHIPipeline& pipeline) = 0;
    virtual void BindComputeDescriptorSet(const IRHIPipeline& pipeline, uint32_t setIndex,
                                          NativeHandle descriptorSet) = 0;
    virtual void Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) = 0;
};

class IRHIFence {
public:
    virtual ~IRHIFence() = default;
    // True when the fence is signalled within the timeout; a timeout or failure logs the
    // "Vulkan error" line and returns false, so the caller can keep its frame's work untouched.
    virtual bool Wait(uint64_t timeoutNs) = 0;
    // Refused (false, Error line) while a submission that signals this fence may still run.
    virtual bool Reset() = 0;
    virtual bool IsSignaled() const = 0;
};

class IRHISwapchain {
public:
    virtual ~IRHISwapchain() = default;
    // False when the chain is out of date, has no images (minimised window, failed rebuild)
    // or the acquire failed; only then is GetCurrentImageIndex not valid.
    virtual bool AcquireNextImage(uint64_t timeoutNs) = 0;
    // False when the caller must rebuild the chain with Resize.
    virtual bool Present() = 0;
    // Rebuilds the chain; a 0 x 0 size (minimised) leaves it without images until a later Resize.
    virtual void Resize(uint32_t width, uint32_t height) = 0;
    virtual RHIFormat GetFormat() const = 0;
    virtual Extent2D GetExtent() const = 0;
    virtual Extent2D GetImageExtent() const = 0;
    virtual uint32_t GetPreRotation() const = 0;  // quarter turns 0..3
    virtual uint32_t GetImageCount() const = 0;
    virtual uint32_t GetCurrentImageIndex() const = 0;
};

class IRHIDevice {
public:
    virtual ~IRHIDevice() = default;
    // Takes ownership of the surface (a VkSurfaceKHR made on this device's instance, see
    // GetNativeInstance) also on failure. Null on failure.
    virtual std::unique_ptr<IRHISwapchain> CreateSwapchain(NativeHandle surface, uint32_t width, uint32_t height) = 0;
    // usage: BufferUsage bits. Null when no memory fits or a Vulkan call failed.
    virtual std::unique_ptr<IRHIBuffer> CreateBuffer(uint32_t usage, uint64_t size, const void* initialData) = 0;
    virtual std::unique_ptr<IRHIShader> CreateShader(ShaderStage stage, const uint32_t* code, size_t sizeBytes) = 0;
    virtual std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() = 0;
    virtual std::unique_ptr<IRHIFence> CreateFence(bool signaled) = 0;
    virtual void WaitIdle() = 0;
    // Submits one recorded command buffer to the graphics queue, signalling the fence when given.
    // Refused (false, Error line) for a buffer that is not recorded or a fence still signalled
    // or in flight.
    virtual bool Submit(IRHICommandBuffer& commandBuffer, IRHIFence* fence) = 0;
    // The VkInstance, for the window's CreateVulkanSurface.
    virtual void* GetNativeInstance() const = 0;
};

struct DeviceOptions {
    // Instance extensions the window system needs (PlatformWindow::GetVulkanInstanceExtensions);
    // empty for an offscreen device.
    std::vector<std::string> instanceExtensions;
    // Enables VK_LAYER_KHRONOS_validation with VK_EXT_debug_utils and synchronisation
    // validation (slow; for tests and debugging); also set by "--vulkan-validation". Without
    // the layer installed it logs one Warn line and runs without.
    bool enableValidation = false;
    // Clears the capabilities MoltenVK lacks; also set by "--apple-caps".
    bool appleCaps = false;
    // Clears the descriptor-indexing features before the device is created, so that the
    // renderer takes its path for devices without bindless texturing. For tests only.
    bool noDescriptorIndexing = false;
    // Clears the ray-tracing and acceleration-structure capabilities only (mesh shaders and the
    // rest stay), so that GPU tests of other features do not trace. For tests only.
    bool noRayTracing = false;
};

// Creates the instance and the device on the best GPU. Null (after an Error line) on failure.
std::unique_ptr<IRHIDevice> CreateDevice(const DeviceOptions& options);

} // namespace nyra::rhi
