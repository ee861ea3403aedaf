// Terrain drawing: the terrain pipeline, the splat map, the landscape mesh buffers and the draw
// that writes the virtual-texture feedback target, plus the r.terrain.test landscape.
#include "rhi/Renderer.h"

#include "core/Log.h"
#include "rhi/Landscape.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"
#include "rhi/private/renderer/terrain/TerrainTestLandscape.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// The terrain's push constants (vertex and fragment stages, the first 96 bytes of the range).
struct TerrainPushConstants {
    // 64 bytes here, 16 in the vector below and four 4-byte integers add up to the asserted 96.
    // Reordering or resizing a field has to be matched in the shaders' block.
    glm::mat4 model{1.0f};
    glm::vec4 terrainParams{10.0f};
    uint32_t useRVT = 0;
    uint32_t pageTableDim = kRVTPageTableDim;
    uint32_t atlasGridDim = 32;
    uint32_t pad = 0;
};
static_assert(sizeof(TerrainPushConstants) == 96);

// Contents are stored because the scene's rendering is paused and resumed around the terrain, and
// the next begin loads what this one left. The clear value stays zero from the
// value-initialisation, so a cleared attachment starts as all zeros.
VkRenderingAttachmentInfo Attachment(VkImageView view, VkImageLayout layout, VkAttachmentLoadOp load) {
    VkRenderingAttachmentInfo a{};
    a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    a.imageView = view;
    a.imageLayout = layout;
    a.loadOp = load;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    return a;
}

} // namespace

// Picks the shader variant and set layouts from the virtual-texture objects that exist at the time
// of the call, so the sampler set and feedback target must be created first. On failure there is
// no pipeline, and UploadTerrainMesh then returns without drawing.
bool Renderer::CreateTerrainPipeline() {
    VulkanDevice& d = *gpu->device;
    TerrainGpu& t = gpu->terrain;
    const RVTGpu& rvtGpu = t.rvt;
    const bool samplerSide = rvtGpu.samplerSetLayout && rvtGpu.samplerSet;
    // The feedback target is only worth writing when the shader can also read the pages.
    t.feedbackActive = static_cast<bool>(rvtGpu.feedback) && samplerSide;
    // With both the feedback target and the sampler set, the shader reads pages and writes
    // feedback; with the sampler set alone it only reads them. A feedback target without the
    // sampler set falls through to the basic shader.
    const char* fragment = t.feedbackActive ? "terrain/terrain.frag" : samplerSide ? "terrain/terrain_rvt.frag"
                                                                                   : "terrain/terrain_basic.frag";
    t.vertexShader = CreateEmbeddedShader(d, "terrain/terrain.vert", ShaderStage::Vertex);
    t.fragmentShader = CreateEmbeddedShader(d, fragment, ShaderStage::Fragment);
    if (!t.vertexShader || !t.fragmentShader) {
        LogRendering.Warn("Failed to create terrain shaders");
        t.vertexShader.reset();
        t.fragmentShader.reset();
        t.feedbackActive = false;
        return false;
    }
    GraphicsPipelineDesc desc;
    desc.vertexShader = t.vertexShader.get();
    desc.fragmentShader = t.fragmentShader.get();
    desc.vertexBindings = {{0, static_cast<uint32_t>(sizeof(Vertex)), false}};
    // Offsets are written by hand and must follow the layout of Vertex. Location 3 ends at byte 44
    // and location 4 starts at 60, so the 16 bytes between are skipped; a field moved in Vertex
    // silently feeds wrong data here.
    desc.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0},   {1, 0, RHIFormat::RGB32_FLOAT, 12},
                             {2, 0, RHIFormat::RG32_FLOAT, 24},   {3, 0, RHIFormat::RGB32_FLOAT, 32},
                             {4, 0, RHIFormat::RGBA32_UINT, 60},  {5, 0, RHIFormat::RGBA32_FLOAT, 76}};
    desc.topology = PrimitiveTopology::TriangleList;
    desc.cullMode = CullMode::Back;
    desc.frontFace = FrontFace::CounterClockwise;
    desc.depthTest = true;
    desc.depthWrite = true;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    // The formats must match the attachments bound at draw time: UploadTerrainMesh opens a
    // rendering with three colour attachments when feedback is active, and otherwise draws inside
    // the scene's own.
    if (t.feedbackActive) desc.colorFormats[2] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    // Position in this list is the set number: 0 for the splat map, 1 for the scene, 2 for the
    // page table and atlas. The binds in UploadTerrainMesh rely on that order.
    desc.descriptorSetLayouts = {vulkan::ToHandle(gpu->perTextureSetLayout), vulkan::ToHandle(gpu->sceneSetLayout)};
    if (samplerSide) desc.descriptorSetLayouts.push_back(vulkan::ToHandle(rvtGpu.samplerSetLayout));
    t.pipeline = d.CreateGraphicsPipeline(desc);
    if (!t.pipeline) {
        LogRendering.Warn("Failed to create terrain pipeline");
        t.feedbackActive = false;
        return false;
    }
    LogRendering.Info("Terrain pipeline created (RVT feedback {})", t.feedbackActive ? "active" : "inactive");
    return true;
}

// Frees what was retired the last time this frame slot was recorded. Call it after the slot's
// fence has been waited for and before anything new is retired into the slot, or objects still in
// use would go.
void Renderer::ReleaseRetiredTerrain() {
    TerrainGpu& t = gpu->terrain;
    t.retiredBuffers[frameIndex].clear();
    for (const uint32_t id : t.retiredSplatmaps[frameIndex]) DestroyGPUTexture(id);
    t.retiredSplatmaps[frameIndex].clear();
}

// Nothing here waits for the device, so the GPU must have finished with the terrain before the
// call. The virtual-texture objects and the test mesh are left alone.
void Renderer::DestroyTerrain() {
    if (!gpu) return;
    TerrainGpu& t = gpu->terrain;
    for (auto& list : t.retiredBuffers) list.clear();
    for (auto& list : t.retiredSplatmaps) list.clear(); // the texture table goes with the renderer
    t.vertexBuffer.reset();
    t.indexBuffer.reset();
    t.indexCount = t.vertexCount = 0;
    t.meshUploaded = false;
    t.pipeline.reset();
    t.vertexShader.reset();
    t.fragmentShader.reset();
    t.feedbackActive = false;
    t.splatmapId = -1; // the texture table goes with the renderer's textures
}

// Expects four bytes per texel in rgba. Null pixels or a zero size select no splat map, and the
// draw then binds the white texture.
void Renderer::SetTerrainSplatmap(uint32_t width, uint32_t height, const uint8_t* rgba) {
    if (!gpu) return;
    TerrainGpu& t = gpu->terrain;
    if (!rgba || width == 0 || height == 0) {
        t.splatmapId = -1;
        return;
    }
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = RHIFormat::RGBA8_UNORM;
    desc.pixels = rgba;
    // The new texture is made before the old one is given up, so a failed creation leaves the
    // previous splat map in use.
    const uint32_t id = CreateGPUTexture(desc);
    if (id == kInvalidTextureId) {
        LogRendering.Error("SetTerrainSplatmap: CreateGPUTexture failed");
        return;
    }
    // The old splat map is no longer drawn; its table entry goes (id 0 is the white texture).
    if (t.splatmapId > 0) {
        // Draws already recorded in this frame may refer to the old texture's descriptor set, so
        // the id waits in the slot's list until ReleaseRetiredTerrain.
        if (frameInProgress) t.retiredSplatmaps[frameIndex].push_back(static_cast<uint32_t>(t.splatmapId));
        else DestroyGPUTexture(static_cast<uint32_t>(t.splatmapId));
    }
    t.splatmapId = static_cast<int32_t>(id);
    // Resident pages may have been made from the old splat map.
    if (rvtSamplingEnabled && rvt) rvt->Invalidate();
}

// Dropping the buffers and the uploaded flag is what makes the next UploadTerrainMesh take a new
// mesh; without this call it keeps drawing the old one.
void Renderer::ClearTerrain() {
    if (!gpu) return;
    TerrainGpu& t = gpu->terrain;
    // The frame being recorded may already draw with the buffers, and the one in flight may.
    if (frameInProgress) {
        // The move leaves both pointers null, so the resets further down free nothing in this
        // branch. Null entries may enter the list when no mesh was uploaded, which is harmless
        // when it is cleared.
        t.retiredBuffers[frameIndex].push_back(std::move(t.vertexBuffer));
        t.retiredBuffers[frameIndex].push_back(std::move(t.indexBuffer));
    } else if (t.vertexBuffer || t.indexBuffer) {
        // With no frame being recorded there is no slot to retire into, so the buffers are freed
        // at once after the device goes idle. The wait is skipped when there is nothing to free.
        gpu->device->WaitIdle();
    }
    t.vertexBuffer.reset();
    t.indexBuffer.reset();
    t.indexCount = t.vertexCount = 0;
    t.meshUploaded = false;
    // The zeroed table goes up before the next draw: entries left on the GPU would point the
    // new terrain at pages the cache no longer holds, and those pages would never be asked for.
    if (rvt) rvt->Invalidate();
}

bool Renderer::HasTerrainPipeline() const { return gpu && gpu->terrain.pipeline; }
bool Renderer::TerrainFeedbackActive() const { return gpu && gpu->terrain.feedbackActive; }
uint32_t Renderer::GetTerrainIndexCount() const { return gpu ? gpu->terrain.indexCount : 0; }
const LandscapeMesh* Renderer::GetTerrainTestMesh() const { return gpu ? &gpu->terrain.testMesh : nullptr; }

// Uploads the mesh on the first call after a clear, then draws it. Must be called while the
// scene's rendering is open: it may end that rendering, but leaves one open again on return. Later
// calls ignore the contents of mesh and use only model.
void Renderer::UploadTerrainMesh(const LandscapeMesh& mesh, const glm::mat4& model) {
    if (!gpu || !gpu->terrain.pipeline || !frameInProgress) return;
    TerrainGpu& t = gpu->terrain;
    VulkanDevice& d = *gpu->device;
    if (!t.meshUploaded || !t.vertexBuffer) {
        if (mesh.vertices.empty() || mesh.indices.empty()) return;
        t.vertexBuffer = d.CreateBuffer(BufferUsage::Vertex | BufferUsage::DeviceLocal,
                                        uint64_t{mesh.vertices.size()} * sizeof(Vertex), mesh.vertices.data());
        t.indexBuffer = d.CreateBuffer(BufferUsage::Index | BufferUsage::DeviceLocal,
                                       uint64_t{mesh.indices.size()} * sizeof(uint32_t), mesh.indices.data());
        t.vertexCount = static_cast<uint32_t>(mesh.vertices.size());
        t.indexCount = static_cast<uint32_t>(mesh.indices.size());
        t.meshUploaded = true;
        LogRendering.Info("Terrain mesh uploaded: {} verts, {} indices", t.vertexCount, t.indexCount);
    }
    if (!t.vertexBuffer || !t.indexBuffer) return;

    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    RVTGpu& r = t.rvt;
    const bool samplerSide = r.samplerSetLayout && r.samplerSet;
    if (t.feedbackActive) {
        // Copies and layout changes can't be recorded inside this rendering, and the feedback
        // target needs a third attachment that the scene's rendering lacks, so it ends here and a
        // separate one is opened below.
        vkCmdEndRendering(cmd);
        // This frame's new pages and table go in before the draw samples them.
        if (samplerSide) RecordRVTUpdates(cmd);
        // Going from the undefined layout discards the contents, which costs nothing since the
        // attachment is cleared on load. The flag keeps this to the first use, as the old layout
        // named here is right only then.
        if (!r.feedbackInitialised && r.feedback) {
            TransitionImage(cmd, r.feedback, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            r.feedbackInitialised = true;
        }
        // The order follows colorFormats in CreateTerrainPipeline. Colour, normals and depth are
        // loaded to keep what the scene has drawn; feedback is cleared so that requests from an
        // earlier frame don't survive where no terrain is drawn.
        VkRenderingAttachmentInfo colors[3] = {
            Attachment(gpu->hdr.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD),
            Attachment(gpu->normal.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD),
            Attachment(r.feedback.view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_CLEAR)};
        VkRenderingAttachmentInfo depth =
            Attachment(gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_LOAD_OP_LOAD);
        VkRenderingInfo info{};
        info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        // The area must fit inside each attachment, so the feedback target has to be at least the
        // render size. It may be larger, which is why area, viewport and scissor use the render
        // size and not the target's.
        info.renderArea = {{0, 0}, {renderWidth, renderHeight}};
        info.layerCount = 1;
        info.colorAttachmentCount = 3;
        info.pColorAttachments = colors;
        info.pDepthAttachment = gpu->depth.view ? &depth : nullptr;
        vkCmdBeginRendering(cmd, &info);
        const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {renderWidth, renderHeight}};
        vkCmdSetViewport(cmd, 0, 1, &viewport);
        vkCmdSetScissor(cmd, 0, 1, &scissor);
    } else if (samplerSide && (!r.pendingFills.empty() || (rvt && rvt->pageTableDirty))) {
        // Without the feedback pass the draw sits inside the scene's rendering, where no copy
        // can be recorded: the rendering pauses for the forced pages.
        vkCmdEndRendering(cmd);
        RecordRVTUpdates(cmd);
        // Loading instead of clearing keeps everything drawn before the pause.
        BeginSceneRendering(VK_ATTACHMENT_LOAD_OP_LOAD, false);
    }

    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*t.pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
    const VkBuffer vb = NativeBufferOf(t.vertexBuffer.get());
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    vkCmdBindIndexBuffer(cmd, NativeBufferOf(t.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
    // Set 0: the splat map, or the white texture when there is none.
    VkDescriptorSet splat = VK_NULL_HANDLE;
    if (gpu->textures) {
        const vulkan::TextureEntry* entry =
            t.splatmapId >= 0 ? gpu->textures->Find(static_cast<uint32_t>(t.splatmapId)) : nullptr;
        // Also covers an id whose table entry is gone or has no descriptor set.
        if (!entry || !entry->descriptorSet) entry = gpu->textures->Find(0);
        if (entry) splat = entry->descriptorSet;
    }
    if (splat) vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 0, 1, &splat, 0, nullptr);
    const VkDescriptorSet scene = gpu->frames[frameIndex].sceneSet;
    if (scene) vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 1, 1, &scene, 0, nullptr);
    if (samplerSide)
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout, 2, 1, &r.samplerSet, 0, nullptr);
    TerrainPushConstants push;
    push.model = model;
    // Set 2 is bound whenever the pipeline layout has it, while this flag follows the current
    // setting, so sampling can be switched without rebuilding the pipeline.
    push.useRVT = samplerSide && rvtSamplingEnabled ? 1u : 0u;
    push.atlasGridDim = rvt ? rvt->SlotsPerRow() : 32u;
    // The stage flags must name both stages of the layout's push-constant range, even for a value
    // that only one of them reads.
    vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    vkCmdDrawIndexed(cmd, t.indexCount, 1, 0, 0, 0);

    if (t.feedbackActive) {
        vkCmdEndRendering(cmd);
        // The copy has to sit between the two renderings. Without a mapped read-back buffer for
        // this slot it is skipped, but the scene's rendering is still reopened for the draws that
        // follow.
        if (r.feedback && r.ring[frameIndex].mapped) CopyRVTFeedback();
        BeginSceneRendering(VK_ATTACHMENT_LOAD_OP_LOAD, false);
    }
}

// Clearing comes after the new mesh is stored: it drops the buffers of any earlier terrain, so the
// next UploadTerrainMesh uploads testMesh. The splat map has one texel per cell, not per point.
// Needs gpu to be set, which DrawTerrainTest checks.
void Renderer::RunTerrainTest() {
    const Landscape land = BuildTerrainTestLandscape();
    TerrainGpu& t = gpu->terrain;
    t.testMesh = land.BuildMesh();
    const std::vector<uint8_t> splat = land.BuildSplatmap();
    if (!splat.empty()) SetTerrainSplatmap(land.cellsX, land.cellsZ, splat.data());
    ClearTerrain();
    terrainTestBuilt = true;
    LogRendering.Info("r.terrain.test - built {}x{} test landscape ({} verts, {} indices)", land.cellsX, land.cellsZ,
                      t.testMesh.vertices.size(), t.testMesh.indices.size());
}

// The landscape is built on the first enabled call and reused afterwards, so later frames only
// draw. Outside a frame the build still happens but UploadTerrainMesh draws nothing.
void Renderer::DrawTerrainTest() {
    if (!terrainTestEnabled || !gpu) return;
    GpuScope scope(*this, "TerrainTest");
    if (!terrainTestBuilt) RunTerrainTest();
    if (!gpu->terrain.testMesh.vertices.empty()) UploadTerrainMesh(gpu->terrain.testMesh, glm::mat4(1.0f));
}

} // namespace nyra::rhi
