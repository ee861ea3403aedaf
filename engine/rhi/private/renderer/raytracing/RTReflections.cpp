// Ray-traced reflections and refraction: one glossy (or refracted) ray per pixel shaded by the
// shared closest hit and blended into an RGBA16F image that the scene samples through binding 5
// of the environment set. Refraction writes the same image through the reflection set and
// pipeline layout and replaces the reflection trace while it is on.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

constexpr float kReflectionClear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
// One constant serves both the pipeline layout and vkCmdPushConstants, because Vulkan requires a
// push to name every stage of the range it overlaps. The closest hit is included since it shades
// with the same data as the ray generation.
constexpr VkShaderStageFlags kShadingPushStages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;

// Reflections and refraction differ only in the ray generation shader. The two miss stages and one
// hit stage are what the counts 2 and 1 passed to BuildShaderBindingTable describe, so adding a
// stage here means changing both of those calls.
std::vector<RTStage> ShadingStages(const char* rayGen) {
    return {{rayGen, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
            {kRTSkyMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
            {kRTShadowMissShader, VK_SHADER_STAGE_MISS_BIT_KHR},
            {kRTShadingHitShader, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR}};
}

} // namespace

// Collects camera, sun, ambient and probe state for one trace. The params are the caller's, except
// that DispatchRTShading overwrites their w with the trace divisor.
RTPushData Renderer::MakeRTPushData(uint32_t frameCounter, const glm::vec4& params) const {
    RTPushData p;
    p.invViewProj = glm::inverse(sceneViewProjection);
    p.cameraPos = glm::vec4(sceneCameraPosition, static_cast<float>(frameCounter));
    p.params = params;
    p.sunDirection = glm::vec4(glm::normalize(sunDirection), 0.0f);
    p.sunColor = glm::vec4(sunColor, sunIntensity);
    p.ambientColor = glm::vec4(ambientColor, ambientIntensity);
    const bool probes = reflectionProbesEnabled && gpu->probes.image;
    // x switches the probes on only if they are enabled and their image exists. z is the probe
    // count held to 1 to 4: a count of 0 is sent as 1, a count of 9 as 4, so it never exceeds the
    // four positions below.
    p.reflectionProbeMode = glm::vec4(probes ? 1.0f : 0.0f, 6.0f,
                                      static_cast<float>(std::clamp<uint32_t>(reflectionProbeCount, 1, 4)), 0.0f);
    // All four slots are copied whatever the count, position in xyz and radius in w; the shader
    // has to go by the count.
    for (uint32_t i = 0; i < 4; ++i) p.reflectionProbePositions[i] = glm::vec4(reflectionProbePositions[i], reflectionProbeRadii[i]);
    return p;
}

// Creates what refraction later reuses as well: the pipeline layout, the descriptor set and the
// output image. The sampler and image come before the hardware check so that binding 5 of the
// environment set is filled even when this returns false.
bool Renderer::CreateRTReflections() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    VulkanDevice& d = *gpu->device;
    RTTraceFeature& f = gpu->rt.reflections;
    f.sampler = CreateRTSampler(d);
    if (!f.sampler || !ResizeRTReflectionTarget()) return false;
    if (!d.rayTracing) {
        LogRendering.Info("RT reflections: hardware not available — env-set stub only");
        return false;
    }
    if (!gpu->depth || !gpu->normal || !gpu->atmosphere.skyView) return false;
    const auto rgen = VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    // The TLAS is visible to the closest hit as well as the ray generation, which lets the hit
    // shader trace rays itself. The sky view at binding 4 is open to all three stage kinds, while
    // the output, depth and normals belong to the ray generation.
    f.setLayout = CreateRTSetLayout(
        d, {{0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 1, rgen | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, rgen, nullptr},
            {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, rgen, nullptr},
            {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, rgen, nullptr},
            {4, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
             rgen | VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, nullptr}});
    if (!f.setLayout) return false;
    // This and the next call must precede the pipeline layout, which takes in the hit geometry and
    // instance material layouts.
    if (!CreateRTHitGeometrySets()) return false;
    if (!EnsureRTInstanceMaterialSets()) return false;
    if (!gpu->bindless || !gpu->bindless->set) {
        LogRendering.Warn("RT reflections: bindless registry unavailable — skipping material sampling");
        return false;
    }
    if (!gpu->environmentSetLayout) {
        LogRendering.Warn("RT reflections: environment set layout missing — skipping prefiltered probe sample");
        return false;
    }
    // The order of these layouts is the set numbering, 0 to 4, and BindRTShadingSets binds its
    // array in the same order. Reordering one without the other would hand the shaders the wrong
    // sets.
    f.pipelineLayout = CreateRTPipelineLayout(d,
                                              {f.setLayout, gpu->rt.hitGeometryLayout, gpu->bindless->layout,
                                               gpu->rt.instanceMaterialLayout, gpu->environmentSetLayout},
                                              kShadingPushStages, sizeof(RTPushData));
    if (!f.pipelineLayout) return false;
    VkResult result = VK_SUCCESS;
    f.pipeline = CreateRTPipeline(d, f.pipelineLayout, ShadingStages("lighting/rt/reflections.rgen"), 2, &result);
    if (!f.pipeline) {
        if (result != VK_ERROR_INITIALIZATION_FAILED)
            LogRendering.Warn("Failed to create RT reflection pipeline ({})", static_cast<int>(result));
        return false;
    }
    if (!BuildShaderBindingTable(d, f.pipeline, 2, 1, f.sbt)) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &f.setLayout;
    if (gpu->AllocateDescriptorSet(alloc, &f.set) != VK_SUCCESS) {
        f.set = VK_NULL_HANDLE;
        LogRendering.Warn("Failed to allocate RT reflection descriptor set");
        return false;
    }
    // The write made during the resize returned early for want of a set, so the bindings are first
    // filled here.
    WriteRTReflectionDescriptors();
    f.ready = true;
    LogRendering.Info("RT reflections ready ({}x{} RGBA16F; SBT {} B)", f.image.width, f.image.height, f.sbt.size);
    return true;
}

// Recreates the full-size image and, when tracing at a lower resolution, the smaller one, then
// repoints the sets that use them. The divisor must be settled before any descriptor is written,
// because it decides which image the rays write to.
bool Renderer::ResizeRTReflectionTarget() {
    if (!gpu || !gpu->device) return false;
    RTSceneGpu& rt = gpu->rt;
    RTTraceFeature& f = rt.reflections;
    if (!ResizeRTOutputImage(*gpu->device, f.image, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                             kReflectionClear, "RTReflections"))
        return false;
    // Below render resolution the trace keeps its own history; the image is the upsample's.
    rt.reflectionTrace.Destroy(*gpu->device);
    // Without ray tracing or an upsample pipeline nothing could enlarge a smaller trace, so the
    // divisor falls back to 1.
    rt.reflectionDivisor = gpu->device->rayTracing && rt.upsample.pipeline ? RTTraceDivisor() : 1u;
    const uint32_t divisor = rt.reflectionDivisor;
    // Sizes are rounded up so that a partial block at the edge still gets a ray: with divisor 2, a
    // width of 1920 gives 960 and 1921 gives (1921 + 1) / 2 = 961.
    if (divisor > 1 &&
        !ResizeRTOutputImage(*gpu->device, rt.reflectionTrace, (renderWidth + divisor - 1) / divisor,
                             (renderHeight + divisor - 1) / divisor, VK_FORMAT_R16G16B16A16_SFLOAT, kReflectionClear,
                             "RTReflectionTrace")) {
        // Failing to get the small image is not an error: the divisor returns to 1 and rays go
        // straight into the full-size image, so the function still succeeds.
        rt.reflectionTrace.Destroy(*gpu->device);
        rt.reflectionDivisor = 1;
    }
    WriteTraceUpsampleSet(rt.upsample.reflectionSet, rt.reflectionTrace, f.image);
    WriteRTReflectionDescriptors();
    if (f.image && f.sampler)
        WriteImageDescriptor(gpu->device->device, gpu->environmentSet, 5, 0, f.sampler, f.image.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Optional callback, run last so that the listener finds the new image already bound.
    if (rtReflectionResized) rtReflectionResized();
    return true;
}

void Renderer::WriteRTReflectionDescriptors() {
    RTTraceFeature& f = gpu->rt.reflections;
    if (!gpu->device || !f.set || !gpu->rt.tlas || !f.image || !gpu->depth || !gpu->normal || !gpu->atmosphere.skyView ||
        !f.sampler)
        return;
    VkDevice dev = gpu->device->device;
    WriteTLASDescriptor(dev, f.set, 0, gpu->rt.tlas);
    // Rays write to the small trace image while there is one, otherwise directly to the image the
    // scene samples. DispatchRTShading makes the matching choice for the size of the trace.
    WriteStorageImageDescriptor(dev, f.set, 1, gpu->rt.reflectionTrace ? gpu->rt.reflectionTrace.view : f.image.view);
    WriteImageDescriptor(dev, f.set, 2, 0, f.sampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(dev, f.set, 3, 0, f.sampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(dev, f.set, 4, 0, f.sampler, gpu->atmosphere.skyView.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Binds sets 0 to 4 in the order of the pipeline layout built by CreateRTReflections. The instance
// materials have one set per frame slot, so frameIndex must be that of the command buffer being
// recorded.
void Renderer::BindRTShadingSets(VkCommandBuffer_T* cmd, VkPipelineLayout_T* layout, VkDescriptorSet_T* featureSet) {
    RTSceneGpu& rt = gpu->rt;
    VkDescriptorSet sets[5] = {featureSet, rt.hitGeometrySet, gpu->bindless ? gpu->bindless->set : VK_NULL_HANDLE,
                               rt.instanceMaterialSets[frameIndex], gpu->environmentSet};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, layout, 0, 5, sets, 0, nullptr);
}

// Common to reflections and refraction: only the pipeline, its table and the push data come from
// the caller, while set, layout and target are those of the reflection feature. Callers must have
// checked that it is ready.
void Renderer::DispatchRTShading(VkPipeline_T* pipeline, const ShaderBindingTable& sbt, const RTPushData& push) {
    RTSceneGpu& rt = gpu->rt;
    RTTraceFeature& f = rt.reflections;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    // Below render resolution the traced image is upsampled into the one the scene samples;
    // params.w carries the divisor to the ray generation.
    const bool upsampled = rt.reflectionDivisor > 1 && rt.reflectionTrace;
    const GpuImage& traced = upsampled ? rt.reflectionTrace : f.image;
    // The caller's push data is const, so the divisor goes into a copy.
    RTPushData divided = push;
    divided.params.w = static_cast<float>(upsampled ? rt.reflectionDivisor : 1u);
    RecordRTTraceBarriers(cmd, traced, &gpu->normal, true);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, pipeline);
    BindRTShadingSets(cmd, f.pipelineLayout, f.set);
    vkCmdPushConstants(cmd, f.pipelineLayout, kShadingPushStages, 0, sizeof(RTPushData), &divided);
    // The ray grid is the size of the traced image: at divisor 2, a 1920x1080 render size traces
    // 960x540 rays, a quarter as many.
    TraceRTRays(*gpu->device, cmd, sbt, traced.width, traced.height);
    // Recorded after the rays, whose result it reads, and before the closing barriers on the
    // traced image.
    if (upsampled) RecordTraceUpsample(rt.upsample.reflectionSet, traced, f.image, rt.reflectionDivisor);
    RecordRTTraceBarriers(cmd, traced, &gpu->normal, false);
}

void Renderer::DispatchRTReflections() {
    RTTraceFeature& f = gpu->rt.reflections;
    // Besides the usual conditions, the hit geometry set must have been written, as the closest
    // hit depends on it for shading.
    if (!RTTraceAllowed(f.ready, rtReflectionsEnabled) || !gpu->rt.hitGeometryWritten) return;
    DispatchRTShading(f.pipeline, f.sbt,
                      MakeRTPushData(f.frameCounter, glm::vec4(rtReflectionsMaxDistance, kRTBlendWeight, 0.0f, 0.0f)));
    ++f.frameCounter;
    ++f.tracesRecorded;
}

// Must run after CreateRTReflections has succeeded, because the pipeline is built on that
// feature's layout and later bound with its set. It makes only a pipeline and a binding table of
// its own.
bool Renderer::CreateRTRefraction() {
    if (!gpu || !gpu->device || !gpu->device->rayTracing) return false;
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    if (!rt.reflections.ready || !rt.reflections.pipelineLayout) {
        LogRendering.Warn("RT refraction: RT reflections not ready — skipping");
        return false;
    }
    VkResult result = VK_SUCCESS;
    rt.refractionPipeline = CreateRTPipeline(d, rt.reflections.pipelineLayout, ShadingStages("lighting/rt/refraction.rgen"), 2, &result);
    if (!rt.refractionPipeline) {
        if (result != VK_ERROR_INITIALIZATION_FAILED)
            LogRendering.Warn("RT refraction: pipeline create failed ({})", static_cast<int>(result));
        return false;
    }
    if (!BuildShaderBindingTable(d, rt.refractionPipeline, 2, 1, rt.refractionSbt)) return false;
    rt.refractionReady = true;
    LogRendering.Info("RT refraction ready (SBT {} B)", rt.refractionSbt.size);
    return true;
}

// Same inputs as the reflection trace, plus the index of refraction in params.z and a separate
// frame counter. Neither dispatch looks at the other's switch although both write the same image,
// so choosing between them is up to the caller.
void Renderer::DispatchRTRefraction() {
    RTSceneGpu& rt = gpu->rt;
    if (!RTTraceAllowed(rt.refractionReady, rtRefractionEnabled) || !rt.hitGeometryWritten) return;
    DispatchRTShading(rt.refractionPipeline, rt.refractionSbt,
                      MakeRTPushData(rt.refractionFrameCounter,
                                     glm::vec4(rtReflectionsMaxDistance, kRTBlendWeight, rtRefractionIor, 0.0f)));
    ++rt.refractionFrameCounter;
    ++rt.refractionTracesRecorded;
}

// Also releases what the reflection feature shares with others: the upsample resources and the hit
// geometry and instance material layouts. The GPU must be done with all of it.
void Renderer::DestroyRTReflections() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    rt.reflections.Destroy(d);
    rt.reflectionTrace.Destroy(d);
    rt.reflectionDivisor = 1;
    // The upsample's sets go back with the main pool.
    rt.upsample.pipeline.reset();
    rt.upsample.shader.reset();
    if (rt.upsample.setLayout) vkDestroyDescriptorSetLayout(d.device, rt.upsample.setLayout, nullptr);
    rt.upsample = TraceUpsampleGpu{};
    if (rt.hitGeometryLayout) vkDestroyDescriptorSetLayout(d.device, rt.hitGeometryLayout, nullptr);
    if (rt.instanceMaterialLayout) vkDestroyDescriptorSetLayout(d.device, rt.instanceMaterialLayout, nullptr);
    rt.hitGeometryLayout = rt.instanceMaterialLayout = VK_NULL_HANDLE;
    // Only the handles are dropped here; the sets are not freed one by one. Clearing
    // hitGeometryWritten also keeps both dispatches from tracing until the geometry is written
    // again.
    rt.hitGeometrySet = VK_NULL_HANDLE;
    rt.hitGeometryWritten = false;
    rt.instanceMaterialSets = {};
}

// Leaves the pipeline layout alone, since it belongs to the reflection feature. Resetting the
// handle and the ready flag makes a second call harmless and stops DispatchRTRefraction.
void Renderer::DestroyRTRefraction() {
    if (!gpu || !gpu->device) return;
    RTSceneGpu& rt = gpu->rt;
    if (rt.refractionPipeline) vkDestroyPipeline(gpu->device->device, rt.refractionPipeline, nullptr);
    rt.refractionPipeline = VK_NULL_HANDLE;
    rt.refractionSbt.Reset();
    rt.refractionReady = false;
}

} // namespace nyra::rhi
