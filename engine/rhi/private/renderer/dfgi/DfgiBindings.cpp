// The SDF illumination's images in the shared sets (composite bindings 5 to 9, environment
// binding 3), its teardown, and the read-backs and figures tests and tools use.
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/dfgi/DfgiPasses.h"
#include "rhi/private/renderer/dfgi/DfgiProbeMath.h"
#include "rhi/private/renderer/dfgi/DistanceFields.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

#include <glm/gtc/packing.hpp>

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {
constexpr VkImageLayout kReadOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// Fills the whole array at composite binding 5 with a single write per set. If even one slot has
// no view yet, it returns before touching a set, so the array is either fully written or left as
// it was. On the lite path the views all repeat slot 0's, which still satisfies this test.
void Renderer::WriteMeshSDFBindings() {
    if (!gpu || !gpu->device) return;
    DfgiGpu& l = gpu->dfgi;
    for (VkImageView view : l.meshSDFViews)
        if (!view) return;
    // One list serves every set. Vulkan reads pImageInfo during vkUpdateDescriptorSets, so the
    // vector only has to live until this function returns.
    std::vector<VkDescriptorImageInfo> infos(kMeshSlotCount);
    for (uint32_t i = 0; i < kMeshSlotCount; ++i) infos[i] = {l.sdfSampler, l.meshSDFViews[i], kReadOnly};
    for (VkDescriptorSet set : gpu->CompositeInputSets()) {
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.dstBinding = 5;
        write.descriptorCount = kMeshSlotCount;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = infos.data();
        vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
    }
}

// Does nothing until both the volume and its sampler exist, so it can be called at any stage of
// creation and called again after a rebuild. The three single-image writers for the probes, the
// upsample and the atlas keep the same rule.
void Renderer::WriteGlobalSDFBinding() {
    if (!gpu || !gpu->device || !gpu->dfgi.global || !gpu->dfgi.sdfSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 6, 0, gpu->dfgi.sdfSampler, gpu->dfgi.global.view, kReadOnly);
}

void Renderer::WriteScreenProbeBinding() {
    if (!gpu || !gpu->device || !gpu->dfgi.probes || !gpu->dfgi.probeSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 7, 0, gpu->dfgi.probeSampler, gpu->dfgi.probes.view, kReadOnly);
}

void Renderer::WriteProbeUpsampleBinding() {
    if (!gpu || !gpu->device || !gpu->dfgi.upsample || !gpu->dfgi.upsampleSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 8, 0, gpu->dfgi.upsampleSampler, gpu->dfgi.upsample.view, kReadOnly);
}

// Puts the image of binding 8 into the environment set as well, where the scene shading reads its
// indirect term. DestroyDfgiProbeUpsample points this binding back at the black placeholder, so it
// must be written again after each rebuild.
void Renderer::WriteProbeUpsampleCompositeBinding() {
    if (!gpu || !gpu->device || !gpu->dfgi.upsample || !gpu->dfgi.upsampleSampler) return;
    WriteImageDescriptor(gpu->device->device, gpu->environmentSet, 3, 0, gpu->dfgi.upsampleSampler, gpu->dfgi.upsample.view,
                         kReadOnly);
}

void Renderer::WriteSurfaceCacheBinding() {
    if (!gpu || !gpu->device || !gpu->dfgi.atlas || !gpu->dfgi.cacheSampler) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 9, 0, gpu->dfgi.cacheSampler, gpu->dfgi.atlas.view, kReadOnly);
}

// Rewrites whatever currently exists. Each writer checks its own image and sampler and owns its
// own binding, so a partly built state is fine and the order of the calls does not matter.
void Renderer::WriteDfgiBindings() {
    WriteMeshSDFBindings();
    WriteGlobalSDFBinding();
    WriteScreenProbeBinding();
    WriteProbeUpsampleBinding();
    WriteProbeUpsampleCompositeBinding();
    WriteSurfaceCacheBinding();
}

// Requires that the GPU has finished with these resources, since nothing here waits for it. The
// upsample goes before the probes because its descriptor set refers to the probe image.
void Renderer::DestroyDfgi() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    DestroyDfgiProbeUpsample();
    DestroyDfgiScreenProbes();
    dfgi::DestroyPass(d, l.bakePass);
    dfgi::DestroyPass(d, l.globalPass);
    l.bakeSet = VK_NULL_HANDLE;
    l.globalSets = {};
    l.atlas.Destroy(d);
    l.global.Destroy(d);
    // The memory is unmapped before its buffer is destroyed, and the cleared pointer keeps a
    // second call from unmapping again.
    for (DfgiEntityBuffer& e : l.entities) {
        if (e.mapped) vkUnmapMemory(d.device, e.buffer.memory);
        e.mapped = nullptr;
        e.buffer.Destroy(d);
    }
    for (GpuImage& image : l.meshSDFs) image.Destroy(d);
    // The views are borrowed from the images destroyed above, and on the lite path many slots hold
    // the same handle, so they are cleared here and not destroyed one by one.
    l.meshSDFViews = {};
    l.meshSDFBytes = 0;
    // Samplers outlive a resize and end only here. Resetting each handle to null matters because
    // the create functions build a sampler only when its handle is null.
    for (VkSampler* s : {&l.sdfSampler, &l.probeSampler, &l.upsampleSampler, &l.cacheSampler})
        if (*s) vkDestroySampler(d.device, *s, nullptr), *s = VK_NULL_HANDLE;
}

// The ready flags report that a pipeline, or for the surface cache the atlas image, exists. They
// say nothing about whether the feature is switched on or has run. Without GPU state the default
// figures come back.
Renderer::DfgiStats Renderer::GetDfgiStats() const {
    DfgiStats s;
    if (!gpu) return s;
    const DfgiGpu& l = gpu->dfgi;
    s.meshSDFBytes = l.meshSDFBytes;
    s.meshSDFSubmissions = l.meshSDFSubmissions;
    s.globalReady = l.globalPass.pipeline != nullptr;
    s.probesReady = l.probePass.pipeline != nullptr;
    s.upsampleReady = l.upsamplePass.pipeline != nullptr;
    s.surfaceCacheReady = static_cast<bool>(l.atlas);
    s.bakePipelineReady = l.bakePass.pipeline != nullptr;
    s.probesX = l.probesX;
    s.probesY = l.probesY;
    s.probeFrameCounter = l.probeFrameCounter;
    s.lastEntityCount = l.lastEntityCount;
    s.surfaceCacheBakes = l.bakes;
    s.sizeSetsLive = static_cast<uint32_t>(l.sizeSets.size());
    return s;
}

namespace {

// Every layer of mip 0 of a half-float image as floats, layer after layer.
bool ReadHalfLayers(VulkanDevice& d, const GpuImage& image, uint32_t channels, std::vector<float>& values) {
    // A half takes two bytes, so a four-channel texel is read as 8 bytes and becomes four floats.
    // On failure `values` is left alone.
    std::vector<uint8_t> bytes;
    if (!ReadImageBytes(d, image, channels * 2, bytes, kReadOnly, image.layers)) return false;
    values = HalvesToFloats(bytes);
    return true;
}

} // namespace

// Returns false for an image that does not exist or has no contents yet, with the outputs
// untouched. If the copy itself fails, the three dimensions have already been set.
bool Renderer::ReadDfgiImage(DfgiImage which, uint32_t index, std::vector<float>& values, uint32_t& width, uint32_t& height,
                              uint32_t& depth) {
    if (!initialized || !gpu || !gpu->device) return false;
    DfgiGpu& l = gpu->dfgi;
    const GpuImage* image = nullptr;
    uint32_t channels = 4;
    switch (which) {
    case DfgiImage::MeshSDF:
        // The lite path's slots all show slot 0.
        image = index < kMeshSlotCount ? &l.meshSDFs[l.meshSDFs[index] ? index : 0] : nullptr;
        channels = 1;
        break;
    case DfgiImage::GlobalSDF:
        // Before its first dispatch the volume's contents are undefined, so it counts as absent
        // until globalWritten is set.
        image = l.globalWritten ? &l.global : nullptr;
        channels = 2;
        break;
    case DfgiImage::ProbeIrradiance: image = &l.probes; break;
    case DfgiImage::ProbeUpsample: image = &l.upsample; break;
    case DfgiImage::SurfaceCache: image = &l.atlas; break;
    }
    // The pointer is null for a bad index or an unwritten volume; the second test catches a member
    // whose image was not created.
    if (!image || !*image) return false;
    width = image->width;
    height = image->height;
    // One figure covers volumes and arrays: a volume reports its z extent, while an array of depth
    // 1 with 54 layers reports 54.
    depth = image->depth * image->layers;
    return ReadHalfLayers(*gpu->device, *image, channels, values);
}

} // namespace nyra::rhi

namespace nyra::rhi {

// Needs live GPU state, which it does not check. The volume is recorded first because the probes
// trace it, and the upsample follows the probes it filters. The card bake comes last, so this
// frame's probes still sample the atlas as it was before the bake.
void Renderer::RecordDfgiPasses(core::World& world) {
    // Only what a reader of this frame needs: the scene's indirect term (unless ray-traced GI
    // replaces it), a debug view or a read-back. A pending card bake waits for its reader.
    const DfgiGpu& l = gpu->dfgi;
    if (FramePassRuns(kPassDfgiVolume) && dfgiGlobalSDF && l.global) {
        GpuScope scope(*this, "DfgiSDF");
        DispatchGlobalSDF(world);
    }
    const bool probes = FramePassRuns(kPassDfgiProbes);
    // Probes that resume after frames without a reader start their history afresh.
    if (probes && !dfgiProbesRanLastFrame) gpu->dfgi.probeFrameCounter = 0;
    // Follows the frame plan, not the dispatches: switching dfgiProbes off while the pass still
    // runs does not count as a pause and leaves the counter where it stopped.
    dfgiProbesRanLastFrame = probes;
    // Either half is enough to enter, since each dispatch checks its own switch. With dfgiProbes
    // off, the upsample goes on filtering the last probe image.
    if (probes && ((dfgiProbes && l.probes) || (dfgiUpsample && l.upsample))) {
        GpuScope scope(*this, "DfgiProbes");
        DispatchDfgiScreenProbes();
        DispatchDfgiProbeUpsample();
    }
    if (FramePassRuns(kPassSurfaceCache) && surfaceCacheBakePending && l.atlas) {
        GpuScope scope(*this, "SurfaceCache");
        DispatchSurfaceCacheBake();
    }
}

// Restarts the probe frame count and requests a new card bake. The request is recorded even
// without GPU state, and the bake waits until its pass runs and the atlas exists.
void Renderer::ResetDfgiHistory() {
    if (gpu) gpu->dfgi.probeFrameCounter = 0;
    surfaceCacheBakePending = true;
}

} // namespace nyra::rhi
