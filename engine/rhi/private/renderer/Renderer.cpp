/*
 * Runs the renderer's life cycle: it creates the Vulkan device, the swap chain and the shared
 * descriptor objects, follows size changes, and takes everything down again. Initialize builds the
 * base first and then calls the create step of each entry in the Features() list; Resize walks the
 * same list forwards, and Shutdown walks it backwards before the base goes. The GPU state lives in
 * the Gpu object, which Initialize makes. If start-up stops halfway, the destructor does the
 * clean-up that Shutdown would have done.
 */
#include "rhi/Renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/PlatformWindow.h"
#include "rhi/Font.h"
#include "rhi/ShaderLibrary.h"
#include "rhi/private/renderer/RendererCommandHost.h"
#include "rhi/private/renderer/RendererFeatures.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

// Gives a null handle unless the frame's command buffer exists and is recording, so callers can
// test the result before they record anything.
VkCommandBuffer Renderer::Gpu::Cmd(uint32_t frame) const {
    auto* cmd = static_cast<vulkan::VulkanCommandBuffer*>(frames[frame].commandBuffer.get());
    return cmd && cmd->IsRecording() ? cmd->commandBuffer : VK_NULL_HANDLE;
}

// Tries the pool named in info first. If that pool is exhausted and belongs to the renderer, it
// tries the newest overflow pool and then creates another. info.descriptorPool is changed on the
// way and ends up naming the pool tried last. Errors other than exhaustion go straight back to the
// caller.
VkResult Renderer::Gpu::AllocateDescriptorSet(VkDescriptorSetAllocateInfo& info, VkDescriptorSet* sets) {
    VkResult result = vkAllocateDescriptorSets(device->device, &info, sets);
    auto exhausted = [](VkResult r) { return r == VK_ERROR_OUT_OF_POOL_MEMORY || r == VK_ERROR_FRAGMENTED_POOL; };
    if (!exhausted(result)) return result;
    // A pool that belongs to someone else may be sized for other descriptor types, so its
    // exhaustion is reported rather than answered with one of these pools.
    const bool ours = info.descriptorPool == descriptorPool ||
                      std::find(overflowDescriptorPools.begin(), overflowDescriptorPools.end(), info.descriptorPool) !=
                          overflowDescriptorPools.end();
    if (!ours || descriptorPoolSizes.empty()) return result;
    // Just the newest overflow pool is tried: a further one is created only after its predecessor
    // was found full.
    if (!overflowDescriptorPools.empty()) {
        info.descriptorPool = overflowDescriptorPools.back();
        result = vkAllocateDescriptorSets(device->device, &info, sets);
        if (!exhausted(result)) return result;
    }
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = descriptorPoolMaxSets;
    poolInfo.poolSizeCount = static_cast<uint32_t>(descriptorPoolSizes.size());
    poolInfo.pPoolSizes = descriptorPoolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult created = vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool);
    if (created != VK_SUCCESS) {
        LogRendering.Error("Descriptor pool exhausted and the overflow pool failed ({})", static_cast<int>(created));
        // Returns the exhaustion error of the allocation, not the error of the pool creation,
        // which is in the log.
        return result;
    }
    overflowDescriptorPools.push_back(pool);
    LogRendering.Info("Descriptor pool exhausted (strict driver); overflow pool #{} created ({} sets)",
                      overflowDescriptorPools.size(), descriptorPoolMaxSets);
    info.descriptorPool = pool;
    // A single attempt on the fresh pool. A request larger than a whole pool still fails here,
    // because the new one is no bigger than the first.
    return vkAllocateDescriptorSets(device->device, &info, sets);
}

namespace {

// Takes the bindings by value so that the device's sanitising step works on a private copy. That
// step has to come before the count and the pointer are read. A failure gives a null layout, which
// Initialize checks.
VkDescriptorSetLayout MakeLayout(VulkanDevice& d, std::vector<VkDescriptorSetLayoutBinding> bindings) {
    d.SanitizeLayoutBindings(bindings);
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

VkDescriptorSetLayoutBinding Binding(uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages, uint32_t count = 1) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = binding;
    b.descriptorType = type;
    b.descriptorCount = count;
    b.stageFlags = stages;
    return b;
}

VkSampler MakeSampler(VulkanDevice& d, VkFilter filter, VkSamplerAddressMode address) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = address;
    info.maxLod = 1.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &sampler))) return VK_NULL_HANDLE;
    return sampler;
}

void WriteImage(VulkanDevice& d, VkDescriptorSet set, uint32_t binding, uint32_t element, VkSampler sampler,
                VkImageView view, VkImageLayout layout) {
    WriteImageDescriptor(d.device, set, binding, element, sampler, view, layout);
}

// The layout, the pool size and WriteCompositeInputSet all use this count. A new binding also
// needs a fitting placeholder in that method.
constexpr uint32_t kCompositeBindings = 12;

// One set of `layout` from the renderer's pools; false (set null, logged) on a failure.
bool AllocateSet(Renderer::Gpu& gpu, VkDescriptorSetLayout layout, VkDescriptorSet* set) {
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu.descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    if (!NYRA_VK_CHECK(gpu.AllocateDescriptorSet(alloc, set))) *set = VK_NULL_HANDLE;
    return *set != VK_NULL_HANDLE;
}

} // namespace

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

// The console commands' view of this renderer beyond its settings.
class Renderer::CommandHost final : public RendererCommandHost {
public:
    // Keeps a plain reference, while the host itself is held by a shared pointer: anyone who keeps
    // a copy of that pointer must not call it after the renderer is gone.
    explicit CommandHost(Renderer& r) : renderer(r) {}
    bool HasSwapchain() const override { return renderer.gpu && renderer.gpu->swapchain; }
    uint32_t SwapchainRotation() const override { return HasSwapchain() ? renderer.gpu->swapchain->GetPreRotation() : 0u; }
    // Asks for the size the renderer already has, which makes Resize recreate the swap chain and
    // the parts that follow the render size, for instance after a setting has changed.
    void ResizeToDisplay() override { renderer.Resize(renderer.displayWidth, renderer.displayHeight); }
    bool SupportsAttachmentVRS() const override {
        return renderer.gpu && renderer.gpu->device && renderer.gpu->device->fragmentShadingRate;
    }
    glm::mat4 LastViewProjection() const override { return renderer.sceneViewProjection; }
    bool PathTracingAvailable() const override { return renderer.PathTracingAvailable(); }
    void WaitDeviceIdle() override {
        if (renderer.gpu && renderer.gpu->device) renderer.gpu->device->WaitIdle();
    }

private:
    Renderer& renderer;
};

Renderer::Renderer() {
    // The ids start at 1, so 0 is never given out. Relaxed order is enough, since the atomic
    // addition alone makes them unique across threads.
    static std::atomic<uint64_t> s_NextInstanceId{1};
    instanceId = s_NextInstanceId.fetch_add(1, std::memory_order_relaxed);
    commandHost = std::make_shared<CommandHost>(*this);
    // r.rt.gi.denoise waits for the device and then calls this: binding 7 is rewritten by the
    // next BeginFrame, never while a frame may be recording with the set bound.
    bindRTGIOutput = [this] { giOutputRebindPending = true; };
}

Renderer::~Renderer() {
    // Shutdown leaves gpu and its device in place, so the block below runs after it as well. The
    // destroy steps are therefore called twice in a normal exit and must accept parts that are
    // already gone. The device itself goes with gpu.reset() at the end.
    if (initialized) Shutdown();
    if (gpu && gpu->device) {
        gpu->device->WaitIdle();
        // Whatever a failed Initialize left behind goes before the device.
        DestroyUnlistedParts();
        const std::vector<Feature>& features = Features();
        for (auto it = features.rbegin(); it != features.rend(); ++it)
            if (it->destroy) it->destroy(*this);
        DestroyDeviceBase();
    }
    gpu.reset();
}

void Renderer::SetShadowMapResolution(uint32_t size) {
    // Rounds up to a power of two between 256 and 4096: 1000 becomes 1024, 100 becomes 256 and
    // 5000 becomes 4096.
    uint32_t rounded = 256;
    while (rounded < size && rounded < 4096) rounded *= 2;
    if (initialized) {
        LogRendering.Warn("SetShadowMapResolution({}) ignored: call before Initialize()", size);
        return;
    }
    shadowMapResolution = rounded;
}

void Renderer::SetLocalShadowResolutions(uint32_t spotTile, uint32_t pointFace) {
    spotShadowTileSize = std::max(spotTile, 16u);
    pointShadowFaceSize = pointFace;
}

// Rounds down to a multiple of 128 and never goes below 512: 1000 becomes 7 * 128 = 896.
void Renderer::SetRVTAtlasSize(uint32_t size) { rvtAtlasSize = size >= 512 ? size / 128 * 128 : 512; }

// Derives the render size from the display size, so it must run after a change of either the
// display size or the scale. 1920 x 1080 at 0.5 gives 960 x 540; fractions are cut off, and one
// pixel is the least.
void Renderer::RecomputeRenderSize() {
    const float scale = std::clamp(renderScale, 0.25f, 1.0f);
    renderWidth = std::max(1u, static_cast<uint32_t>(static_cast<float>(displayWidth) * scale));
    renderHeight = std::max(1u, static_cast<uint32_t>(static_cast<float>(displayHeight) * scale));
}

void Renderer::UpdateDisplaySize() {
    if (!gpu || !gpu->swapchain) return;
    const Extent2D e = gpu->swapchain->GetExtent();
    // A zero extent, as a minimised window can report, keeps the last usable size. An unchanged
    // extent returns too, so the render size is not recomputed in that case.
    if (e.width == 0 || e.height == 0 || (e.width == displayWidth && e.height == displayHeight)) return;
    LogRendering.Info("Display size follows the swapchain: {}x{} -> {}x{}", displayWidth, displayHeight, e.width, e.height);
    displayWidth = e.width;
    displayHeight = e.height;
    RecomputeRenderSize();
}

// The composite set refers to this image's view, so after a size change the depth buffer has to
// exist again before CreateSizeTargets writes that set.
bool Renderer::CreateDepthBuffer() {
    if (!gpu->depth.Create(*gpu->device, renderWidth, renderHeight, VK_FORMAT_D32_SFLOAT,
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                           VK_IMAGE_ASPECT_DEPTH_BIT, "CameraDepth"))
        return false;
    LogRendering.Info("Depth buffer created ({}x{}, D32_SFLOAT)", renderWidth, renderHeight);
    return true;
}

void Renderer::DestroyDepthBuffer() {
    if (gpu && gpu->device) gpu->depth.Destroy(*gpu->device);
}

// The HDR target, the normal G-buffer and the composite set that reads them.
bool Renderer::CreateSizeTargets() {
    VulkanDevice& d = *gpu->device;
    if (!gpu->hdr.Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, "HDRTarget"))
        return false;
    LogRendering.Info("HDR render target created ({}x{}, R16G16B16A16_SFLOAT)", renderWidth, renderHeight);
    if (!gpu->normal.Create(d, renderWidth, renderHeight, VK_FORMAT_R8G8B8A8_UNORM,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                            VK_IMAGE_ASPECT_COLOR_BIT, "NormalGBuffer"))
        return false;
    LogRendering.Info("Normal G-buffer ready ({}x{} R8G8B8A8_UNORM)", renderWidth, renderHeight);
    // A fresh set per (re)creation: the old one may still be bound by a frame in flight
    // until the device is idle, which Resize waits for before this runs.
    if (gpu->compositeSet) {
        vkFreeDescriptorSets(d.device, gpu->descriptorPool, 1, &gpu->compositeSet);
        gpu->compositeSet = VK_NULL_HANDLE;
    }
    if (!AllocateSet(*gpu, gpu->compositeSetLayout, &gpu->compositeSet)) return false;
    // The new set must be filled before a frame binds it, as it still has no images. The HDR
    // target is its colour source.
    WriteCompositeInputSet(gpu->compositeSet, gpu->hdr.view);
    return true;
}

// Fills a whole composite set for one colour source. The set is a parameter, so the same wiring
// can serve sets other than gpu->compositeSet. Views are read at the time of the call: an image
// recreated later needs the set to be written again.
void Renderer::WriteCompositeInputSet(VkDescriptorSet set, VkImageView colour) {
    VulkanDevice& d = *gpu->device;
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    WriteImage(d, set, 0, 0, gpu->hdrSampler, colour, readOnly);
    // Depth is sampled in its own read-only layout and with the nearest sampler, so neighbouring
    // depths are not blended. Without a depth buffer the colour source fills the binding to keep
    // it valid.
    if (gpu->depth) WriteImage(d, set, 1, 0, gpu->nearestSampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    else WriteImage(d, set, 1, 0, gpu->hdrSampler, colour, readOnly);
    // Every binding holds an image of the kind the composite samples from the start: the
    // colour source stands in for the sky view, an empty volume for the aerial volume and the
    // distance fields, an empty array for the surface cache and white for the rest, until the
    // lighting writers put their own.
    const VkImageView volume = gpu->placeholderVolume ? gpu->placeholderVolume.view : gpu->placeholderWhite.view;
    const VkImageView array = gpu->placeholderArray ? gpu->placeholderArray.view : gpu->placeholderWhite.view;
    WriteImage(d, set, 2, 0, gpu->hdrSampler, colour, readOnly);
    WriteImage(d, set, 3, 0, gpu->hdrSampler, volume, readOnly);
    for (uint32_t b = 4; b < kCompositeBindings; ++b) {
        // Bindings 5 and 6 get the volume, 9 the array and the others white; 10 is replaced by the
        // visibility image when that exists. The view has to match the image type the shader
        // declares, so these numbers are tied to the composite layout.
        VkImageView view = (b == 5 || b == 6) ? volume : (b == 9 ? array : gpu->placeholderWhite.view);
        // The composite reads the visibility ids as unsigned integers.
        if (b == 10 && gpu->meshlets.visibility) view = gpu->meshlets.visibility.view;
        // Binding 5 is an array with one element per mesh slot, and each element gets a view, as
        // the shader may index any of them.
        for (uint32_t e = 0; e < (b == 5 ? kMeshSlotCount : 1); ++e) WriteImage(d, set, b, e, gpu->hdrSampler, view, readOnly);
    }
}

void Renderer::DestroySizeTargets() {
    if (!gpu || !gpu->device) return;
    gpu->hdr.Destroy(*gpu->device);
    gpu->normal.Destroy(*gpu->device);
}


// Builds things in order of dependency: device, swap chain, layouts and pool, samplers, scene
// pipelines, placeholders, sets, and then the listed features. A false return leaves the finished
// parts in gpu for the destructor to release, so the early returns do no clean-up of their own.
bool Renderer::Initialize(const core::PlatformWindow& window, uint32_t width, uint32_t height) {
    displayWidth = renderWidth = width;
    displayHeight = renderHeight = height;
    gpu = std::make_unique<Gpu>();

    DeviceOptions options;
    for (const char* name : window.GetVulkanInstanceExtensions()) options.instanceExtensions.emplace_back(name);
    options.enableValidation = validation || core::CommandLine::Get().HasFlag("vulkan-validation");
    options.appleCaps = core::CommandLine::Get().HasFlag("apple-caps");
    options.noDescriptorIndexing = noDescriptorIndexing;
    options.noRayTracing = noRayTracing;
    gpu->device = vulkan::CreateVulkanDevice(options);
    if (!gpu->device) {
        LogRendering.Error("Failed to create Vulkan device");
        return false;
    }
    VulkanDevice& d = *gpu->device;

    uint64_t surface = 0;
    // A surface is requested only when the device can present. In the other case the swap chain
    // stays empty and the check below ends the start-up.
    if (d.swapchainSupported && window.CreateVulkanSurface(d.GetNativeInstance(), &surface)) {
        auto chain = d.CreateSwapchain(surface, width, height);
        // The device hands out the swap chain through a general interface type, and this file
        // needs the Vulkan one. Ownership moves with release(); a null result stays null and is
        // caught by the check below.
        gpu->swapchain.reset(static_cast<vulkan::VulkanSwapchain*>(chain.release()));
    }
    if (!gpu->swapchain) {
        LogRendering.Error("Failed to create swap chain");
        return false;
    }
    UpdateDisplaySize();

    // Descriptor infrastructure: the main pool and the four scene set layouts, plus the
    // composite layout. Set 0 is the material texture array.
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    const VkShaderStageFlags frag = VK_SHADER_STAGE_FRAGMENT_BIT;
    gpu->textureSetLayout = MakeLayout(d, {Binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, frag, kMaterialTextureSlots)});
    gpu->perTextureSetLayout = MakeLayout(d, {Binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, frag)});
    // The binding numbers must agree with the bound[] array in CreateSceneBuffers: 0 scene
    // constants, 1 point lights, 2 bones, 3 visible instances, 4 spot lights, 5 area lights, 6 to
    // 8 the cluster data.
    gpu->sceneSetLayout = MakeLayout(d, {Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, vf),
                                         Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, vf),
                                         Binding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT),
                                         Binding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, vf),
                                         Binding(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frag),
                                         Binding(5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frag),
                                         Binding(6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frag),
                                         Binding(7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frag),
                                         Binding(8, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frag)});
    // Each composite input set holds 580 samplers: the two of the composite's stages come on
    // top of the five of its colour sources.
    gpu->descriptorPoolSizes = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3239 + 2 * (kMeshSlotCount + kCompositeBindings - 1)},
                                {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 6285},
                                {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 41}};
    // Added only where the device supports the type, because a pool may not name a descriptor type
    // whose extension is not enabled.
    if (d.SupportsDescriptorType(VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR))
        gpu->descriptorPoolSizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 3});
    gpu->descriptorPoolMaxSets = 323;
    {
        VkDescriptorPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // CreateSizeTargets frees the composite set on its own, which Vulkan allows only for pools
        // created with this flag.
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        info.maxSets = gpu->descriptorPoolMaxSets;
        info.poolSizeCount = static_cast<uint32_t>(gpu->descriptorPoolSizes.size());
        info.pPoolSizes = gpu->descriptorPoolSizes.data();
        if (!NYRA_VK_CHECK(vkCreateDescriptorPool(d.device, &info, nullptr, &gpu->descriptorPool)))
            gpu->descriptorPool = VK_NULL_HANDLE;
    }
    std::vector<VkDescriptorSetLayoutBinding> shadow, env;
    for (uint32_t b = 0; b < 7; ++b) shadow.push_back(Binding(b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, frag));
    for (uint32_t b = 0; b < 8; ++b)
        env.push_back(Binding(b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, frag | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR));
    gpu->shadowSetLayout = MakeLayout(d, shadow);
    gpu->environmentSetLayout = MakeLayout(d, env);
    // The composite input set: colour source, depth, then the lighting images (sky view,
    // aerial volume, virtual shadow map, the 569 mesh distance fields, global distance field,
    // screen probes, probe upsample, surface cache, visibility buffer, ray-traced AO).
    std::vector<VkDescriptorSetLayoutBinding> composite;
    for (uint32_t b = 0; b < kCompositeBindings; ++b)
        composite.push_back(Binding(b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, frag, b == 5 ? kMeshSlotCount : 1));
    gpu->compositeSetLayout = MakeLayout(d, composite);
    // MakeLayout and the pool creation report failure as a null handle, so one check here covers
    // the pool and all six layouts before anything is built on them.
    if (!gpu->descriptorPool || !gpu->textureSetLayout || !gpu->perTextureSetLayout || !gpu->sceneSetLayout || !gpu->shadowSetLayout ||
        !gpu->environmentSetLayout || !gpu->compositeSetLayout) {
        LogRendering.Error("Failed to create descriptor infrastructure");
        return false;
    }
    LogRendering.Info("Descriptor infrastructure created (PBR pipeline)");
    {
        auto registry = std::make_unique<vulkan::BindlessTextureRegistry>();
        // The registry is kept only if it initialises. Otherwise gpu->bindless stays null, and
        // that choice carries on: a fixed material set is allocated further down, and
        // CreateTextureTable fills it with the white texture.
        if (registry->Initialize(d)) gpu->bindless = std::move(registry);
    }
    gpu->linearSampler = MakeSampler(d, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    gpu->hdrSampler = MakeSampler(d, VK_FILTER_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    gpu->nearestSampler = MakeSampler(d, VK_FILTER_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    if (!gpu->linearSampler || !gpu->hdrSampler || !gpu->nearestSampler) {
        LogRendering.Error("Failed to create descriptor infrastructure");
        return false;
    }

    // Scene pipelines from the compiled-in shaders; the shader library holds the same code so
    // that an edited source rebuilds them while the engine runs.
    RegisterRendererShaders();
    if (!CreateScenePipeline()) return false;

    // Placeholders for the images the shadow and sky features own, then their sets.
    const VkImageUsageFlags placeholderUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 0};
    // The sets below need valid views before the features exist. The two cube placeholders have
    // six layers, the number a cube view requires.
    if (!gpu->placeholderWhite.Create(d, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, placeholderUsage, VK_IMAGE_ASPECT_COLOR_BIT, "PlaceholderWhite") ||
        !gpu->placeholderBlack.Create(d, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, placeholderUsage, VK_IMAGE_ASPECT_COLOR_BIT, "PlaceholderBlack") ||
        !gpu->placeholderCube.Create(d, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, placeholderUsage, VK_IMAGE_ASPECT_COLOR_BIT, "PlaceholderCubeArray", 6, true) ||
        !gpu->placeholderShadowCube.Create(d, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, placeholderUsage, VK_IMAGE_ASPECT_COLOR_BIT, "PlaceholderPointShadows", 6, true) ||
        !FillColorImage(d, gpu->placeholderWhite, white) || !FillColorImage(d, gpu->placeholderBlack, black) ||
        !FillColorImage(d, gpu->placeholderCube, black) || !FillColorImage(d, gpu->placeholderShadowCube, white)) {
        LogRendering.Error("Failed to create descriptor infrastructure");
        return false;
    }
    // Not fatal: WriteCompositeInputSet falls back to the white image when the volume or the array
    // placeholder is missing.
    if (!CreateCompositePlaceholders()) LogRendering.Warn("Composite volume placeholders missing — the composite's volume effects read white");
    auto allocate = [&](VkDescriptorSetLayout layout, VkDescriptorSet* set) { return AllocateSet(*gpu, layout, set); };
    if (!allocate(gpu->shadowSetLayout, &gpu->shadowSet) || !allocate(gpu->environmentSetLayout, &gpu->environmentSet) ||
        (!gpu->bindless && !allocate(gpu->textureSetLayout, &gpu->materialSet))) {
        LogRendering.Error("Failed to create descriptor infrastructure");
        return false;
    }
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    for (uint32_t b = 0; b < 6; ++b) WriteImage(d, gpu->shadowSet, b, 0, gpu->hdrSampler, gpu->placeholderWhite.view, readOnly);
    // Every shadow placeholder reads depth 1, "unshadowed", until a shadow feature writes its map.
    WriteImage(d, gpu->shadowSet, 6, 0, gpu->hdrSampler, gpu->placeholderShadowCube.view, readOnly);
    // Binding 1 takes a cube view and binding 4 white; the other six get black. The view type must
    // match what the shaders declare, so a changed layout needs a change here too.
    for (uint32_t b = 0; b < 8; ++b) {
        const VkImageView view = b == 1 ? gpu->placeholderCube.view : (b == 4 ? gpu->placeholderWhite.view : gpu->placeholderBlack.view);
        WriteImage(d, gpu->environmentSet, b, 0, gpu->hdrSampler, view, readOnly);
    }

    // Every part in its order (RendererFeatures.cpp); one the renderer cannot run without ends
    // the start-up here, after its own error line.
    for (const Feature& feature : Features())
        if (!feature.create(*this)) return false;
    // Set only after the last feature succeeded. Shutdown relies on it and does nothing for a
    // renderer that stopped earlier; the destructor handles that case.
    initialized = true;
    LogRendering.Info("Renderer initialized successfully (indexed PBR vertex format)");
    return true;
}

// Creates the table, then the white texture, then the procedural ones. White has to come first
// because its id must be 0, and the procedural textures would otherwise take that number.
bool Renderer::CreateTextureTable() {
    VulkanDevice& d = *gpu->device;
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // The texture table; the white fallback texture is its id 0 and fills every slot of the
    // fallback array.
    gpu->textures = std::make_unique<vulkan::TextureTable>(
        vulkan::MakeTextureContext(d),
        [state = gpu.get()]() {
            // Hands the table one descriptor set per call, or null on failure. The captured raw
            // pointer is valid as long as the table is, since the same Gpu object owns the table.
            VkDescriptorSetAllocateInfo alloc{};
            alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            alloc.descriptorPool = state->descriptorPool;
            alloc.descriptorSetCount = 1;
            alloc.pSetLayouts = &state->perTextureSetLayout;
            VkDescriptorSet set = VK_NULL_HANDLE;
            if (!NYRA_VK_CHECK(state->AllocateDescriptorSet(alloc, &set))) set = VK_NULL_HANDLE;
            return set;
        },
        gpu->bindless.get());
    gpu->textures->SetCompressionSupport(d.textureCompressionBC, d.textureCompressionASTC, d.textureCompressionETC2);
    gpu->textures->SetSettingsReader(textureSettingsReader);
    {
        const uint8_t whitePixel[4] = {255, 255, 255, 255};
        TextureDesc desc;
        desc.pixels = whitePixel;
        // Only the pixel pointer is set, so the defaults of TextureDesc have to describe this
        // single four-byte pixel.
        const uint32_t id = gpu->textures->CreateGPUTexture(desc);
        const vulkan::TextureEntry* entry = gpu->textures->Find(id);
        if (id != 0 || !entry || !entry->texture) {
            LogRendering.Error("Failed to create white fallback texture");
            return false;
        }
        // materialSet exists only without the bindless registry. Filling all its slots means that
        // a slot nobody assigns later still samples white.
        if (gpu->materialSet)
            for (uint32_t s = 0; s < kMaterialTextureSlots; ++s)
                WriteImage(d, gpu->materialSet, 0, s, entry->texture->sampler, entry->texture->view, readOnly);
        LogRendering.Info("White fallback texture created (ID {})", id);
    }
    CreateProceduralTextures();
    return true;
}

// Gives each frame in flight its own buffers and its own set, so the CPU can fill one frame's data
// while the GPU still reads another's.
bool Renderer::CreateSceneBuffers() {
    VulkanDevice& d = *gpu->device;
    // Scene buffers and the per-frame scene sets.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        FrameResources& fr = gpu->frames[f];
        // Bones start as identity matrices, so a mesh drawn before any pose is uploaded is not
        // collapsed to a point as zero matrices would do.
        std::vector<glm::mat4> identity(kBoneCount, glm::mat4(1.0f));
        fr.sceneUBO = d.CreateBuffer(BufferUsage::Uniform, sizeof(SceneUBO), nullptr);
        fr.pointLights = d.CreateBuffer(BufferUsage::Storage, kMaxPointLights * sizeof(PointLightData), nullptr);
        fr.spotLights = d.CreateBuffer(BufferUsage::Storage, kMaxSpotLights * sizeof(SpotLightData), nullptr);
        fr.areaLights = d.CreateBuffer(BufferUsage::Storage, kMaxAreaLights * sizeof(AreaLightData), nullptr);
        fr.clusterRanges = d.CreateBuffer(BufferUsage::Storage, kClusterCount * sizeof(ClusterRange), nullptr);
        fr.lightIndices = d.CreateBuffer(BufferUsage::Storage, kMaxLightIndices * sizeof(uint32_t), nullptr);
        fr.clusterActive = d.CreateBuffer(BufferUsage::Storage, kClusterActiveWords * sizeof(uint32_t), nullptr);
        fr.boneMatrices = d.CreateBuffer(BufferUsage::Storage, kBoneCount * sizeof(glm::mat4), identity.data());
        fr.visibleInstances = d.CreateBuffer(BufferUsage::Storage, kMaxSceneInstances * sizeof(InstanceData), nullptr);
        fr.indirectCommands = d.CreateBuffer(BufferUsage::Storage | BufferUsage::Indirect,
                                             kMeshSlotCount * sizeof(DrawIndexedIndirectCommand), nullptr);
        fr.cullCandidates = d.CreateBuffer(BufferUsage::Storage, kMaxSceneInstances * sizeof(Candidate), nullptr);
        // Lists the buffers once for both the null check and the clearing below. A new frame
        // buffer must be added here, or a failed creation goes unnoticed.
        IRHIBuffer* all[] = {fr.sceneUBO.get(), fr.pointLights.get(), fr.spotLights.get(), fr.areaLights.get(),
                             fr.clusterRanges.get(), fr.lightIndices.get(), fr.clusterActive.get(), fr.boneMatrices.get(),
                             fr.visibleInstances.get(), fr.indirectCommands.get(), fr.cullCandidates.get()};
        for (IRHIBuffer* b : all) {
            if (!b) {
                LogRendering.Error("Failed to create scene buffers");
                return false;
            }
        }
        // Zeroed lists: a frame that uploads fewer entries never exposes stale memory.
        std::vector<uint8_t> zeros(kMaxLightIndices * sizeof(uint32_t), 0);
        // Clears at most kMaxLightIndices * 4 bytes of each buffer, the size of the zero block.
        // The bones are left out because they already hold their identity matrices.
        for (IRHIBuffer* b : all)
            if (b != fr.boneMatrices.get()) b->UpdateData(zeros.data(), std::min<uint64_t>(b->GetSize(), zeros.size()), 0);
        if (!AllocateSet(*gpu, gpu->sceneSetLayout, &fr.sceneSet)) {
            LogRendering.Error("Failed to create scene buffers");
            return false;
        }
        // The array position is the binding number in sceneSetLayout. The indirect commands and
        // the cull candidates are not part of this set.
        const IRHIBuffer* bound[9] = {fr.sceneUBO.get(), fr.pointLights.get(), fr.boneMatrices.get(), fr.visibleInstances.get(),
                                      fr.spotLights.get(), fr.areaLights.get(), fr.clusterRanges.get(), fr.lightIndices.get(),
                                      fr.clusterActive.get()};
        VkDescriptorBufferInfo infos[9];
        VkWriteDescriptorSet writes[9];
        for (uint32_t b = 0; b < 9; ++b) {
            // Each info covers its whole buffer. The writes keep pointers into infos, so that
            // array must live until vkUpdateDescriptorSets has returned.
            infos[b] = {NativeBufferOf(bound[b]), 0, bound[b]->GetSize()};
            writes[b] = VkWriteDescriptorSet{};
            writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[b].dstSet = fr.sceneSet;
            writes[b].dstBinding = b;
            writes[b].descriptorCount = 1;
            writes[b].descriptorType = b == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[b].pBufferInfo = &infos[b];
        }
        vkUpdateDescriptorSets(d.device, 9, writes, 0, nullptr);
    }
    LogRendering.Info("Scene UBOs, light SSBOs, and bone SSBOs created");
    return true;
}

// Allocates one large vertex buffer and one large index buffer for many meshes, with cursors that
// mark the next free place. It returns nothing because a failure is not fatal: the start-up goes
// on without them.
void Renderer::CreateMeshBuffers() {
    VulkanDevice& d = *gpu->device;
    gpu->vertexMegaBuffer = d.CreateBuffer(BufferUsage::Vertex | BufferUsage::Storage | BufferUsage::DeviceLocal,
                                           static_cast<uint64_t>(kMegaVertexCapacity) * sizeof(Vertex), nullptr);
    gpu->indexMegaBuffer = d.CreateBuffer(BufferUsage::Index | BufferUsage::DeviceLocal,
                                          static_cast<uint64_t>(kMegaIndexCapacity) * 4, nullptr);
    if (gpu->vertexMegaBuffer && gpu->indexMegaBuffer) {
        gpu->megaVertexCursor = gpu->megaIndexCursor = 0;
        LogRendering.Info("Mesh megabuffers allocated ({} vert slots, {} index slots)", kMegaVertexCapacity, kMegaIndexCapacity);
    } else {
        // Both buffers are dropped even if just one failed, so later code never finds half a pair.
        gpu->vertexMegaBuffer.reset();
        gpu->indexMegaBuffer.reset();
        LogRendering.Warn("Megabuffer build failed — static-batch indirect path will fall back");
    }
}

bool Renderer::UploadBuiltInMeshes() {
    // The position in this array is the slot the mesh is uploaded to, so new entries belong at the
    // end. The last two are the wood and the leaves of one tree: their heights must stay equal, or
    // the leaf spheres miss the branch tips. Slot 4 comes to 64 strands * 6 rings * 6 vertices =
    // 2304 vertices.
    const MeshData builtIns[9] = {
        MeshData::CreateCube(1.0f),
        MeshData::CreatePlane(1.0f, 1.0f),
        MeshData::CreateSphere(32, 16, 0.5f),
        MeshData::CreateCylinder(0.5f, 1.0f),
        MeshData::CreateStrands(64, 5, 5, 0.7f, 0.9f, 0.02f, 10, 0.12f, 0.0f, 0.0f, 0.0f),
        MeshData::CreateStrands(500, 5, 4, 6.0f, 1.4f, 0.03f, 70, 0.06f, 0.55f, 0.25f, 0.8f),
        MeshData::CreateRock(0.5f, 1337, 0.35f),
        MeshData::CreateTree(2.6f, 0.13f, 0, 0, false, 0.34f),
        MeshData::CreateTree(2.6f, 0.13f, 0, 0, true, 0.34f),
    };
    for (uint32_t slot = 0; slot < 9; ++slot) {
        if (!UploadMesh(slot, builtIns[slot])) return false;
        if (slot == 0) LogRendering.Info("Cube mesh: {} verts, {} indices", builtIns[0].vertices.size(), builtIns[0].indices.size());
    }
    return true;
}

// Each frame in flight records into its own command buffer and has its own fence. Gpu::Cmd hands
// out these command buffers by frame index.
bool Renderer::CreateFrameResources() {
    VulkanDevice& d = *gpu->device;
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        gpu->frames[f].commandBuffer = d.CreateCommandBuffer();
        gpu->frames[f].fence = d.CreateFence(true);
        if (!gpu->frames[f].commandBuffer || !gpu->frames[f].fence) {
            LogRendering.Error("Failed to create per-frame resources");
            return false;
        }
    }
    return true;
}

void Renderer::Resize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || !gpu || !gpu->device || !gpu->swapchain) return;
    // Frames in flight may still use the images that are about to be replaced, so the device must
    // be idle before the swap chain and the features change them.
    gpu->device->WaitIdle();
    displayWidth = width;
    displayHeight = height;
    // Needed although UpdateDisplaySize also recomputes: that method returns early when the swap
    // chain accepts exactly the requested extent. It runs after the chain's own Resize because the
    // chain may settle on another size.
    RecomputeRenderSize();
    gpu->swapchain->Resize(width, height);
    UpdateDisplaySize();
    // The parts that follow the render size, in their order (RendererFeatures.cpp).
    for (const Feature& feature : Features())
        if (feature.resize) feature.resize(*this);
}

// Reads the vertical angle back from the projection matrix, whose [1][1] is 1 / tan(angle / 2),
// negative when Y is flipped. A value of 1.732 gives 2 * atan(0.577), which is 60 degrees. An
// orthographic matrix has [3][3] = 1 and gets the fixed 60 degrees, as does a value too close to
// zero to divide by.
float Renderer::CameraFovY() const {
    const float p = std::fabs(projectionMatrix[1][1]);
    if (p > 0.0001f && projectionMatrix[3][3] == 0.0f) return 2.0f * std::atan(1.0f / p);
    return 3.14159265f / 3.0f;
}


// Waits for the GPU and finishes a pending capture while its resources still exist, then destroys
// in reverse order of creation. Later parts may use earlier ones, so the order matters. A second
// call returns at once.
void Renderer::Shutdown() {
    if (!initialized) return;
    gpu->device->WaitIdle();
    FinishPendingCapture();
    DestroyUnlistedParts();
    // The parts in reverse order of their creation, then what they were made from.
    const std::vector<Feature>& features = Features();
    for (auto it = features.rbegin(); it != features.rend(); ++it)
        if (it->destroy) it->destroy(*this);
    DestroyDeviceBase();
    initialized = false;
    LogRendering.Info("Renderer shut down");
}

// What frames make on first use (the UI overlay, the shading-rate image) and the hot-reload hooks.
void Renderer::DestroyUnlistedParts() {
    // These parts are not in the Features() list, so the callers must run this before they walk it
    // backwards. The reload hooks go before the pipelines they would rebuild.
    DestroyFontAndUI();
    gpu->scenePipelineReload.reset();
    gpu->compositePipelineReload.reset();
    DestroyVRSImage();
}

// What Initialize makes before the first listed part, then the swap chain.
void Renderer::DestroyDeviceBase() {
    // Runs last, after the features have released what they made from these objects. Handles are
    // set to null as they go, since the destructor calls this again after a Shutdown.
    VulkanDevice& d = *gpu->device;
    DestroyPostPipelines();
    for (VkDescriptorPool p : gpu->overflowDescriptorPools) vkDestroyDescriptorPool(d.device, p, nullptr);
    gpu->overflowDescriptorPools.clear();
    if (gpu->descriptorPool) vkDestroyDescriptorPool(d.device, gpu->descriptorPool, nullptr);
    gpu->descriptorPool = VK_NULL_HANDLE;
    // The sets were freed together with their pools, so only the handles are cleared here; freeing
    // them one by one would be an error.
    gpu->materialSet = gpu->shadowSet = gpu->environmentSet = gpu->compositeSet = VK_NULL_HANDLE;
    // The comma keeps the destroy call and the reset in one statement under the if, so a layout
    // that was never created, or is already gone, is skipped.
    for (VkDescriptorSetLayout* l : {&gpu->textureSetLayout, &gpu->perTextureSetLayout, &gpu->sceneSetLayout,
                                     &gpu->shadowSetLayout, &gpu->environmentSetLayout, &gpu->compositeSetLayout})
        if (*l) vkDestroyDescriptorSetLayout(d.device, *l, nullptr), *l = VK_NULL_HANDLE;
    for (GpuImage* img : {&gpu->placeholderWhite, &gpu->placeholderBlack, &gpu->placeholderCube, &gpu->placeholderShadowCube})
        img->Destroy(d);
    gpu->capture.staging.Destroy(d);
    for (VkSampler* s : {&gpu->linearSampler, &gpu->hdrSampler, &gpu->nearestSampler})
        if (*s) vkDestroySampler(d.device, *s, nullptr), *s = VK_NULL_HANDLE;
    gpu->wireframePipeline.reset();
    gpu->decalPipeline.reset();
    gpu->scenePipeline.reset();
    gpu->sceneFragmentShader.reset();
    gpu->sceneVertexShader.reset();
    // The swap chain needs a living device, so it is released here, before gpu.reset() in the
    // destructor drops the device.
    gpu->swapchain.reset();
}

} // namespace nyra::rhi
