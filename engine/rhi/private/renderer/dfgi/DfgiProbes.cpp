// The screen probes (one per 16 x 16 tile, traced through the global volume) and their
// bilateral upsample to the render size. Both follow the render size: Resize destroys and
// rebuilds them, returning their sets to the pool.
#include <algorithm>

#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/dfgi/DfgiPasses.h"
#include "rhi/private/renderer/dfgi/DfgiProbeMath.h"
#include "rhi/private/renderer/dfgi/DistanceFields.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

// Must match the shader's push constant block byte for byte. Its 16 + 64 + 16 + 16 = 112 bytes
// stay below the 128 that Vulkan guarantees, which leaves room for one more vec4. The probe frame
// counter travels in probeDims.w, the temporal weight in screenSize.z and the surface-cache switch
// in screenSize.w.
struct ProbePush {
    glm::vec4 cameraPos;
    glm::mat4 invViewProj;
    glm::uvec4 probeDims;
    glm::vec4 screenSize;
};
static_assert(sizeof(ProbePush) == 112);

// params holds sigma, then the near and far planes; the remaining components are zero padding.
struct UpsamplePush {
    glm::vec4 invResolution;
    glm::uvec4 probeDims;
    glm::vec4 params;
};
static_assert(sizeof(UpsamplePush) == 48);

// A new image is in the undefined layout, while ToGeneral and the descriptors expect read-only.
// This transition must therefore come before the first dispatch or sample. It does not clear
// anything: the texels stay undefined until a pass writes them.
void FirstLayout(VulkanDevice& d, const GpuImage& image) {
    vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
}

// Returns the sets of one feature to their pools and forgets them.
void FreeSets(VulkanDevice& d, std::vector<std::pair<VkDescriptorPool, VkDescriptorSet>>& sets,
              std::initializer_list<VkDescriptorSet> which) {
    // Null sets and sets without a recorded pool are skipped. The entry is erased only after the
    // free, because the call reads the handle through the iterator.
    for (VkDescriptorSet set : which) {
        if (!set) continue;
        auto it = std::find_if(sets.begin(), sets.end(), [set](const auto& p) { return p.second == set; });
        if (it == sets.end()) continue;
        vkFreeDescriptorSets(d.device, it->first, 1, &it->second);
        sets.erase(it);
    }
}

} // namespace

// Expects a live device and that an earlier build was destroyed, since the pass layout is
// overwritten. A failed pass leaves the image and layout in place for DestroyDfgiScreenProbes. A
// failed set allocation does not fail the function; the dispatch simply skips the frames that lack
// a set.
bool Renderer::CreateDfgiScreenProbes() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    if (!gpu->atmosphere.skyView || !l.global) {
        LogRendering.Warn("CreateDfgiScreenProbes: sky-view LUT or global SDF missing — bailing");
        return false;
    }
    if (renderWidth == 0 || renderHeight == 0) return false;
    const glm::uvec2 grid = ProbeGridSize(renderWidth, renderHeight);
    l.probesX = grid.x;
    l.probesY = grid.y;
    l.probes.Create(d, grid.x, grid.y, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT, "DfgiScreenProbes");
    // The sampler does not depend on the render size, so it survives DestroyDfgiScreenProbes and
    // is reused by the next build.
    if (!l.probeSampler) l.probeSampler = dfgi::MakeSampler(d, VK_FILTER_NEAREST);
    l.probePass.layout = dfgi::MakeComputeLayout(
        d, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER},
            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}});
    bool shaderMissing = false;
    if (!dfgi::MakePass(d, "lighting/dfgi_screen_probes.comp", l.probePass, shaderMissing)) {
        LogRendering.Error("{}", shaderMissing ? "Dfgi screen-probe compute shader load failed"
                                         : "Dfgi screen-probe compute pipeline init failed");
        return false;
    }
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // The sets differ only in binding 4, which names the entity list of their own frame. One
    // shared set would let a frame read the list that another frame is filling.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkDescriptorSet set = dfgi::AllocateSet(*gpu, l.probePass.layout, &pool);
        l.probeSets[f] = set;
        if (!set) continue;
        // Remembering the pool beside the set is what allows FreeSets to return it on a resize.
        l.sizeSets.emplace_back(pool, set);
        WriteStorageImageDescriptor(d.device, set, 0, l.probes.view);
        WriteImageDescriptor(d.device, set, 1, 0, l.sdfSampler, l.global.view, readOnly);
        WriteImageDescriptor(d.device, set, 2, 0, l.probeSampler, gpu->atmosphere.skyView.view, readOnly);
        // The atlas once it exists; until then an empty array of the kind the shader reads.
        if (l.atlas) WriteImageDescriptor(d.device, set, 3, 0, l.cacheSampler, l.atlas.view, readOnly);
        else WriteImageDescriptor(d.device, set, 3, 0, l.probeSampler, gpu->placeholderArray.view, readOnly);
        if (l.entities[f].buffer.buffer)
            WriteBufferDescriptor(d.device, set, 4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, l.entities[f].buffer.buffer,
                                  l.entities[f].buffer.size);
    }
    if (l.probes) FirstLayout(d, l.probes);
    WriteScreenProbeBinding();
    // The new image has no history, so the count restarts with it.
    l.probeFrameCounter = 0;
    // RGBA16F takes 8 bytes per probe: a 120 x 68 grid is 65280 bytes, logged as 63 KB. Widening
    // before the multiplication avoids a 32-bit overflow.
    const uint64_t bytes = static_cast<uint64_t>(grid.x) * grid.y * 8;
    LogRendering.Info("Dfgi screen probes ready ({}x{} RGBA16F, {} KB, tile {} px)", grid.x, grid.y, bytes / 1024,
                      kProbeTileSize);
    return true;
}

// Names frame slots 0 and 1 explicitly, so a change to kFramesInFlight has to be carried over to
// this list. The sets are freed before the image they refer to is destroyed, and the zeroed grid
// size marks the probes as gone.
void Renderer::DestroyDfgiScreenProbes() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    FreeSets(d, l.sizeSets, {l.probeSets[0], l.probeSets[1]});
    l.probeSets = {};
    dfgi::DestroyPass(d, l.probePass);
    l.probes.Destroy(d);
    l.probesX = l.probesY = 0;
}

// Runs after CreateDfgiScreenProbes, because its set refers to the probe image and borrows the
// probe sampler. Whenever the probes are rebuilt, this pass has to be rebuilt as well, or binding
// 1 would keep a destroyed view.
bool Renderer::CreateDfgiProbeUpsample() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    if (!l.probes || !l.probeSampler) {
        LogRendering.Warn("CreateDfgiProbeUpsample: probe image missing — bailing");
        return false;
    }
    if (renderWidth == 0 || renderHeight == 0) return false;
    l.upsample.Create(d, renderWidth, renderHeight, VK_FORMAT_R16G16B16A16_SFLOAT,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                      VK_IMAGE_ASPECT_COLOR_BIT, "DfgiProbeUpsample");
    if (!l.upsampleSampler) l.upsampleSampler = dfgi::MakeSampler(d, VK_FILTER_LINEAR);
    l.upsamplePass.layout = dfgi::MakeComputeLayout(
        d, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}});
    bool shaderMissing = false;
    if (!dfgi::MakePass(d, "lighting/dfgi_probe_upsample.comp", l.upsamplePass, shaderMissing)) {
        LogRendering.Error("{}", shaderMissing ? "Dfgi probe upsample compute shader load failed"
                                         : "Dfgi probe upsample compute pipeline init failed");
        return false;
    }
    VkDescriptorPool pool = VK_NULL_HANDLE;
    l.upsampleSet = dfgi::AllocateSet(*gpu, l.upsamplePass.layout, &pool);
    if (l.upsampleSet) {
        l.sizeSets.emplace_back(pool, l.upsampleSet);
        WriteStorageImageDescriptor(d.device, l.upsampleSet, 0, l.upsample.view);
        WriteImageDescriptor(d.device, l.upsampleSet, 1, 0, l.probeSampler, l.probes.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // The depth image is sampled in its own read-only layout, unlike the colour images.
        // Without one, the probe image fills binding 2 so that the set is still complete.
        if (gpu->depth)
            WriteImageDescriptor(d.device, l.upsampleSet, 2, 0, l.probeSampler, gpu->depth.view,
                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        else
            WriteImageDescriptor(d.device, l.upsampleSet, 2, 0, l.probeSampler, l.probes.view,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    if (l.upsample) FirstLayout(d, l.upsample);
    // The new view must reach both readers: the composite sets at binding 8 and the environment
    // set at binding 3, which has shown black since the last teardown.
    WriteProbeUpsampleBinding();
    WriteProbeUpsampleCompositeBinding();
    const uint64_t bytes = static_cast<uint64_t>(renderWidth) * renderHeight * 8;
    LogRendering.Info("Dfgi probe upsample ready ({}x{} RGBA16F, {} KB)", renderWidth, renderHeight, bytes / 1024);
    return true;
}

void Renderer::DestroyDfgiProbeUpsample() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    FreeSets(d, l.sizeSets, {l.upsampleSet});
    l.upsampleSet = VK_NULL_HANDLE;
    dfgi::DestroyPass(d, l.upsamplePass);
    // The scene's indirect binding goes back to black until a new image is written.
    if (l.upsample && gpu->environmentSet && gpu->placeholderBlack)
        WriteImageDescriptor(d.device, gpu->environmentSet, 3, 0, gpu->hdrSampler, gpu->placeholderBlack.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Destroyed last, once the environment set no longer points at its view.
    l.upsample.Destroy(d);
}

// Records nothing when the feature is off or something it needs was not built, and the counter
// then stands still too. The image must enter in the read-only layout and leaves in it.
void Renderer::DispatchDfgiScreenProbes() {
    DfgiGpu& l = gpu->dfgi;
    const VkDescriptorSet set = l.probeSets[frameIndex];
    if (!dfgiProbes || !l.probePass.pipeline || !set || !l.probes) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The sky view bound at binding 2 may have been written by compute work earlier in this
    // command buffer, so those writes have to be visible before the probes sample it.
    dfgi::ComputeReadsEarlierWrites(cmd);
    dfgi::ToGeneral(cmd, l.probes);
    ProbePush push{};
    push.cameraPos = glm::vec4(sceneCameraPosition, 0.0f);
    push.invViewProj = glm::inverse(frameViewProjection);
    push.probeDims = glm::uvec4(l.probesX, l.probesY, kProbeTileSize, l.probeFrameCounter);
    // With dfgiProbeTemporal off, a weight of 1 is sent in place of dfgiProbeAlpha.
    push.screenSize = glm::vec4(static_cast<float>(renderWidth), static_cast<float>(renderHeight),
                                dfgiProbeTemporal ? dfgiProbeAlpha : 1.0f, dfgiSurfaceCacheEnabled ? 1.0f : 0.0f);
    // Group counts round up in blocks of 8 so the edge probes are covered: a 120 x 68 grid needs
    // 15 x 9 groups, and the last row reaches past the image to 72.
    dfgi::Dispatch(cmd, l.probePass, set, &push, sizeof(push), (l.probesX + 7) / 8, (l.probesY + 7) / 8, 1);
    dfgi::ToReadOnly(cmd, l.probes);
    // Advanced only after the push was filled, so the first dispatch after a reset sees 0.
    ++l.probeFrameCounter;
}

// Has to be recorded after DispatchDfgiScreenProbes, whose closing ToReadOnly makes the new probes
// visible to this pass. It does not check that the probes ran, so it can also filter an older
// probe image.
void Renderer::DispatchDfgiProbeUpsample() {
    DfgiGpu& l = gpu->dfgi;
    if (!dfgiUpsample || !l.upsamplePass.pipeline || !l.upsampleSet || !l.upsample) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    dfgi::ToGeneral(cmd, l.upsample);
    UpsamplePush push{};
    push.invResolution = glm::vec4(1.0f / static_cast<float>(renderWidth), 1.0f / static_cast<float>(renderHeight), 0, 0);
    push.probeDims = glm::uvec4(l.probesX, l.probesY, kProbeTileSize, 0);
    // The planes are the constants UpsampleLinearDepth uses, so the shader receives the same range
    // as the CPU reference.
    push.params = glm::vec4(dfgiUpsampleSigma, kUpsampleNearPlane, kUpsampleFarPlane, 0.0f);
    // Works per render pixel, not per probe: 1920 x 1080 takes 240 x 135 groups.
    dfgi::Dispatch(cmd, l.upsamplePass, l.upsampleSet, &push, sizeof(push), (renderWidth + 7) / 8, (renderHeight + 7) / 8, 1);
    dfgi::ToReadOnly(cmd, l.upsample);
}

} // namespace nyra::rhi
