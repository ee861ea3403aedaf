// The surface cache: 9 built-in meshes x 6 cards of 64 x 64 texels in one 54-layer atlas,
// baked on the GPU by tracing each mesh's own distance volume from the card planes and
// lighting the hits with the sun and the sky. Baked on the first frame and on request.
#include <glm/geometric.hpp>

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

// Push constants of one card's dispatch. Each scalar rides in the w of a vector (the sun's
// intensity beside its unit direction, the sky weight beside the sun colour), so four 16-byte
// vectors make the asserted 64 bytes. The shader has to declare the same order.
struct BakePush {
    glm::vec4 sunDirIntensity;
    glm::vec4 sunColor;
    glm::vec4 meshTint;
    glm::uvec4 dispatch;
};
static_assert(sizeof(BakePush) == 64);

constexpr float kSkyAmbientWeight = 0.4f;

} // namespace

// Creates the atlas and points the probe sets at it. The result is true even if the atlas could
// not be made; the bake pipeline and the dispatch test the atlas for themselves.
bool Renderer::CreateSurfaceCache() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    l.atlas.Create(d, kSurfaceCacheCardSize, kSurfaceCacheCardSize, VK_FORMAT_R16G16B16A16_SFLOAT,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                       VK_IMAGE_USAGE_STORAGE_BIT,
                   VK_IMAGE_ASPECT_COLOR_BIT, "DfgiSurfaceCache", kSurfaceCacheLayers);
    l.cacheSampler = dfgi::MakeSampler(d, VK_FILTER_LINEAR);
    // Black with alpha 1 until the first bake.
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (l.atlas) FillColorImage(d, l.atlas, black);
    WriteSurfaceCacheBinding();
    // Every frame's probe set shares the one atlas, but gets its own frame's entity buffer. Those
    // buffers are made by CreateGlobalSDF, so binding 4 is filled here only if that ran first.
    if (l.atlas && l.cacheSampler) {
        const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        for (uint32_t f = 0; f < kFramesInFlight; ++f) {
            WriteImageDescriptor(d.device, l.probeSets[f], 3, 0, l.cacheSampler, l.atlas.view, readOnly);
            if (l.entities[f].buffer.buffer)
                WriteBufferDescriptor(d.device, l.probeSets[f], 4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, l.entities[f].buffer.buffer,
                                      l.entities[f].buffer.size);
        }
    }
    // An RGBA16F texel is 8 bytes: 64 * 64 * 54 * 8 = 1769472 bytes, the 1728 KB given as a
    // literal. It has to be changed by hand along with the card size or the layer count.
    LogRendering.Info("Dfgi surface cache ready ({}x{} x {} layers RGBA16F, {} KB)", kSurfaceCacheCardSize,
                      kSurfaceCacheCardSize, kSurfaceCacheLayers, 1728);
    return true;
}

// Builds the bake pass and its descriptor set. It has to follow CreateSurfaceCache (the atlas),
// CreateMeshSDFs (the sampler and volume views) and the creation of the sky view, and returns
// false without them.
bool Renderer::CreateSurfaceCacheBakePipeline() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    if (!l.atlas || !l.sdfSampler || !gpu->atmosphere.skyView) {
        LogRendering.Warn("CreateSurfaceCacheBakePipeline: prerequisites missing — bailing");
        return false;
    }
    // Binding 1 is an array with one volume per mesh slot and is written in full below, so a
    // single slot without a view stops the pipeline.
    for (uint32_t slot = 0; slot < kMeshSlotCount; ++slot)
        if (!l.meshSDFViews[slot]) {
            LogRendering.Warn("CreateSurfaceCacheBakePipeline: mesh SDF {} not ready", slot);
            return false;
        }
    // The order gives the binding numbers: 0 the atlas as storage image, 1 the array of mesh
    // volumes, 2 the sky view. The writes below rely on it.
    l.bakePass.layout = dfgi::MakeComputeLayout(d, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
                                                     {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kMeshSlotCount},
                                                     {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER}});
    bool shaderMissing = false;
    if (!dfgi::MakePass(d, "lighting/dfgi_surface_cache_bake.comp", l.bakePass, shaderMissing)) {
        LogRendering.Error("{}", shaderMissing ? "Surface cache bake shader load failed" : "Surface cache bake pipeline init failed");
        return false;
    }
    l.bakeSet = dfgi::AllocateSet(*gpu, l.bakePass.layout);
    if (l.bakeSet) {
        // The descriptor writes keep pointers to these infos, so the vector and the two structs
        // must live until vkUpdateDescriptorSets has been called.
        std::vector<VkDescriptorImageInfo> volumes(kMeshSlotCount);
        for (uint32_t i = 0; i < kMeshSlotCount; ++i)
            volumes[i] = {l.sdfSampler, l.meshSDFViews[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        // GENERAL is the layout the atlas has during the bake, after ToGeneral; the sampled
        // volumes and the sky are read in their read-only layout.
        const VkDescriptorImageInfo storage{VK_NULL_HANDLE, l.atlas.view, VK_IMAGE_LAYOUT_GENERAL};
        const VkDescriptorImageInfo sky{l.sdfSampler, gpu->atmosphere.skyView.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet writes[3]{};
        for (uint32_t b = 0; b < 3; ++b) {
            writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[b].dstSet = l.bakeSet;
            writes[b].dstBinding = b;
            writes[b].descriptorCount = b == 1 ? kMeshSlotCount : 1;
            writes[b].descriptorType = b == 0 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        }
        writes[0].pImageInfo = &storage;
        writes[1].pImageInfo = volumes.data();
        writes[2].pImageInfo = &sky;
        vkUpdateDescriptorSets(d.device, 3, writes, 0, nullptr);
    }
    LogRendering.Info("Dfgi surface cache bake pipeline ready");
    return true;
}

// Records the bake into the current frame's command buffer. If something it needs is missing it
// returns with the pending flag still set, so a later frame tries again.
void Renderer::DispatchSurfaceCacheBake() {
    DfgiGpu& l = gpu->dfgi;
    if (!surfaceCacheBakePending || !l.bakePass.pipeline || !l.bakeSet || !l.atlas) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    dfgi::ComputeReadsEarlierWrites(cmd);
    dfgi::ToGeneral(cmd, l.atlas);
    // A zero sun vector cannot be normalised, so it becomes straight up instead of dividing by
    // zero.
    const float length = glm::length(sunDirection);
    const glm::vec3 sun = length > 0.0f ? sunDirection / length : glm::vec3(0.0f, 1.0f, 0.0f);
    for (uint32_t m = 0; m < kSurfaceCacheMeshes; ++m)
        for (uint32_t f = 0; f < kSurfaceCacheFaces; ++f) {
            // The cards are layers of one storage view: each dispatch waits for the last.
            if (m + f > 0) dfgi::ComputeReadsEarlierWrites(cmd);
            const BakePush push{glm::vec4(sun, sunIntensity), glm::vec4(sunColor, kSkyAmbientWeight),
                                glm::vec4(SurfaceCacheMeshTint(m), 0.0f), glm::uvec4(m, f, kSurfaceCacheCardSize, 0)};
            // 64 / 8 = 8 groups per axis, which covers the card as long as the shader's group is 8
            // x 8 texels.
            dfgi::Dispatch(cmd, l.bakePass, l.bakeSet, &push, sizeof(push), kSurfaceCacheCardSize / 8,
                            kSurfaceCacheCardSize / 8, 1);
        }
    // The probe sets were written with the read-only layout, so the atlas must be back in it
    // before they sample it.
    dfgi::ToReadOnly(cmd, l.atlas);
    surfaceCacheBakePending = false;
    ++l.bakes;
}

} // namespace nyra::rhi
