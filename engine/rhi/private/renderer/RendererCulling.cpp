// GPU frustum culling of the static draws, the cull statistics, and the renderer's debug
// drawing: line segments, the captured camera frustum and the wireframe overlay.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/private/renderer/RendererFaults.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

namespace detail {
std::string g_FailRendererStep;
}

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

// Declared outside the unnamed namespace below: inside it, this would name a different function,
// local to this file, and the calls would not link.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// The culling push constants (compute stage).
struct CullPC {
    // No default here: DispatchCull fills all six planes before its first push. The member order
    // is the byte layout the shader reads, so a change here needs the same change in
    // scene_cull.comp.
    glm::vec4 frustumPlanes[6];
    uint32_t meshIndex = 0;
    uint32_t candidateBase = 0;
    uint32_t candidateCount = 0;
    uint32_t visibleBase = 0;
};
// Six vec4 planes take 96 bytes and the four integers 16, so there is no padding. Vulkan
// guarantees room for only 128 bytes of push constants, which leaves 16 to spare.
static_assert(sizeof(CullPC) == 112);

// Candidates covered by one workgroup in DispatchCull's group count. It has to agree with the
// local size in the shader, or candidates are left out or groups run for nothing.
constexpr uint32_t kCullGroupSize = 64;

} // namespace

// Builds the layout, one descriptor set per frame in flight, the shader and the pipeline, in that
// order because each step needs the ones before. The descriptor pool and the frames' buffers must
// already exist: their handles are written into the sets once, here, so replacing a buffer later
// means writing its set again. A failure after the layout undoes everything through
// DestroyCullPipeline and returns false.
bool Renderer::SetupCullPipeline() {
    VulkanDevice& d = *gpu->device;
    std::vector<VkDescriptorSetLayoutBinding> bindings(3);
    for (uint32_t b = 0; b < 3; ++b) {
        bindings[b] = VkDescriptorSetLayoutBinding{};
        bindings[b].binding = b;
        bindings[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 3;
    layoutInfo.pBindings = bindings.data();
    // The forced failure is tested first, so the Vulkan call is then not made at all. Nothing else
    // exists yet, so clearing the handle is the whole cleanup.
    if (detail::RendererStepFails("cull.layout") ||
        vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &gpu->cull.setLayout) != VK_SUCCESS) {
        gpu->cull.setLayout = VK_NULL_HANDLE;
        LogRendering.Warn("Cull pipeline: vkCreateDescriptorSetLayout failed");
        return false;
    }
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &gpu->cull.setLayout;
        if (gpu->AllocateDescriptorSet(alloc, &gpu->cull.sets[f]) != VK_SUCCESS) {
            gpu->cull.sets[f] = VK_NULL_HANDLE;
            LogRendering.Warn("Cull pipeline: vkAllocateDescriptorSets failed (frame {})", f);
            DestroyCullPipeline();
            return false;
        }
        const FrameResources& fr = gpu->frames[f];
        // The position in this array is the binding number: 0 candidates, 1 visible instances, 2
        // indirect commands. DispatchCull declares its reads and writes to match.
        const IRHIBuffer* buffers[3] = {fr.cullCandidates.get(), fr.visibleInstances.get(), fr.indirectCommands.get()};
        // Declared outside the binding loop because the writes keep pointers into it until
        // vkUpdateDescriptorSets has run.
        VkDescriptorBufferInfo infos[3];
        VkWriteDescriptorSet writes[3];
        for (uint32_t b = 0; b < 3; ++b) {
            infos[b] = {NativeBufferOf(buffers[b]), 0, VK_WHOLE_SIZE};
            writes[b] = VkWriteDescriptorSet{};
            writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[b].dstSet = gpu->cull.sets[f];
            writes[b].dstBinding = b;
            writes[b].descriptorCount = 1;
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[b].pBufferInfo = &infos[b];
        }
        vkUpdateDescriptorSets(d.device, 3, writes, 0, nullptr);
    }
    std::unique_ptr<IRHIShader> shader =
        detail::RendererStepFails("cull.shader") ? nullptr : CreateEmbeddedShader(d, "scene_cull.comp", ShaderStage::Compute);
    if (!shader) {
        LogRendering.Warn("Cull pipeline: failed to create compute shader");
        DestroyCullPipeline();
        return false;
    }
    ComputePipelineDesc desc;
    // The description holds a plain pointer, so the shader has to outlive the creation call. It is
    // released on return; Vulkan does not need the module once the pipeline exists.
    desc.shader = shader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(gpu->cull.setLayout)};
    std::unique_ptr<IRHIPipeline> pipeline = detail::RendererStepFails("cull.pipeline") ? nullptr : d.CreateComputePipeline(desc);
    if (!pipeline) {
        LogRendering.Warn("Cull pipeline: VulkanComputePipeline::Initialize failed");
        DestroyCullPipeline();
        return false;
    }
    gpu->cull.pipeline = std::move(pipeline);
    // Set only after every step has succeeded, so a failed setup never turns culling on.
    gpuCullEnabled = true;
    LogRendering.Info("GPU cull pipeline online");
    return true;
}

// Copes with a half-finished setup and with repeated calls, since every handle is cleared after
// release. It does not wait for the GPU, so no submitted frame may still be using the pipeline.
void Renderer::DestroyCullPipeline() {
    if (!gpu || !gpu->device) return;
    gpu->cull.pipeline.reset();
    // NOTE: the sets go back with the main pool.
    gpu->cull.sets.fill(VK_NULL_HANDLE);
    if (gpu->cull.setLayout) vkDestroyDescriptorSetLayout(gpu->device->device, gpu->cull.setLayout, nullptr);
    gpu->cull.setLayout = VK_NULL_HANDLE;
}

// Records the culling of the current frame's static draws. The pipeline must exist, as it is
// dereferenced unchecked, and no render pass may be open, because Vulkan forbids dispatches inside
// one.
void Renderer::DispatchCull(const std::array<glm::vec4, 6>& planes) {
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const FrameResources& f = gpu->frames[frameIndex];
    const StaticDrawLists& lists = gpu->drawLists;
    RenderGraph graph;
    const uint32_t candidates = graph.ImportBuffer("cull.candidates", NativeBufferOf(f.cullCandidates.get()));
    const uint32_t visible = graph.ImportBuffer("cull.visible", NativeBufferOf(f.visibleInstances.get()));
    const uint32_t indirect = graph.ImportBuffer("cull.indirect", NativeBufferOf(f.indirectCommands.get()));
    const IRHIPipeline& pipeline = *gpu->cull.pipeline;
    const VkDescriptorSet set = gpu->cull.sets[frameIndex];
    // The declared accesses tell the graph what to synchronise. The callback captures locals by
    // reference, so the graph has to execute before this function returns.
    graph.AddPass("cull", {{candidates, RGAccess::ComputeRead}, {visible, RGAccess::ComputeWrite}, {indirect, RGAccess::ComputeWrite}},
                  [&](VkCommandBuffer c) {
                      vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
                      vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &set, 0, nullptr);
                      CullPC pc;
                      for (int i = 0; i < 6; ++i) pc.frustumPlanes[i] = planes[i];
                      for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
                          const uint32_t count = lists.counts[s];
                          if (count == 0) continue;
                          pc.meshIndex = s;
                          // The slot's range starts at its draw command's firstInstance. The
                          // visible range below uses the same base, so the survivors lie where
                          // that indirect draw begins fetching and slots do not overlap.
                          pc.candidateBase = lists.commands[s].firstInstance;
                          pc.candidateCount = count;
                          pc.visibleBase = pc.candidateBase;
                          vkCmdPushConstants(c, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(pc), &pc);
                          // Rounds up so that a partial group still runs: 130 candidates give (130
                          // + 63) / 64 = 3 groups, where plain division would give 2 and miss the
                          // last two.
                          vkCmdDispatch(c, (count + kCullGroupSize - 1) / kCullGroupSize, 1, 1);
                      }
                  });
    // Has no commands of its own: it declares the next use of both buffers, so that the compute
    // writes are finished and visible before the indirect draws and vertex shader read them.
    graph.AddPass("postCullSync", {{visible, RGAccess::VertexShaderRead}, {indirect, RGAccess::IndirectArgs}}, nullptr);
    graph.Execute(cmd);
}

// Stalls until the GPU is idle, then copies the previous frame's buffers. Returns false if either
// cannot be mapped; instanceBytes may already be filled when the second copy fails.
bool Renderer::ReadLastStaticDraws(std::vector<uint8_t>& instanceBytes, std::vector<uint8_t>& commandBytes) {
    if (!initialized || !gpu || !gpu->device) return false;
    gpu->device->WaitIdle();
    // Adding kFramesInFlight first keeps the unsigned index from wrapping below zero: with two
    // frames in flight, index 0 gives (0 + 2 - 1) % 2 = 1.
    const FrameResources& f = gpu->frames[(frameIndex + kFramesInFlight - 1) % kFramesInFlight];
    auto copy = [](IRHIBuffer* buffer, std::vector<uint8_t>& out) {
        if (!buffer) return false;
        const void* mapped = buffer->Map();
        if (!mapped) return false;
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        // Copies the whole buffer, not just the entries the last frame used, so the tail can hold
        // stale data.
        out.assign(bytes, bytes + buffer->GetSize());
        buffer->Unmap();
        return true;
    };
    return copy(f.visibleInstances.get(), instanceBytes) && copy(f.indirectCommands.get(), commandBytes);
}

// Draws each segment as mesh slot 0 stretched into a thin bar, one draw call apiece. It records
// straight into the frame's command buffer, so a render pass compatible with the wireframe
// pipeline must be open.
void Renderer::DrawLineSegments(const LineSegment* segments, uint32_t count) {
    if (!frameInProgress || !segments || count == 0 || !gpu->wireframePipeline) return;
    const MeshSlotGpu& cube = gpu->meshSlots[0];
    if (!cube.vertexBuffer || !cube.indexBuffer) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const IRHIPipeline& pipeline = *gpu->wireframePipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(pipeline));
    const VkBuffer vb = NativeBufferOf(cube.vertexBuffer.get());
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
    vkCmdBindIndexBuffer(cmd, NativeBufferOf(cube.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
    const VkDescriptorSet sets[4] = {gpu->MaterialSet(), gpu->frames[frameIndex].sceneSet, gpu->shadowSet, gpu->environmentSet};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(pipeline), 0, 4, sets, 0, nullptr);
    ScenePushConstants pc;
    pc.textureSlot = static_cast<uint32_t>(std::max(gpu->TextureSlot(0), 0));
    // Fully rough and not metallic: what little the black base still reflects is the same on
    // every edge.
    pc.metallic = 0.0f;
    pc.roughness = 1.0f;
    pc.lightmapSlot = 0xFFFFFFFFu;
    // Segments past the limit are dropped without a message; a longer list needs several calls.
    const uint32_t n = std::min(count, kMaxLineSegmentsPerCall);
    for (uint32_t i = 0; i < n; ++i) {
        const LineSegment& seg = segments[i];
        const glm::vec3 delta = seg.b - seg.a;
        const float length = glm::length(delta);
        if (!(length >= 0.001f)) continue; // also skips NaN segments
        const glm::vec3 dir = delta / length;
        // A nearly vertical segment takes X as its reference: its cross product with Y would be
        // close to zero, and normalising that gives NaN or an unstable side vector.
        const glm::vec3 ref = std::fabs(dir.y) < 0.99f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
        const glm::vec3 side = glm::normalize(glm::cross(dir, ref));
        const glm::vec3 up = glm::cross(side, dir);
        // The columns are width, height, length and centre. From (0,0,0) to (0,0,4), local Z is
        // scaled to 4 and the centre is (0,0,2), which meets both ends if the mesh is one unit
        // wide and centred on its origin.
        pc.model = glm::mat4(glm::vec4(side * 0.02f, 0.0f), glm::vec4(up * 0.02f, 0.0f), glm::vec4(dir * length, 0.0f),
                             glm::vec4((seg.a + seg.b) * 0.5f, 1.0f));
        // A line is its colour, unlit: lit, the box's edges each took their face's light and
        // the nearest one won pixel by pixel, so a line read as a row of bright and dark dashes.
        pc.objectColor = glm::vec4(0.0f, 0.0f, 0.0f, seg.color.a);
        pc.emissive = glm::vec4(glm::vec3(seg.color), 0.0f);
        vkCmdPushConstants(cmd, LayoutOf(pipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
        vkCmdDrawIndexed(cmd, cube.indexCount, 1, 0, 0, 0);
    }
}

// Queues the captured frustum's twelve edges in debugLines and draws nothing itself. The matrix
// has to be invertible.
void Renderer::AppendDebugFrustumLines() {
    const glm::mat4 inverse = glm::inverse(debugFrustumViewProj);
    glm::vec3 corners[8];
    const float xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int z = 0; z < 2; ++z) {
        for (int i = 0; i < 4; ++i) {
            // Takes the corners of Vulkan's clip volume, where depth runs from 0 to 1, back to
            // world space. Corners 0-3 lie at depth 0 and 4-7 at depth 1, in the same order
            // around.
            const glm::vec4 p = inverse * glm::vec4(xy[i][0], xy[i][1], static_cast<float>(z), 1.0f);
            // The inverse of a perspective matrix leaves w different from 1, so the division is
            // needed to get the real position.
            corners[z * 4 + i] = glm::vec3(p) / p.w;
        }
    }
    // One ring at each depth, then the four edges joining them: {1, 5} runs from (1,-1,0) to
    // (1,-1,1).
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) debugLines.push_back({corners[e[0]], corners[e[1]], glm::vec4(1.0f, 0.95f, 0.2f, 1.0f)});
}

// Walks the world and issues one direct draw per visible mesh, apart from the static draw lists,
// so GPU culling does not thin it out. Requires a frame being recorded with a render pass open.
void Renderer::DrawWireframeOverlay(core::World& world) {
    if (!gpu->wireframePipeline) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const IRHIPipeline& pipeline = *gpu->wireframePipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(pipeline));
    const VkDescriptorSet sets[4] = {gpu->MaterialSet(), gpu->frames[frameIndex].sceneSet, gpu->shadowSet, gpu->environmentSet};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(pipeline), 0, 4, sets, 0, nullptr);
    ScenePushConstants pc;
    pc.objectColor = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    pc.textureSlot = static_cast<uint32_t>(std::max(gpu->TextureSlot(0), 0));
    // A negative override counts as unset: metallic then falls back to 0 and roughness to 0.5.
    pc.metallic = std::max(materialMetallicOverride, 0.0f);
    pc.roughness = materialRoughnessOverride >= 0.0f ? materialRoughnessOverride : 0.5f;
    pc.lightmapSlot = 0xFFFFFFFFu;
    world.Each<Transform, MeshComponent>([&](EntityID, Transform& transform, MeshComponent& mesh) {
        // The range check has to come before meshID indexes the slot array. A slot without buffers
        // is skipped as well.
        if (!mesh.visible || mesh.meshID >= kMeshSlotCount) return;
        const MeshSlotGpu& slot = gpu->meshSlots[mesh.meshID];
        if (!slot.vertexBuffer || !slot.indexBuffer) return;
        const VkBuffer vb = NativeBufferOf(slot.vertexBuffer.get());
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
        vkCmdBindIndexBuffer(cmd, NativeBufferOf(slot.indexBuffer.get()), 0, VK_INDEX_TYPE_UINT32);
        // Only the matrix changes between entities; the other push constants keep the values set
        // before the loop.
        pc.model = transform.ToMatrix();
        vkCmdPushConstants(cmd, LayoutOf(pipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
        vkCmdDrawIndexed(cmd, slot.indexCount, 1, 0, 0, 0);
    });
}

} // namespace nyra::rhi
