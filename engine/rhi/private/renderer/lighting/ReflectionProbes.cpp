// Reflection probes: up to four points of the world captured into a cube array (sky, ground
// plane and the world's meshes), prefiltered into seven roughness levels and bound at binding 1
// of the environment set. Captured at start-up, then whenever the placed probes change or a
// capture is requested; each capture is synchronous.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cstring>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/private/renderer/PngCapture.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/ComputeTables.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"
#include "rhi/private/renderer/lighting/SunDirection.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/World.h"

namespace nyra::rhi {

// Declared in nyra::rhi, outside the unnamed namespace below, so that it has external linkage;
// moved inside, the name would stand for a separate internal function.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::VulkanDevice;

// Four 16-bit floats, 8 bytes a texel. CaptureProbeFaceToPNG sizes its staging buffer and decodes
// the texels on that basis, and a pipeline that draws into a face must declare this format for
// colour target 0.
constexpr VkFormat kProbeFormat = VK_FORMAT_R16G16B16A16_SFLOAT;

// Push constants of one prefilter dispatch, which fills one mip of one probe. The field order and
// the 16 bytes asserted below are the contract with the shader's push block.
struct PrefilterPush {
    float roughness;
    // Edge of the destination mip in texels, not of the captured face.
    uint32_t faceSize;
    uint32_t sampleCount;
    // The source view bound to the shader spans the cubes of all the probes, so the set alone does
    // not say which cube to read.
    uint32_t probeIdx;
};
static_assert(sizeof(PrefilterPush) == 16);

// Makes a view of exactly one mip level over `layers` layers starting at `layer`. The caller owns
// the result; a failed creation gives VK_NULL_HANDLE, which the set-up below turns into a failed
// `views` flag.
VkImageView MakeView(VulkanDevice& d, VkImage image, VkImageViewType type, uint32_t mip, uint32_t layer, uint32_t layers) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = type;
    info.format = kProbeFormat;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, layer, layers};
    VkImageView view = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateImageView(d.device, &info, nullptr, &view))) return VK_NULL_HANDLE;
    return view;
}

// Moves mips 0 to mips-1 of `layers` layers, starting at firstLayer, from one layout to another.
// Nothing here looks up the current layout: `from` has to be the real one, or UNDEFINED when the
// old texels may be lost.
void Barrier(VkCommandBuffer cmd, VkImage image, uint32_t mips, uint32_t layers, VkImageAspectFlags aspect, VkImageLayout from,
             VkImageLayout to, VkPipelineStageFlags srcStage, VkAccessFlags srcAccess, VkPipelineStageFlags dstStage,
             VkAccessFlags dstAccess, uint32_t firstLayer = 0) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, mips, firstLayer, layers};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Describes one target for dynamic rendering. The resolve fields stay zero, so there is no
// multisample resolve, and `clear` counts only when the load operation is CLEAR.
VkRenderingAttachmentInfo Attachment(VkImageView view, VkImageLayout layout, VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                                     VkClearValue clear) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = view;
    a.imageLayout = layout;
    a.loadOp = load;
    a.storeOp = store;
    a.clearValue = clear;
    return a;
}

} // namespace

// Builds the probe images, views, sampler, descriptor sets and prefilter pipeline. Probes are
// optional up to the prefilter step: a skipped device or a failed image, view or clear returns
// true without probes, and CaptureReflectionProbes then stops at its image test. Only a failed
// prefilter shader, set layout or pipeline returns false. The environment set, sky view,
// placeholders and BRDF table must be set up earlier, since their views are written into sets
// here.
bool Renderer::CreateReflectionProbes() {
    VulkanDevice& d = *gpu->device;
    ReflectionProbeGpu& p = gpu->probes;
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(d.physicalDevice, &props);
    // Leaving out the first letter lets the search match both "Simulator" and "simulator" in the
    // device name.
    if (std::strstr(props.deviceName, "imulator")) {
        LogRendering.Warn("Reflection probes skipped on '{}' (no HDR cube-array support)", props.deviceName);
        return true;
    }
    // Each use has its step: transfer destination for the clear, transfer source for the PNG
    // readback, sampled for the scene and the prefilter source, storage for the prefilter output,
    // colour attachment for the face capture.
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The cube array has six layers a probe, 24 in all. Depth and normal are single images because
    // faces are drawn one after another and can share them. The chain stops at the first failure,
    // and the destroy call releases whatever was made before it.
    if (!p.image.Create(d, kProbeFaceSize, kProbeFaceSize, kProbeFormat, usage, VK_IMAGE_ASPECT_COLOR_BIT, "ReflectionProbes",
                        kMaxReflectionProbes * 6, true, kProbeMips) ||
        !p.captureDepth.Create(d, kProbeFaceSize, kProbeFaceSize, VK_FORMAT_D32_SFLOAT,
                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, "ProbeCaptureDepth") ||
        !p.captureNormal.Create(d, kProbeFaceSize, kProbeFaceSize, VK_FORMAT_R8G8B8A8_UNORM,
                                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT, "ProbeCaptureNormal")) {
        DestroyReflectionProbes();
        return true;
    }
    bool views = true;
    // One 2D view per layer, as a render target: probe 2, face 3 is layer 2 * 6 + 3 = 15. `&=`
    // lets the loop run on after a failure, so each entry holds either a view or null and the
    // teardown can walk them all.
    for (uint32_t l = 0; l < 24; ++l)
        views &= (p.faceViews[l] = MakeView(d, p.image.image, VK_IMAGE_VIEW_TYPE_2D, 0, l, 1)) != VK_NULL_HANDLE;
    // One view per probe and mip over that probe's six faces, indexed probe * kProbeMips + mip.
    // With seven mips, probe 1 at mip 2 is entry 9 and covers layers 6 to 11. The prefilter sets
    // use the same index.
    for (uint32_t probe = 0; probe < kMaxReflectionProbes; ++probe)
        for (uint32_t m = 0; m < kProbeMips; ++m)
            views &= (p.mipViews[probe * kProbeMips + m] =
                          MakeView(d, p.image.image, VK_IMAGE_VIEW_TYPE_2D_ARRAY, m, probe * 6, 6)) != VK_NULL_HANDLE;
    // Restricted to mip 0, so the prefilter can read the capture through it while writing mips 1
    // to 6 of the same image.
    views &= (p.captureView = MakeView(d, p.image.image, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 0, 0, 24)) != VK_NULL_HANDLE;
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Left at zero, maxLod would clamp sampling to mip 0 and the rougher levels would never be
    // read.
    info.maxLod = static_cast<float>(kProbeMips - 1);
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &p.sampler))) p.sampler = VK_NULL_HANDLE;
    // Every texel starts defined: black until the first capture writes it.
    const bool cleared = views && p.sampler && vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        TransitionImage(cmd, p.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        VkClearColorValue black{};
        const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, kProbeMips, 0, 24};
        vkCmdClearColorImage(cmd, p.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &all);
        // All mips rest in this layout between uses. The capture moves only mip 0, and the
        // prefilter's first barrier takes all the mips from here, so mips 1 to 6 rely on this
        // transition before their first prefilter.
        TransitionImage(cmd, p.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                        VK_ACCESS_SHADER_READ_BIT);
    });
    // Reached when a view, the sampler or the clear failed. The probes are given up as a whole,
    // and the renderer starts without them.
    if (!cleared) {
        DestroyReflectionProbes();
        return true;
    }
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    WriteImageDescriptor(d.device, gpu->environmentSet, 1, 0, p.sampler, p.image.view, readOnly);

    // While capturing, the scene reads a placeholder where the probes are bound, so that no
    // pass samples the image being written.
    auto allocate = [&](VkDescriptorSetLayout layout) {
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &set))) set = VK_NULL_HANDLE;
        return set;
    };
    const AtmosphereLUTs& a = gpu->atmosphere;
    // The substitute set needs all of these views. If one is absent the set stays null, and
    // CaptureReflectionProbes binds the ordinary environment set.
    if (gpu->environmentSetLayout && a.skyView && gpu->placeholderCube && gpu->brdfLut.written) {
        p.captureEnvironmentSet = allocate(gpu->environmentSetLayout);
        if (p.captureEnvironmentSet) {
            // Together with the three writes below, this gives each of bindings 0 to 7 an image.
            // The sky view fills the slots that have no placeholder of their own.
            for (uint32_t b : {0u, 3u, 5u, 6u, 7u})
                WriteImageDescriptor(d.device, p.captureEnvironmentSet, b, 0, p.sampler, a.skyView.view, readOnly);
            WriteImageDescriptor(d.device, p.captureEnvironmentSet, 1, 0, p.sampler, gpu->placeholderCube.view, readOnly);
            WriteImageDescriptor(d.device, p.captureEnvironmentSet, 2, 0, gpu->brdfLut.sampler, gpu->brdfLut.image.view, readOnly);
            WriteImageDescriptor(d.device, p.captureEnvironmentSet, 4, 0, gpu->hdrSampler, gpu->placeholderWhite.view, readOnly);
        }
    }

    // From here on a failure returns false and does not clean up: what already exists stays in
    // gpu->probes until DestroyReflectionProbes releases it.
    p.prefilterShader = CreateEmbeddedShader(d, "lighting/probe_prefilter.comp", ShaderStage::Compute);
    if (!p.prefilterShader) {
        LogRendering.Error("Reflection prefilter shader compile failed");
        return false;
    }
    // Binding 0 is the mip being written, binding 1 the captured cubes being read. The set writes
    // further down follow the same numbers.
    VkDescriptorSetLayoutBinding bindings[2]{};
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 2;
    layoutInfo.pBindings = bindings;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &p.prefilterSetLayout))) {
        p.prefilterSetLayout = VK_NULL_HANDLE;
        p.prefilterShader.reset();
        return false;
    }
    ComputePipelineDesc desc;
    desc.shader = p.prefilterShader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(p.prefilterSetLayout)};
    p.prefilterPipeline = d.CreateComputePipeline(desc);
    if (!p.prefilterPipeline) return false;
    // A set that cannot be allocated stays null: its mip is then not prefiltered.
    for (uint32_t i = 0; i < p.prefilterSets.size(); ++i) {
        // The index splits into probe * kProbeMips + mip. With seven mips, 7 is probe 1's mip 0
        // and is passed over, while 9 is its mip 2 and gets a set.
        if (i % kProbeMips == 0) continue; // mip 0 is the capture itself
        p.prefilterSets[i] = allocate(p.prefilterSetLayout);
        if (!p.prefilterSets[i]) continue;
        // Storage images are written in GENERAL, the layout PrefilterReflectionProbes puts the
        // image in before it dispatches.
        VkDescriptorImageInfo storage{VK_NULL_HANDLE, p.mipViews[i], VK_IMAGE_LAYOUT_GENERAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = p.prefilterSets[i];
        write.dstBinding = 0;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        write.pImageInfo = &storage;
        vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
        // The source is sampled in GENERAL, not in the usual read-only layout, because the
        // prefilter moves the whole image, mip 0 included, to GENERAL. The layout named here must
        // match that.
        WriteImageDescriptor(d.device, p.prefilterSets[i], 1, 0, p.sampler, p.captureView, VK_IMAGE_LAYOUT_GENERAL);
    }
    LogRendering.Info("Reflection probes ready ({}x{} R16G16B16A16, {} probes × 6 faces × {} mips)", kProbeFaceSize,
                      kProbeFaceSize, kMaxReflectionProbes, kProbeMips);
    return true;
}

// Brings the renderer's probe list in line with the world's ReflectionProbe components and asks
// for a capture when SyncProbeSet reports a change. Without a world the current list is left as it
// is.
void Renderer::SyncReflectionProbes() {
    if (!drawWorld) return;
    std::vector<glm::vec4> found;
    drawWorld->Each<Transform, ReflectionProbe>([&](EntityID, Transform& t, ReflectionProbe& probe) {
        // Position goes in xyz and influence radius in w. Disabled probes are left out, and once
        // kMaxReflectionProbes are found the rest, in iteration order, are dropped.
        if (probe.enabled && found.size() < kMaxReflectionProbes) found.emplace_back(t.position, probe.influenceRadius);
    });
    // SyncProbeSet works on a plain copy of the renderer's values; the copy is written back below
    // whether or not anything changed.
    ProbeSet set;
    set.count = reflectionProbeCount;
    for (uint32_t i = 0; i < kMaxReflectionProbes; ++i) {
        set.positions[i] = reflectionProbePositions[i];
        set.radii[i] = reflectionProbeRadii[i];
    }
    // This only raises the flag. A request made elsewhere therefore survives a sync that finds no
    // change.
    if (SyncProbeSet(found, set, gpu->probes.syncCache)) probeCaptureRequested = true;
    reflectionProbeCount = set.count;
    for (uint32_t i = 0; i < kMaxReflectionProbes; ++i) {
        reflectionProbePositions[i] = set.positions[i];
        reflectionProbeRadii[i] = set.radii[i];
    }
}

// Renders mip 0 of each probe's six faces and then has the rougher mips made from it. The steps
// depend on each other: sync the positions, idle the device, move the targets to attachment
// layouts, draw face by face, return mip 0 to the read-only layout, prefilter. It blocks
// throughout and does nothing without a probe image or a sky pipeline.
void Renderer::CaptureReflectionProbes() {
    ReflectionProbeGpu& p = gpu->probes;
    if (!gpu->device || !p.image || !gpu->sky.pipeline) return;
    VulkanDevice& d = *gpu->device;
    SyncReflectionProbes();
    const bool probesWereEnabled = reflectionProbesEnabled;
    // Switched off while the faces are drawn and put back at the end, together with `capturing`.
    // There is no return between the two points; a new one would have to restore both.
    reflectionProbesEnabled = false;
    p.capturing = true;
    // The lower bound of 1 means that with no probe placed, slot 0 is still captured at its stored
    // position. PrefilterReflectionProbes clamps in the same way, so both cover the same probes.
    const uint32_t count = std::clamp<uint32_t>(reflectionProbeCount, 1, kMaxReflectionProbes);
    // Submitted frames may still be sampling the probe image or reading the scene uniforms, and
    // both are overwritten below.
    d.WaitIdle();

    vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        // Before the first frame the sky-view table has not been computed yet.
        AtmosphereLUTs& a = gpu->atmosphere;
        // The sky drawn into the faces reads this table, so it is computed here if no frame has
        // done so yet.
        if (a.skyViewFirstUse && a.skyViewPipeline && a.skyView) {
            const glm::vec3 sun = SunDirectionOrUp(sunDirection);
            SkyViewPushData push;
            // The same factor of 6 scales the sun in the face sky draw below and in DrawSky.
            // Changing one alone would make the table and the sky disagree on brightness.
            push.sunDirIntensity = glm::vec4(sun, sunIntensity * 6.0f);
            // The group counts round up for groups of 8 by 8, so a partial block at the edge is
            // still covered: 100 texels give (100 + 7) / 8 = 13 groups.
            detail::RecordTable(cmd, "skyView", a.skyView, true, *a.skyViewPipeline, a.skyViewSet, &push, sizeof push,
                                (kSkyViewWidth + 7) / 8, (kSkyViewHeight + 7) / 8, 1);
            // The first frame still refreshes it: the sun state is left unrecorded.
            a.skyViewFirstUse = false;
        }
        // Only mip 0 becomes a render target, on all 24 layers. Mips 1 to 6 keep their read-only
        // layout, which the prefilter's first barrier expects.
        Barrier(cmd, p.image.image, 1, 24, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
        Barrier(cmd, p.captureNormal.image, 1, 1, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
        Barrier(cmd, p.captureDepth.image, 1, 1, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    });

    const glm::mat4 projection = ProbeCaptureProjection();
    // A negative slot is raised to 0 before the cast; -1 would otherwise become 4294967295 as an
    // unsigned index.
    const uint32_t whiteSlot = static_cast<uint32_t>(std::max(gpu->TextureSlot(0), 0));
    const MeshSlotGpu& plane = gpu->meshSlots[1];
    // Despite its name this gates the world's meshes too, since they are drawn in the same block.
    // If slot 1 has no buffers or the scene pipeline is absent, the probes hold only sky.
    const bool drawGround = gpu->scenePipeline && gpu->frames[frameIndex].sceneSet && plane.vertexBuffer && plane.indexBuffer;
    const VkDescriptorSet envSet = p.captureEnvironmentSet ? p.captureEnvironmentSet : gpu->environmentSet;
    for (uint32_t probe = 0; probe < count; ++probe) {
        for (uint32_t face = 0; face < 6; ++face) {
            const glm::vec3 eye = reflectionProbePositions[probe];
            const glm::mat4 view = ProbeFaceView(face, eye);
            const glm::mat4 viewProj = projection * view;
            // The uniforms are rewritten from the CPU for each face, which is why each face has
            // its own submission. If the faces shared one command buffer, their draws would read
            // the matrices written last.
            UpdateSceneUBO(viewProj, eye, &view, &projection);
            vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
                VkClearValue black{};
                black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
                VkClearValue far{};
                far.depthStencil = {1.0f, 0};
                // The second target is there to match pipelines that declare two colour formats.
                // Its texels are neither loaded nor stored, so the one normal image serves all
                // faces.
                VkRenderingAttachmentInfo colors[2] = {
                    Attachment(p.faceViews[probe * 6 + face], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR,
                               VK_ATTACHMENT_STORE_OP_STORE, black),
                    Attachment(p.captureNormal.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                               VK_ATTACHMENT_STORE_OP_DONT_CARE, black)};
                // Cleared to 1.0, the far end, for each face and not stored, so nothing carries
                // over between faces that share the image.
                VkRenderingAttachmentInfo depth = Attachment(p.captureDepth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                                             VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE, far);
                VkRenderingInfo info{};
                info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
                info.renderArea = {{0, 0}, {kProbeFaceSize, kProbeFaceSize}};
                info.layerCount = 1;
                info.colorAttachmentCount = 2;
                info.pColorAttachments = colors;
                info.pDepthAttachment = &depth;
                vkCmdBeginRendering(cmd, &info);
                const VkViewport viewport{0, 0, static_cast<float>(kProbeFaceSize), static_cast<float>(kProbeFaceSize), 0, 1};
                const VkRect2D scissor{{0, 0}, {kProbeFaceSize, kProbeFaceSize}};
                vkCmdSetViewport(cmd, 0, 1, &viewport);
                vkCmdSetScissor(cmd, 0, 1, &scissor);

                // The sky goes first and covers the face; the ground and meshes are drawn over it.
                const IRHIPipeline& sky = *gpu->sky.pipeline;
                vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(sky));
                if (gpu->atmosphere.skySet)
                    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(sky), 0, 1, &gpu->atmosphere.skySet, 0, nullptr);
                SkyPushConstants push;
                push.inverseVP = glm::inverse(viewProj);
                push.sunDirIntensity = glm::vec4(SunDirectionOrUp(sunDirection), sunIntensity * 6.0f);
                // DrawSky passes the cloud coverage in w. Here it is 0, so the probes capture the
                // sky with no cloud cover.
                push.cameraPosAndPad = glm::vec4(eye, 0.0f);
                vkCmdPushConstants(cmd, LayoutOf(sky), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
                vkCmdDraw(cmd, 3, 1, 0, 0);

                if (drawGround) {
                    const IRHIPipeline& scene = *gpu->scenePipeline;
                    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(scene));
                    // Array positions are set numbers: 0 materials, 1 scene uniforms, 2 shadows, 3
                    // environment. The order has to follow the scene pipeline's layout.
                    const VkDescriptorSet sets[4] = {gpu->MaterialSet(), gpu->frames[frameIndex].sceneSet, gpu->shadowSet, envSet};
                    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(scene), 0, 4, sets, 0, nullptr);
                    // Draws one mesh slot with a fixed material: the white texture, no metal,
                    // roughness 0.5 and the given colour. A slot out of range, without buffers or
                    // with no indices is skipped silently, so callers may pass a component's
                    // meshID unchecked.
                    auto drawSlot = [&](uint32_t slot, const glm::mat4& model, const glm::vec4& color) {
                        if (slot >= kMeshSlotCount) return;
                        const MeshSlotGpu& mesh = gpu->meshSlots[slot];
                        if (!mesh.vertexBuffer || !mesh.indexBuffer || mesh.indexCount == 0) return;
                        ScenePushConstants pc;
                        pc.model = model;
                        pc.objectColor = color;
                        pc.textureSlot = whiteSlot;
                        pc.metallic = 0.0f;
                        pc.roughness = 0.5f;
                        pc.lightmapSlot = 0xFFFFFFFFu;
                        pc.emissive = glm::vec4(0.0f);
                        vkCmdPushConstants(cmd, LayoutOf(scene), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                           sizeof pc, &pc);
                        const VkBuffer vb = NativeBufferOf(mesh.vertexBuffer.get());
                        const VkDeviceSize zero = 0;
                        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
                        vkCmdBindIndexBuffer(cmd, NativeBufferOf(mesh.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
                        vkCmdDrawIndexed(cmd, mesh.indexCount, 1, 0, 0, 0);
                    };
                    // The ground is the plane mesh stretched by 100 in x and z about the world
                    // origin; it does not follow the probe.
                    drawSlot(1, glm::scale(glm::mat4(1.0f), glm::vec3(100.0f, 1.0f, 100.0f)), glm::vec4(0.55f, 0.55f, 0.58f, 1.0f));
                    if (drawWorld)
                        drawWorld->Each<Transform, MeshComponent>([&](EntityID, Transform& t, MeshComponent& m) {
                            if (!m.visible) return;
                            // Applied right to left: scale, then rotation, then translation. In
                            // another order the position would be scaled or turned as well.
                            const glm::mat4 model = glm::translate(glm::mat4(1.0f), t.position) * glm::mat4_cast(t.rotation) *
                                                    glm::scale(glm::mat4(1.0f), t.scale);
                            // World meshes appear in one flat grey; their own materials play no
                            // part in the capture.
                            drawSlot(m.meshID, model, glm::vec4(0.7f, 0.7f, 0.7f, 1.0f));
                        });
                }
                vkCmdEndRendering(cmd);
            });
        }
    }
    // Back to the read-only layout for all 24 layers, which is the old layout that
    // PrefilterReflectionProbes names in its first barrier.
    vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        Barrier(cmd, p.image.image, 1, 24, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
    PrefilterReflectionProbes();
    reflectionProbesEnabled = probesWereEnabled;
    p.capturing = false;
    LogRendering.Info("Reflection probes captured ({} probes × 6 faces, {}drawing ground)", count, drawGround ? "" : "NOT ");
}

// Fills mips 1 to 6 of each active probe from its mip 0, with one compute dispatch per mip. It
// expects the whole image in the read-only layout and leaves it so. Without a pipeline it returns
// before touching the layout, and the probes keep only the captured mip fresh.
void Renderer::PrefilterReflectionProbes() {
    ReflectionProbeGpu& p = gpu->probes;
    if (!p.image || !p.prefilterPipeline) return;
    const uint32_t count = std::clamp<uint32_t>(reflectionProbeCount, 1, kMaxReflectionProbes);
    vulkan::RunOneShotCommands(*gpu->device, [&](VkCommandBuffer cmd) {
        // Source and destination mips move together because the descriptors name GENERAL for both.
        Barrier(cmd, p.image.image, kProbeMips, 24, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        const IRHIPipeline& pipeline = *p.prefilterPipeline;
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
        for (uint32_t probe = 0; probe < count; ++probe)
            for (uint32_t m = 1; m < kProbeMips; ++m) {
                const VkDescriptorSet set = p.prefilterSets[probe * kProbeMips + m];
                if (!set) continue;
                // Each mip halves the edge and never falls below 1: a 256-texel face gives 128 at
                // mip 1 and 4 at mip 6.
                const uint32_t size = std::max(kProbeFaceSize >> m, 1u);
                // Roughness rises evenly with the mip: mip 3 gives 0.5 and mip 6 gives 1.0. The
                // divisor is kProbeMips - 1 written out, so it has to change with the mip count.
                const PrefilterPush push{static_cast<float>(m) / 6.0f, size, 1024u, probe};
                vkCmdPushConstants(cmd, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &set, 0, nullptr);
                // One layer of groups per cube face. No barrier is needed between dispatches,
                // since each writes its own mip and reads only mip 0.
                vkCmdDispatch(cmd, (size + 7) / 8, (size + 7) / 8, 6);
            }
        Barrier(cmd, p.image.image, kProbeMips, 24, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
}

// Reads mip 0 of one face back through a staging buffer, tone-maps it to 8 bits and writes a PNG.
// It waits for the device and returns false on bad indices or a failed step. The image must be in
// the read-only layout, and it is returned to it.
bool Renderer::CaptureProbeFaceToPNG(uint32_t probe, uint32_t face, const std::string& path) {
    if (!gpu || !gpu->device || !gpu->probes.image) {
        LogRendering.Error("CaptureProbeFaceToPNG: no probe image");
        return false;
    }
    if (probe >= kMaxReflectionProbes || face >= 6) {
        LogRendering.Error("CaptureProbeFaceToPNG: index out of range");
        return false;
    }
    ReflectionProbeGpu& p = gpu->probes;
    VulkanDevice& d = *gpu->device;
    // Frames already submitted may be sampling the probes, and the layout of one layer is about to
    // change under them.
    d.WaitIdle();
    // Eight bytes a texel for four half floats; a 256-texel face needs 524288 bytes. The cast
    // comes first, so the product is formed in 64 bits.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(kProbeFaceSize) * kProbeFaceSize * 8;
    HostBuffer staging;
    if (!staging.Create(d, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) return false;
    const uint32_t layer = probe * 6 + face;
    const bool copied = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        Barrier(cmd, p.image.image, 1, 1, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, layer);
        // Row length and image height stay zero, which means tightly packed rows; the buffer size
        // above counts on that.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
        region.imageExtent = {kProbeFaceSize, kProbeFaceSize, 1};
        vkCmdCopyImageToBuffer(cmd, p.image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
        Barrier(cmd, p.image.image, 1, 1, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, layer);
        // Makes the copied bytes visible to the CPU. Waiting for the submission does not by itself
        // make GPU writes visible to host reads.
        VkMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, nullptr, 0, nullptr);
    });
    void* mapped = nullptr;
    if (!copied || vkMapMemory(d.device, staging.memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
        staging.Destroy(d);
        return false;
    }
    // The conversion returns its own byte vector, so the memory can be unmapped and the staging
    // buffer destroyed before the file is written.
    std::vector<uint8_t> rgba = ReinhardToBytes(static_cast<const uint16_t*>(mapped), kProbeFaceSize * kProbeFaceSize);
    vkUnmapMemory(d.device, staging.memory);
    staging.Destroy(d);
    if (!WritePngRGBA(path, kProbeFaceSize, kProbeFaceSize, rgba.data())) {
        LogRendering.Error("CaptureProbeFaceToPNG: stbi_write_png failed for {}", path);
        return false;
    }
    LogRendering.Info("Captured probe {} face {} to {} (Reinhard-tonemapped)", probe, face, path);
    return true;
}

// Releases everything CreateReflectionProbes made, in whatever state it stopped. Handles are
// tested and then nulled, so a partly built set or a second call is handled. It does not wait for
// the device: no submitted work may still be using the probes.
void Renderer::DestroyReflectionProbes() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    ReflectionProbeGpu& p = gpu->probes;
    if (p.sampler) vkDestroySampler(d.device, p.sampler, nullptr);
    p.sampler = VK_NULL_HANDLE;
    for (VkImageView& v : p.faceViews) {
        if (v) vkDestroyImageView(d.device, v, nullptr);
        v = VK_NULL_HANDLE;
    }
    for (VkImageView& v : p.mipViews) {
        if (v) vkDestroyImageView(d.device, v, nullptr);
        v = VK_NULL_HANDLE;
    }
    if (p.captureView) vkDestroyImageView(d.device, p.captureView, nullptr);
    p.captureView = VK_NULL_HANDLE;
    // NOTE: the sets stay allocated in the main pool, which reclaims them when it goes.
    p.prefilterSets.fill(VK_NULL_HANDLE);
    p.captureEnvironmentSet = VK_NULL_HANDLE;
    // The pipeline goes before the shader and the set layout it was built from.
    p.prefilterPipeline.reset();
    p.prefilterShader.reset();
    if (p.prefilterSetLayout) vkDestroyDescriptorSetLayout(d.device, p.prefilterSetLayout, nullptr);
    p.prefilterSetLayout = VK_NULL_HANDLE;
    // The images go last, after the views that refer to them.
    p.image.Destroy(d);
    p.captureDepth.Destroy(d);
    p.captureNormal.Destroy(d);
}

} // namespace nyra::rhi
