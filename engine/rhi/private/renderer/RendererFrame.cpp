// One frame: BeginFrame opens the scene rendering, DrawScene records the scene, EndFrame
// composites, submits and presents. Swap-chain captures ride on the frame they capture.
#include "rhi/Renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/DecalManager.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/PngCapture.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/post/CompositeVariant.h"
#include "rhi/private/renderer/post/PostMath.h"
#include "rhi/private/renderer/ui/UIOverlayBuilder.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/renderer/terrain/RVTCommands.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"
#include "world/World.h"

namespace nyra::rhi {

using vulkan::RGAccess;
using vulkan::RenderGraph;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

constexpr uint64_t kFrameTimeoutNs = 2'000'000'000ull;

VkPipelineLayout LayoutOf(const IRHIPipeline& pipeline) {
    return static_cast<const vulkan::VulkanPipelineBase&>(pipeline).layout;
}
VkPipeline PipelineOf(const IRHIPipeline& pipeline) {
    return static_cast<const vulkan::VulkanPipelineBase&>(pipeline).pipeline;
}

VkRenderingAttachmentInfo Attachment(VkImageView view, VkImageLayout layout, VkAttachmentLoadOp load, VkClearValue clear) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = view;
    a.imageLayout = layout;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue = clear;
    return a;
}

void SetViewportScissor(VkCommandBuffer cmd, uint32_t w, uint32_t h) {
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {w, h}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

bool IsSrgb(VkFormat f) { return f == VK_FORMAT_B8G8R8A8_SRGB || f == VK_FORMAT_R8G8B8A8_SRGB; }

} // namespace

void Renderer::BeginFrame() {
    frameInProgress = false;
    if (!initialized || !gpu->hdr || !gpu->normal || !gpu->depth || !gpu->compositeSet) return;
    FrameResources& frame = gpu->frames[frameIndex];
    // A capture recorded by this slot's last use is written before the slot is reused.
    if (gpu->capture.recorded && gpu->capture.frameSlot == frameIndex) FinishPendingCapture();

    // NOTE: a slot whose last submission is still running is never reused: its command buffer
    // and per-frame buffers stay untouched and the frame is skipped.
    if (!frame.fence->Wait(kFrameTimeoutNs)) return;
    ReadBackGpuTimings();
    // Binding 7 is rewritten only here, before this frame records and once the other slot's
    // work has finished too, never while a command buffer may hold the set.
    if (giOutputRebindPending) {
        gpu->device->WaitIdle();
        BindRTGIOutput();
        giOutputRebindPending = false;
    }
    // The slot's fence has passed: its feedback copy from two frames ago is complete, and
    // nothing in flight draws with the terrain buffers this slot retired.
    ReleaseRetiredTerrain();
    ConsumeRVTFeedback();
    // Probe captures run between frames, on their own command buffers, once a frame has drawn
    // the shadow maps they sample (the plan keeps them while a capture is pending).
    if (probeCaptureRequested && gpu->probes.samplesPlanned) {
        CaptureReflectionProbes();
        probeCaptureRequested = false;
        gpu->probes.samplesPlanned = false;
    }

    gpu->swapchain->acquireSemaphoreSlot = frameIndex;
    if (!gpu->swapchain->AcquireNextImage(kFrameTimeoutNs)) {
        Resize(displayWidth, displayHeight);
        gpu->swapchain->acquireSemaphoreSlot = frameIndex;
        // The fence stays signalled, so the next BeginFrame on this slot does not wait.
        if (!gpu->swapchain->AcquireNextImage(kFrameTimeoutNs)) return;
    }
    if (!frame.fence->Reset() || !frame.commandBuffer->Begin()) return;
    TickRVTStats(*this, PendingRVTFeedbackCount());
    frameInProgress = true;
    gpu->particles.cursor[frameIndex] = 0;
    gpu->imageIndex = gpu->swapchain->GetCurrentImageIndex();
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    WriteGpuFrameStart();

    RenderGraph graph;
    const uint32_t sc = graph.ImportImage("frame.swapchain", gpu->swapchain->images[gpu->imageIndex], VK_IMAGE_ASPECT_COLOR_BIT,
                                          VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
    const uint32_t hdr = graph.ImportImage("frame.hdr", gpu->hdr.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
    const uint32_t nrm = graph.ImportImage("frame.normal", gpu->normal.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
    const uint32_t dep = graph.ImportImage("frame.depth", gpu->depth.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
    graph.AddPass("frame.beginTransitions",
                  {{sc, RGAccess::ColorAttachment}, {hdr, RGAccess::ColorAttachment}, {nrm, RGAccess::ColorAttachment},
                   {dep, RGAccess::DepthWrite}},
                  nullptr);
    graph.Execute(cmd);

    // The atmosphere's per-frame tables, before any pass samples them.
    lightingStats = LightingStats{};
    {
        GpuScope scope(*this, "AtmosphereLUTs");
        DispatchSkyView();
        DispatchAerial();
    }
    // Skinned vertices are rewritten before any pass of this frame reads them.
    {
        GpuScope scope(*this, "GPUSkinning");
        DispatchSkinning();
    }

    BeginSceneRendering(VK_ATTACHMENT_LOAD_OP_CLEAR, false);
}

void Renderer::BeginSceneRendering(uint32_t loadOp, bool shadingRate) {
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const VkAttachmentLoadOp load = static_cast<VkAttachmentLoadOp>(loadOp);
    VkClearValue black{};
    black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkClearValue zero{};
    VkClearValue far{};
    far.depthStencil = {1.0f, 0};
    VkRenderingAttachmentInfo colors[2] = {
        Attachment(gpu->hdr.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, load, black),
        Attachment(gpu->normal.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, load, zero)};
    VkRenderingAttachmentInfo depth = Attachment(gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, load, far);
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {renderWidth, renderHeight}};
    info.layerCount = 1;
    info.colorAttachmentCount = 2;
    info.pColorAttachments = colors;
    info.pDepthAttachment = &depth;
    VkRenderingFragmentShadingRateAttachmentInfoKHR rate{};
    if (shadingRate && gpu->vrs.view) {
        rate.sType = VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR;
        rate.imageView = gpu->vrs.view;
        rate.imageLayout = VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR;
        rate.shadingRateAttachmentTexelSize = {gpu->device->shadingRateTexelWidth, gpu->device->shadingRateTexelHeight};
        info.pNext = &rate;
    }
    vkCmdBeginRendering(cmd, &info);
    SetViewportScissor(cmd, renderWidth, renderHeight);
}

void Renderer::UpdateSceneUBO(const glm::mat4& viewProjection, const glm::vec3& cameraPosition, const glm::mat4* view,
                              const glm::mat4* projection) {
    SyncReflectionProbes();
    sceneViewProjection = viewProjection;
    sceneCameraPosition = cameraPosition;
    AdvanceSunSpin(std::chrono::steady_clock::now());
    SceneFrameInputs in;
    in.viewProjection = viewProjection;
    in.cameraPosition = cameraPosition;
    in.view = view ? *view : viewMatrix;
    in.projection = projection ? *projection : projectionMatrix;
    in.lighting = this;
    in.viewMode = viewMode;
    in.meshAmbient = meshAmbient;
    in.iblDiffuse = iblDiffuse;
    in.iblSpecular = iblSpecular;
    // Skipped for the virtual shadow map, the cascades still say that the sun casts shadows.
    in.cascadeCount = cascadesReplacedByVSM ? std::clamp(shadowCascadeCount, 1u, 4u) : gpu->shadows.renderedCascades;
    in.cascadeMatrices = gpu->shadows.cascadeMatrices;
    in.cascadeSplits = gpu->shadows.cascadeSplits;
    in.vsmActive = vsmEnabled && gpu->vsm.renderedThisFrame;
    in.giActive = !gpu->probes.capturing && GIActive();
    in.vsmMatrices = gpu->vsm.tileMatrices;
    const bool refracting = rtRefractionEnabled && gpu->rt.refractionReady;
    // A probe face is no view of the main camera: its sun is shadowed by the maps, not by the
    // traced mask of the camera's pixels, and it reads none of the camera's traced images.
    const bool capturing = gpu->probes.capturing;
    in.rtReflectionsActive = !capturing && !refracting && rtReflectionsEnabled && gpu->rt.reflections.ready;
    in.rtShadowsActive = !capturing && rtShadowsEnabled && gpu->rt.shadows.ready;
    in.reflectionProbesEnabled = reflectionProbesEnabled && gpu->probes.image;
    in.reflectionProbeCount = std::clamp<uint32_t>(reflectionProbeCount, 1, 4);
    for (uint32_t i = 0; i < 4; ++i)
        in.reflectionProbes[i] = glm::vec4(reflectionProbePositions[i], reflectionProbeRadii[i]);
    SceneFrameData& data = gpu->frameData;
    BuildSceneFrameData(in, data);

    FrameResources& f = gpu->frames[frameIndex];
    if (!data.pointLights.empty()) f.pointLights->UpdateData(data.pointLights.data(), data.pointLights.size() * sizeof(PointLightData), 0);
    if (!data.spotLights.empty()) f.spotLights->UpdateData(data.spotLights.data(), data.spotLights.size() * sizeof(SpotLightData), 0);
    if (!data.areaLights.empty()) f.areaLights->UpdateData(data.areaLights.data(), data.areaLights.size() * sizeof(AreaLightData), 0);
    std::vector<ClusterRange> ranges(kClusterCount);
    for (uint32_t j = 0; j < kClusterCount && j < data.clusters.counts.size(); ++j)
        ranges[j] = {data.clusters.offsets[j], data.clusters.counts[j]};
    f.clusterRanges->UpdateData(ranges.data(), ranges.size() * sizeof(ClusterRange), 0);
    if (!data.clusters.indices.empty())
        f.lightIndices->UpdateData(data.clusters.indices.data(), data.clusters.indices.size() * sizeof(uint32_t), 0);
    f.clusterActive->UpdateData(data.clusterActive.data(), data.clusterActive.size() * sizeof(uint32_t), 0);
    data.ubo.dfgiIndirect = glm::vec4(dfgiIndirect ? 1.0f : 0.0f, dfgiIndirectIntensity, 0.0f, 0.0f);
    f.sceneUBO->UpdateData(&data.ubo, sizeof(SceneUBO), 0);
}

void Renderer::AdvanceSunSpin(std::chrono::steady_clock::time_point now) {
    if (sunSpinSpeed == 0.0f) {
        sunSpinRunning = false;
        return;
    }
    if (sunSpinRunning && glm::length(sunDirection) > 0.0f) {
        const glm::vec3 d = glm::normalize(sunDirection);
        const float elevation = std::asin(std::clamp(d.y, -1.0f, 1.0f));
        const float seconds = std::chrono::duration<float>(now - sunSpinLastTime).count();
        const float azimuth = std::atan2(d.z, d.x) + sunSpinSpeed * seconds * 0.017453292f;
        sunDirection = {std::cos(elevation) * std::cos(azimuth), std::sin(elevation), std::cos(elevation) * std::sin(azimuth)};
    }
    sunSpinLastTime = now;
    sunSpinRunning = true;
}

void Renderer::BindSceneSets() {
    if (!gpu->scenePipeline) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const VkDescriptorSet sets[4] = {gpu->MaterialSet(), gpu->frames[frameIndex].sceneSet, gpu->shadowSet, gpu->environmentSet};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(*gpu->scenePipeline), 0, 4, sets, 0, nullptr);
}

void Renderer::PrepareStaticDraws(core::World& world) {
    for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
        MeshSlotDrawInfo& info = gpu->drawInfo[s];
        const MeshSlotGpu& slot = gpu->meshSlots[s];
        info.drawable = slot.vertexBuffer && slot.indexBuffer;
        info.inMegaBuffer = slot.inMegaBuffer;
        info.indexCount = slot.indexCount;
        info.megaFirstIndex = slot.megaFirstIndex;
        info.megaVertexOffset = slot.megaVertexOffset;
        GetMeshLocalBounds(s, info.localBounds.min, info.localBounds.max);
    }
    const uint32_t textureCount = gpu->textures ? gpu->textures->NextTextureId() : 0;
    gpu->textureSlots.resize(textureCount);
    for (uint32_t i = 0; i < textureCount; ++i) gpu->textureSlots[i] = gpu->TextureSlot(i);
    GatherSettings settings;
    settings.visibleLayerMask = visibleLayerMask;
    settings.metallicOverride = materialMetallicOverride;
    settings.roughnessOverride = materialRoughnessOverride;
    settings.emissiveOverrideEnabled = materialEmissiveOverrideEnabled;
    settings.emissiveOverride = materialEmissiveOverride;
    settings.textureSlots = &gpu->textureSlots;
    settings.whiteTextureSlot = std::max(gpu->TextureSlot(0), 0);
    settings.sceneDrawsEnabled = sceneDrawsEnabled;
    settings.skippedMeshSlot = skippedMeshSlot;
    settings.megaBuffers = gpu->vertexMegaBuffer && gpu->indexMegaBuffer;
    settings.gpuCull = gpuCullEnabled && gpu->cull.pipeline;
    settings.selectMesh = [this, &world](EntityID id, uint32_t slot, const Transform& t) {
        return SelectLODMesh(world, id, slot, t);
    };
    if (meshletDemoEnabled && meshletStatic) settings.drawnElsewhere = &gpu->meshlets.drawnEntities;
    StaticDrawLists& lists = gpu->drawLists;
    staticDrawStats = StaticDrawStats{};
    const FrustumPlanes planes = FrustumPlanesFromMatrix(sceneViewProjection);
    GatherStaticDraws(world, planes, settings, gpu->drawInfo.data(), *gpu->gatherScratch, lists);
    // A handful of boxes costs the CPU less than a compute pass and its barrier costs the GPU.
    if (lists.gpuCull && lists.total < gpuCullMinCandidates) CullCandidatesOnCpu(planes, lists);

    FrameResources& f = gpu->frames[frameIndex];
    if (lists.total > 0) {
        if (lists.gpuCull) f.cullCandidates->UpdateData(lists.candidates.data(), lists.total * sizeof(Candidate), 0);
        else f.visibleInstances->UpdateData(lists.instances.data(), lists.total * sizeof(InstanceData), 0);
    }
    f.indirectCommands->UpdateData(lists.commands.data(), sizeof(lists.commands), 0);
    staticDrawStats.instances = lists.total;
    staticDrawStats.gpuCulled = lists.gpuCull && lists.total > 0;
    if (cullStatsEnabled && lists.total > 0 && ++cullStatsFrameCounter >= 60) {
        cullStatsFrameCounter = 0;
        for (const std::string& line : FormatCullStats(lists, gpu->drawInfo.data())) LogRendering.Info("{}", line);
    }
    if (lists.total > 0 && gpu->scenePipeline && lists.gpuCull) {
        GpuScope cull(*this, "Cull");
        DispatchCull(planes);
    }
}

void Renderer::RecordStaticDraws() {
    const StaticDrawLists& lists = gpu->drawLists;
    if (lists.total == 0 || !gpu->scenePipeline) return;
    GpuScope draws(*this, "StaticDraws");
    FrameResources& f = gpu->frames[frameIndex];
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*gpu->scenePipeline));
    BindSceneSets();
    ScenePushConstants pc;
    pc.model = glm::mat4(1.0f);
    pc.objectColor = glm::vec4(0.0f, 0.0f, 0.0f, -1.0f);
    pc.textureSlot = static_cast<uint32_t>(std::max(gpu->TextureSlot(0), 0));
    pc.metallic = materialMetallicOverride >= 0.0f ? materialMetallicOverride : 0.0f;
    pc.roughness = materialRoughnessOverride >= 0.0f ? materialRoughnessOverride : 0.5f;
    pc.lightmapSlot = 0xFFFFFFFFu;
    vkCmdPushConstants(cmd, LayoutOf(*gpu->scenePipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    const VkBuffer indirect = NativeBufferOf(f.indirectCommands.get());
    if (multiDrawEnabled && gpu->device->multiDrawIndirect && lists.allInMega) {
        const VkBuffer vb = NativeBufferOf(gpu->vertexMegaBuffer.get());
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
        vkCmdBindIndexBuffer(cmd, NativeBufferOf(gpu->indexMegaBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
        vkCmdDrawIndexedIndirect(cmd, indirect, 0, kMeshSlotCount, sizeof(DrawIndexedIndirectCommand));
        staticDrawStats.multiDrawCalls = 1;
        return;
    }
    const bool megaAvailable = gpu->vertexMegaBuffer && gpu->indexMegaBuffer;
    bool bound = false;
    for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
        const MeshSlotGpu& slot = gpu->meshSlots[s];
        // The GPU path draws every slot with candidates: its instance count is the cull's.
        if (lists.counts[s] == 0 || !slot.vertexBuffer || !slot.indexBuffer) continue;
        const VkDeviceSize zero = 0;
        if (megaAvailable && slot.inMegaBuffer) {
            if (!bound) {
                const VkBuffer vb = NativeBufferOf(gpu->vertexMegaBuffer.get());
                vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
                vkCmdBindIndexBuffer(cmd, NativeBufferOf(gpu->indexMegaBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
                bound = true;
            }
        } else {
            const VkBuffer vb = NativeBufferOf(slot.vertexBuffer.get());
            vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
            vkCmdBindIndexBuffer(cmd, NativeBufferOf(slot.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
            bound = false;
        }
        vkCmdDrawIndexedIndirect(cmd, indirect, static_cast<VkDeviceSize>(s) * sizeof(DrawIndexedIndirectCommand), 1,
                                 sizeof(DrawIndexedIndirectCommand));
        ++staticDrawStats.perSlotDrawCalls;
    }
}

void Renderer::DrawMeshSlot(uint32_t slotIndex, const glm::mat4& model, const glm::vec4& color, int32_t textureId) {
    DrawMeshSlotWith(gpu ? gpu->scenePipeline.get() : nullptr, slotIndex, model, color, textureId);
}

void Renderer::DrawMeshSlotWith(const IRHIPipeline* pipeline, uint32_t slotIndex, const glm::mat4& model,
                                const glm::vec4& color, int32_t textureId) {
    if (!frameInProgress || slotIndex >= kMeshSlotCount) return;
    const MeshSlotGpu& slot = gpu->meshSlots[slotIndex];
    if (!slot.vertexBuffer || !slot.indexBuffer || !pipeline) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*pipeline));
    const VkBuffer vb = NativeBufferOf(slot.vertexBuffer.get());
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    vkCmdBindIndexBuffer(cmd, NativeBufferOf(slot.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
    BindSceneSets();
    uint32_t id = textureId < 0 ? 0u : static_cast<uint32_t>(textureId);
    if (gpu->TextureSlot(id) < 0) id = 0; // outside the table, no texture or no slot: white
    ScenePushConstants pc;
    pc.model = model;
    pc.objectColor = color;
    pc.textureSlot = static_cast<uint32_t>(std::max(gpu->TextureSlot(id), 0));
    pc.metallic = std::max(materialMetallicOverride, 0.0f);
    pc.roughness = materialRoughnessOverride >= 0.0f ? materialRoughnessOverride : 0.5f;
    if (materialEmissiveOverrideEnabled) pc.emissive = glm::vec4(materialEmissiveOverride, 0.0f);
    pc.lightmapSlot = 0xFFFFFFFFu;
    vkCmdPushConstants(cmd, LayoutOf(*pipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    vkCmdDrawIndexed(cmd, slot.indexCount, 1, 0, 0, 0);
}

void Renderer::DrawScene(core::World& world, const glm::mat4& viewProjection, const glm::vec3& cameraPosition,
                         EntityID highlight) {
    if (!frameInProgress) return;
    drawWorld = &world;
    // A change of the placed probes requests its capture before the plan, which then keeps
    // the shadow maps the capture samples.
    SyncReflectionProbes();
    // The shadow gathers pick levels of detail from this frame's camera too.
    sceneCameraPosition = cameraPosition;
    // The test spot light replaces the world's before the shadow passes read them.
    RunSpotLightTest(world);
    if (debugFrustum) AppendDebugFrustumLines();
    if (reflectionProbeGizmo) DrawProbeGizmos(world);
    if (!gpu->scenePipeline && !gpu->sceneDrawSkipLogged) {
        LogRendering.Error("No scene pipeline: scene draws skipped until r.scene.lite rebuilds it");
        gpu->sceneDrawSkipLogged = true;
    }
    frameViewProjection = viewProjection;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);

    // Shadows are drawn outside the scene rendering that BeginFrame opened; the depth buffer
    // is read-only meanwhile for the work that samples it between the two renderings.
    vkCmdEndRendering(cmd);
    DepthBarrier(true);
    // Each optional pass runs only when something of this frame reads its output.
    PlanFrame();
    {
        // No row of its own when none of the passes inside it run.
        const bool anyShadowOrGI =
            FramePassRuns(kPassSunCascades | kPassVirtualShadows | kPassDfgiVolume | kPassDfgiProbes | kPassSurfaceCache) ||
            LocalShadowsWanted();
        GpuScope shadowsAndGI(*this, "Shadows+GI", anyShadowOrGI);
        {
            GpuScope csm(*this, "ShadowCSM", FramePassRuns(kPassSunCascades));
            RenderShadowPass(world);
        }
        {
            GpuScope vsm(*this, "ShadowVSM", FramePassRuns(kPassVirtualShadows));
            RenderVSMPass(world, cameraPosition);
        }
        {
            GpuScope spotPoint(*this, "ShadowSpotPoint", LocalShadowsWanted());
            RenderSpotShadowPass(world);
            RenderPointShadowPass(world);
        }
        RecordDfgiPasses(world);
    }
    {
        GpuScope tlas(*this, "TLAS", FramePassRuns(kPassTLAS) && DeviceTracesRays());
        BuildTLAS(world);
    }
    {
        GpuScope visibility(*this, "VisBuffer", meshletDemoEnabled);
        RenderVisibilityBuffer(&world);
    }
    DepthBarrier(false);

    // The scene constants follow the shadow passes, so that they carry this frame's cascades.
    UpdateSceneUBO(NextJitteredViewProjection(viewProjection), cameraPosition);
    if (vrsEnabled) CreateVRSImage();
    GpuScope sceneScope(*this, "Scene");
    // The cull is compute work: recorded before the scene rendering opens, so that the
    // rendering is not split (on a tiler each split stores and reloads every target).
    PrepareStaticDraws(world);
    BeginSceneRendering(VK_ATTACHMENT_LOAD_OP_LOAD, vrsEnabled);
    RecordStaticDraws();
    {
        GpuScope skyAndGround(*this, "Sky+Ground");
        DrawSky();
        if (groundPlaneEnabled) DrawMeshSlot(1, GroundPlaneModel(), kGroundPlaneColor, -1);
        if (debugGroundEnabled) {
            glm::mat4 m(1.0f);
            m[0][0] = 50.0f;
            m[2][2] = 50.0f;
            m[3][1] = 0.01f;
            DrawMeshSlot(1, m, glm::vec4(0.75f, 0.78f, 0.82f, 1.0f), -1);
        }
    }
    {
        GpuScope skinnedDraws(*this, "SkinnedDraws", faceDemoEnabled || faceDemoSpawned);
        RunFaceDemo(world, sceneViewProjection);
    }
    {
        GpuScope decalsAndDebug(*this, "Decals+Debug");
        DrawDecalsAndDebug(world, highlight);
    }
    {
        GpuScope resolve(*this, "MeshletResolve", meshletDemoEnabled);
        ResolveMeshlets();
    }
    DrawMeshShaderCubeDemo();
    DrawTerrainTest();
}

void Renderer::DrawDecalsAndDebug(core::World& world, EntityID highlight) {
    if (highlight.IsValid() && world.IsAlive(highlight)) {
        const Transform* t = world.GetComponent<Transform>(highlight);
        const MeshComponent* mesh = world.GetComponent<MeshComponent>(highlight);
        if (t && mesh && mesh->visible) {
            glm::mat4 m = t->ToMatrix();
            for (int c = 0; c < 3; ++c) m[c] *= 1.05f;
            DrawMeshSlot(mesh->meshID, m, glm::vec4(0.2f, 0.8f, 1.0f, 1.0f), -1);
        }
    }
    if (decalInstances && gpu->meshSlots[0].vertexBuffer) {
        // Blended, so that a decal's fade over its last fifth of life shows (opaque, it popped out).
        const IRHIPipeline* decalPipeline = gpu->decalPipeline ? gpu->decalPipeline.get() : gpu->scenePipeline.get();
        for (const DecalInstance& decal : *decalInstances) DrawMeshSlotWith(decalPipeline, 0, decal.box, decal.color, -1);
    }
    decalInstances = nullptr;
    if (!debugLines.empty()) {
        DrawLineSegments(debugLines.data(), static_cast<uint32_t>(std::min<size_t>(debugLines.size(), UINT32_MAX)));
        debugLines.clear();
    }
    if (wireframeOverlay) DrawWireframeOverlay(world);
}

void Renderer::DepthBarrier(bool toReadOnly) {
    if (!gpu->depth) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.oldLayout = toReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    barrier.newLayout = toReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    barrier.srcAccessMask = toReadOnly ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_SHADER_READ_BIT;
    barrier.dstAccessMask = toReadOnly ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = gpu->depth.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    const VkPipelineStageFlags fragmentTests = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    const VkPipelineStageFlags compute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    vkCmdPipelineBarrier(cmd, toReadOnly ? fragmentTests : compute, toReadOnly ? compute : fragmentTests, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
}

void Renderer::DepthToSampled() {
    if (!gpu->depth || depthSampledThisFrame) return;
    RenderGraph graph;
    const uint32_t depth = graph.ImportImage("frame.depth", gpu->depth.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite);
    graph.AddPass("frame.depthToSampled", {{depth, RGAccess::DepthSampled}}, nullptr);
    graph.Execute(gpu->Cmd(frameIndex));
    depthSampledThisFrame = true;
}

void Renderer::SetCompositeViewport(VkCommandBuffer cmd, const Extent2D& extent) const {
    Viewport v{0.0f, 0.0f, static_cast<float>(extent.width), static_cast<float>(extent.height), 0.0f, 1.0f};
    Rect2D s{0, 0, extent.width, extent.height};
    const glm::vec4& o = viewportOverrideRect;
    if (viewportOverride && std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z) && std::isfinite(o.w)) {
        // Inside the viewport bounds every device offers; a rectangle not finite is ignored.
        const glm::vec4 r = glm::clamp(o, glm::vec4(-16384.0f, -16384.0f, 0.0f, 0.0f), glm::vec4(16384.0f));
        // A degenerate rectangle keeps the whole image's viewport; its scissor still applies.
        if (r.z > 1.0f && r.w > 1.0f) v = PreRotateViewport({r.x, r.y, r.z, r.w, 0.0f, 1.0f});
        const glm::ivec4 i(r);
        s = PreRotateScissor({i.x, i.y, static_cast<uint32_t>(std::max(i.z, 0)), static_cast<uint32_t>(std::max(i.w, 0))});
    }
    const VkViewport viewport{v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    // Vulkan takes no negative scissor offset: the part off the image is cut away.
    const UIScissor cut = ClampUIScissor({s.x, s.y, s.width, s.height}, extent.width, extent.height);
    const VkRect2D scissor{{cut.x, cut.y}, {cut.width, cut.height}};
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

void Renderer::CompositeToSwapchain() {
    if (!gpu->compositePipeline || !gpu->hdr) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The colour source: the upscaler's output while it runs, else TAA's output of this frame
    // while TAA is active, else the HDR target.
    const bool upscaling = UpscaleRuns();
    const bool taa = !upscaling && TaaActive() && gpu->taa.compositeSets[taaIndex];
    const VkImage source = taa ? gpu->taa.history[taaIndex].image : gpu->hdr.image;
    const VkDescriptorSet sourceSet = upscaling ? gpu->upscale.compositeSets[upscaleIndex]
                                                : (taa ? gpu->taa.compositeSets[taaIndex] : gpu->compositeSet);
    CompositePC pc;
    auto flag = [](bool on) { return on ? 1.0f : 0.0f; };
    pc.ssaoEnabled = flag(ssaoEnabled);
    pc.ssrEnabled = flag(ssrEnabled);
    pc.ssrMaxDistance = ssrMaxDistance;
    pc.fogEnabled = flag(fogEnabled);
    pc.fogDensity = fogDensity;
    pc.fogHeightFalloff = fogHeightFalloff;
    pc.fogGodRayIntensity = fogGodRayIntensity;
    pc.dofEnabled = flag(dofEnabled);
    pc.motionBlurEnabled = flag(motionBlurEnabled);
    pc.chromaticAberrationEnabled = flag(chromaticAberrationEnabled);
    pc.contactShadowsEnabled = flag(contactShadowsEnabled);
    pc.dofFocusDistance = dofFocusDistance;
    pc.dofFocusRange = dofFocusRange;
    pc.colorSaturation = gradeSaturation;
    pc.colorContrast = gradeContrast;
    // Bloom has already been added into the HDR target by its own pass.
    pc.bloomEnabled = 0.0f;
    pc.bloomIntensity = bloomIntensity;
    pc.bloomThreshold = bloomThreshold;
    pc.bloomRadius = bloomRadius;
    pc.tonemapMode = static_cast<float>(tonemapMode);
    pc.vignetteIntensity = vignetteIntensity;
    pc.ditherStrength = ditherStrength;
    // A huge (or NaN) setting would overflow the scale to inf and the frame to NaN.
    pc.exposureStops = CompositeExposureStops(exposureStops);
    pc.fxaaEnabled = flag(fxaaEnabled);
    pc.lensFlareIntensity = lensFlareIntensity;
    pc.sunOnScreen = flag(SunScreenPosition(sunDirection, sceneCameraPosition, sceneViewProjection, pc.sunScreenPos));
    pc.aerialEnabled = flag(aerialEnabled);
    pc.aerialMaxDistance = aerialMaxDistance;
    pc.renderScale = compositeEasu ? renderScale : 1.0f;
    pc.preRotation = static_cast<float>(gpu->swapchain->GetPreRotation());
    pc.vsmDebugEnabled = flag(vsmDebug && gpu->vsm);
    pc.dfgiSDFVizMesh = static_cast<float>(dfgiSdfViz);
    // The raw AO view only while ray-traced AO exists: its image is a cleared stub otherwise.
    pc.rtAOVizEnabled = flag(rtAOViz && gpu->rt.ao.ready);
    const bool hardwareSrgb = IsSrgb(gpu->swapchain->format);
    pc.dfgiCameraPos = glm::vec4(sceneCameraPosition, hardwareSrgb ? 0.0f : 1.0f);
    pc.dfgiInvViewProj = glm::inverse(sceneViewProjection);

    // Below the window's size the effects run at the source's size and only the output stage at
    // the window's; an effect that re-reads the colour around a pixel reads the first stage's.
    const uint32_t effects = CompositeEffectBits(pc);
    const uint32_t sourceWidth = upscaling ? displayWidth : renderWidth, sourceHeight = upscaling ? displayHeight : renderHeight;
    const uint32_t variantEffects = compositeVariantsEnabled ? effects : static_cast<uint32_t>(kCompositeAllEffects);
    VkDescriptorSet outputSet = sourceSet;
    const IRHIPipeline* output = nullptr;
    const IRHIPipeline* stage = nullptr;
    const GpuImage* stageImage = nullptr;
    if (CompositeSplits(effects, sourceWidth, sourceHeight, displayWidth, displayHeight)) {
        // Without an effect that re-reads the colour, the effects stage finishes it: the
        // window's pixels then only upsample, dither and encode.
        const bool finished = (effects & kCompositeResamplingEffects) == 0;
        stageImage = CompositeStageImage(upscaling);
        if (stageImage) stage = CompositeStagePipelineFor(CompositeStageVariant(variantEffects, kCompositeStageEffects, finished));
        if (stage) output = CompositeStagePipelineFor(CompositeStageVariant(variantEffects, kCompositeStageOutput, finished));
        if (!output) stageImage = nullptr;
    }
    DepthToSampled();
    {
        // The upscaler leaves its output readable; the other sources are still attachments.
        RenderGraph graph;
        std::vector<vulkan::RGPassAccess> uses;
        if (!upscaling) {
            const uint32_t color = graph.ImportImage("composite.color", source, VK_IMAGE_ASPECT_COLOR_BIT,
                                                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
            uses.push_back({color, RGAccess::FragmentSampled});
        }
        if (gpu->depth) {
            const uint32_t depth = graph.ImportImage("composite.depth", gpu->depth.image, VK_IMAGE_ASPECT_DEPTH_BIT,
                                                     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, RGAccess::DepthSampled);
            uses.push_back({depth, RGAccess::DepthSampled});
        }
        if (stageImage) {
            // Last frame's stage colour is not kept: every pixel is written again.
            const uint32_t target = graph.ImportImage("composite.stage", stageImage->image, VK_IMAGE_ASPECT_COLOR_BIT,
                                                      VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None);
            uses.push_back({target, RGAccess::ColorAttachment});
        }
        graph.AddPass("composite.toSampled", uses, nullptr);
        graph.Execute(cmd);
    }

    if (stageImage) {
        RecordCompositeEffectsStage(*stage, upscaling, sourceSet, pc);
        outputSet = CompositeStageSet(upscaling);
    } else {
        output = nullptr;
    }
    lastFrameCompositeSplit = output != nullptr;
    lastFrameCompositeDisplaySized = upscaling;
    // The shader specialised for the effects that are on: the others cost nothing per pixel.
    if (output) compositeEffects = variantEffects;
    const IRHIPipeline& composite = output ? *output : CompositePipelineFor(effects);

    VkClearValue clear{};
    clear.color = {{0.0116f, 0.0116f, 0.0116f, 1.0f}};
    const Extent2D extent = gpu->swapchain->GetImageExtent();
    // The triangle covers every pixel unless the frame goes into a rectangle: only then does
    // the rest of the image need the clear colour.
    VkRenderingAttachmentInfo target =
        Attachment(gpu->swapchain->imageViews[gpu->imageIndex], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                   viewportOverride ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_DONT_CARE, clear);
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {extent.width, extent.height}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &target;
    {
        GpuScope scope(*this, "CompositeOutput", output != nullptr);
        vkCmdBeginRendering(cmd, &info);
        SetCompositeViewport(cmd, extent);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(composite));
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(composite), 0, 1, &outputSet, 0, nullptr);
        vkCmdPushConstants(cmd, LayoutOf(composite), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
        vkCmdDraw(cmd, 3, 1, 0, 0);
        vkCmdEndRendering(cmd);
    }
    if (!upscaling) {
        // Back to the state the next frame's passes declare for it.
        RenderGraph back;
        const uint32_t out = back.ImportImage("composite.color", source, VK_IMAGE_ASPECT_COLOR_BIT,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, RGAccess::FragmentSampled);
        back.AddPass("composite.toAttachment", {{out, RGAccess::ColorAttachment}}, nullptr);
        back.Execute(cmd);
    }
}

void Renderer::EndFrame() {
    if (!frameInProgress) {
        // The lists of a skipped frame may be gone before the next one.
        uiLayers.clear();
        return;
    }
    frameInProgress = false;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    vkCmdEndRendering(cmd);
    depthSampledThisFrame = false;
    {
        GpuScope scope(*this, "Particles");
        DispatchGPUParticles();
    }
    // The post chain, in order: bloom into the HDR target, motion vectors, TAA, upscale and
    // the composite. The ping-pong indices flip after the composite has read this frame's image.
    if (bloomEnabled && gpu->bloom.downsample && gpu->bloom.upsample) {
        GpuScope scope(*this, "Bloom");
        RenderBloom();
    }
    const bool taa = TaaActive();
    const bool upscaling = UpscaleRuns();
    if (taa || (upscaleEnabled && renderScale < 0.999f)) {
        GpuScope scope(*this, "MotionVectors");
        RenderMotionVectorPass();
    }
    DispatchRayTracedEffects();
    // Indirect light for the next frame's scene shading.
    RunGlobalIllumination();
    if (taa) {
        GpuScope scope(*this, "TAA");
        ResolveTAA();
    }
    if (upscaling) {
        GpuScope scope(*this, "Upscale");
        RunUpscalePass();
    }
    {
        GpuScope scope(*this, "PathTrace", pathTracedPrimary);
        DispatchPathTracer();
    }
    if (gpu->compositePipeline && gpu->hdr) {
        GpuScope scope(*this, "Composite");
        CompositeToSwapchain();
    }
    if (taa) taaIndex ^= 1u;
    if (upscaling) upscaleIndex ^= 1u;
    lastFrameTaa = taa;
    lastFrameUpscaled = upscaling;
    lastFrameMotion = taa || (upscaleEnabled && renderScale < 0.999f);
    previousViewProjection = frameViewProjection;
    DrawUILayers();

    // The capture's copy is recorded here, before the image goes to the presentation engine.
    PendingCapture& cap = gpu->capture;
    const VkImage swapImage = gpu->swapchain->images[gpu->imageIndex];
    RenderGraph graph;
    const uint32_t sc = graph.ImportImage("frame.swapchain", swapImage, VK_IMAGE_ASPECT_COLOR_BIT,
                                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, RGAccess::ColorAttachment);
    bool copying = false;
    if (cap.armed) {
        const Extent2D ext = gpu->swapchain->GetImageExtent();
        cap.width = ext.width ? ext.width : displayWidth;
        cap.height = ext.height ? ext.height : displayHeight;
        const VkDeviceSize bytes = static_cast<VkDeviceSize>(cap.width) * cap.height * 4;
        if (cap.staging.size == bytes || cap.staging.Create(*gpu->device, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT)) {
            copying = true;
            graph.AddPass("frame.capture", {{sc, RGAccess::TransferSrc}}, [&](VkCommandBuffer c) {
                VkBufferImageCopy region{};
                region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                region.imageExtent = {cap.width, cap.height, 1};
                vkCmdCopyImageToBuffer(c, swapImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, cap.staging.buffer, 1, &region);
            });
        } else {
            LogRendering.Error("CaptureSwapchainToPNG: staging buffer for {} could not be created", cap.path);
        }
        cap.armed = false;
    }
    graph.AddPass("frame.toPresent", {{sc, RGAccess::Present}}, nullptr);
    graph.Execute(cmd);
    if (copying) {
        // Make the transfer's writes visible to the host once the fence has signalled.
        VkMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, nullptr, 0, nullptr);
    }

    FrameResources& frame = gpu->frames[frameIndex];
    vulkan::VulkanDevice& d = *gpu->device;
    const uint32_t semaphoreIndex = gpu->imageIndex < vulkan::kMaxSwapchainImages ? gpu->imageIndex : 0;
    WriteGpuFrameEnd();
    // Skinning submitted to the async-compute queue this frame finishes before vertex input.
    const VkSemaphore skinned = gpu->skinning.asyncPending ? gpu->skinning.asyncSemaphores[frameIndex] : VK_NULL_HANDLE;
    gpu->skinning.asyncPending = false;
    const bool submitted = frame.commandBuffer->End() &&
                           d.SubmitFrame(*frame.commandBuffer, frame.fence.get(), d.imageAvailableSemaphores[frameIndex],
                                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, d.renderFinishedSemaphores[semaphoreIndex],
                                         skinned, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
    if (!submitted) {
        // Nothing was queued: presenting would wait on a semaphore no one signals. The slot
        // gets a fresh signalled fence and the chain is rebuilt so that the acquired image
        // and its semaphore are let go.
        LogRendering.Error("Frame submission failed; the frame is not presented");
        frame.fence = d.CreateFence(true);
        Resize(displayWidth, displayHeight);
        return;
    }
    if (copying) {
        cap.recorded = true;
        cap.frameSlot = frameIndex;
        cap.bgra = gpu->swapchain->format == VK_FORMAT_B8G8R8A8_SRGB || gpu->swapchain->format == VK_FORMAT_B8G8R8A8_UNORM;
        cap.preRotation = gpu->swapchain->GetPreRotation();
        const Extent2D logical = gpu->swapchain->GetExtent();
        cap.logicalWidth = logical.width;
        cap.logicalHeight = logical.height;
    }
    if (!gpu->swapchain->Present()) Resize(displayWidth, displayHeight);
    frameIndex = (frameIndex + 1) % kFramesInFlight;
}

bool Renderer::RequestSwapchainCapture(const std::string& path) {
    if (!initialized || !gpu->swapchain || gpu->swapchain->GetImageCount() == 0) {
        LogRendering.Error("CaptureSwapchainToPNG: no swap chain image to capture");
        return false;
    }
    gpu->capture.armed = true;
    gpu->capture.path = path;
    return true;
}

bool Renderer::CaptureSwapchainToPNG(const std::string& path) {
    if (!gpu || !gpu->capture.recorded) {
        LogRendering.Error("CaptureSwapchainToPNG: no capture was recorded for {} (request it before EndFrame)", path);
        return false;
    }
    PendingCapture& cap = gpu->capture;
    if (!path.empty()) cap.path = path;
    FinishPendingCapture();
    return cap.path.empty();
}

void Renderer::FinishPendingCapture() {
    if (!gpu) return;
    PendingCapture& cap = gpu->capture;
    if (!cap.recorded) return;
    cap.recorded = false;
    bool ok = gpu->frames[cap.frameSlot].fence && gpu->frames[cap.frameSlot].fence->Wait(kFrameTimeoutNs);
    if (ok) {
        void* mapped = nullptr;
        ok = vkMapMemory(gpu->device->device, cap.staging.memory, 0, cap.staging.size, 0, &mapped) == VK_SUCCESS;
        if (ok) {
            uint32_t w = 0, h = 0;
            const std::vector<uint8_t> rgba = ConvertCapturedPixels(static_cast<const uint8_t*>(mapped), cap.width, cap.height,
                                                                    cap.bgra, cap.preRotation, cap.logicalWidth, cap.logicalHeight, w, h);
            vkUnmapMemory(gpu->device->device, cap.staging.memory);
            ok = WritePngRGBA(cap.path, w, h, rgba.data());
            if (ok) LogRendering.Info("Captured swapchain to {} ({}x{})", cap.path, w, h);
            else LogRendering.Error("CaptureSwapchainToPNG: stbi_write_png failed for {}", cap.path);
        }
    }
    cap.staging.Destroy(*gpu->device);
    // An empty path tells CaptureSwapchainToPNG that the file was written.
    if (ok) cap.path.clear();
}

} // namespace nyra::rhi
