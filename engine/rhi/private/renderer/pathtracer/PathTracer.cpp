// The reference path tracer's lifecycle: set-up, the accumulation image and its resize, the
// sky distribution table and the denoiser's images, the per-frame "PathTrace" step and the
// teardown. The trace itself and its shaders build on the ray-tracing scene (its TLAS and its
// hit-geometry and instance-material sets); until that scene exists on a device the path
// tracer stays inert and the frame keeps its rasterised image.
#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/pathtracer/PathTracerRecords.h"
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

// Kept outside the unnamed namespace for external linkage; it supplies the Vulkan handles for the
// storage buffers written into the frame sets.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// Shared by the accumulation, the denoiser images and the sky table. DispatchPathTracer copies the
// result to the HDR target with vkCmdCopyImage, which converts nothing, so that target's format
// must stay compatible with this one.
constexpr VkFormat kPathTraceFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
// Sizes the per-pass tables below. The passes alternate between two images, and three of them end
// in denoise[0], which DispatchPathTracer copies from; an even count would end in the other image.
constexpr uint32_t kDenoisePasses = 3;

// What the trace needs of the ray-traced scene: its TLAS with this frame's instance count and
// the hit-geometry and instance-material set layouts (empty until the scene is set up).
struct RayTracingScene {
    VkAccelerationStructureKHR tlas = VK_NULL_HANDLE;
    // At zero DispatchPathTracer records nothing and the raster image stays.
    uint32_t instanceCount = 0;
    VkDescriptorSetLayout hitGeometryLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout instanceMaterialLayout = VK_NULL_HANDLE;
};
// Takes a fresh snapshot at each call. Callers do not keep it between frames, so a rebuilt TLAS or
// a changed instance count is seen the next time.
RayTracingScene SceneOf(const Renderer::Gpu& gpu) {
    return {gpu.rt.tlas, gpu.rt.instanceCount, gpu.rt.hitGeometryLayout, gpu.rt.instanceMaterialLayout};
}

// An unchecked downcast, here and in the next function: the pipeline has to be one of the Vulkan
// back end's own.
VkPipelineLayout LayoutOf(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).layout; }
VkPipeline PipelineOf(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).pipeline; }

// Looks the shader up by name and returns null for an unknown one. The table counts 32-bit words
// while CreateShader is given bytes, hence the multiplication.
std::unique_ptr<IRHIShader> EmbeddedShader(VulkanDevice& d, const char* name, ShaderStage stage) {
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader(name, &words);
    if (!code) return nullptr;
    return d.CreateShader(stage, code, words * sizeof(uint32_t));
}

// Builds a layout whose binding numbers are the positions in `types`, one descriptor each. `count`
// may be at most 8, the size of the local array. The caller owns the layout; failure gives null.
VkDescriptorSetLayout MakeSetLayout(VulkanDevice& d, const VkDescriptorType* types, uint32_t count, VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding bindings[8]{};
    for (uint32_t b = 0; b < count; ++b) {
        bindings[b].binding = b;
        bindings[b].descriptorType = types[b];
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = stages;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}
// Creates `images` at w x h (or replaces them) and clears them to 0 in GENERAL on one one-shot
// submission; `dstStages` is where they are next used.
bool CreateClearedImages(VulkanDevice& d, std::initializer_list<GpuImage*> images, uint32_t w, uint32_t h,
                         VkImageUsageFlags usage, const char* name, VkPipelineStageFlags dstStages) {
    for (GpuImage* image : images) {
        // The old image is destroyed at once, so no submitted work may still be using it when a
        // resize comes through here.
        image->Destroy(d);
        // A failure stops here, with the earlier images of the list already created and not yet
        // cleared.
        if (!image->Create(d, w, h, kPathTraceFormat, usage, VK_IMAGE_ASPECT_COLOR_BIT, name)) return false;
    }
    return vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        const VkClearColorValue zero{};
        VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        for (GpuImage* image : images) {
            TransitionImage(cmd, *image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            vkCmdClearColorImage(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            // GENERAL is the resting layout of these images: shaders read and write them and
            // transfers copy from them there, so later steps need only memory barriers and no
            // layout changes.
            TransitionImage(cmd, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, dstStages,
                            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        }
    });
}

// A global barrier with no image named. It suffices for the images kept in GENERAL, where only
// ordering and visibility are needed.
void MemoryBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src, VkAccessFlags srcAccess, VkPipelineStageFlags dst,
                   VkAccessFlags dstAccess) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    vkCmdPipelineBarrier(cmd, src, dst, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

} // namespace

// Sets up the path tracer in stages and returns false at the first one that cannot be met.
// pt.ready is set only after the last required stage, so a partial set-up stays inert until
// DestroyPathTracer releases it. The sky view, the ray-tracing scene's set layouts and the
// bindless registry must exist before the call. The denoiser comes last and may fail without
// changing the result.
bool Renderer::CreatePathTracer() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;

    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = info.maxLod = 0.0f;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &pt.sampler))) {
        pt.sampler = VK_NULL_HANDLE;
        return false;
    }
    // Runs ahead of the hardware test, so the accumulation image exists even where the tracer
    // stays inert. The descriptor write inside does nothing yet, since pt.set is still null.
    if (!ResizePathTracerTargets()) return false;

    if (!d.rayTracing) {
        LogRendering.Info("Path tracer: hardware not available — inert");
        return false;
    }
    if (!gpu->atmosphere.skyView.view) return false;
    const RayTracingScene scene = SceneOf(*gpu);
    if (!scene.hitGeometryLayout || !scene.instanceMaterialLayout) {
        LogRendering.Warn("Path tracer: RT chit/material sets not ready — skipping");
        return false;
    }
    if (!gpu->bindless) {
        LogRendering.Warn("Path tracer: bindless registry unavailable — skipping");
        return false;
    }
    // This fails only when the table's image cannot be made. Binding 3 needs that image even if
    // the shader that fills it is not available.
    if (!CreateEnvImportanceCDF()) return false;

    const VkShaderStageFlags rgen = VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    // Set 0 of the trace: 0 TLAS, 1 accumulation, 2 sky view, 3 sky table, 4 lights, 5 emissive
    // triangles. WritePathTracerDescriptors fills the same numbers, and only the ray generation
    // stage may read them.
    pt.setLayout = CreateRTSetLayout(d, {{0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, rgen, nullptr},
                                         {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, rgen, nullptr},
                                         {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, rgen, nullptr},
                                         {3, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, rgen, nullptr},
                                         {4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, rgen, nullptr},
                                         {5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, rgen, nullptr}});
    if (!pt.setLayout) return false;
    // The order fixes the set numbers: 0 own set, 1 hit geometry, 2 bindless textures, 3 instance
    // materials. DispatchPathTracer binds its four sets in this order.
    pt.pipelineLayout = CreateRTPipelineLayout(
        d, {pt.setLayout, scene.hitGeometryLayout, gpu->bindless->layout, scene.instanceMaterialLayout}, rgen,
        sizeof(pathtracer::PushData));
    if (!pt.pipelineLayout) return false;
    VkResult result = VK_SUCCESS;
    // The stage order decides the shader indices: the surface miss shader comes before the shadow
    // one. The two miss shaders and the one hit shader are the 2 and 1 given to the binding table
    // below.
    pt.pipeline = CreateRTPipeline(d, pt.pipelineLayout,
                                   {{"lighting/pt/trace.rgen", VK_SHADER_STAGE_RAYGEN_BIT_KHR},
                                    {"lighting/pt/surface.rmiss", VK_SHADER_STAGE_MISS_BIT_KHR},
                                    {kRTShadowMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
                                    {"lighting/pt/surface.rchit", VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR}},
                                   1, &result);
    if (!pt.pipeline) {
        // A null pipeline with VK_SUCCESS means the failure did not come from a Vulkan call that
        // reported an error, so there is no code to log.
        if (result != VK_SUCCESS) LogRendering.Warn("Failed to create path tracer pipeline ({})", static_cast<int>(result));
        return false;
    }
    ShaderBindingTable table;
    if (!BuildShaderBindingTable(d, pt.pipeline, 2, 1, table)) return false;
    // The regions copied below hold device addresses inside this buffer, so the buffer has to be
    // kept as long as they are in use.
    pt.bindingTable = std::move(table.buffer);
    pt.raygenRegion = table.raygen;
    pt.missRegion = table.miss;
    pt.hitRegion = table.hit;
    pt.handleStride = table.stride;
    const uint64_t tableBytes = table.size;
    // One pair of buffers per frame slot: the CPU fills the current slot's pair while the GPU may
    // still be reading another's. They start without data; DispatchPathTracer fills them before
    // each trace.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        pt.lightBuffers[f] = d.CreateBuffer(BufferUsage::Storage, sizeof(pathtracer::PTLightBuffer), nullptr);
        if (!pt.lightBuffers[f]) {
            LogRendering.Warn("Path tracer: light buffer create failed");
            return false;
        }
        pt.emissiveBuffers[f] = d.CreateBuffer(BufferUsage::Storage, sizeof(pathtracer::PTEmissiveBuffer), nullptr);
        if (!pt.emissiveBuffers[f]) {
            LogRendering.Warn("Path tracer: emissive-triangle buffer create failed");
            return false;
        }
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &pt.setLayout;
    for (uint32_t f = 0; f < kFramesInFlight; ++f)
        if (gpu->AllocateDescriptorSet(alloc, &pt.frameSets[f]) != VK_SUCCESS) {
            pt.frameSets[f] = VK_NULL_HANDLE;
            LogRendering.Warn("Failed to allocate path tracer descriptor set");
            return false;
        }
    // Serves as the sign that the sets exist: WritePathTracerDescriptors returns at once while it
    // is null, so it is assigned before that call.
    pt.set = pt.frameSets[0];
    WritePathTracerDescriptors();
    pt.ready = true;
    LogRendering.Info("Path tracer ready ({}x{} RGBA16F; SBT {} B)", pt.accumulation.width, pt.accumulation.height, tableBytes);
    if (!CreatePathTracerDenoiser()) LogRendering.Warn("Path-tracer denoiser setup failed — copying raw accumulation");
    return true;
}

// Replaces the accumulation image with a cleared one at the render size and restarts the
// accumulation. It serves both set-up and later size changes, and a zero size is refused. The old
// image is destroyed without a wait, so the device must be done with it.
bool Renderer::ResizePathTracerTargets() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;
    pathTraceAccumulatedFrames = 0;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // The ray-tracing stage may be named in a barrier only where the feature is enabled, so other
    // devices name the compute stage.
    const VkPipelineStageFlags next =
        d.rayTracing ? VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR : VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    if (!CreateClearedImages(d, {&pt.accumulation}, renderWidth, renderHeight, usage, "PathTraceAccumulation", next)) {
        pt.accumulation.Destroy(d);
        return false;
    }
    // The new image has a new view, and the sets still name the old one until they are rewritten.
    WritePathTracerDescriptors();
    // During set-up the flag is still false and CreatePathTracerDenoiser makes its own targets;
    // this line serves later resizes.
    if (pt.denoiserReady) ResizePathTracerDenoiserTargets();
    return true;
}

// Points the sets of all frame slots at the current TLAS, images and buffers. It has to run again
// whenever one of those is replaced, and no pending frame may be using the sets at that time.
void Renderer::WritePathTracerDescriptors() {
    if (!gpu || !gpu->device) return;
    PathTracerGpu& pt = gpu->pathTracer;
    const RayTracingScene scene = SceneOf(*gpu);
    // If anything is absent, nothing is written at all. Testing buffer 0 is enough, because set-up
    // creates the buffers of all slots before it allocates a set.
    if (!pt.set || !scene.tlas || !pt.accumulation.view || !gpu->atmosphere.skyView.view || !pt.sampler ||
        !pt.envCdf.view || !pt.lightBuffers[0] || !pt.emissiveBuffers[0])
        return;
    // One set per frame slot, each naming that slot's light and emissive buffers.
    const VkDevice dev = gpu->device->device;
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        const VkDescriptorSet set = pt.frameSets[f];
        if (!set) continue;
        WriteTLASDescriptor(dev, set, 0, scene.tlas);
        WriteStorageImageDescriptor(dev, set, 1, pt.accumulation.view);
        WriteImageDescriptor(dev, set, 2, 0, pt.sampler, gpu->atmosphere.skyView.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        WriteStorageImageDescriptor(dev, set, 3, pt.envCdf.view);
        VkDescriptorBufferInfo buffers[2] = {{NativeBufferOf(pt.lightBuffers[f].get()), 0, VK_WHOLE_SIZE},
                                             {NativeBufferOf(pt.emissiveBuffers[f].get()), 0, VK_WHOLE_SIZE}};
        // Bindings 4 and 5, lights then emissive triangles. The writes point into the local
        // `buffers` array, so the update call has to stay inside this scope.
        VkWriteDescriptorSet writes[2]{};
        for (uint32_t i = 0; i < 2; ++i) {
            writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[i].dstSet = set;
            writes[i].dstBinding = 4 + i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &buffers[i];
        }
        vkUpdateDescriptorSets(dev, 2, writes, 0, nullptr);
    }
}

// Creates the sky table's image and the compute pass that fills it. False means there is no image
// and the tracer cannot be built; true with cdfReady still false means the image stays cleared to
// zero and the pass never runs.
bool Renderer::CreateEnvImportanceCDF() {
    if (!gpu || !gpu->device) return false;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;
    pt.envCdf.Destroy(d);
    if (!CreateClearedImages(d, {&pt.envCdf}, pathtracer::PT_ENV_WIDTH, pathtracer::PT_ENV_HEIGHT,
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                             "PathTraceEnvCdf", VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT)) {
        pt.envCdf.Destroy(d);
        return false;
    }
    // From here a failure only loses sky sampling: the path tracer goes on without it.
    pt.cdfShader = EmbeddedShader(d, "lighting/pt_env_cdf.comp", ShaderStage::Compute);
    if (!pt.cdfShader) {
        LogRendering.Warn("Path-tracer env-IS: CDF shader load failed");
        return true;
    }
    // Binding 0 is the sky view being read, binding 1 the table being written; the descriptor
    // writes below follow this order.
    const VkDescriptorType types[2] = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
    pt.cdfSetLayout = MakeSetLayout(d, types, 2, VK_SHADER_STAGE_COMPUTE_BIT);
    if (!pt.cdfSetLayout) {
        LogRendering.Warn("Path-tracer env-IS: CDF set layout failed");
        return true;
    }
    ComputePipelineDesc desc;
    desc.shader = pt.cdfShader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(pt.cdfSetLayout)};
    pt.cdfPipeline = d.CreateComputePipeline(desc);
    if (!pt.cdfPipeline) {
        LogRendering.Warn("Path-tracer env-IS: CDF pipeline init failed");
        return true;
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &pt.cdfSetLayout;
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &pt.cdfSet))) {
        pt.cdfSet = VK_NULL_HANDLE;
        LogRendering.Warn("Path-tracer env-IS: CDF descriptor set alloc failed");
        return true;
    }
    WriteImageDescriptor(d.device, pt.cdfSet, 0, 0, pt.sampler, gpu->atmosphere.skyView.view,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    WriteStorageImageDescriptor(d.device, pt.cdfSet, 1, pt.envCdf.view);
    // Gates the compute pass in DispatchPathTracer and is also handed to the trace there, so a
    // table that was never filled is announced as not ready.
    pt.cdfReady = true;
    LogRendering.Info("Path-tracer env-IS ready ({}x{} luminance CDF)", pathtracer::PT_ENV_WIDTH,
                      pathtracer::PT_ENV_HEIGHT);
    return true;
}

// Builds the filter that DispatchPathTracerDenoiser runs. On failure denoiserReady stays false and
// DispatchPathTracer copies the raw accumulation instead.
bool Renderer::CreatePathTracerDenoiser() {
    if (!gpu || !gpu->device) return false;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;
    pt.denoiseShader = EmbeddedShader(d, "lighting/pt_denoise.comp", ShaderStage::Compute);
    if (!pt.denoiseShader) return false;
    // In binding order: input image, output image, scene normals, raw accumulation.
    const VkDescriptorType types[4] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                       VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
    pt.denoiseSetLayout = MakeSetLayout(d, types, 4, VK_SHADER_STAGE_COMPUTE_BIT);
    if (!pt.denoiseSetLayout) return false;
    ComputePipelineDesc desc;
    desc.shader = pt.denoiseShader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(pt.denoiseSetLayout)};
    pt.denoisePipeline = d.CreateComputePipeline(desc);
    if (!pt.denoisePipeline) return false;
    // The descriptor write inside this call returns early because no sets exist yet; the explicit
    // write after the allocation is the one that takes effect.
    if (!ResizePathTracerDenoiserTargets()) return false;
    // Allocation reads one layout per set, so the same layout is repeated three times. Each pass
    // needs its own set because its input and output differ.
    std::array<VkDescriptorSetLayout, kDenoisePasses> layouts;
    layouts.fill(pt.denoiseSetLayout);
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = kDenoisePasses;
    alloc.pSetLayouts = layouts.data();
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, pt.denoiseSets.data()))) {
        // Null entries are what WritePathTracerDenoiserDescriptors tests for, so a failed
        // allocation must not leave other values here.
        pt.denoiseSets.fill(VK_NULL_HANDLE);
        LogRendering.Warn("Failed to allocate path-tracer denoise descriptor sets");
        return false;
    }
    WritePathTracerDenoiserDescriptors();
    pt.denoiserReady = true;
    LogRendering.Info("Path-tracer denoiser ready ({} a-trous passes)", kDenoisePasses);
    return true;
}

// Recreates both work images at the render size and points the sets at them. It is used at set-up
// and by ResizePathTracerTargets, and as there, the old images must be out of use.
bool Renderer::ResizePathTracerDenoiserTargets() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    PathTracerGpu& pt = gpu->pathTracer;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    if (!CreateClearedImages(*gpu->device, {&pt.denoise[0], &pt.denoise[1]}, renderWidth, renderHeight, usage,
                             "PathTraceDenoise", VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT))
        return false;
    WritePathTracerDenoiserDescriptors();
    return true;
}

// Binds the images of each pass. It does nothing until both work images, the normals, the sampler
// and all three sets exist, and has to run again when one of the images is replaced.
void Renderer::WritePathTracerDenoiserDescriptors() {
    if (!gpu || !gpu->device) return;
    PathTracerGpu& pt = gpu->pathTracer;
    if (!pt.accumulation.view || !pt.denoise[0].view || !pt.denoise[1].view || !gpu->normal.view || !pt.sampler) return;
    for (VkDescriptorSet s : pt.denoiseSets)
        if (!s) return;
    const VkDevice device = gpu->device->device;
    // Pass 1 reads the accumulation into A, pass 2 A into B, pass 3 B into A.
    const VkImageView inputs[kDenoisePasses] = {pt.accumulation.view, pt.denoise[0].view, pt.denoise[1].view};
    // The last pass writes denoise[0], which is where DispatchPathTracer looks for the result.
    const VkImageView outputs[kDenoisePasses] = {pt.denoise[0].view, pt.denoise[1].view, pt.denoise[0].view};
    for (uint32_t p = 0; p < kDenoisePasses; ++p) {
        WriteStorageImageDescriptor(device, pt.denoiseSets[p], 0, inputs[p]);
        WriteStorageImageDescriptor(device, pt.denoiseSets[p], 1, outputs[p]);
        WriteImageDescriptor(device, pt.denoiseSets[p], 2, 0, pt.sampler, gpu->normal.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // Each pass also gets the unfiltered accumulation, whichever image it takes as input.
        WriteStorageImageDescriptor(device, pt.denoiseSets[p], 3, pt.accumulation.view);
    }
}

// Records the three filter passes after the trace. It expects the normal target as a colour
// attachment and hands it back that way. When denoising is off or not ready it records nothing,
// not even the transitions.
void Renderer::DispatchPathTracerDenoiser() {
    PathTracerGpu& pt = gpu->pathTracer;
    if (!pt.denoiserReady || !pathTracer.denoise || !pt.denoisePipeline) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    TransitionImage(cmd, gpu->normal, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    // The first pass reads the accumulation, which the ray generation shader has just written.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(*pt.denoisePipeline));
    for (uint32_t p = 0; p < kDenoisePasses; ++p) {
        // From the second pass on, the input is the image the previous pass wrote, so that write
        // has to finish first.
        if (p > 0)
            MemoryBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
        // Built anew for each pass, since the pass index p is among its inputs. The frame count is
        // still the one before this frame's increment.
        const pathtracer::DenoisePC pc =
            pathtracer::BuildDenoisePC(pathTracer, pt.accumulation.width, pt.accumulation.height, p, pathTraceAccumulatedFrames);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(*pt.denoisePipeline), 0, 1,
                                &pt.denoiseSets[p], 0, nullptr);
        vkCmdPushConstants(cmd, LayoutOf(*pt.denoisePipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(pc), &pc);
        // Rounds up for groups of 8 by 8: a width of 1366 gives 171 groups, which cover 1368
        // texels.
        vkCmdDispatch(cmd, (pt.accumulation.width + 7) / 8, (pt.accumulation.height + 7) / 8, 1);
    }
    TransitionImage(cmd, gpu->normal, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}

// Traces the frame and copies the result over the HDR target. In order: restart the accumulation
// if the view changed, refresh the sky table, upload this slot's light data, trace, denoise, copy,
// count the frame. It must be recorded outside a rendering scope, since it dispatches, traces and
// copies.
void Renderer::DispatchPathTracer() {
    if (!gpu || !gpu->device) return;
    PathTracerGpu& pt = gpu->pathTracer;
    const RayTracingScene scene = SceneOf(*gpu);
    if (!pt.ready || !pathTracedPrimary || !gpu->device->vkCmdTraceRaysKHR || !scene.tlas || scene.instanceCount == 0 ||
        !gpu->hdr) {
        // Clearing this when no trace runs lets the warning below appear again the next time
        // tracing is switched on.
        pt.tracedUnseen = false;
        return;
    }
    // The composite presents TAA's or the upscaler's output, made from the raster image before
    // this trace: the trace then costs its full time for nothing on screen. Said once, with
    // the commands that show the traced image.
    const bool taa = TaaActive(), upscaling = UpscaleRuns();
    const bool unseen = taa || upscaling;
    if (unseen && !pt.tracedUnseen)
        LogRendering.Warn("Path tracer: every frame is traced, but {} presents the raster frame; {} shows the traced image",
                          taa && upscaling ? "TAA with the upscaler" : (taa ? "TAA" : "the upscaler"),
                          taa && upscaling ? "r.taa 0 with r.upscale 0" : (taa ? "r.taa 0" : "r.upscale 0"));
    pt.tracedUnseen = unseen;
    // The restart test reads the frame's un-jittered matrix: the jitter changes every frame
    // while TAA is on and would restart the accumulation each time.
    if (pathtracer::ViewProjectionChanged(frameViewProjection, pt.lastViewProjection)) {
        // A count of zero goes to the trace through its push data. The matrix is stored only on a
        // restart, so later frames are compared with the view this accumulation began with.
        pathTraceAccumulatedFrames = 0;
        pt.lastViewProjection = frameViewProjection;
    }
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The previous frame may still be copying from the accumulation image, so the trace must not
    // write it before that copy has finished.
    MemoryBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR,
                  VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    // While sky sampling is on, the table is recomputed in each traced frame and so follows
    // changes in the sky.
    if (pt.cdfReady && pathTracer.envImportance) {
        // An earlier trace may still be reading the table that is about to be overwritten.
        MemoryBarrier(cmd, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_READ_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(*pt.cdfPipeline));
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(*pt.cdfPipeline), 0, 1, &pt.cdfSet, 0, nullptr);
        // A single workgroup is dispatched, so that one group has to cover the whole table.
        vkCmdDispatch(cmd, 1, 1, 1);
        MemoryBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                      VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_READ_BIT);
    }
    // The light lists of this frame slot only: the other slot's frame may still read its own.
    const pathtracer::PTLightBuffer lights = pathtracer::BuildLightBuffer(pathTracer);
    pt.lightBuffers[frameIndex]->UpdateData(&lights, sizeof(lights), 0);
    // Static storage keeps the triangle array off the stack and makes it shared between calls, so
    // this method must not run on two threads at once. Old entries may remain past the gathered
    // count, but they lie beyond the size uploaded below.
    static pathtracer::PTEmissiveBuffer emissive{};
    const RTEmissiveList& gathered = gpu->rt.emissive;
    const size_t emissiveBytes = pathtracer::FillEmissiveHeader(emissive, pathTracer, gathered.count, gathered.areaSum);
    pathTracer.emissiveTriangleCount = gathered.count;
    // The returned size includes a 16-byte header ahead of the triangles, so the copy takes the
    // rest; a size of 16 copies nothing.
    std::memcpy(emissive.tris, gathered.triangles.data(), emissiveBytes - 16);
    pt.emissiveBuffers[frameIndex]->UpdateData(&emissive, emissiveBytes, 0);

    // Same order as the set layouts in CreatePathTracer. Sets 0 and 3 are chosen by frame slot, so
    // the lights written above are the ones this trace reads.
    const VkDescriptorSet sets[4] = {pt.frameSets[frameIndex], gpu->rt.hitGeometrySet, gpu->bindless->set,
                                     gpu->rt.instanceMaterialSets[frameIndex]};
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, pt.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, pt.pipelineLayout, 0, 4, sets, 0, nullptr);
    pathtracer::FrameInputs inputs;
    // The same un-jittered matrix as in the restart test, so the accumulated frames share one
    // view.
    inputs.viewProjection = frameViewProjection;
    inputs.cameraPosition = sceneCameraPosition;
    inputs.sunDirection = sunDirection;
    inputs.sunColor = sunColor;
    inputs.sunIntensity = sunIntensity;
    inputs.accumulatedFrames = pathTraceAccumulatedFrames;
    inputs.maxDispersion = gpu->rt.maxDispersion;
    inputs.envCdfReady = pt.cdfReady;
    pathtracer::PushData push = pathtracer::BuildPushData(pathTracer, inputs);
    const uint32_t passes = pathtracer::PassCount(pathTracer);
    // A zeroed region tells Vulkan that there are no callable shaders.
    const VkStridedDeviceAddressRegionKHR callable{};
    // All passes trace into the same accumulation image. Each later pass must see what the one
    // before it wrote, hence the barrier; only the pass index in params6.y changes between them.
    for (uint32_t pass = 0; pass < passes; ++pass) {
        if (pass > 0)
            MemoryBarrier(cmd, VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_WRITE_BIT,
                          VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR, VK_ACCESS_SHADER_READ_BIT);
        push.params6.y = static_cast<float>(pass);
        vkCmdPushConstants(cmd, pt.pipelineLayout, VK_SHADER_STAGE_RAYGEN_BIT_KHR, 0, sizeof(push), &push);
        gpu->device->vkCmdTraceRaysKHR(cmd, &pt.raygenRegion, &pt.missRegion, &pt.hitRegion, &callable, pt.accumulation.width,
                                       pt.accumulation.height, 1);
    }
    DispatchPathTracerDenoiser();
    // Repeats the test at the top of DispatchPathTracerDenoiser. The two must agree, or the copy
    // would take an image that was not written this frame.
    const bool denoised = pt.denoiserReady && pathTracer.denoise;
    const GpuImage& source = denoised ? pt.denoise[0] : pt.accumulation;

    // Copy over the HDR target and leave it as it was found: a colour attachment, or readable by
    // shaders once TAA or the upscale has read it this frame (the next readers declare it so).
    const bool readByPost = unseen;
    const VkImageLayout found = readByPost ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAccessFlags foundAccess = readByPost ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    // The source stays in GENERAL and needs only its shader writes made visible to the copy, while
    // the HDR target also changes layout and so gets an image barrier.
    VkMemoryBarrier memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    VkImageMemoryBarrier hdr{};
    hdr.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    hdr.srcAccessMask = foundAccess;
    hdr.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Naming the real old layout instead of UNDEFINED keeps the texels that a smaller copy region
    // may leave uncovered.
    hdr.oldLayout = found;
    hdr.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    hdr.srcQueueFamilyIndex = hdr.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hdr.image = gpu->hdr.image;
    hdr.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Waits for the writer of the source, compute or ray tracing, and for the stages that last
    // wrote or read the HDR target.
    const VkPipelineStageFlags producer =
        (denoised ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT : VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR) |
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    vkCmdPipelineBarrier(cmd, producer, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &memory, 0, nullptr, 1, &hdr);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    // The smaller of the two sizes keeps the region inside both images. Nothing is scaled: a
    // 1920x1080 source over a 1280x720 target copies the top-left 1280x720 texels.
    region.extent = {std::min(source.width, gpu->hdr.width), std::min(source.height, gpu->hdr.height), 1};
    vkCmdCopyImage(cmd, source.image, VK_IMAGE_LAYOUT_GENERAL, gpu->hdr.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    hdr.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hdr.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    hdr.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    // The layout goes back to the one found on entry, which later passes of the frame name as
    // their starting point.
    hdr.newLayout = found;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &hdr);
    // Counts traced frames, not passes. It comes last because the trace and the denoiser read the
    // old value: the first frame after a restart runs with 0.
    ++pathTraceAccumulatedFrames;
}

// Releases the tracer, its sky table and its denoiser, from a full or a partial set-up, and resets
// the fields so that CreatePathTracer can run again. It does not wait for the device, so no
// submitted work may still use these objects.
void Renderer::DestroyPathTracer() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;
    pt.accumulation.Destroy(d);
    if (pt.sampler) vkDestroySampler(d.device, pt.sampler, nullptr);
    if (pt.pipeline) vkDestroyPipeline(d.device, pt.pipeline, nullptr);
    if (pt.pipelineLayout) vkDestroyPipelineLayout(d.device, pt.pipelineLayout, nullptr);
    if (pt.setLayout) vkDestroyDescriptorSetLayout(d.device, pt.setLayout, nullptr);
    pt.sampler = VK_NULL_HANDLE;
    pt.pipeline = VK_NULL_HANDLE;
    pt.pipelineLayout = VK_NULL_HANDLE;
    pt.setLayout = VK_NULL_HANDLE;
    pt.set = VK_NULL_HANDLE;
    // Only the handles are dropped; the sets themselves remain in the shared descriptor pool.
    pt.frameSets.fill(VK_NULL_HANDLE);
    pt.bindingTable.reset();
    // These hold addresses inside the binding table just released, so they are cleared with it.
    pt.raygenRegion = pt.missRegion = pt.hitRegion = VkStridedDeviceAddressRegionKHR{};
    pt.handleStride = 0;
    for (auto& b : pt.lightBuffers) b.reset();
    for (auto& b : pt.emissiveBuffers) b.reset();
    // With this false DispatchPathTracer returns before it touches any of the released objects.
    pt.ready = false;
    DestroyPathTracerDenoiser();
    pt.cdfPipeline.reset();
    if (pt.cdfSetLayout) vkDestroyDescriptorSetLayout(d.device, pt.cdfSetLayout, nullptr);
    pt.cdfSetLayout = VK_NULL_HANDLE;
    pt.cdfSet = VK_NULL_HANDLE;
    pt.envCdf.Destroy(d);
    pt.cdfShader.reset();
    pt.cdfReady = false;
}

// Releases the denoiser alone. With denoiserReady false, DispatchPathTracer copies the raw
// accumulation and a resize leaves the work images alone.
void Renderer::DestroyPathTracerDenoiser() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    PathTracerGpu& pt = gpu->pathTracer;
    for (GpuImage& image : pt.denoise) image.Destroy(d);
    pt.denoisePipeline.reset();
    if (pt.denoiseSetLayout) vkDestroyDescriptorSetLayout(d.device, pt.denoiseSetLayout, nullptr);
    pt.denoiseSetLayout = VK_NULL_HANDLE;
    pt.denoiseShader.reset();
    // NOTE: the sets stay allocated in the main pool, which reclaims them when it goes.
    pt.denoiseSets.fill(VK_NULL_HANDLE);
    pt.denoiserReady = false;
}

// Tells whether a trace is possible, not whether one is switched on: neither the pathTracedPrimary
// setting nor the instance count is looked at, and a scene with no instances still reports true.
bool Renderer::PathTracingAvailable() const {
    if (!gpu || !gpu->device) return false;
    const VulkanDevice& d = *gpu->device;
    return d.rayTracing && d.accelerationStructure && gpu->pathTracer.ready && SceneOf(*gpu).tlas != VK_NULL_HANDLE;
}

// Returns a snapshot of the set-up flags and sizes, or a default one before the GPU state exists.
// Width and height are the accumulation image's and can be set while `ready` is false, since that
// image is made before the hardware test.
Renderer::PathTracerStatus Renderer::GetPathTracerStatus() const {
    PathTracerStatus s;
    if (!gpu) return s;
    const PathTracerGpu& pt = gpu->pathTracer;
    s.ready = pt.ready;
    s.envCdfReady = pt.cdfReady;
    s.denoiserReady = pt.denoiserReady;
    s.width = pt.accumulation.width;
    s.height = pt.accumulation.height;
    return s;
}

} // namespace nyra::rhi
