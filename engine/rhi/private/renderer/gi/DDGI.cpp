// The DDGI probe volume: 8 x 4 x 8 probes tracing 64 freshly rotated rays a frame, folded into
// octahedral irradiance, depth-moment and (glossy) radiance atlases, relocated out of geometry,
// and every GI pixel shaded from its eight probes. Reuses the GI image, sampler and layouts.
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

namespace {

// These two constants name the masks that recur in the barriers below, where a pass may both read
// and write storage images before the next one touches them.
constexpr VkAccessFlags kReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

// Records one global memory barrier, so it orders every resource at once and changes no image
// layout. That suits the probe images, which stay in the GENERAL layout between passes.
void Barrier(VkCommandBuffer cmd, VkAccessFlags src, VkAccessFlags dst, VkPipelineStageFlags from, VkPipelineStageFlags to) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = src;
    barrier.dstAccessMask = dst;
    vkCmdPipelineBarrier(cmd, from, to, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Push block shared by all blend modes: four 4-byte scalars plus a 64-byte matrix give the 80
// bytes asserted below. The scalars fill 16 bytes, so the matrix starts on a 16-byte boundary as a
// shader block expects. Field order has to follow the shader.
struct BlendPush {
    float blendWeight;
    int32_t mode;
    float maxDist;
    int32_t frameIndex;
    glm::mat4 rayRotation;
};
static_assert(sizeof(BlendPush) == 80);

// Sized to exactly 128 bytes, the push constant space every Vulkan device must offer: 64 for the
// matrix, 48 for three vectors, 8 for the size and 8 of padding. Another field would need space
// that a device need not have, which is why the spare w components carry data.
struct SamplePush {
    glm::mat4 invViewProj;
    glm::vec4 gridOrigin, gridSpacing, cameraPos;
    glm::ivec2 renderSize;
    glm::ivec2 pad{0};
};
static_assert(sizeof(SamplePush) == 128);

struct RelocatePush {
    glm::mat4 rayRotation;
    glm::vec4 gridSpacing;
};
static_assert(sizeof(RelocatePush) == 80);

// A set layout of `count` storage images, bindings 0 to count - 1, compute stage.
VkDescriptorSetLayout MakeStorageImageSetLayout(vulkan::VulkanDevice& d, uint32_t count) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (uint32_t b = 0; b < count; ++b) bindings.push_back({b, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    return CreateRTSetLayout(d, bindings);
}

// All five probe images share one four-channel half-float format, which ReadDDGIImage relies on
// when it reads them back. The call site is a default argument, so it is evaluated where this
// helper is called, not inside it.
bool CreateDDGIImage(vulkan::VulkanDevice& d, GpuImage& image, uint32_t width, uint32_t height, const char* name,
                     core::CallSite site = core::CallSite::Current()) {
    return image.Create(d, width, height, VK_FORMAT_R16G16B16A16_SFLOAT, kGIImageUsage, VK_IMAGE_ASPECT_COLOR_BIT, name, 1,
                        false, 1, site);
}

} // namespace

// Builds everything in dependency order and sets ddgiReady only near the end. A failure partway
// returns false with the flag not yet set, and the descriptor, update and readback functions all
// test that flag before using anything made here.
bool Renderer::CreateDDGI() {
    if (!gpu || !gpu->device || !gpu->device->rayTracing) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    RTGIGpu& gi = gpu->gi;
    DDGIGpu& dd = gi.ddgi;
    if (!gi.ready || !gi.setLayout || !gi.pipelineLayout) {
        LogRendering.Warn("DDGI: RT GI not ready — skipping");
        return false;
    }
    // These are the images WriteDDGIDescriptors binds from outside the probe volume. It returns
    // without writing when one is absent, so they are required before any work starts.
    if (!gpu->depth || !gpu->normal || !gpu->atmosphere.skyView || !gi.image) return false;
    dd.sampler = CreateRTSampler(d);
    if (!dd.sampler) return false;
    // Ray data has one column per ray and one row per probe, 64 x 256. Offsets are a single row
    // with one texel per probe. Radiance has the same dimensions as irradiance, so both fit the
    // same dispatch size.
    if (!CreateDDGIImage(d, dd.rayData, kDDGIRaysPerProbe, kDDGIProbeCount, "DDGIRayData") ||
        !CreateDDGIImage(d, dd.irradiance, DDGIAtlasWidth(kDDGIIrradianceRes), DDGIAtlasHeight(kDDGIIrradianceRes), "DDGIIrradiance") ||
        !CreateDDGIImage(d, dd.depth, DDGIAtlasWidth(kDDGIDepthRes), DDGIAtlasHeight(kDDGIDepthRes), "DDGIDepth") ||
        !CreateDDGIImage(d, dd.offsets, kDDGIProbeCount, 1, "DDGIProbeOffsets") ||
        !CreateDDGIImage(d, dd.radiance, DDGIAtlasWidth(kDDGIIrradianceRes), DDGIAtlasHeight(kDDGIIrradianceRes), "DDGIRadiance"))
        return false;
    // The images start with undefined contents and layout. This zeroes them and leaves them in
    // GENERAL, the layout their descriptors declare, before the first trace samples the offsets.
    if (!ClearDDGIImages(true)) return false;
    VkResult result = VK_SUCCESS;
    dd.pipeline = CreateRTPipeline(d, gi.pipelineLayout,
                                   GITraceStages(kDDGIProbeRaygenShader), 3, &result);
    if (!dd.pipeline) {
        // The pipeline can be null while result still holds VK_SUCCESS, meaning no Vulkan error
        // was reported; only a real error code is logged here.
        if (result != VK_SUCCESS) LogRendering.Warn("DDGI: probe pipeline create failed ({})", static_cast<int>(result));
        return false;
    }
    if (!BuildShaderBindingTable(d, dd.pipeline, 3, 2, dd.sbt)) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    // The probe set uses the GI set layout because the probe pipeline was created with the GI
    // pipeline layout. Its bindings therefore have to keep the types and order that layout
    // defines.
    alloc.pSetLayouts = &gi.setLayout;
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &dd.probeSet))) {
        dd.probeSet = VK_NULL_HANDLE;
        LogRendering.Warn("DDGI: probe descriptor alloc failed");
        return false;
    }
    // This order fixes the pass index used throughout: 0 is blend, 1 is sample, 2 is relocate.
    // Shaders, layouts, pipelines, sets and the bind helper in UpdateDDGI all share it.
    const char* names[3] = {kDDGIBlendShader, kDDGISampleShader, kDDGIRelocateShader};
    for (uint32_t i = 0; i < 3; ++i) {
        dd.shaders[i] = CreateEmbeddedShader(d, names[i], ShaderStage::Compute);
        if (!dd.shaders[i]) return false;
    }
    const VkShaderStageFlags compute = VK_SHADER_STAGE_COMPUTE_BIT;
    const auto sampled = [&](uint32_t b) { return VkDescriptorSetLayoutBinding{b, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, compute, nullptr}; };
    const auto storage = [&](uint32_t b) { return VkDescriptorSetLayoutBinding{b, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, compute, nullptr}; };
    dd.layouts[0] = MakeStorageImageSetLayout(d, 4);
    // Binding numbers and types here must agree with the writes to dd.sets[1] in
    // WriteDDGIDescriptors. Images the pass reads through a sampler are combined samplers; 1, 5
    // and 7 are storage images.
    dd.layouts[1] = CreateRTSetLayout(d, {sampled(0), storage(1), sampled(2), sampled(3), sampled(4), storage(5), sampled(6), storage(7)});
    dd.layouts[2] = MakeStorageImageSetLayout(d, 2);
    for (uint32_t i = 0; i < 3; ++i) {
        if (!dd.layouts[i]) return false;
        ComputePipelineDesc desc;
        desc.shader = dd.shaders[i].get();
        desc.descriptorSetLayouts = {vulkan::ToHandle(dd.layouts[i])};
        dd.pipelines[i] = d.CreateComputePipeline(desc);
        if (!dd.pipelines[i]) return false;
    }
    // The same allocation struct is reused for three sets at once, taking one layout per set, so
    // dd.sets ends up in pass order.
    alloc.descriptorSetCount = 3;
    alloc.pSetLayouts = dd.layouts.data();
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, dd.sets.data()))) {
        dd.sets = {};
        LogRendering.Warn("DDGI: compute descriptor alloc failed");
        return false;
    }
    // Has to be set before the next call, since WriteDDGIDescriptors returns at once while the
    // flag is false and the new sets would stay unwritten.
    gi.ddgiReady = true;
    WriteDDGIDescriptors();
    // The sample pass writes glossy light into the reflection image: its sets follow it.
    rtReflectionResized = [this] { WriteDDGIDescriptors(); };
    LogRendering.Info("DDGI ready ({} probes, {} rays/probe, {}x{} atlas)", kDDGIProbeCount, kDDGIRaysPerProbe,
                      DDGIAtlasWidth(kDDGIIrradianceRes), DDGIAtlasHeight(kDDGIIrradianceRes));
    return true;
}

// Zeroes all five images, which discards accumulated lighting and probe offsets alike. Pass true
// only for freshly created images: it declares the old layout as UNDEFINED, while false expects
// the images to be resting in GENERAL.
bool Renderer::ClearDDGIImages(bool firstUse) {
    DDGIGpu& dd = gpu->gi.ddgi;
    const VkImageLayout from = firstUse ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL;
    return vulkan::RunOneShotCommands(*gpu->device, [&](VkCommandBuffer cmd) {
        for (const GpuImage* image : {&dd.rayData, &dd.irradiance, &dd.depth, &dd.offsets, &dd.radiance}) {
            // A new image has no earlier access to wait for, so it uses top of pipe with an empty
            // access mask. A later clear must first wait for the trace and compute passes that may
            // still be reading or writing the image.
            TransitionImage(cmd, *image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            from == VK_IMAGE_LAYOUT_UNDEFINED ? static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
                                                              : VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | kCompute,
                            from == VK_IMAGE_LAYOUT_UNDEFINED ? 0 : kReadWrite, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT);
            const VkClearColorValue zero{};
            const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            // Returning to GENERAL restores the layout that every probe descriptor names, and
            // makes the zeros visible to both the trace and the compute passes.
            TransitionImage(cmd, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | kCompute, kReadWrite);
        }
    });
}

// Points all four sets at the current image views. It must run again whenever a bound image is
// recreated, because a descriptor keeps referring to the old view. Vulkan forbids rewriting
// ordinary bindings while a pending command buffer uses the set, so the caller has to pick a
// moment when that holds.
void Renderer::WriteDDGIDescriptors() {
    const RTGIGpu& gi = gpu->gi;
    const DDGIGpu& dd = gi.ddgi;
    if (!gi.ddgiReady || !gpu->device || !gpu->rt.tlas || !gi.image || !gpu->depth || !gpu->normal || !gpu->atmosphere.skyView)
        return;
    const VkDevice device = gpu->device->device;
    constexpr VkImageLayout general = VK_IMAGE_LAYOUT_GENERAL, readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    WriteTLASDescriptor(device, dd.probeSet, 0, gpu->rt.tlas);
    WriteStorageImageDescriptor(device, dd.probeSet, 1, dd.rayData.view);
    // The offsets are sampled in GENERAL because they are also a storage image and are never moved
    // to a read-only layout. The normal image is declared read-only instead, which matches the
    // transition UpdateDDGI records before tracing.
    WriteImageDescriptor(device, dd.probeSet, 2, 0, dd.sampler, dd.offsets.view, general);
    WriteImageDescriptor(device, dd.probeSet, 3, 0, dd.sampler, gpu->normal.view, readOnly);
    WriteImageDescriptor(device, dd.probeSet, 4, 0, dd.sampler, gpu->atmosphere.skyView.view, readOnly);
    const VkImageView blend[4] = {dd.rayData.view, dd.irradiance.view, dd.depth.view, dd.radiance.view};
    for (uint32_t b = 0; b < 4; ++b) WriteStorageImageDescriptor(device, dd.sets[0], b, blend[b]);
    const GpuImage& reflections = gpu->rt.reflections.image;
    WriteImageDescriptor(device, dd.sets[1], 0, 0, dd.sampler, dd.irradiance.view, general);
    WriteStorageImageDescriptor(device, dd.sets[1], 1, gi.image.view);
    WriteImageDescriptor(device, dd.sets[1], 2, 0, dd.sampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(device, dd.sets[1], 3, 0, dd.sampler, gpu->normal.view, readOnly);
    WriteImageDescriptor(device, dd.sets[1], 4, 0, dd.sampler, dd.depth.view, general);
    WriteStorageImageDescriptor(device, dd.sets[1], 5, dd.offsets.view);
    WriteImageDescriptor(device, dd.sets[1], 6, 0, dd.sampler, dd.radiance.view, general);
    // The layout needs a valid view in binding 7, so the GI image fills the slot while no
    // reflection image exists.
    WriteStorageImageDescriptor(device, dd.sets[1], 7, reflections ? reflections.view : gi.image.view);
    WriteStorageImageDescriptor(device, dd.sets[2], 0, dd.rayData.view);
    WriteStorageImageDescriptor(device, dd.sets[2], 1, dd.offsets.view);
}

// Records one probe update into this frame's command buffer: trace, blend, sample, then relocate,
// each separated by barriers because it consumes earlier results. All early returns come before
// the first image transition, so a skipped frame leaves layouts and the frame counter untouched.
void Renderer::UpdateDDGI() {
    RTGIGpu& gi = gpu->gi;
    DDGIGpu& dd = gi.ddgi;
    if (!gi.ddgiReady || !ddgiEnabled || !RTTraceAllowed(true, true) || !gpu->rt.hitGeometryWritten) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    DepthToSampled();
    ImageBarrierHelper giBarrier{gi.image.image, cmd}, normalBarrier{gpu->normal.image, cmd};
    const VkPipelineStageFlags raster = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    const VkPipelineStageFlags traceAndCompute = VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | kCompute;
    // The GI image is expected in its read-only layout and the normal image as a colour
    // attachment. The two transitions at the end put both back, so the next update can make the
    // same assumption.
    giBarrier.Transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
                         VK_ACCESS_SHADER_WRITE_BIT, raster, traceAndCompute);
    normalBarrier.Transition(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                             VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, raster, traceAndCompute);

    // Computed once and handed to the trace, blend and relocate passes. All three have to see the
    // same matrix, or a stored ray result would be matched with a direction it was not traced in.
    const glm::mat4 rotation = DDGIRayRotation(ddgiFrameCounter);
    RTPushData trace = MakeRTPushData(ddgiFrameCounter, glm::vec4(rtGIMaxDistance, ddgiSpacing));
    // The probe trace reuses the GI push block with other meanings: the inverse view-projection
    // slot carries the ray rotation, and the camera position slot carries the grid origin with the
    // frame counter in w.
    trace.invViewProj = rotation;
    trace.cameraPos = glm::vec4(ddgiOrigin, static_cast<float>(ddgiFrameCounter));
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, dd.pipeline);
    BindRTShadingSets(cmd, gi.pipelineLayout, dd.probeSet);
    vkCmdPushConstants(cmd, gi.pipelineLayout, VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, 0,
                       sizeof(trace), &trace);
    // The launch size equals the ray data image, 64 rays by 256 probes, so 16384 rays are launched
    // and each has its own texel.
    TraceRTRays(*gpu->device, cmd, dd.sbt, kDDGIRaysPerProbe, kDDGIProbeCount);
    Barrier(cmd, kReadWrite, kReadWrite, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, kCompute);

    const auto bind = [&](uint32_t pass) -> const vulkan::VulkanPipelineBase& {
        const auto& p = static_cast<const vulkan::VulkanPipelineBase&>(*dd.pipelines[pass]);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &dd.sets[pass], 0, nullptr);
        return p;
    };
    const vulkan::VulkanPipelineBase& blend = bind(0);
    const auto runBlend = [&](int32_t mode) {
        const BlendPush push{ddgiBlend, mode, rtGIMaxDistance, static_cast<int32_t>(ddgiFrameCounter), rotation};
        vkCmdPushConstants(cmd, blend.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // Modes 1 and 3 dispatch 72 x 18 = 1296 groups, the others 40 x 10 = 400. These are
        // literals and do not follow the atlas resolution or probe count constants, so a change
        // there needs matching counts here.
        const bool depth = mode == 1 || mode == 3;
        vkCmdDispatch(cmd, depth ? 72 : 40, depth ? 18 : 10, 1);
    };
    // The modes run in two rounds, 0, 1, 4 and then 2, 3, 5. Nothing separates modes within a
    // round, so they must not depend on one another; the barrier between rounds lets the second
    // read what the first wrote.
    runBlend(0);
    runBlend(1);
    if (ddgiGlossy) runBlend(4);
    Barrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, kCompute, kCompute);
    runBlend(2);
    runBlend(3);
    if (ddgiGlossy) runBlend(5);
    Barrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, kCompute, kCompute);

    const bool glossy = IsRTGIReady();
    const GpuImage& reflections = gpu->rt.reflections.image;
    const bool reflectionsToGeneral = glossy || static_cast<bool>(reflections);
    ImageBarrierHelper reflectionBarrier{reflections.image, cmd};
    if (reflectionsToGeneral && reflections)
        reflectionBarrier.Transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
                                     VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, kCompute);
    const vulkan::VulkanPipelineBase& sample = bind(1);
    // Origin and spacing are the same values the trace received this frame, so pixels look up the
    // grid where the probes were actually traced. The w component of the camera position carries a
    // flag.
    const SamplePush samplePush{glm::inverse(sceneViewProjection), glm::vec4(ddgiOrigin, 0.0f), glm::vec4(ddgiSpacing, 0.0f),
                                glm::vec4(sceneCameraPosition, glossy ? 1.0f : 0.0f),
                                glm::ivec2(static_cast<int32_t>(gi.width), static_cast<int32_t>(gi.height))};
    vkCmdPushConstants(cmd, sample.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(samplePush), &samplePush);
    // Rounds up so that a partial block at the edge still gets a group: a width of 1922 gives
    // (1922 + 7) / 8 = 241 groups, where plain division would give 240 and miss two columns.
    vkCmdDispatch(cmd, (gi.width + 7) / 8, (gi.height + 7) / 8, 1);
    if (reflectionsToGeneral && reflections)
        reflectionBarrier.Transition(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                                     VK_ACCESS_SHADER_READ_BIT, kCompute, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);

    // Runs after sampling, so this frame's pixels use the offsets the rays were traced with and
    // moved probes take effect from the next update. The barrier covers reads as well as writes
    // because the sample pass has the offsets bound as a storage image.
    if (ddgiRelocate) {
        Barrier(cmd, kReadWrite, kReadWrite, kCompute, kCompute);
        const vulkan::VulkanPipelineBase& relocate = bind(2);
        const RelocatePush push{rotation, glm::vec4(ddgiSpacing, 0.0f)};
        vkCmdPushConstants(cmd, relocate.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
        // Four groups for 256 probes works out at 64 probes per group. The count is fixed, so it
        // has to be revisited if the probe count changes.
        vkCmdDispatch(cmd, 4, 1, 1);
    }
    giBarrier.Transition(VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                         VK_ACCESS_SHADER_READ_BIT, kCompute, raster);
    normalBarrier.Transition(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                             VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, kCompute, raster);
    // Advanced only after every pass has used it, so one update sees a single frame number and the
    // next gets a new ray rotation.
    ++ddgiFrameCounter;
    ++dd.updatesRecorded;
}

// Copies one probe image back as floats, four per texel. Width and height are set before the
// readback, so they are filled in even when the copy itself returns false.
bool Renderer::ReadDDGIImage(DDGIImage which, std::vector<float>& rgba, uint32_t& width, uint32_t& height) {
    if (!initialized || !gpu->gi.ddgiReady) return false;
    const DDGIGpu& dd = gpu->gi.ddgi;
    // The array order must match the DDGIImage enumerators, whose value is used directly as the
    // index without a range check.
    const GpuImage* images[5] = {&dd.rayData, &dd.irradiance, &dd.depth, &dd.offsets, &dd.radiance};
    const GpuImage& image = *images[static_cast<uint32_t>(which)];
    width = image.width;
    height = image.height;
    return ReadHalfImage(*gpu->device, image, 4, rgba, VK_IMAGE_LAYOUT_GENERAL);
}

// Nothing here waits for the GPU, so the caller must make sure no submitted work still uses these
// objects. Handles are tested first and nulled afterwards, which lets it handle members that were
// never created.
void Renderer::DestroyDDGI() {
    if (!gpu || !gpu->device) return;
    vulkan::VulkanDevice& d = *gpu->device;
    DDGIGpu& dd = gpu->gi.ddgi;
    for (auto& p : dd.pipelines) p.reset();
    for (VkDescriptorSetLayout& l : dd.layouts)
        if (l) vkDestroyDescriptorSetLayout(d.device, l, nullptr), l = VK_NULL_HANDLE;
    if (dd.pipeline) vkDestroyPipeline(d.device, dd.pipeline, nullptr);
    dd.pipeline = VK_NULL_HANDLE;
    for (GpuImage* image : {&dd.rayData, &dd.irradiance, &dd.depth, &dd.offsets, &dd.radiance}) image->Destroy(d);
    if (dd.sampler) vkDestroySampler(d.device, dd.sampler, nullptr);
    dd.sampler = VK_NULL_HANDLE;
    dd.sbt.Reset();
    for (auto& s : dd.shaders) s.reset();
    // The sets came from the renderer's shared descriptor pool; their handles are only dropped
    // here, not freed one by one.
    dd.sets = {};
    dd.probeSet = VK_NULL_HANDLE;
    // The callback captures this renderer and would rewrite descriptors for views that are now
    // gone, so it is removed along with the images.
    rtReflectionResized = nullptr;
    gpu->gi.ddgiReady = false;
}

} // namespace nyra::rhi
