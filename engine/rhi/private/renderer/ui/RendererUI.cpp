// The UI overlay on the device: the font atlas upload, the UI pipeline (bindless, or the
// legacy variant on a fixed set), its vertex buffer, and the layers drawn over the composited
// frame inside their own rendering on the swap-chain image.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/Log.h"
#include "rhi/Font.h"
#include "rhi/UIDrawContext.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/ui/UIOverlayBuilder.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// A UIVertex is 36 bytes, so one half holds 262144 vertices. The buffer has two halves, one for
// each frame slot, so that writing this frame's vertices leaves the other slot's half alone.
constexpr uint64_t kUIVertexHalfBytes = uint64_t(kMaxUIVertices) * sizeof(UIVertex); // 9437184
constexpr float kFontAtlasLodBias = -0.25f;

// Records the overlay's batches into the frame's command buffer; vertices go to the frame
// slot's half of the vertex buffer.
class VulkanUISink final : public UIOverlaySink {
public:
    // firstVertexOfSlot counts vertices, not bytes. The sink only refers to the buffer, so the
    // buffer has to outlive it.
    VulkanUISink(VkCommandBuffer cmd, VkPipelineLayout layout, IRHIBuffer& vertices, uint32_t firstVertexOfSlot)
        : m_Cmd(cmd), m_Layout(layout), m_Vertices(vertices), m_Base(firstVertexOfSlot) {}
    void PushConstants(const UIPushConstants& pc) override {
        // Vulkan wants these flags to agree with the stages the pipeline layout declares for the
        // range, so a change in one needs the same change in the other.
        vkCmdPushConstants(m_Cmd, m_Layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    }
    void SetViewport(const Viewport& v) override {
        const VkViewport viewport{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
        vkCmdSetViewport(m_Cmd, 0, 1, &viewport);
    }
    void SetScissor(const UIScissor& s) override {
        const VkRect2D scissor{{s.x, s.y}, {s.width, s.height}};
        vkCmdSetScissor(m_Cmd, 0, 1, &scissor);
    }
    // The handle comes back from the integer form that RenderUIOverlay gave it in the context. It
    // is bound at set index 0, replacing the set bound before the layer was built.
    void BindSet(uint64_t set) override {
        const VkDescriptorSet native = reinterpret_cast<VkDescriptorSet>(set);
        vkCmdBindDescriptorSets(m_Cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_Layout, 0, 1, &native, 0, nullptr);
    }
    // first counts from the start of this frame slot's half. The vertex buffer is bound at offset
    // 0, so m_Base has to be added both to the byte offset of the write and to the first vertex of
    // the draw. Example: slot 1 with first 6 writes at byte (262144 + 6) * 36 = 9437400 and draws
    // from vertex 262150.
    void Draw(const UIVertex* vertices, uint32_t first, uint32_t count) override {
        m_Vertices.UpdateData(vertices, uint64_t(count) * sizeof(UIVertex), uint64_t(m_Base + first) * sizeof(UIVertex));
        vkCmdDraw(m_Cmd, count, 1, m_Base + first, 0);
    }

private:
    VkCommandBuffer m_Cmd;
    VkPipelineLayout m_Layout;
    IRHIBuffer& m_Vertices;
    uint32_t m_Base;
};

} // namespace

// True only once the atlas, the pipeline and the vertex buffer all exist and the font is still
// held. DrawUILayers asks this before it records anything, so a failed or partial setup leads to
// no UI rather than to a null handle in a command.
bool Renderer::HasUIOverlay() const {
    return gpu && gpu->ui.pipeline && gpu->ui.vertexBuffer && gpu->ui.fontAtlas && font && font->loaded;
}

// The order matters: the pipeline picks its variant from the bindless slot that the atlas upload
// obtained. If a step fails, whatever was made is destroyed and the font is dropped too, which
// leaves HasUIOverlay false.
bool Renderer::InitializeFontAndUI() {
    if (UploadFontAtlas() && CreateUIPipeline()) {
        gpu->ui.vertexBuffer = gpu->device->CreateBuffer(BufferUsage::Vertex, 2 * kUIVertexHalfBytes, nullptr);
        if (gpu->ui.vertexBuffer) {
            LogRendering.Info("Font and UI pipeline initialized");
            return true;
        }
        LogRendering.Error("Failed to create the UI vertex buffer");
    }
    DestroyFontAndUI();
    font.reset();
    return false;
}

// Replaces the whole UI state, not just the atlas: DestroyFontAndUI also drops the pipeline and
// the vertex buffer, so both have to be created again afterwards, as InitializeFontAndUI does.
// Each failure after that point destroys what was made so far and returns false.
bool Renderer::UploadFontAtlas() {
    if (!font || !font->loaded) return false;
    if (!gpu || !gpu->device) {
        LogRendering.Error("Font atlas upload needs an initialised renderer; the UI is not drawn");
        return false;
    }
    VulkanDevice& d = *gpu->device;
    // A second font replaces the first: nothing in flight may still read the old atlas.
    d.WaitIdle();
    DestroyFontAndUI();
    UIOverlayGpu& ui = gpu->ui;
    const uint32_t e = font->atlasSize;
    // The atlas and its mip levels, each half the one before, down to the font's last level.
    std::vector<std::vector<uint8_t>> levels;
    // The pixel count must be exactly side times side at one byte each; otherwise levels stays
    // empty and the check on mipCount below fails the upload. Example: a side of 4 gives levels of
    // 4, 2 and 1 if the font allows three, and the loop then stops because side has reached 1.
    if (e != 0 && font->atlasPixels.size() == size_t(e) * e) {
        levels.push_back(font->atlasPixels);
        for (uint32_t side = e; levels.size() < ui::Font::kAtlasMipLevels && side > 1; side /= 2)
            levels.push_back(ui::DownsampleCoverage(levels.back(), side));
    }
    const uint32_t mipCount = static_cast<uint32_t>(levels.size());
    // The zero test comes first, so Create is not called for an image without levels.
    if (mipCount == 0 ||
        !ui.fontAtlas.Create(d, e, e, VK_FORMAT_R8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                             VK_IMAGE_ASPECT_COLOR_BIT, "FontAtlas", 1, false, mipCount)) {
        LogRendering.Error("Font atlas image ({}x{} R8) could not be created", e, e);
        DestroyFontAndUI();
        return false;
    }
    VkDeviceSize stagingBytes = 0;
    for (const std::vector<uint8_t>& level : levels) stagingBytes += level.size();
    HostBuffer staging;
    if (!staging.Create(d, stagingBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        LogRendering.Error("Font atlas staging buffer could not be created");
        DestroyFontAndUI();
        return false;
    }
    void* mapped = nullptr;
    bool ok = NYRA_VK_CHECK(vkMapMemory(d.device, staging.memory, 0, staging.size, 0, &mapped));
    if (ok) {
        std::vector<VkBufferImageCopy> regions(mipCount);
        VkDeviceSize offset = 0;
        // The levels lie back to back in the staging buffer. For sides 4, 2 and 1 the offsets are
        // 0, 16 and 20, and 21 bytes are used. Row length and image height stay 0 in each region,
        // which Vulkan reads as tightly packed rows, and one-byte texels allow any of these
        // offsets.
        for (uint32_t m = 0; m < mipCount; ++m) {
            const uint32_t side = std::max(e >> m, 1u);
            std::memcpy(static_cast<uint8_t*>(mapped) + offset, levels[m].data(), levels[m].size());
            regions[m].bufferOffset = offset;
            regions[m].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, 0, 1};
            regions[m].imageExtent = {side, side, 1};
            offset += levels[m].size();
        }
        vkUnmapMemory(d.device, staging.memory);
        const VkImage image = ui.fontAtlas.image;
        ok = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
            RenderGraph graph;
            // Importing as UNDEFINED lets the old contents be discarded, which is fine because the
            // copy writes each mip level in full.
            const uint32_t atlas =
                graph.ImportImage("fontAtlas.upload", image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
            graph.AddPass("fontAtlas.copy", {{atlas, RGAccess::TransferDst}}, [&](VkCommandBuffer c) {
                vkCmdCopyBufferToImage(c, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, mipCount, regions.data());
            });
            // This pass records no commands. It declares the sampled access so that the graph
            // takes the image out of the transfer layout, and the descriptor written below names
            // the shader-read layout.
            graph.AddPass("fontAtlas.toSampled", {{atlas, RGAccess::FragmentSampled}}, nullptr);
            graph.Execute(cmd);
        });
    }
    // Released before the result is looked at, so the success and failure paths share one cleanup.
    staging.Destroy(d);
    if (!ok) {
        LogRendering.Error("Font atlas upload failed; the UI is not drawn");
        DestroyFontAndUI();
        return false;
    }

    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    // Trilinear between the levels, a little towards the sharper one: small text stays crisp.
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler.addressModeU = sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    sampler.mipLodBias = kFontAtlasLodBias;
    sampler.minLod = 0.0f;
    sampler.maxLod = static_cast<float>(mipCount - 1);
    // From here each step runs only if the one before it succeeded, and a failed call leaves its
    // handle null. The single test of fontAtlasSet further down therefore covers the sampler, the
    // set layout and the set.
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &sampler, nullptr, &ui.fontAtlasSampler))) ui.fontAtlasSampler = VK_NULL_HANDLE;

    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    if (ui.fontAtlasSampler && !NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &ui.fontSetLayout)))
        ui.fontSetLayout = VK_NULL_HANDLE;
    if (ui.fontSetLayout) {
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &ui.fontSetLayout;
        if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &ui.fontAtlasSet))) ui.fontAtlasSet = VK_NULL_HANDLE;
        ui.fontAtlasSetPool = alloc.descriptorPool; // the overflow pool when the main one was full
    }
    if (!ui.fontAtlasSet) {
        LogRendering.Error("Font atlas sampler or descriptor set could not be created; the UI is not drawn");
        DestroyFontAndUI();
        return false;
    }
    WriteImageDescriptor(d.device, ui.fontAtlasSet, 0, 0, ui.fontAtlasSampler, ui.fontAtlas.view,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Not getting a slot is no error. fontAtlasSlot stays at the -1 that DestroyFontAndUI left,
    // CreateUIPipeline then chooses the legacy variant, and the descriptor set made above serves
    // it.
    if (gpu->bindless) {
        const uint32_t slot = gpu->bindless->Register(ui.fontAtlas.view, ui.fontAtlasSampler);
        if (slot != kNoBindlessSlot) {
            ui.fontAtlasSlot = static_cast<int32_t>(slot);
            LogRendering.Info("Font atlas registered in bindless slot {}", slot);
        }
    }
    LogRendering.Info("Font atlas uploaded: {}x{} R8, {} mip levels", e, e, mipCount);
    return true;
}

// Needs a finished atlas upload and a swapchain, whose format is built into the pipeline. On
// failure it leaves the shaders in place; InitializeFontAndUI cleans up. The shader pair and the
// set layout must come from the same variant, so all three choices hang on ui.bindless.
bool Renderer::CreateUIPipeline() {
    if (!gpu || !gpu->device || !gpu->swapchain) return false;
    VulkanDevice& d = *gpu->device;
    UIOverlayGpu& ui = gpu->ui;
    // The bindless variant needs the atlas in the array as well as the array itself.
    ui.bindless = gpu->bindless && gpu->bindless->set && ui.fontAtlasSlot >= 0;
    ui.vertexShader = CreateEmbeddedShader(d, ui.bindless ? "ui/ui_overlay.vert" : "ui/ui_overlay_legacy.vert", ShaderStage::Vertex);
    ui.fragmentShader = CreateEmbeddedShader(d, ui.bindless ? "ui/ui_overlay.frag" : "ui/ui_overlay_legacy.frag", ShaderStage::Fragment);
    if (!ui.vertexShader || !ui.fragmentShader) {
        LogRendering.Error("Failed to create UI shaders");
        return false;
    }
    GraphicsPipelineDesc desc;
    desc.vertexShader = ui.vertexShader.get();
    desc.fragmentShader = ui.fragmentShader.get();
    desc.vertexBindings = {{0, sizeof(UIVertex), false}};
    // Position at byte 0, texture coordinates at 8, colour at 16 and texture slot at 32, which
    // makes the 36-byte stride. These offsets have to follow the field order of UIVertex.
    desc.vertexAttributes = {{0, 0, RHIFormat::RG32_FLOAT, 0},
                             {1, 0, RHIFormat::RG32_FLOAT, 8},
                             {2, 0, RHIFormat::RGBA32_FLOAT, 16},
                             {3, 0, RHIFormat::R32_UINT, 32}};
    // Triangle lists come from UI content in either winding, so culling would make some of them
    // vanish.
    desc.cullMode = CullMode::None;
    desc.blendEnable = true;
    // Colour is blended by source alpha, while alpha itself accumulates coverage. Example: alpha
    // 0.5 drawn over alpha 0.5 leaves 0.5 + 0.5 * 0.5 = 0.75.
    desc.srcColorBlendFactor = BlendFactor::SrcAlpha;
    desc.dstColorBlendFactor = BlendFactor::OneMinusSrcAlpha;
    desc.srcAlphaBlendFactor = BlendFactor::One;
    desc.dstAlphaBlendFactor = BlendFactor::OneMinusSrcAlpha;
    desc.colorFormats[0] = gpu->swapchain->GetFormat();
    desc.descriptorSetLayouts = {vulkan::ToHandle(ui.bindless ? gpu->bindless->layout : ui.fontSetLayout)};
    ui.pipeline = d.CreateGraphicsPipeline(desc);
    if (!ui.pipeline) {
        LogRendering.Error("Failed to create UI pipeline");
        return false;
    }
    LogRendering.Info("UI overlay pipeline created ({})", ui.bindless ? "bindless" : "legacy");
    return true;
}

// Can be called on a partly built state and more than once, because handles are tested before use
// and nulled afterwards. It does not wait for the GPU, so the caller must be sure that no
// submitted work still uses these objects; UploadFontAtlas waits for idle first. The bindless slot
// is repointed before the atlas view and sampler go away, so the array does not keep naming them.
void Renderer::DestroyFontAndUI() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    UIOverlayGpu& ui = gpu->ui;
    ui.pipeline.reset();
    ui.vertexShader.reset();
    ui.fragmentShader.reset();
    ui.vertexBuffer.reset();
    // A bindless slot is never given back: it is pointed at the white fallback texture.
    if (ui.fontAtlasSlot >= 0 && gpu->bindless && gpu->whiteFallback)
        gpu->bindless->Rewrite(static_cast<uint32_t>(ui.fontAtlasSlot), gpu->whiteFallback.view, gpu->linearSampler);
    ui.fontAtlasSlot = -1;
    if (ui.fontAtlasSet && ui.fontAtlasSetPool) vkFreeDescriptorSets(d.device, ui.fontAtlasSetPool, 1, &ui.fontAtlasSet);
    ui.fontAtlasSet = VK_NULL_HANDLE;
    if (ui.fontSetLayout) vkDestroyDescriptorSetLayout(d.device, ui.fontSetLayout, nullptr);
    ui.fontSetLayout = VK_NULL_HANDLE;
    if (ui.fontAtlasSampler) vkDestroySampler(d.device, ui.fontAtlasSampler, nullptr);
    ui.fontAtlasSampler = VK_NULL_HANDLE;
    ui.fontAtlas.Destroy(d);
    ui.bindless = false;
}

// Expects the frame's command buffer to be recording outside any other rendering, with the
// swap-chain image already in the colour attachment layout, since no transition is made here.
void Renderer::DrawUILayers() {
    const bool any = std::any_of(uiLayers.begin(), uiLayers.end(),
                                 [](const UILayer& l) { return l.context && !l.context->Empty(); });
    if (any && HasUIOverlay() && gpu->swapchain) {
        VkCommandBuffer cmd = gpu->Cmd(frameIndex);
        const Extent2D extent = gpu->swapchain->GetImageExtent();
        VkRenderingAttachmentInfo target{};
        target.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        target.imageView = gpu->swapchain->imageViews[gpu->imageIndex];
        target.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Loading keeps the composited frame, over which the layers are blended.
        target.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        target.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        VkRenderingInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        info.renderArea = {{0, 0}, {extent.width, extent.height}};
        info.layerCount = 1;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &target;
        vkCmdBeginRendering(cmd, &info);
        const VkViewport viewport{0.0f, 0.0f, float(extent.width), float(extent.height), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {extent.width, extent.height}};
        vkCmdSetViewport(cmd, 0, 1, &viewport);
        vkCmdSetScissor(cmd, 0, 1, &scissor);
        // One cursor runs through all the layers, so each appends its vertices after those of the
        // layer before. It restarts at 0 on each call, so a second call for the same frame slot
        // would reuse the range of the first.
        uint32_t cursor = 0;
        for (const UILayer& layer : uiLayers)
            if (layer.context && !layer.context->Empty()) RenderUIOverlay(layer, cursor);
        vkCmdEndRendering(cmd);
    }
    // Cleared even when nothing was drawn, so the queued layers and their context pointers do not
    // carry over into the next frame.
    uiLayers.clear();
}

// Relies on DrawUILayers having checked the overlay and the swapchain and having begun rendering.
// It binds the state shared by the whole layer, describes the frame in a context, and leaves
// batching, clipping and vertex output to BuildUIOverlay through the sink.
void Renderer::RenderUIOverlay(const UILayer& layer, uint32_t& vertexCursor) {
    GpuScope scope(*this, "UI");
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    UIOverlayGpu& ui = gpu->ui;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*ui.pipeline));
    const VkBuffer vb = NativeBufferOf(ui.vertexBuffer.get());
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    const VkDescriptorSet set0 = ui.bindless ? gpu->bindless->set : ui.fontAtlasSet;
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(*ui.pipeline), 0, 1, &set0, 0, nullptr);

    UIOverlayContext ctx;
    ctx.font = font.get();
    ctx.bindless = ui.bindless;
    ctx.fontAtlasSlot = ui.fontAtlasSlot >= 0 ? static_cast<uint32_t>(ui.fontAtlasSlot) : 0u;
    ctx.fontAtlasSet = reinterpret_cast<uint64_t>(ui.fontAtlasSet);
    // Tells the builder which set is already bound, so that it does not bind the same one again at
    // its first command.
    ctx.boundSet = reinterpret_cast<uint64_t>(set0);
    // There are three outcomes: a bindless slot for a set that has one, kNoBindlessUISlot for a
    // set that belongs to a live texture without a slot, and kUnknownUITexture for the rest. The
    // walk over the texture ids, which starts at 1, is linear and happens only when the map has no
    // entry.
    ctx.lookupTexture = [this](uint64_t handle) -> int64_t {
        if (!gpu->textures) return kUnknownUITexture;
        const auto set = reinterpret_cast<VkDescriptorSet>(handle);
        const auto& bySet = gpu->textures->BindlessSlotBySet();
        if (const auto found = bySet.find(set); found != bySet.end()) return found->second;
        for (uint32_t id = 1; id < gpu->textures->NextTextureId(); ++id) {
            const vulkan::TextureEntry* entry = gpu->textures->Find(id);
            if (entry && entry->texture && entry->descriptorSet == set) return kNoBindlessUISlot;
        }
        return kUnknownUITexture;
    };
    ctx.displayWidth = static_cast<float>(displayWidth);
    ctx.displayHeight = static_cast<float>(displayHeight);
    ctx.hasSwapchain = gpu->swapchain != nullptr;
    ctx.swapchainFormat = gpu->swapchain->GetFormat();
    ctx.preRotation = gpu->swapchain->GetPreRotation();
    // The logical extent is the unrotated size that pre-rotation works from; the image extent is
    // the size of the real framebuffer, to which scissors are clamped.
    const Extent2D logical = gpu->swapchain->GetExtent();
    const Extent2D image = gpu->swapchain->GetImageExtent();
    ctx.extentWidth = logical.width;
    ctx.extentHeight = logical.height;
    ctx.framebufferWidth = image.width;
    ctx.framebufferHeight = image.height;
    // The base is in vertices: frame slot 0 starts at 0 and slot 1 at 262144. With two halves in
    // the buffer, frameIndex has to stay below 2.
    VulkanUISink sink(cmd, LayoutOf(*ui.pipeline), *ui.vertexBuffer, frameIndex * kMaxUIVertices);
    BuildUIOverlay(layer, ctx, vertexCursor, sink);
}

// Takes a viewport in logical coordinates and returns it in those of the swap-chain image. Without
// a swapchain there is no rotation to apply and the input comes back as it is.
Viewport Renderer::PreRotateViewport(const Viewport& viewport) const {
    if (!gpu || !gpu->swapchain) return viewport;
    const Extent2D logical = gpu->swapchain->GetExtent();
    return PreRotateUIViewport(viewport, gpu->swapchain->GetPreRotation(), logical.width, logical.height);
}

// The scissor counterpart of PreRotateViewport, with the same rule for a missing swapchain. The
// result is not clamped to the image, so an input reaching outside stays outside.
Rect2D Renderer::PreRotateScissor(const Rect2D& scissor) const {
    if (!gpu || !gpu->swapchain) return scissor;
    const Extent2D logical = gpu->swapchain->GetExtent();
    const UIScissor r = PreRotateUIScissor({scissor.x, scissor.y, scissor.width, scissor.height},
                                           gpu->swapchain->GetPreRotation(), logical.width, logical.height);
    return {r.x, r.y, r.width, r.height};
}

} // namespace nyra::rhi
