// The visibility buffer: the "VisBuffer" pass rasterises meshlets into per-pixel ids, and the
// "MeshletResolve" pass inside the scene rendering shades those pixels from the ids.
#include <algorithm>
#include <cstring>

#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/Frustum.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// The casts are unchecked: both helpers must be given a pipeline made by the Vulkan device.
VkPipeline PipelineHandle(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).pipeline; }
VkPipelineLayout LayoutHandle(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).layout; }

// The buffer size, the descriptor range and the upload all use this one size, so they have to
// change together.
constexpr uint64_t kInstanceBytes = kMeshletInstanceCount * sizeof(GPUMeshletInstance);

} // namespace

// Makes the id image and its depth image at render size, then points the existing descriptor sets
// at the new view. Only a failed id image returns false; without the depth image
// RenderVisibilityBuffer skips its pass.
bool Renderer::CreateVisibilityBuffer() {
    vulkan::VulkanDevice& d = *gpu->device;
    MeshletGpu& mg = gpu->meshlets;
    if (!mg.visibility.Create(d, renderWidth, renderHeight, VK_FORMAT_R32_UINT,
                              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                              VK_IMAGE_ASPECT_COLOR_BIT, "VisibilityBuffer"))
        return false;
    // Widened before multiplying so that large sizes cannot overflow 32 bits. At 1920x1080 this is
    // 8294400 bytes, logged as 8100 KB.
    mg.visibilityBytes = static_cast<uint64_t>(renderWidth) * renderHeight * 4;
    if (mg.visibilityDepth.Create(d, renderWidth, renderHeight, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                  VK_IMAGE_ASPECT_DEPTH_BIT, "VisibilityDepth"))
        mg.visibilityDepthBytes = static_cast<uint64_t>(renderWidth) * renderHeight * 4;
    // RenderVisibilityBuffer names shader-read-only as the old layout of its first barrier, and
    // the descriptors declare it too, so the new image must be brought there once. The depth image
    // needs no such step because its barrier starts from undefined in each pass.
    vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        TransitionImage(cmd, mg.visibility, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
    });
    // Both writers skip sets or images that do not exist yet, so this works whether or not the
    // resolve pipeline has been made.
    WriteVisibilityBufferBinding();
    WriteMeshletResolveDescriptors();
    LogRendering.Info("Visibility buffer ready ({}x{} R32_UINT, {} KB)", renderWidth, renderHeight, mg.visibilityBytes / 1024);
    return true;
}

// Leaves the descriptor sets alone; after a resize CreateVisibilityBuffer has to rewrite them
// before they are used again.
void Renderer::DestroyVisibilityBuffer() {
    if (!gpu || !gpu->device) return;
    MeshletGpu& mg = gpu->meshlets;
    mg.visibility.Destroy(*gpu->device);
    mg.visibilityDepth.Destroy(*gpu->device);
    mg.visibilityBytes = mg.visibilityDepthBytes = 0;
}

// Puts the id image at binding 10 of each composite input set, and does nothing while there is no
// image.
void Renderer::WriteVisibilityBufferBinding() {
    if (!gpu->meshlets.visibility) return;
    for (VkDescriptorSet set : gpu->CompositeInputSets())
        WriteImageDescriptor(gpu->device->device, set, 10, 0, gpu->nearestSampler, gpu->meshlets.visibility.view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Builds the resolve's buffers, layouts, sets and pipeline in that order. Each piece is made only
// when missing, so a call that returned false can be repeated later and continues with what
// already exists. Once the pipeline exists the call returns true at once.
bool Renderer::CreateMeshletResolvePipeline() {
    vulkan::VulkanDevice& d = *gpu->device;
    MeshletGpu& mg = gpu->meshlets;
    if (mg.meshletResolvePipeline) return true;
    if (!mg.meshletResolveShader || !gpu->compositeVertexShader || !mg.meshletSetLayout || !gpu->descriptorPool) return false;
    // The arrays hold 8 x 569 storage buffers indexed per pixel by the instance's slot.
    const uint64_t arrayBuffers = 8ull * kMeshSlotCount;
    // With 569 slots the arrays take 4552 descriptors, so both limits must be at least 4568. The
    // check comes before anything is created, so an unsuitable device leaves no half-built state.
    if (!d.shaderStorageBufferArrayNonUniformIndexing || d.maxPerStageStorageBuffers < arrayBuffers + 16 ||
        d.maxDescriptorSetStorageBuffers < arrayBuffers + 16) {
        LogRendering.Warn("Meshlet resolve pipeline skipped — the device cannot index {} storage buffers per pixel", arrayBuffers);
        return false;
    }
    for (auto& buffer : mg.instanceBuffers) {
        if (!buffer) buffer = d.CreateBuffer(BufferUsage::Storage, kInstanceBytes, nullptr);
        if (!buffer) {
            LogRendering.Error("Meshlet instance SSBO create failed");
            return false;
        }
    }
    // Yields a null set on failure, which the callers below test instead of an error code.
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
    // Resets the layout to null on failure, so the later check catches it and the next call tries
    // again.
    auto makeLayout = [&](const std::vector<VkDescriptorSetLayoutBinding>& bindings, VkDescriptorSetLayout* layout) {
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = static_cast<uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, layout))) *layout = VK_NULL_HANDLE;
    };
    // One binding per buffer kind, each an array with one element per mesh slot. The binding
    // numbers follow the order of MeshletBuffers::All(), which WriteMeshletArrayDescriptors relies
    // on.
    if (!mg.meshletArraySetLayout) {
        std::vector<VkDescriptorSetLayoutBinding> bindings(8);
        for (uint32_t i = 0; i < 8; ++i)
            bindings[i] = {i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kMeshSlotCount, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        makeLayout(bindings, &mg.meshletArraySetLayout);
    }
    if (mg.meshletArraySetLayout && !mg.meshletArraySet) {
        mg.meshletArraySet = allocate(mg.meshletArraySetLayout);
        // Fills the set at once if some slot already has meshlets; otherwise the write returns
        // early and has to be repeated after buffers arrive.
        if (mg.meshletArraySet) WriteMeshletArrayDescriptors();
    }
    if (!mg.meshletResolveSetLayout)
        makeLayout({{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
                    {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                   &mg.meshletResolveSetLayout);
    // One set per frame slot. A failed allocation leaves that entry null: the descriptor writer
    // skips it, and ResolveMeshlets draws nothing for that frame slot.
    if (mg.meshletResolveSetLayout)
        for (VkDescriptorSet& set : mg.meshletResolveSets)
            if (!set) set = allocate(mg.meshletResolveSetLayout);
    // The layouts of these three sets become part of the pipeline layout below, so the pipeline
    // cannot be made before they exist.
    if (!gpu->bindless || !gpu->bindless->set) {
        LogRendering.Warn("Meshlet resolve pipeline skipped — bindless registry unavailable");
        return false;
    }
    if (!gpu->shadowSetLayout || !gpu->shadowSet) {
        LogRendering.Warn("Meshlet resolve pipeline skipped — shadow set unavailable");
        return false;
    }
    if (!gpu->environmentSetLayout || !gpu->environmentSet) {
        LogRendering.Warn("Meshlet resolve pipeline skipped — environment set unavailable");
        return false;
    }
    if (!mg.meshletArraySetLayout || !mg.meshletResolveSetLayout) return false;
    GraphicsPipelineDesc desc;
    // Shares the composite's vertex shader; ResolveMeshlets draws it with three vertices and no
    // vertex buffer, so culling is off.
    desc.vertexShader = gpu->compositeVertexShader.get();
    desc.fragmentShader = mg.meshletResolveShader.get();
    desc.cullMode = CullMode::None;
    desc.frontFace = FrontFace::CounterClockwise;
    desc.depthTest = true;
    desc.depthWrite = true;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    // These formats must match the attachments of the rendering in which ResolveMeshlets draws, as
    // dynamic rendering requires; changing the scene targets means changing them here.
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.shadingRateAttachment = d.fragmentShadingRate;
    // The scene's four sets first (so the resolve shares the scene shader's bindings), then the
    // meshlet arrays and the visibility set.
    desc.descriptorSetLayouts = {reinterpret_cast<NativeHandle>(gpu->bindless->layout), reinterpret_cast<NativeHandle>(gpu->sceneSetLayout),
                                 reinterpret_cast<NativeHandle>(gpu->shadowSetLayout), reinterpret_cast<NativeHandle>(gpu->environmentSetLayout),
                                 reinterpret_cast<NativeHandle>(mg.meshletArraySetLayout),
                                 reinterpret_cast<NativeHandle>(mg.meshletResolveSetLayout)};
    mg.meshletResolvePipeline = d.CreateGraphicsPipeline(desc);
    if (!mg.meshletResolvePipeline) {
        LogRendering.Error("Meshlet resolve pipeline create failed");
        return false;
    }
    LogRendering.Info("Meshlet resolve pipeline online (deferred shade from VID)");
    // The sets may have been allocated only in this call, after CreateVisibilityBuffer made its
    // own attempt to write them.
    WriteMeshletResolveDescriptors();
    return true;
}

// Fills all eight arrays for all slots. The layout is made without a partially-bound flag, so
// empty slots need valid buffers too and borrow those of the first filled slot. The frame slots
// share this single set, and its layout does not allow updates after binding, so it must not be
// rewritten while the GPU still uses it.
void Renderer::WriteMeshletArrayDescriptors() {
    MeshletGpu& mg = gpu->meshlets;
    if (!mg.meshletArraySet) return;
    std::vector<bool> has(kMeshSlotCount);
    // The positions buffer stands for the whole slot, which is also why it can serve as the
    // fallback for a missing one below.
    for (uint32_t s = 0; s < kMeshSlotCount; ++s) has[s] = mg.buffers[s].positions != nullptr;
    const std::vector<int32_t> fill = MeshletArrayFill(has);
    // The first entry is negative only when no slot has meshlets; there is then no buffer to point
    // at.
    if (fill.empty() || fill[0] < 0) return;
    std::vector<VkDescriptorBufferInfo> infos(8ull * kMeshSlotCount);
    for (uint32_t j = 0; j < kMeshSlotCount; ++j) {
        const std::array<IRHIBuffer*, 8> all = mg.buffers[static_cast<uint32_t>(fill[j])].All();
        for (uint32_t k = 0; k < 8; ++k) {
            const IRHIBuffer* b = all[k] ? all[k] : all[0]; // tangents and colours fall back to the positions
            // Grouped by binding, so each write can take one contiguous run. With 569 slots,
            // binding 2 of slot 3 lands at 1141.
            infos[k * kMeshSlotCount + j] = {NativeBufferOf(b), 0, VK_WHOLE_SIZE};
        }
    }
    std::array<VkWriteDescriptorSet, 8> writes{};
    for (uint32_t k = 0; k < 8; ++k) {
        writes[k].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[k].dstSet = mg.meshletArraySet;
        writes[k].dstBinding = k;
        writes[k].descriptorCount = kMeshSlotCount;
        writes[k].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[k].pBufferInfo = &infos[k * kMeshSlotCount];
    }
    vkUpdateDescriptorSets(gpu->device->device, 8, writes.data(), 0, nullptr);
}

// Gives each frame's set the shared id image at binding 0 and that frame's own instance buffer at
// binding 1. It has to run again whenever the image is recreated.
void Renderer::WriteMeshletResolveDescriptors() {
    MeshletGpu& mg = gpu->meshlets;
    if (!mg.visibility) return;
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        VkDescriptorSet set = mg.meshletResolveSets[f];
        if (!set) continue;
        WriteImageDescriptor(gpu->device->device, set, 0, 0, gpu->nearestSampler, mg.visibility.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        // The image binding is already written by now; only the instance binding is left out when
        // the buffer is missing.
        if (!mg.instanceBuffers[f]) continue;
        VkDescriptorBufferInfo info{NativeBufferOf(mg.instanceBuffers[f].get()), 0, kInstanceBytes};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.dstBinding = 1;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &info;
        vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
    }
}

// Collects up to kMeshletInstanceCount instances, from the world or from the demo grid, uploads
// their records and draws each with task and mesh shaders into the id image. The index of a record
// is its instance number in the ids, so ResolveMeshlets can find the same record again. It opens
// and closes its own rendering, so it must be recorded outside any other.
void Renderer::RenderVisibilityBuffer(core::World* world) {
    MeshletGpu& mg = gpu->meshlets;
    // Cleared before the early return, so a skipped pass does not leave last frame's entities
    // marked as drawn.
    std::fill(mg.drawnEntities.begin(), mg.drawnEntities.end(), 0);
    mg.lastInstanceCount = 0;
    vulkan::VulkanDevice& d = *gpu->device;
    // Slot 0 must hold meshlets even when the instances come from the world. A return here records
    // no barrier, so the id image stays in the shader-read layout.
    if (!meshletDemoEnabled || !mg.meshletVisPipeline || !mg.visibility || !mg.visibilityDepth || mg.buffers[0].meshletCount == 0 ||
        !mg.buffers[0].descriptorSet || !d.vkCmdDrawMeshTasksEXT)
        return;
    // Without a world, or with meshletStatic off, the demo grid is drawn instead.
    const bool ecs = meshletStatic && world;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);

    std::array<VkImageMemoryBarrier, 2> toTargets{};
    for (VkImageMemoryBarrier& b : toTargets) {
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    toTargets[0].image = mg.visibility.image;
    // The layout left by CreateVisibilityBuffer and by the closing barrier of this pass; all three
    // places have to agree.
    toTargets[0].oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    toTargets[0].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    toTargets[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    toTargets[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    toTargets[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    toTargets[1].image = mg.visibilityDepth.image;
    // Undefined lets the old depth be discarded, which is fine because the attachment is cleared
    // on load and not kept afterwards.
    toTargets[1].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    toTargets[1].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    toTargets[1].srcAccessMask = 0;
    toTargets[1].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    toTargets[1].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    // The fragment stage is among the sources so that earlier reads of the id image finish before
    // it becomes a target.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         0, 0, nullptr, 0, nullptr, 2, toTargets.data());

    VkRenderingAttachmentInfo color{};
    color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    color.imageView = mg.visibility.view;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Zero is the value DecodeVisibilityId treats as no hit, so untouched pixels count as empty.
    color.clearValue.color.uint32[0] = 0;
    VkRenderingAttachmentInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    depth.imageView = mg.visibilityDepth.view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Depth only sorts the meshlets within this pass, so it need not be stored.
    depth.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.clearValue.depthStencil = {1.0f, 0};
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {renderWidth, renderHeight}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &color;
    info.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &info);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {renderWidth, renderHeight}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    const IRHIPipeline& pipeline = *mg.meshletVisPipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineHandle(pipeline));

    const glm::mat4 viewProjection = frameViewProjection;
    const FrustumPlanes planes = FrustumPlanesFromMatrix(viewProjection);
    const vulkan::TextureEntry* whiteEntry = gpu->textures ? gpu->textures->Find(0) : nullptr;
    // Texture 0 supplies the default slot. A negative slot, or no texture table, ends up as slot
    // 0.
    const uint32_t white = whiteEntry ? static_cast<uint32_t>(std::max(gpu->TextureSlot(0), 0)) : 0u;
    std::array<GPUMeshletInstance, kMeshletInstanceCount> instances{};
    // The whole array is uploaded, so the unused records get a valid texture slot as well.
    for (GPUMeshletInstance& inst : instances) inst.textureSlot = white;
    uint32_t count = 0;
    if (ecs) {
        // In materials, texture id 0 means none and gives -1, so the fallback chosen by the caller
        // applies.
        auto slotOf = [&](uint32_t textureId) -> int32_t { return textureId == 0 ? -1 : gpu->TextureSlot(textureId); };
        const int32_t heightSlot = heightMapTextureId >= 0 ? gpu->TextureSlot(static_cast<uint32_t>(heightMapTextureId)) : -1;
        world->Each<Transform, MeshComponent>([&](EntityID id, Transform& transform, MeshComponent& mesh) {
            // The loop over entities is not stopped; once the array is full the remaining ones
            // just return. The ids keep 8 bits for the instance, so kMeshletInstanceCount must not
            // exceed 256.
            if (count >= kMeshletInstanceCount || !mesh.visible) return;
            const Layer* layer = world->GetComponent<Layer>(id);
            const uint32_t layerNumber = layer ? layer->value : 0;
            // The range test must come first, because shifting a 32-bit value by 32 or more is
            // undefined.
            if (layerNumber >= 32 || (visibleLayerMask & (1u << layerNumber)) == 0) return;
            // Entities with bones are left out. Like the others skipped here they stay unmarked in
            // drawnEntities.
            const SkinnedPoseComponent* pose = world->GetComponent<SkinnedPoseComponent>(id);
            if (pose && pose->boneCount > 0) return;
            // The level of detail decides the slot, so this level's meshlets are checked and
            // stored, not those of the entity's own mesh id.
            const uint32_t slot = SelectLODMesh(*world, id, mesh.meshID, transform);
            if (slot >= kMeshSlotCount || mg.buffers[slot].meshletCount == 0 || !mg.buffers[slot].descriptorSet) return;
            GPUMeshletInstance inst;
            inst.model = transform.ToMatrix();
            inst.meshID = slot;
            inst.textureSlot = white;
            // Values for an entity without MaterialParams: white colour and the white slot for
            // albedo, emissive and ORM. The w of zero is the height scale, so there is no relief.
            inst.baseColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
            inst.extra = glm::vec4(0.0f, static_cast<float>(white), 0.0f, static_cast<float>(white));
            inst.detail = glm::vec4(0.0f, 8.0f, 0.0f, 0.0f);
            // The global height map comes first; a material with its own height texture replaces
            // both the scale and the slot further down.
            if (pomScale > 0.0f && heightSlot >= 0) {
                inst.baseColor.w = pomScale;
                inst.emissive.w = static_cast<float>(heightSlot);
            }
            if (const MaterialParams* m = world->GetComponent<MaterialParams>(id)) {
                // Slots travel as floats inside vec4 records, which is exact for whole numbers up
                // to 16777216.
                auto slotOr = [&](uint32_t textureId, int32_t fallback) {
                    const int32_t s = slotOf(textureId);
                    return static_cast<float>(s >= 0 ? s : fallback);
                };
                // Keeps w, which may already hold the global height scale; the emissive line does
                // the same for the height slot.
                inst.baseColor = glm::vec4(glm::vec3(m->baseColor), inst.baseColor.w);
                inst.metallic = m->metallic;
                inst.roughness = m->roughness;
                const int32_t albedo = slotOf(m->albedoTexture);
                inst.textureSlot = albedo >= 0 ? static_cast<uint32_t>(albedo) : white;
                inst.extra = glm::vec4(m->transmission, slotOr(m->emissiveTexture, static_cast<int32_t>(white)),
                                       slotOr(m->normalTexture, 0), slotOr(m->ormTexture, static_cast<int32_t>(white)));
                inst.emissive = glm::vec4(glm::vec3(m->emissive), inst.emissive.w);
                const int32_t height = slotOf(m->heightTexture);
                if (height >= 0) {
                    inst.baseColor.w = m->heightScale;
                    inst.emissive.w = static_cast<float>(height);
                }
                const int32_t detailNormal = slotOf(m->detailNormalTexture);
                inst.detail = detailNormal >= 0 ? glm::vec4(static_cast<float>(detailNormal), m->detailTiling, m->detailFadeStart, m->detailFadeEnd)
                                                : glm::vec4(0.0f, 8.0f, 0.0f, 0.0f);
                inst.uvTransform = glm::vec4(m->uvScaleU, m->uvScaleV, m->uvOffsetU, m->uvOffsetV);
                inst.uvTransform2 = glm::vec4(m->uvRotation, slotOr(m->detailAlbedoTexture, 0), m->triplanarScale, m->triplanarSharpness);
                const int32_t layerTexture = slotOf(m->layerTexture);
                // A missing layer texture is stored as slot 0 with blend 0, so the blend tells it
                // apart from a real slot 0.
                inst.detail2 = glm::vec4(slotOr(m->aoTexture, 0), slotOr(m->detailRoughnessTexture, 0),
                                         static_cast<float>(std::max(layerTexture, 0)), layerTexture >= 0 ? m->layerBlend : 0.0f);
            }
            // A negative override means off. The overrides come after the material so that they
            // win over it.
            if (materialMetallicOverride >= 0.0f) inst.metallic = materialMetallicOverride;
            if (materialRoughnessOverride >= 0.0f) inst.roughness = materialRoughnessOverride;
            if (materialTransmissionOverride >= 0.0f) inst.extra.x = materialTransmissionOverride;
            instances[count++] = inst;
            // Grown on demand: entity index 41 needs 42 entries. The mark is set only after the
            // record is stored, so it covers just the entities handed to this pass.
            if (mg.drawnEntities.size() <= id.index) mg.drawnEntities.resize(id.index + 1, 0);
            mg.drawnEntities[id.index] = 1;
        });
    } else {
        const std::array<GPUMeshletInstance, 9> grid = MeshletDemoGrid(white);
        // Replaces the first nine records; the rest keep the defaults set above.
        std::copy(grid.begin(), grid.end(), instances.begin());
        count = 9;
    }
    mg.lastInstanceCount = count;
    // This frame slot's own buffer: the other slot's may still be read by the frame in flight.
    IRHIBuffer* instanceBuffer = mg.instanceBuffers[frameIndex].get();
    // The full array is copied whatever the count, matching the range bound in the resolve set.
    // ResolveMeshlets reads it through the set of the same frame index.
    if (instanceBuffer) instanceBuffer->UpdateData(instances.data(), kInstanceBytes, 0);

    // Starts at a value that is no mesh, so the first draw binds its set. Consecutive instances of
    // one mesh then share the binding.
    uint32_t bound = kNoMesh;
    for (uint32_t i = 0; i < count; ++i) {
        const GPUMeshletInstance& inst = instances[i];
        const uint32_t m = inst.meshID;
        // World instances were checked while collecting, but the grid names slots 0 and 2
        // unchecked. A skipped record keeps its place, so the later instance numbers still match.
        if (m >= kMeshSlotCount || mg.buffers[m].meshletCount == 0 || !mg.buffers[m].descriptorSet) continue;
        if (m != bound) {
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutHandle(pipeline), 0, 1, &mg.buffers[m].descriptorSet, 0,
                                    nullptr);
            bound = m;
        }
        MeshletPushData push;
        push.mvp = viewProjection * inst.model;
        // The camera goes into model space because the meshlet bounds and cones are stored there.
        push.cameraModelPos = glm::vec4(glm::vec3(glm::inverse(inst.model) * glm::vec4(sceneCameraPosition, 1.0f)), 0.0f);
        for (uint32_t p = 0; p < 6; ++p) {
            const glm::vec4 plane = planes[p];
            // Moves a world plane into model space by dotting it with each matrix column. For a
            // translation of 5 along x, plane (1, 0, 0, 2) becomes (1, 0, 0, 7): the model origin
            // lies at world x = 5, at distance 7.
            push.frustumModelPlanes[p] = glm::vec4(glm::dot(plane, inst.model[0]), glm::dot(plane, inst.model[1]),
                                                   glm::dot(plane, inst.model[2]), glm::dot(plane, inst.model[3]));
        }
        push.meshletTotalCount = mg.buffers[m].meshletCount;
        // The index in the uploaded array, not the entity index; it has to point at the record the
        // resolve will read.
        push.instanceID = i;
        vkCmdPushConstants(cmd, LayoutHandle(pipeline),
                           VK_SHADER_STAGE_TASK_BIT_EXT | VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
        // One task workgroup per 32 meshlets, rounded up: 65 meshlets need 3 groups. The task
        // shader's group size has to match.
        d.vkCmdDrawMeshTasksEXT(cmd, (push.meshletTotalCount + 31) / 32, 1, 1);
    }
    vkCmdEndRendering(cmd);
    // Reuses the first barrier's image and range with the layouts turned round, so that later
    // fragment shaders can sample the finished ids.
    VkImageMemoryBarrier back = toTargets[0];
    back.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    back.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    back.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    back.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &back);
}

// Shades the pixels found by RenderVisibilityBuffer with one screen-wide draw. It begins no
// rendering itself, so it must be recorded inside the scene's rendering and after the visibility
// pass of the same frame, whose instance records it reads.
void Renderer::ResolveMeshlets() {
    MeshletGpu& mg = gpu->meshlets;
    const VkDescriptorSet resolveSet = mg.meshletResolveSets[frameIndex];
    if (!meshletDemoEnabled || !mg.meshletResolvePipeline || !resolveSet || !mg.meshletArraySet || mg.buffers[0].meshletCount == 0)
        return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const IRHIPipeline& pipeline = *mg.meshletResolvePipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineHandle(pipeline));
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {renderWidth, renderHeight}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    if (!gpu->bindless || !gpu->bindless->set || !gpu->shadowSet || !gpu->environmentSet) return;
    // The order must equal the descriptorSetLayouts given in CreateMeshletResolvePipeline. The
    // scene and resolve sets belong to the current frame slot; the other four are shared.
    const VkDescriptorSet sets[6] = {gpu->bindless->set, gpu->frames[frameIndex].sceneSet, gpu->shadowSet, gpu->environmentSet,
                                     mg.meshletArraySet, resolveSet};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutHandle(pipeline), 0, 6, sets, 0, nullptr);
    // 80 bytes, a matrix of 64 and a vector of 16; the layout has to match the push constants the
    // resolve shaders declare.
    struct {
        glm::mat4 viewProj;
        glm::vec4 switches;
    } push;
    // The same matrix the visibility pass used, so the shading agrees with the positions that were
    // rasterised.
    push.viewProj = frameViewProjection;
    push.switches = glm::vec4(meshletColorize ? 1.0f : 0.0f, pomSelfShadow ? 1.0f : 0.0f, cloudCoverage, 0.0f);
    vkCmdPushConstants(cmd, LayoutHandle(pipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
    // Three vertices without a vertex buffer, generated by the vertex shader.
    vkCmdDraw(cmd, 3, 1, 0, 0);
}

// Copies the id image back to the CPU, one raw value per pixel, ready for DecodeVisibilityId. On
// failure it returns false and leaves the outputs unchanged. The image was created with
// transfer-source usage for such copies.
bool Renderer::ReadVisibilityBuffer(std::vector<uint32_t>& ids, uint32_t& width, uint32_t& height) {
    if (!gpu || !gpu->device || !gpu->meshlets.visibility) return false;
    const GpuImage& image = gpu->meshlets.visibility;
    std::vector<uint8_t> bytes;
    if (!ReadImageBytes(*gpu->device, image, 4, bytes)) return false;
    ids.resize(bytes.size() / 4);
    // The pixels arrive as bytes, so they are copied into 32-bit values rather than read through a
    // cast pointer.
    std::memcpy(ids.data(), bytes.data(), ids.size() * 4);
    // The size comes from the image itself, so it matches the ids even if the render size has
    // changed since.
    width = image.width;
    height = image.height;
    return true;
}

} // namespace nyra::rhi
