// Ray-traced ambient occlusion and sun shadows: two R8 masks at render size, one visibility
// ray per pixel per frame against the scene TLAS, blended over frames.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

// An R8 image has one channel, so only the leading 1 can reach the masks; the three zeros just
// fill up the four-component clear value.
constexpr float kMaskClear[4] = {1.0f, 0.0f, 0.0f, 0.0f};

// One descriptor per binding, visible to ray generation alone: the miss and closest-hit shaders of
// a visibility pipeline cannot read this set.
VkDescriptorSetLayoutBinding RgenBinding(uint32_t binding, VkDescriptorType type) {
    return {binding, type, 1, VK_SHADER_STAGE_RAYGEN_BIT_KHR, nullptr};
}

// Layout, pipeline, table and set of a visibility feature (set-up steps 5 to 8).
bool CreateVisibilityPipeline(Renderer::Gpu& gpu, RTTraceFeature& f, const char* rayGen, uint32_t pushBytes,
                              const char* feature, VkResult& failure) {
    VulkanDevice& d = *gpu.device;
    // These four slots are a contract with WriteRTAODescriptors and WriteRTShadowDescriptors,
    // which fill them by number: 0 the TLAS, 1 the mask being written, 2 the depth, 3 the normals.
    // A change here has to be made in both.
    f.setLayout = CreateRTSetLayout(d, {RgenBinding(0, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR),
                                        RgenBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE),
                                        RgenBinding(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER),
                                        RgenBinding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)});
    if (!f.setLayout) return false;
    // pushBytes fixes the size of the push range. The dispatch has to push with the same constant,
    // since Vulkan rejects a push that reaches past the range declared in the layout.
    f.pipelineLayout = CreateRTPipelineLayout(d, {f.setLayout}, VK_SHADER_STAGE_RAYGEN_BIT_KHR, pushBytes);
    if (!f.pipelineLayout) return false;
    f.pipeline = CreateRTPipeline(d, f.pipelineLayout,
                                  {{rayGen, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
                                   {"lighting/rt/visibility.rmiss", VK_SHADER_STAGE_MISS_BIT_KHR},
                                   {"lighting/rt/visibility.rchit", VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR}},
                                  1, &failure);
    if (!f.pipeline) {
        // This one result code is passed over without a warning here; any other is logged with its
        // number. The caller sees false either way, and the layouts made so far stay in f.
        if (failure != VK_ERROR_INITIALIZATION_FAILED)
            LogRendering.Warn("Failed to create RT {} pipeline ({})", feature, static_cast<int>(failure));
        return false;
    }
    // The two counts are the miss and hit stages listed above, one of each. The reflection
    // pipeline, with two miss stages, passes 2 and 1.
    return BuildShaderBindingTable(d, f.pipeline, 1, 1, f.sbt);
}

// Reports failure only through a null handle, so callers must test the result before writing
// descriptors into it.
VkDescriptorSet AllocateFeatureSet(Renderer::Gpu& gpu, VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu.descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (gpu.AllocateDescriptorSet(alloc, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

} // namespace

// Builds in an order that leaves something usable on failure: the sampler and the mask come first,
// so the sets that sample the mask are pointed at a real image even on a device without ray
// tracing. A false return then only means that ready stays unset and DispatchRTAO records nothing.
bool Renderer::CreateRTAO() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    VulkanDevice& d = *gpu->device;
    RTTraceFeature& f = gpu->rt.ao;
    f.sampler = CreateRTSampler(d);
    // The sampler has to exist before the resize, because ResizeRTAOTarget skips the sampling sets
    // while it is null.
    if (!f.sampler || !ResizeRTAOTarget()) return false;
    if (!d.rayTracing) {
        LogRendering.Info("RT AO: hardware not available — composite binding stub only");
        return false;
    }
    if (!gpu->depth) return false;
    VkResult failure = VK_SUCCESS;
    if (!CreateVisibilityPipeline(*gpu, f, "lighting/rt/ao.rgen", kRTAOPushBytes, "AO", failure))
        return false;
    f.set = AllocateFeatureSet(*gpu, f.setLayout);
    if (!f.set) {
        LogRendering.Warn("Failed to allocate RT AO descriptor set");
        return false;
    }
    // The resize above already called this, but f.set was still null then and the call returned
    // without writing. This second call is the one that fills the new set.
    WriteRTAODescriptors();
    // Set last, since RTTraceAllowed takes it as proof that pipeline, table and set all exist.
    f.ready = true;
    LogRendering.Info("RT AO ready ({}x{} R8_UNORM; SBT {} B; handleSize {}, baseAlign {})", f.image.width, f.image.height,
                      f.sbt.size, d.rtShaderGroupHandleSize, d.rtShaderGroupBaseAlignment);
    return true;
}

// Fits the mask to the render size and repoints each set that refers to it here, because a
// recreated image has a new view. As descriptor sets are rewritten, the GPU must not be using them
// at that moment, unless they were made for update after bind.
bool Renderer::ResizeRTAOTarget() {
    if (!gpu || !gpu->device) return false;
    RTTraceFeature& f = gpu->rt.ao;
    if (!ResizeRTOutputImage(*gpu->device, f.image, renderWidth, renderHeight, VK_FORMAT_R8_UNORM, kMaskClear, "RTAO"))
        return false;
    WriteRTAODescriptors();
    if (f.image && f.sampler) {
        const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        // The composite sets read the mask at binding 11. The environment set and its
        // probe-capture counterpart both read it at binding 4, so the two are updated together.
        for (VkDescriptorSet set : gpu->CompositeInputSets())
            WriteImageDescriptor(gpu->device->device, set, 11, 0, f.sampler, f.image.view, readOnly);
        WriteImageDescriptor(gpu->device->device, gpu->environmentSet, 4, 0, f.sampler, f.image.view, readOnly);
        WriteImageDescriptor(gpu->device->device, gpu->probes.captureEnvironmentSet, 4, 0, f.sampler, f.image.view, readOnly);
    }
    return true;
}

// All or nothing: if one of the tested inputs is missing, no binding is touched. That lets the
// resize call it before the set exists, and means it must be called again once the missing input
// appears.
void Renderer::WriteRTAODescriptors() {
    RTTraceFeature& f = gpu->rt.ao;
    if (!gpu->device || !f.set || !gpu->rt.tlas || !f.image || !gpu->depth || !gpu->normal || !f.sampler) return;
    VkDevice dev = gpu->device->device;
    WriteTLASDescriptor(dev, f.set, 0, gpu->rt.tlas);
    WriteStorageImageDescriptor(dev, f.set, 1, f.image.view);
    WriteImageDescriptor(dev, f.set, 2, 0, f.sampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(dev, f.set, 3, 0, gpu->nearestSampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// The order of the tests matters: ready and enabled come first, so the device is not dereferenced
// for a feature that was never set up. An empty scene (no TLAS address or zero instances) also
// stops the trace.
bool Renderer::RTTraceAllowed(bool ready, bool enabled) const {
    return ready && enabled && gpu->device->vkCmdTraceRaysKHR && gpu->rt.tlasAddress != 0 && gpu->rt.instanceCount > 0;
}

// Shared by AO and shadows, which differ only in pipeline, set, push size and ray length. The
// caller must have passed RTTraceAllowed, as the handles in f are used unchecked.
void Renderer::DispatchRTVisibility(RTTraceFeature& f, uint32_t pushBytes, float rayLength) {
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    // The true call before the trace and the false call after it form a pair around the write to
    // the mask; an early return added between them would leave out the second half.
    RecordRTTraceBarriers(cmd, f.image, &gpu->normal, true);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, f.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, f.pipelineLayout, 0, 1, &f.set, 0, nullptr);
    RTVisibilityPushData push;
    push.invViewProj = glm::inverse(sceneViewProjection);
    // The w component carries the feature's own trace count, so successive traces hand the shader
    // different values.
    push.cameraPos = glm::vec4(sceneCameraPosition, static_cast<float>(f.frameCounter));
    push.params = glm::vec4(rayLength, kRTBlendWeight, 0.0f, 0.0f);
    // sunDirection must not be zero: normalizing a zero vector yields NaN.
    push.sunDirection = glm::vec4(glm::normalize(sunDirection), 0.0f);
    vkCmdPushConstants(cmd, f.pipelineLayout, VK_SHADER_STAGE_RAYGEN_BIT_KHR, 0, pushBytes, &push);
    TraceRTRays(*gpu->device, cmd, f.sbt, f.image.width, f.image.height);
    RecordRTTraceBarriers(cmd, f.image, &gpu->normal, false);
    // Reached only when a trace was recorded; without a command buffer both counters stand still.
    ++f.frameCounter;
    ++f.tracesRecorded;
}

void Renderer::DispatchRTAO() {
    RTTraceFeature& f = gpu->rt.ao;
    if (!RTTraceAllowed(f.ready, rtAOEnabled)) return;
    DispatchRTVisibility(f, kRTAOPushBytes, rtAORadius);
}

// Follows the same order as CreateRTAO, image before hardware check, but also insists on the
// normal target before it builds a pipeline.
bool Renderer::CreateRTShadows() {
    if (!gpu || !gpu->device || renderWidth == 0 || renderHeight == 0) return false;
    VulkanDevice& d = *gpu->device;
    RTTraceFeature& f = gpu->rt.shadows;
    f.sampler = CreateRTSampler(d);
    if (!f.sampler || !ResizeRTShadowTarget()) return false;
    if (!d.rayTracing) {
        LogRendering.Info("RT shadows: hardware not available — env-set stub only");
        return false;
    }
    if (!gpu->depth || !gpu->normal) return false;
    VkResult failure = VK_SUCCESS;
    if (!CreateVisibilityPipeline(*gpu, f, "lighting/rt/shadows.rgen", kRTShadowPushBytes,
                                  "shadow", failure))
        return false;
    f.set = AllocateFeatureSet(*gpu, f.setLayout);
    if (!f.set) return false;
    WriteRTShadowDescriptors();
    f.ready = true;
    LogRendering.Info("RT shadows ready ({}x{} R8_UNORM; SBT {} B)", f.image.width, f.image.height, f.sbt.size);
    return true;
}

bool Renderer::ResizeRTShadowTarget() {
    if (!gpu || !gpu->device) return false;
    RTTraceFeature& f = gpu->rt.shadows;
    if (!ResizeRTOutputImage(*gpu->device, f.image, renderWidth, renderHeight, VK_FORMAT_R8_UNORM, kMaskClear, "RTShadows"))
        return false;
    WriteRTShadowDescriptors();
    // Shadows are sampled through binding 6 of the environment set; the composite sets are not
    // involved, unlike with the AO mask.
    if (f.image && f.sampler)
        WriteImageDescriptor(gpu->device->device, gpu->environmentSet, 6, 0, f.sampler, f.image.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

// Uses the same four binding numbers as the AO set, since both layouts come from
// CreateVisibilityPipeline, and likewise writes nothing until every tested input exists.
void Renderer::WriteRTShadowDescriptors() {
    RTTraceFeature& f = gpu->rt.shadows;
    if (!gpu->device || !f.set || !gpu->rt.tlas || !f.image || !gpu->depth || !gpu->normal || !f.sampler) return;
    VkDevice dev = gpu->device->device;
    WriteTLASDescriptor(dev, f.set, 0, gpu->rt.tlas);
    WriteStorageImageDescriptor(dev, f.set, 1, f.image.view);
    WriteImageDescriptor(dev, f.set, 2, 0, f.sampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(dev, f.set, 3, 0, f.sampler, gpu->normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void Renderer::DispatchRTShadows() {
    RTTraceFeature& f = gpu->rt.shadows;
    if (!RTTraceAllowed(f.ready, rtShadowsEnabled)) return;
    DispatchRTVisibility(f, kRTShadowPushBytes, rtShadowsMaxDistance);
}

// Works on features that were only partly created, as after a failed Create call. The GPU must
// have finished with their pipelines and images.
void Renderer::DestroyRTVisibility() {
    if (!gpu || !gpu->device) return;
    gpu->rt.ao.Destroy(*gpu->device);
    gpu->rt.shadows.Destroy(*gpu->device);
}

} // namespace nyra::rhi
