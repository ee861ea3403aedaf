// The shadow maps: creation of the cascades, the spot atlas and the point cube array with the
// shadow set's bindings, the three per-frame passes of DrawScene, and their teardown.
#include "rhi/private/renderer/shadows/ShadowMaps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "rhi/private/renderer/shadows/ShadowCasters.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/World.h"

namespace nyra::rhi {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// The transfer-destination bit is there for InitShadowImageLayout: vkCmdClearDepthStencilImage may
// not touch an image created without it. The other two bits serve the shadow passes and the shadow
// set.
constexpr VkImageUsageFlags kShadowUsage =
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

// Clears a new map to depth 1 (lit) and leaves it in `finalLayout`, so that the scene can
// sample it before any pass has drawn it. Sets `initialised`; false when the one-shot failed.
bool InitShadowImageLayout(VulkanDevice& d, const GpuImage& image, VkImageLayout finalLayout, bool& initialised) {
    // A map that holds no image is skipped and counts as success, with `initialised` left as it
    // was.
    if (initialised || !image) return true;
    const bool ok = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
        const VkClearDepthStencilValue far{1.0f, 0};
        // The range spans every layer of the image, so a single clear also covers all 24 layers of
        // the point array.
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, image.layers};
        vkCmdClearDepthStencilImage(cmd, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &far, 1, &range);
        // Makes the clear visible to fragment shaders before they sample. `finalLayout` has to be
        // the layout that the shadow set's descriptor names for this map.
        TransitionImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, finalLayout, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
    if (ok) initialised = true;
    return ok;
}

// The clear value takes effect only with LOAD_OP_CLEAR; with LOAD_OP_LOAD the old depth survives.
// Storing is needed in both cases, because the scene samples the map after the rendering has
// ended.
VkRenderingAttachmentInfo DepthAttachment(VkImageView view, VkAttachmentLoadOp load) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = view;
    a.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.clearValue.depthStencil = {1.0f, 0};
    return a;
}

// Vulkan reads the attachment through its pointer during vkCmdBeginRendering, so callers may pass
// a temporary. With a layer count of 1, only the first layer of the view is drawn.
void BeginDepthRendering(VkCommandBuffer cmd, const VkRenderingAttachmentInfo& depth, uint32_t width, uint32_t height) {
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &info);
}

// Viewport and scissor cover the same rectangle, which keeps the casters of one spot tile out of
// its neighbours. The height is positive, so a Y flip has to come from the projection matrix.
void SetViewportScissor(VkCommandBuffer cmd, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    const VkViewport viewport{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f};
    const VkRect2D scissor{{x, y}, {w, h}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
}

// One image moved by an empty pass: the barrier is all that is recorded.
void Transition(VkCommandBuffer cmd, const char* resource, const char* pass, VkImage image, VkImageLayout layout,
                RGAccess from, RGAccess to) {
    // The graph is new on each call and knows nothing of earlier work, so `layout` and `from` must
    // describe how the image was really left. Passing UNDEFINED gives up the image's contents.
    RenderGraph graph;
    const uint32_t r = graph.ImportImage(resource, image, VK_IMAGE_ASPECT_DEPTH_BIT, layout, from);
    graph.AddPass(pass, {{r, to}}, nullptr);
    graph.Execute(cmd);
}

// Shadow casters draw the level of detail the camera view draws.
CasterMeshSelector CasterLOD(const Renderer& renderer, core::World& world) {
    // Both captures are references: the selector must not outlive the renderer or the world. The
    // passes hand it to a single DrawShadowCasters call as a temporary.
    return [&renderer, &world](EntityID id, uint32_t slot, const Transform& t) {
        return renderer.SelectLODMesh(world, id, slot, t);
    };
}

} // namespace

// Creates the images, sampler and face views first, then clears the maps, and writes the
// descriptors last. That order matters on failure: DestroyShadowMaps can release what exists
// because this call has not yet pointed the shadow set at it.
bool Renderer::CreateShadowMaps() {
    VulkanDevice& d = *gpu->device;
    ShadowMaps& s = gpu->shadows;
    // Any failure releases everything made so far; the shadow set keeps its placeholders
    // (depth 1, unshadowed) and the passes skip.
    auto fail = [&]() {
        DestroyShadowMaps();
        return false;
    };
    for (uint32_t i = 0; i < kMaxCascades; ++i) {
        const std::string name = "ShadowCascade" + std::to_string(i);
        // LightingStepFails is asked first, so a step it reports as failed skips its Create and
        // takes the same release path as a real failure.
        if (detail::LightingStepFails("shadow.cascades") ||
            !s.cascades[i].Create(d, shadowMapResolution, shadowMapResolution, VK_FORMAT_D32_SFLOAT, kShadowUsage,
                                  VK_IMAGE_ASPECT_DEPTH_BIT, name.c_str()))
            return fail();
    }
    {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        info.magFilter = info.minFilter = VK_FILTER_LINEAR;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        info.maxLod = 1.0f;
        if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &s.sampler))) {
            // The handle is reset because its value is not to be relied on after a failed
            // creation, and DestroyShadowMaps destroys any sampler handle that is not null.
            s.sampler = VK_NULL_HANDLE;
            return fail();
        }
    }
    // Four tiles a side give the 16 places that kMaxSpotShadows hands out. RenderSpotShadowPass
    // finds a tile with slot % 4 and slot / 4, so the three must change together.
    if (detail::LightingStepFails("shadow.spotAtlas") ||
        !s.spotAtlas.Create(d, 4 * spotShadowTileSize, 4 * spotShadowTileSize, VK_FORMAT_D32_SFLOAT, kShadowUsage,
                            VK_IMAGE_ASPECT_DEPTH_BIT, "SpotShadowAtlas"))
        return fail();
    if (detail::LightingStepFails("shadow.pointAtlas") ||
        !s.pointAtlas.Create(d, pointShadowFaceSize, pointShadowFaceSize, VK_FORMAT_D32_SFLOAT, kShadowUsage,
                             VK_IMAGE_ASPECT_DEPTH_BIT, "PointShadowAtlas", kPointShadowLayers, true))
        return fail();
    // Rendering targets one face at a time, so each layer gets a 2D view of its own beside the
    // view of the whole array that the shaders sample.
    for (uint32_t layer = 0; layer < kPointShadowLayers; ++layer) {
        VkImageViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        info.image = s.pointAtlas.image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = VK_FORMAT_D32_SFLOAT;
        info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, layer, 1};
        if (detail::LightingStepFails("shadow.pointFaces") ||
            !NYRA_VK_CHECK(vkCreateImageView(d.device, &info, nullptr, &s.pointFaceViews[layer]))) {
            // Nulled for the same reason as the sampler: teardown walks the whole view array and
            // destroys what is not null.
            s.pointFaceViews[layer] = VK_NULL_HANDLE;
            return fail();
        }
    }
    // NOTE: the cascades get a layout here too: with the sun's shadows off from the first
    // frame the scene would otherwise bind maps that no pass ever gave one.
    bool cascadesReady = false;
    for (uint32_t i = 0; i < kMaxCascades; ++i) {
        // Reset for each cascade. If it stayed true after the first, InitShadowImageLayout would
        // take the others as done and leave them without a layout.
        cascadesReady = false;
        if (!InitShadowImageLayout(d, s.cascades[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, cascadesReady)) return fail();
    }
    // Unlike the cascades, the two atlases keep their flags: RenderSpotShadowPass reads its own to
    // decide whether the old contents can be loaded.
    if (detail::LightingStepFails("shadow.init") ||
        !InitShadowImageLayout(d, s.spotAtlas, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, s.spotAtlasInitialised) ||
        !InitShadowImageLayout(d, s.pointAtlas, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, s.pointAtlasInitialised))
        return fail();

    // The shadow set's own bindings; binding 4 (the virtual shadow map) keeps its placeholder.
    for (uint32_t i = 0; i < kMaxCascades; ++i)
        WriteImageDescriptor(d.device, gpu->shadowSet, i, 0, s.sampler, s.cascades[i].view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The atlases are sampled in the depth read-only layout, the cascades in the shader read-only
    // one. Each must match the layout given at initialisation and the one its pass returns the map
    // to.
    WriteImageDescriptor(d.device, gpu->shadowSet, 5, 0, s.sampler, s.spotAtlas.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    WriteImageDescriptor(d.device, gpu->shadowSet, 6, 0, s.sampler, s.pointAtlas.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    LogRendering.Info("Shadow maps created ({} cascades, {}x{} each)", kMaxCascades, shadowMapResolution, shadowMapResolution);
    return true;
}

// Fits the cascades to the current camera, then clears and draws each map in turn. It leaves the
// matrices, split depths and cascade count in ShadowMaps for the scene constants, so it has to run
// before they are copied for the frame.
void Renderer::RenderShadowPass(core::World& world) {
    ShadowMaps& s = gpu->shadows;
    // Zeroed before the early return, so a skipped pass reports no cascades instead of the last
    // frame's count.
    s.renderedCascades = 0;
    if (!gpu->shadows.pipeline || !s.cascades[0] || !sunCastsShadows || !FramePassRuns(kPassSunCascades)) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // A setting of 0 becomes 1 and one of 9 becomes 4, so n - 1 below is always a valid index.
    const uint32_t n = std::clamp(shadowCascadeCount, 1u, kMaxCascades);
    CascadeSet set;
    set.count = n;
    set.farDistances = ComputeCascadeSplits(kShadowNearPlane, 1000.0f, n, 0.5f);
    // The scene picks its cascade with splits over 500 m; with fewer cascades the last repeats.
    const std::array<float, 6> choice = ComputeCascadeSplits(kShadowNearPlane, 500.0f, n, 0.5f);
    // With n = 2 the four entries are choice[0], choice[1], choice[1], choice[1].
    for (uint32_t k = 0; k < kMaxCascades; ++k) s.cascadeSplits[k] = choice[std::min(k, n - 1)];

    const glm::vec3 sun = SunDirectionOrUp(sunDirection);
    CascadeCamera camera;
    camera.nearDistance = kShadowNearPlane;
    camera.fovYDegrees = glm::degrees(CameraFovY());
    const float xScale = projectionMatrix[0][0], yScale = projectionMatrix[1][1];
    // A zero in [3][3] marks a perspective matrix, and the thresholds keep the division sound. The
    // Y scale may be negative where the projection flips Y, hence the absolute value. Scales of
    // 0.974 and -1.732 give an aspect of about 1.78.
    if (xScale > 0.0001f && std::fabs(yScale) > 0.0001f && projectionMatrix[3][3] == 0.0f) {
        camera.aspect = std::fabs(yScale) / xScale;
        camera.view = viewMatrix;
    } else {
        // Without a usable projection matrix the aspect comes from the display size, or is 1 while
        // the height is still 0.
        camera.aspect = displayHeight ? static_cast<float>(displayWidth) / static_cast<float>(displayHeight) : 1.0f;
        // Half of a 60 degree vertical field of view.
        const float t = std::tan(glm::radians(30.0f));
        glm::mat4 fallback(0.0f);
        fallback[0][0] = 1.0f / (t * camera.aspect);
        fallback[1][1] = -1.0f / t;
        fallback[2][2] = 500.0f / (500.0f - kShadowNearPlane);
        fallback[2][3] = 1.0f;
        fallback[3][2] = -500.0f * kShadowNearPlane / (500.0f - kShadowNearPlane);
        // The inverse projection cancels the projection inside frameViewProjection and leaves the
        // view. This holds as far as that matrix was built from the same terms, so the constants
        // above have to stay in step with it.
        camera.view = glm::inverse(fallback) * frameViewProjection;
    }

    const VkPipelineLayout layout = LayoutOf(*gpu->shadows.pipeline);
    // Runs over all four maps and not just the active ones, because the shadow set binds all four
    // and each must end up cleared and in its sampled layout.
    for (uint32_t i = 0; i < kMaxCascades; ++i) {
        // The index is held at n - 1 because ComputeCascadeViewProj returns the identity from
        // set.count on. With n = 2, maps 2 and 3 get the matrix of cascade 1.
        const glm::mat4 m = ComputeCascadeViewProj(set, sun, std::min(i, n - 1), camera);
        s.cascadeMatrices[i] = m;
        const GpuImage& map = s.cascades[i];
        // Dropping the old contents costs nothing here, since the attachment is cleared on load.
        Transition(cmd, "shadow.cascade", "shadow.transitionToWrite", map.image, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None,
                   RGAccess::DepthWrite);
        BeginDepthRendering(cmd, DepthAttachment(map.view, VK_ATTACHMENT_LOAD_OP_CLEAR), map.width, map.height);
        SetViewportScissor(cmd, 0, 0, map.width, map.height);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*gpu->shadows.pipeline));
        // Inactive cascades stay cleared (lit) and carry the last active cascade's matrix.
        if (i < n) lightingStats.shadowCasterDraws += DrawShadowCasters(gpu->meshSlots, world, cmd, layout, m, CasterLOD(*this, world), NativeBufferOf(gpu->vertexMegaBuffer.get()), NativeBufferOf(gpu->indexMegaBuffer.get()));
        vkCmdEndRendering(cmd);
        // Returns the map to the state its descriptor expects and makes the depth writes visible
        // to the scene's fragment shaders.
        Transition(cmd, "shadow.cascade", "shadow.transitionToSampled", map.image, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                   RGAccess::DepthWrite, RGAccess::FragmentSampled);
    }
    s.renderedCascades = n;
    lightingStats.cascadesRendered = n;
}

// Repeats the slot assignment of the spot and point passes without recording anything, so the
// answer agrees with what they would find. One light with a slot, of either kind, is enough,
// provided its atlas exists. Unchanged spot tiles still count as wanted.
bool Renderer::LocalShadowsWanted() const {
    const ShadowMaps& s = gpu->shadows;
    if (!gpu->shadows.pipeline) return false;
    auto any = [](const std::vector<int32_t>& slots) {
        return std::any_of(slots.begin(), slots.end(), [](int32_t slot) { return slot >= 0; });
    };
    return (s.spotAtlas && any(AssignSpotShadowSlots(spotLights))) || (s.pointAtlas && any(AssignPointShadowSlots(pointLights)));
}

// Redraws only the tiles whose light has changed since they were last drawn. Slots follow list
// order, so when the first of two casting lights stops casting, the second moves from slot 1 to
// slot 0, finds the other light's key there and is drawn again.
void Renderer::RenderSpotShadowPass(core::World& world) {
    ShadowMaps& s = gpu->shadows;
    if (!gpu->shadows.pipeline || !s.spotAtlas || spotLights.empty()) return;
    const std::vector<int32_t> slots = AssignSpotShadowSlots(spotLights);
    if (std::all_of(slots.begin(), slots.end(), [](int32_t slot) { return slot < 0; })) return;

    // A tile is kept while the light holding its slot keeps its position, direction, range and
    // cones; anything else about the light (colour, intensity) and moving casters do not count.
    std::vector<bool> dirty(spotLights.size(), true);
    bool anyDirty = false;
    for (size_t i = 0; i < spotLights.size(); ++i) {
        if (slots[i] < 0) continue;
        const uint64_t key = HashLightShadowKey(spotLights[i]);
        // A reference into the cache, so the assignment below updates the stored key itself. Keys
        // belong to slots, not to lights.
        uint64_t& cached = s.spotKeys[static_cast<size_t>(slots[i])];
        // A matching key means nothing unless the atlas holds drawn or cleared depth.
        if (s.spotAtlasInitialised && key == cached) {
            dirty[i] = false;
        } else {
            // The key is stored before the tile is drawn. A return added between here and the draw
            // loop would leave old depth in a tile that counts as current.
            cached = key;
            anyDirty = true;
        }
    }
    // Returns before any transition, so the atlas stays readable in the layout the scene samples.
    if (!anyDirty) return;

    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // The old layout must be named here for the contents to survive; starting from UNDEFINED would
    // lose the tiles that are not redrawn.
    if (s.spotAtlasInitialised)
        Transition(cmd, "spotShadow.atlas", "spotShadow.transitionToWrite", s.spotAtlas.image,
                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, RGAccess::DepthSampled, RGAccess::DepthWrite);
    else
        Transition(cmd, "spotShadow.atlas", "spotShadow.transitionToWrite", s.spotAtlas.image, VK_IMAGE_LAYOUT_UNDEFINED,
                   RGAccess::None, RGAccess::DepthWrite);
    // The rendering spans the whole atlas, so a clear on load would also wipe the tiles kept from
    // earlier frames. Loading preserves them and leaves clearing to each redrawn tile.
    BeginDepthRendering(cmd, DepthAttachment(s.spotAtlas.view, s.spotAtlasInitialised ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR),
                        s.spotAtlas.width, s.spotAtlas.height);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*gpu->shadows.pipeline));
    const VkPipelineLayout layout = LayoutOf(*gpu->shadows.pipeline);
    const uint32_t tile = spotShadowTileSize;
    for (size_t i = 0; i < spotLights.size(); ++i) {
        if (slots[i] < 0 || !dirty[i]) continue;
        const uint32_t slot = static_cast<uint32_t>(slots[i]);
        // Slots fill the atlas row by row: slot 6 is column 2, row 1, so a tile size of 1024 puts
        // it at (2048, 1024).
        const int32_t x = static_cast<int32_t>(tile * (slot % 4)), y = static_cast<int32_t>(tile * (slot / 4));
        SetViewportScissor(cmd, x, y, tile, tile);
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        clear.clearValue.depthStencil = {1.0f, 0};
        const VkClearRect rect{{{x, y}, {tile, tile}}, 0, 1};
        // Clears just this tile. Without it the loaded depth of the previous drawing would stay
        // and the light would keep its old shadows beside the new ones.
        vkCmdClearAttachments(cmd, 1, &clear, 1, &rect);
        lightingStats.shadowCasterDraws +=
            DrawShadowCasters(gpu->meshSlots, world, cmd, layout, ComputeSpotShadowViewProj(spotLights[i]), CasterLOD(*this, world), NativeBufferOf(gpu->vertexMegaBuffer.get()), NativeBufferOf(gpu->indexMegaBuffer.get()));
        ++lightingStats.spotTilesRendered;
    }
    vkCmdEndRendering(cmd);
    Transition(cmd, "spotShadow.atlas", "spotShadow.transitionToSampled", s.spotAtlas.image,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite, RGAccess::DepthSampled);
    s.spotAtlasInitialised = true;
}

// Draws six single-layer renderings for each light with a slot. No keys are kept, so moving
// casters show up in point shadows every frame, at the cost of a full redraw.
void Renderer::RenderPointShadowPass(core::World& world) {
    ShadowMaps& s = gpu->shadows;
    if (!gpu->shadows.pipeline || !s.pointAtlas || pointLights.empty()) return;
    const std::vector<int32_t> slots = AssignPointShadowSlots(pointLights);
    // Has to come before the transition below, which discards the whole array even if nothing is
    // then drawn.
    if (std::all_of(slots.begin(), slots.end(), [](int32_t slot) { return slot < 0; })) return;

    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    // Point cubes are redrawn every frame: what the layers held before is discarded.
    Transition(cmd, "pointShadow.atlas", "pointShadow.transitionToWrite", s.pointAtlas.image, VK_IMAGE_LAYOUT_UNDEFINED,
               RGAccess::None, RGAccess::DepthWrite);
    const VkPipelineLayout layout = LayoutOf(*gpu->shadows.pipeline);
    const uint32_t size = s.pointAtlas.width;
    for (size_t i = 0; i < pointLights.size(); ++i) {
        if (slots[i] < 0) continue;
        const std::array<glm::mat4, 6> faces = ComputePointShadowViewProj(pointLights[i]);
        for (uint32_t f = 0; f < 6; ++f) {
            // Slot 2, face 3 is layer 15. The highest, slot 3 with face 5, is layer 23, the last
            // of the 24. The face order is that of ComputePointShadowViewProj.
            const VkImageView view = s.pointFaceViews[6 * static_cast<uint32_t>(slots[i]) + f];
            if (!view) continue;
            BeginDepthRendering(cmd, DepthAttachment(view, VK_ATTACHMENT_LOAD_OP_CLEAR), size, size);
            SetViewportScissor(cmd, 0, 0, size, size);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*gpu->shadows.pipeline));
            lightingStats.shadowCasterDraws += DrawShadowCasters(gpu->meshSlots, world, cmd, layout, faces[f], CasterLOD(*this, world), NativeBufferOf(gpu->vertexMegaBuffer.get()), NativeBufferOf(gpu->indexMegaBuffer.get()));
            vkCmdEndRendering(cmd);
            ++lightingStats.pointFacesRendered;
        }
    }
    // One transition returns the whole array after the last face, so no layer is sampled while
    // others are still being written.
    Transition(cmd, "pointShadow.atlas", "pointShadow.transitionToSampled", s.pointAtlas.image,
               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, RGAccess::DepthWrite, RGAccess::DepthSampled);
}

// Also serves as the failure path of CreateShadowMaps, so it must cope with a half-built set. It
// does not wait for the GPU: submitted work that uses the sampler or the face views has to be
// finished before the call.
void Renderer::DestroyShadowMaps() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    ShadowMaps& s = gpu->shadows;
    if (s.sampler) vkDestroySampler(d.device, s.sampler, nullptr);
    // Handles are nulled once destroyed, so a second call does not destroy them again.
    s.sampler = VK_NULL_HANDLE;
    for (GpuImage& cascade : s.cascades) cascade.Destroy(d);
    s.spotAtlas.Destroy(d);
    s.spotAtlasInitialised = false;
    // HashLightShadowKey never returns 0, so after a new creation every light with a slot is drawn
    // afresh.
    s.spotKeys.fill(0);
    // The face views go before the image they were made from.
    for (VkImageView& view : s.pointFaceViews) {
        if (view) vkDestroyImageView(d.device, view, nullptr);
        view = VK_NULL_HANDLE;
    }
    s.pointAtlas.Destroy(d);
    s.pointAtlasInitialised = false;
    s.renderedCascades = 0;
}

} // namespace nyra::rhi

