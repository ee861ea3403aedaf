// GPU skinning: registration of skinned meshes, the per-frame "GPUSkinning" dispatches on the
// graphics or the async-compute queue, and the async-compute self-test commands.
#include "rhi/private/renderer/geometry/GpuSkinning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <glm/geometric.hpp>

#include "core/Console.h"
#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/RendererCommandHost.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/geometry/SubmissionPlan.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanBufferBarrier.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::BufferBarrier;
using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::VulkanDevice;

// Called with the IRHIBuffer behind a skinned mesh or the vertex mega-buffer, to get the Vulkan
// handle that descriptors and barriers need.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// Builds a compute-only layout whose bindings run from 0 to count - 1, all of one type with one
// descriptor each; count 3 gives bindings 0, 1 and 2. Failure comes back as VK_NULL_HANDLE, so
// callers test the handle and need no VkResult.
VkDescriptorSetLayout MakeLayout(VkDevice device, VkDescriptorType type, uint32_t count) {
    std::vector<VkDescriptorSetLayoutBinding> bindings(count);
    for (uint32_t b = 0; b < count; ++b) {
        bindings[b] = VkDescriptorSetLayoutBinding{};
        bindings[b].binding = b;
        bindings[b].descriptorType = type;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    // The create info only points into the vector, which therefore has to stay alive until the
    // create call below has returned.
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
    return layout;
}

// Records one mesh's dispatch. The caller must have bound the compute pipeline already, since only
// sets and push constants are set here. boneBase counts matrices, not bytes: it is the index of
// the first matrix of the bone region to read, so region 1 of a 30-bone mesh is 30.
void RecordDispatch(VkCommandBuffer cmd, const IRHIPipeline& pipeline, const SkinnedMesh& mesh, uint32_t boneBase) {
    const VkDescriptorSet sets[2] = {mesh.set0, mesh.set1};
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 2, sets, 0, nullptr);
    vkCmdPushConstants(cmd, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(boneBase), &boneBase);
    vkCmdDispatch(cmd, mesh.groupCount, 1, 1);
}

} // namespace

// Linear search by mesh slot, null when the slot is not a skinned mesh. The pointer goes into the
// meshes vector, so it must not be kept across a RegisterSkinnedMesh or DestroySkinning call.
SkinnedMesh* SkinningGpu::Find(uint32_t slot) {
    for (SkinnedMesh& m : meshes)
        if (m.meshSlot == slot) return &m;
    return nullptr;
}

// Both outputs are overwritten, not added to. With a single influence of weight 1 on a bone that
// translates by (5, 0, 0), a vertex at (0.5, -0.5, -0.5) comes out at (5.5, -0.5, -0.5) and its
// normal is unchanged.
void SkinVertexReference(const Vertex& v, const glm::mat4* bones, uint32_t boneCount, glm::vec3& position, glm::vec3& normal) {
    const glm::vec4 p(v.position[0], v.position[1], v.position[2], 1.0f);
    const glm::vec3 n(v.normal[0], v.normal[1], v.normal[2]);
    position = glm::vec3(0.0f);
    normal = glm::vec3(0.0f);
    for (int k = 0; k < 4; ++k) {
        const uint32_t bone = v.boneIndices[k];
        const float weight = v.boneWeights[k];
        // The range test has to come before bones is indexed: an influence may name a bone beyond
        // the array, and it is then dropped rather than clamped.
        if (bone >= boneCount || weight == 0.0f) continue;
        // p has w = 1, so the bone's translation moves the position; the normal below goes through
        // the upper 3x3 part only and ignores translation.
        position += weight * glm::vec3(bones[bone] * p);
        normal += weight * (glm::mat3(bones[bone]) * n);
    }
}

MeshData MakeSkinningTestCube() {
    MeshData cube = MeshData::CreateCube(1.0f);
    for (Vertex& v : cube.vertices) {
        v.boneIndices[0] = 0;
        v.boneWeights[0] = 1.0f;
    }
    return cube;
}

// The pipeline is the last object CreateSkinningPipeline makes, and its failure paths leave it
// null, so a non-null pipeline means that the layouts and the descriptor pool exist as well.
bool Renderer::HasGpuSkinning() const { return gpu && gpu->skinning.pipeline != nullptr; }

// Needs gpu and its device to be set, as neither is tested here. Objects are made in order of
// dependence: layouts, pool, shader, pipeline. From the second step on, a failure goes through
// DestroySkinning, which copes with a half-built state; a failure of the first step has nothing to
// release.
bool Renderer::CreateSkinningPipeline() {
    VulkanDevice& d = *gpu->device;
    SkinningGpu& sk = gpu->skinning;
    // Set 0 holds the source vertices, the bone matrices and the vertex mega-buffer, at bindings
    // 0, 1 and 2 as RegisterSkinnedMesh writes them.
    sk.set0Layout = MakeLayout(d.device, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3);
    if (!sk.set0Layout) {
        LogRendering.Warn("Skinning: set0 layout failed");
        return false;
    }
    // Set 1 holds only the SkinningLayout uniform record.
    sk.set1Layout = MakeLayout(d.device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1);
    if (!sk.set1Layout) {
        LogRendering.Warn("Skinning: set1 layout failed");
        DestroySkinning();
        return false;
    }
    // Sized for a full table: each mesh takes two sets, with three storage descriptors and one
    // uniform descriptor between them. For 576 meshes that is 1728 storage descriptors, 576
    // uniform descriptors and 1152 sets. Another binding in either set means raising these counts
    // too.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3 * kMaxSkinnedMeshes},
                                           {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kMaxSkinnedMeshes}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 2 * kMaxSkinnedMeshes;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(d.device, &poolInfo, nullptr, &sk.descriptorPool) != VK_SUCCESS) {
        // DestroySkinning destroys any non-null pool, so the handle must be null before it runs.
        sk.descriptorPool = VK_NULL_HANDLE;
        LogRendering.Warn("Skinning: descriptor pool failed");
        DestroySkinning();
        return false;
    }
    // The shader object is needed only while the pipeline is being created and is released when
    // this function returns.
    std::unique_ptr<IRHIShader> shader = CreateEmbeddedShader(d, "geometry/gpu_skinning.comp", ShaderStage::Compute);
    if (!shader) {
        LogRendering.Warn("Skinning: shader create failed");
        DestroySkinning();
        return false;
    }
    ComputePipelineDesc desc;
    desc.shader = shader.get();
    // The position in this list is the set number, so the order must agree with the sets array in
    // RecordDispatch.
    desc.descriptorSetLayouts = {vulkan::ToHandle(sk.set0Layout), vulkan::ToHandle(sk.set1Layout)};
    sk.pipeline = d.CreateComputePipeline(desc);
    if (!sk.pipeline) {
        LogRendering.Warn("Skinning: pipeline init failed");
        DestroySkinning();
        return false;
    }
    LogRendering.Info("GPU skinning pipeline online");
    return true;
}

// Releases whatever exists, after a partial creation too, and nulls each handle so that a second
// call finds nothing to do. It does not wait for the GPU itself: submitted work that uses these
// objects has to be finished before the call.
void Renderer::DestroySkinning() {
    if (!gpu || !gpu->device) return;
    VkDevice device = gpu->device->device;
    SkinningGpu& sk = gpu->skinning;
    // The meshes' descriptor sets are not freed one by one; they go with the descriptor pool
    // below.
    sk.meshes.clear();
    sk.pipeline.reset();
    for (VkSemaphore& s : sk.asyncSemaphores)
        if (s) vkDestroySemaphore(device, s, nullptr), s = VK_NULL_HANDLE;
    // Destroying the pool frees its command buffers, so their handles are only cleared afterwards.
    if (sk.asyncCommandPool) vkDestroyCommandPool(device, sk.asyncCommandPool, nullptr);
    sk.asyncCommandPool = VK_NULL_HANDLE;
    sk.asyncCommandBuffers = {};
    if (sk.descriptorPool) vkDestroyDescriptorPool(device, sk.descriptorPool, nullptr);
    sk.descriptorPool = VK_NULL_HANDLE;
    for (VkDescriptorSetLayout* l : {&sk.set0Layout, &sk.set1Layout})
        if (*l) vkDestroyDescriptorSetLayout(device, *l, nullptr), *l = VK_NULL_HANDLE;
    sk.asyncPending = false;
    // The cube's entry went with the meshes. If its slot were kept, the self-tests would reuse an
    // id that Find no longer knows.
    sk.testCubeSlot = kNoMesh;
}

// Returns the mesh slot, which serves as the skinned id from then on, or kNoMesh. It refuses when
// the pipeline or mega-buffer is absent, the table is full, there are no bones or there are no
// vertices. The new mesh is not dirty: the copy in the mega-buffer shows the bind pose until
// UpdateSkinnedMeshBones is called.
uint32_t Renderer::RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount) {
    if (!gpu || !gpu->skinning.pipeline || !gpu->vertexMegaBuffer || gpu->skinning.meshes.size() >= kMaxSkinnedMeshes ||
        boneCount == 0 || mesh.vertices.empty())
        return kNoMesh;
    VulkanDevice& d = *gpu->device;
    SkinningGpu& sk = gpu->skinning;
    // The mega-buffer copy carries no weights: the compute pass has already skinned it, and the
    // scene's vertex stage must not skin it again.
    MeshData drawn = mesh;
    for (Vertex& v : drawn.vertices) std::fill(std::begin(v.boneWeights), std::end(v.boneWeights), 0.0f);
    const uint32_t slot = AllocateRuntimeMesh(drawn, 1);
    if (slot == kNoMesh) return kNoMesh;
    const MeshSlotGpu& slotGpu = gpu->meshSlots[slot];
    // The dispatch writes its result into the mega-buffer, so a mesh stored elsewhere has no
    // destination for it.
    if (!slotGpu.inMegaBuffer) {
        LogRendering.Warn("RegisterSkinnedMesh: mesh {} not in megabuffer", slot);
        return kNoMesh;
    }
    SkinnedMesh m;
    m.meshSlot = slot;
    m.vertexCount = static_cast<uint32_t>(mesh.vertices.size());
    // Rounds up so that a partly filled last group still runs: 64 vertices give 1 group, 65 give
    // 2, and 100 give (100 + 63) / 64 = 2.
    m.groupCount = (m.vertexCount + kSkinningGroupSize - 1) / kSkinningGroupSize;
    m.boneCount = boneCount;
    SkinningLayout layout;
    layout.vertexCount = m.vertexCount;
    layout.boneCount = boneCount;
    // Turns an offset in vertices into one in 32-bit words. With the 100-byte stride stated in
    // SkinningLayout, a vertex is 25 words, so vertex offset 10 becomes word 250.
    layout.destBaseDwords = static_cast<uint32_t>(slotGpu.megaVertexOffset) * (sizeof(Vertex) / 4);
    // Uploads the caller's mesh with its weights, not the stripped copy. Each dispatch starts
    // again from this bind pose, so poses replace one another and never accumulate.
    m.sourceVertices = d.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceLocal,
                                      static_cast<uint64_t>(m.vertexCount) * sizeof(Vertex), mesh.vertices.data());
    // All frames' regions start as identity. With 30 bones and two frames that is 60 matrices of
    // 64 bytes, or 3840 bytes.
    const std::vector<glm::mat4> identity(static_cast<size_t>(boneCount) * kFramesInFlight, glm::mat4(1.0f));
    m.boneMatrices = d.CreateBuffer(BufferUsage::Storage, identity.size() * sizeof(glm::mat4), identity.data());
    m.layoutBuffer = d.CreateBuffer(BufferUsage::Uniform, sizeof(layout), &layout);
    // The mesh is still a local here, so returning releases the buffers that were created.
    if (!m.sourceVertices || !m.boneMatrices || !m.layoutBuffer) {
        LogRendering.Warn("RegisterSkinnedMesh: buffer alloc failed");
        return kNoMesh;
    }
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = sk.descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &sk.set0Layout;
    if (vkAllocateDescriptorSets(d.device, &alloc, &m.set0) != VK_SUCCESS) {
        LogRendering.Warn("RegisterSkinnedMesh: set0 alloc failed");
        return kNoMesh;
    }
    WriteBufferDescriptor(d.device, m.set0, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NativeBufferOf(m.sourceVertices.get()));
    WriteBufferDescriptor(d.device, m.set0, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NativeBufferOf(m.boneMatrices.get()));
    // The descriptor is written without an offset; destBaseDwords in the uniform record is what
    // points the shader at this mesh's range. The set keeps the native handle, so replacing the
    // mega-buffer would mean writing this binding again for each registered mesh.
    WriteBufferDescriptor(d.device, m.set0, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NativeBufferOf(gpu->vertexMegaBuffer.get()));
    // The allocate info is reused for the second set; only the layout differs.
    alloc.pSetLayouts = &sk.set1Layout;
    if (vkAllocateDescriptorSets(d.device, &alloc, &m.set1) != VK_SUCCESS) {
        LogRendering.Warn("RegisterSkinnedMesh: set1 alloc failed");
        return kNoMesh;
    }
    WriteBufferDescriptor(d.device, m.set1, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, NativeBufferOf(m.layoutBuffer.get()));
    // Holds exactly boneCount matrices from the start. DispatchSkinning uploads that many whatever
    // the caller supplied, and UpdateSkinnedMeshBones relies on the size for its copy.
    m.bones.assign(boneCount, glm::mat4(1.0f));
    LogRendering.Info("Skinned mesh registered: id {} ({} verts, {} bones)", slot, m.vertexCount, boneCount);
    sk.meshes.push_back(std::move(m));
    return slot;
}

// Stores the pose on the CPU side only; the upload and the dispatch happen in the next
// DispatchSkinning. Several calls before then cost one dispatch, and the last values win. Unknown
// slots are ignored.
void Renderer::UpdateSkinnedMeshBones(uint32_t meshSlot, const glm::mat4* bones, uint32_t count) {
    if (!gpu) return;
    SkinnedMesh* m = gpu->skinning.Find(meshSlot);
    if (!m) return;
    // For a 30-bone mesh, a count of 50 copies 30 matrices, while a count of 10 copies 10 and
    // leaves the other 20 as they were. A null array copies nothing, yet the mesh is still marked
    // dirty and skinned again with its present matrices.
    const uint32_t n = bones ? std::min(count, m->boneCount) : 0;
    std::copy(bones, bones + n, m->bones.begin());
    m->dirty = true;
}

// Creates the async objects on first use, all or none: they are built in locals and stored only
// once everything has succeeded. A non-null asyncCommandPool therefore stands for the whole group,
// and after a failure the next call tries again.
bool Renderer::CreateAsyncSkinningResources() {
    SkinningGpu& sk = gpu->skinning;
    if (sk.asyncCommandPool) return true;
    if (!gpu->device || !gpu->device->asyncComputeQueue) return false;
    VulkanDevice& d = *gpu->device;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets DispatchSkinning reset one frame's command buffer without touching the other's.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // The value 0xFFFFFFFF means that no async family was found; the pool then belongs to the
    // graphics family. A command buffer may only be submitted to a queue of its pool's family.
    poolInfo.queueFamilyIndex = d.asyncComputeQueueFamily != 0xFFFFFFFFu ? d.asyncComputeQueueFamily : d.graphicsQueueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(d.device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return false;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One command buffer, and below one semaphore, for each frame index.
    alloc.commandBufferCount = 2;
    std::array<VkCommandBuffer, 2> buffers{};
    std::array<VkSemaphore, 2> semaphores{};
    // After the first failure ok short-circuits the remaining creations. Their semaphores stay
    // null, which is why the cleanup tests each one.
    bool ok = vkAllocateCommandBuffers(d.device, &alloc, buffers.data()) == VK_SUCCESS;
    VkSemaphoreCreateInfo semInfo{};
    semInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (VkSemaphore& s : semaphores)
        ok = ok && vkCreateSemaphore(d.device, &semInfo, nullptr, &s) == VK_SUCCESS;
    if (!ok) {
        for (VkSemaphore s : semaphores)
            if (s) vkDestroySemaphore(d.device, s, nullptr);
        vkDestroyCommandPool(d.device, pool, nullptr);
        return false;
    }
    sk.asyncCommandPool = pool;
    sk.asyncCommandBuffers = buffers;
    sk.asyncSemaphores = semaphores;
    LogRendering.Info("Async-skinning resources ready (async family {})", poolInfo.queueFamilyIndex);
    return true;
}

// Skins the dirty meshes in two passes: the first uploads their matrices to this frame's bone
// region, the second records the dispatches into either the async queue's command buffer or the
// frame's own. A clean mesh costs nothing, because its last result is still in the mega-buffer.
void Renderer::DispatchSkinning() {
    SkinningGpu& sk = gpu->skinning;
    if (!sk.pipeline || !gpu->vertexMegaBuffer) return;
    bool any = false;
    for (SkinnedMesh& m : sk.meshes) {
        if (!m.dirty) continue;
        // This slot's fence has been waited for: its bone region is free to rewrite.
        m.boneMatrices->UpdateData(m.bones.data(), static_cast<uint64_t>(m.boneCount) * sizeof(glm::mat4),
                                   static_cast<uint64_t>(frameIndex) * m.boneCount * sizeof(glm::mat4));
        any = true;
    }
    // With nothing dirty there is no barrier and no submission, and asyncPending is left alone.
    if (!any) return;
    VulkanDevice& d = *gpu->device;
    const VkBuffer mega = NativeBufferOf(gpu->vertexMegaBuffer.get());
    // Shared by both queues so that they run the same dispatches. It clears the dirty flags as it
    // goes, so it can be run only once per call.
    auto record = [&](VkCommandBuffer cmd, bool graphicsQueue) {
        // The other frame in flight may still be reading the vertices these dispatches rewrite.
        // On the graphics queue a barrier orders them after those reads; the async queue's
        // submission waits for the graphics work instead.
        if (graphicsQueue)
            BufferBarrier(cmd, mega, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                          VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(*sk.pipeline));
        for (SkinnedMesh& m : sk.meshes) {
            if (!m.dirty) continue;
            // This index must match the byte offset used for the upload above: for frame 1 and 30
            // bones it is matrix 30, which is byte 30 * 64 = 1920.
            RecordDispatch(cmd, *sk.pipeline, m, frameIndex * m.boneCount);
            // One dispatch per pose is enough. The other frame's bone region keeps older matrices,
            // but it is written again before any dispatch reads it.
            m.dirty = false;
        }
    };
    // The creation call stands last so that the async objects are made only when the setting is on
    // and the device has the queue. If any of the three conditions fails, the graphics path below
    // does the work.
    if (asyncSkinningEnabled && d.asyncComputeQueue && CreateAsyncSkinningResources()) {
        VkCommandBuffer cmd = sk.asyncCommandBuffers[frameIndex];
        // Vulkan requires that the GPU has finished with a command buffer before it is reset,
        // which is why the buffers alternate by frame index.
        vkResetCommandBuffer(cmd, 0);
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        // Nothing has been recorded at this point, so the dirty flags are still set and the next
        // call tries again.
        if (vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS) return;
        record(cmd, false);
        if (vkEndCommandBuffer(cmd) != VK_SUCCESS) return;
        // Wait for every graphics submission so far: the frame still in flight reads the
        // vertices rewritten here.
        const VkSemaphore timeline = d.SubmitTimeline();
        const uint64_t waitValue = d.SubmittedCount();
        // The signalled semaphore is a binary one, for which Vulkan ignores the value; the entry
        // only fills the array.
        const uint64_t signalValue = 0;
        // Only the compute stage is held back until the timeline reaches the wait value.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        VkTimelineSemaphoreSubmitInfo values{};
        values.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        values.waitSemaphoreValueCount = 1;
        values.pWaitSemaphoreValues = &waitValue;
        values.signalSemaphoreValueCount = 1;
        values.pSignalSemaphoreValues = &signalValue;
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        // Without a timeline semaphore the submission goes out with no wait, and the timeline
        // values are not chained.
        if (timeline) {
            submit.pNext = &values;
            submit.waitSemaphoreCount = 1;
            submit.pWaitSemaphores = &timeline;
            submit.pWaitDstStageMask = &waitStage;
        }
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        submit.signalSemaphoreCount = 1;
        // A binary semaphore needs its signal consumed by a wait before it is signalled again, so
        // each frame index has its own. asyncPending is raised only if the submission succeeded,
        // since otherwise no signal would ever arrive.
        submit.pSignalSemaphores = &sk.asyncSemaphores[frameIndex];
        // A failed submission draws the vertices of the last skinning.
        if (vkQueueSubmit(d.asyncComputeQueue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS) sk.asyncPending = true;
        return;
    }
    // The dispatches go straight into the frame's command buffer. Vulkan allows no dispatch inside
    // a render pass, so this must run outside one, and before the draws that read the skinned
    // vertices.
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    record(cmd, true);
    // Makes the compute writes visible to vertex fetch; without it the draws could read vertices
    // that are only partly rewritten.
    BufferBarrier(cmd, mega, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT);
}

// Copies a mesh's current vertices back from the mega-buffer, skinned if a dispatch has run. A
// mesh with no vertices gives true and an empty vector. If the readback itself fails, out is
// already sized but its contents mean nothing.
bool Renderer::ReadMeshVertices(uint32_t slot, std::vector<Vertex>& out) {
    out.clear();
    if (!gpu || !gpu->device || !gpu->vertexMegaBuffer || slot >= kMeshSlotCount) return false;
    const MeshSlotGpu& s = gpu->meshSlots[slot];
    if (!s.inMegaBuffer || s.megaVertexOffset < 0) return false;
    // Frames in flight may still be writing these vertices. The wait stalls the whole device, so
    // this is no call for every frame.
    gpu->device->WaitIdle();
    out.resize(s.vertexCount);
    auto* mega = static_cast<vulkan::VulkanBuffer*>(gpu->vertexMegaBuffer.get());
    if (out.empty()) return true;
    return mega->ReadbackData(out.data(), out.size() * sizeof(Vertex), static_cast<uint64_t>(s.megaVertexOffset) * sizeof(Vertex));
}

namespace {

// Runs the mesh's dispatch once on a queue, outside the frame, and waits for it.
void RunSkinningOnce(VulkanDevice& d, const IRHIPipeline& pipeline, const SkinnedMesh& mesh, VkBuffer mega, VkQueue queue,
                     uint32_t family) {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The family must be the one that queue belongs to.
    poolInfo.queueFamilyIndex = family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(d.device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // If the allocation fails, the fence is not created and stays null; the cleanup below tests
    // both handles.
    if (vkAllocateCommandBuffers(d.device, &alloc, &cmd) == VK_SUCCESS &&
        vkCreateFence(d.device, &fenceInfo, nullptr, &fence) == VK_SUCCESS) {
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        // The wide source scope covers whatever touched the mega-buffer before, including the
        // previous run of this function.
        BufferBarrier(cmd, mega, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
        // Bone base 0 selects the first region, so the caller must have put the pose there.
        RecordDispatch(cmd, pipeline, mesh, 0);
        BufferBarrier(cmd, mega, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                      VK_ACCESS_HOST_READ_BIT);
        vkEndCommandBuffer(cmd);
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        // Waits only after a successful submission: otherwise the fence would never be signalled
        // and the unlimited wait would hang.
        if (vkQueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS) vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX);
    }
    if (fence) vkDestroyFence(d.device, fence, nullptr);
    if (cmd) vkFreeCommandBuffers(d.device, pool, 1, &cmd);
    vkDestroyCommandPool(d.device, pool, nullptr);
}

// glm takes columns, so the last vector is the translation: this bone moves everything by 5 along
// x and leaves normals alone.
const glm::mat4 kTestBone{glm::vec4(1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(5, 0, 0, 1)};

} // namespace

// Registers the console commands of this part of the renderer. The helper lambdas are captured by
// value, because the handlers run long after this function has returned.
void Renderer::RegisterGeometryCommands() {
    // The handlers answer "<name>: no renderer" once this renderer is gone.
    const auto console = [host = std::weak_ptr<RendererCommandHost>(commandHost)](const char* name, const char* description,
                                                                                  core::ConsoleHandler handler) {
        RegisterRendererCommand(host, name, description, std::move(handler));
    };
    auto hasAsyncQueue = [this] { return gpu && gpu->device && gpu->device->asyncComputeQueue != VK_NULL_HANDLE; };
    // The self-tests' cube, registered once and reused; kNoMesh when it cannot be.
    auto testCube = [this]() -> uint32_t {
        // Callers must have checked gpu first. A failed registration stores kNoMesh again, so the
        // next command makes another attempt.
        SkinningGpu& sk = gpu->skinning;
        if (sk.testCubeSlot == kNoMesh) sk.testCubeSlot = RegisterSkinnedMesh(MakeSkinningTestCube(), 1);
        return sk.testCubeSlot;
    };
    // Reads only the first three floats of the mesh's first vertex, which works because the
    // position lies at byte 0 of Vertex. A failed readback gives the origin. The GPU must have
    // finished writing the range.
    auto firstVertex = [this](uint32_t slot) {
        glm::vec3 p(0.0f);
        float raw[3] = {0, 0, 0};
        auto* mega = static_cast<vulkan::VulkanBuffer*>(gpu->vertexMegaBuffer.get());
        if (mega->ReadbackData(raw, sizeof(raw), static_cast<uint64_t>(gpu->meshSlots[slot].megaVertexOffset) * sizeof(Vertex)))
            p = {raw[0], raw[1], raw[2]};
        return p;
    };

    console("r.async", "Report the async-compute submission plan + device queue availability.",
            [hasAsyncQueue](const std::vector<std::string>&) {
                const SubmissionPlan plan = BuiltInSubmissionPlanner().Build();
                const auto async = std::count_if(plan.batches.begin(), plan.batches.end(), [](const PlanBatch& b) {
                    return b.queue == kPlanQueueAsyncCompute;
                });
                return std::string("r.async: device async queue=") +
                       (hasAsyncQueue() ? "yes" : "no (falls back to graphics)") +
                       ", plan batches=" + std::to_string(plan.batches.size()) +
                       ", async batches=" + std::to_string(async) +
                       ", semaphore edges=" + std::to_string(plan.edges.size());
            });
    console(
        "r.async.skintest", "Self-test: run GPU skinning on the async-compute queue + compare to graphics.",
        [this, hasAsyncQueue, testCube, firstVertex](const std::vector<std::string>&) -> std::string {
            if (!gpu || !gpu->device) return "r.async.skintest: no device";
            if (!gpu->skinning.pipeline) return "r.async.skintest: skinning pipeline unavailable";
            if (!gpu->vertexMegaBuffer) return "r.async.skintest: no megabuffer";
            // Built again on the CPU for its bind-pose position, the base of the expected result;
            // the mega-buffer copy may already have been moved by an earlier run.
            const MeshData cube = MakeSkinningTestCube();
            const glm::vec3 p0(cube.vertices[0].position[0], cube.vertices[0].position[1], cube.vertices[0].position[2]);
            const uint32_t slot = testCube();
            if (slot == kNoMesh) return "r.async.skintest: RegisterSkinnedMesh failed";
            SkinnedMesh* mesh = gpu->skinning.Find(slot);
            if (!mesh || slot >= kMeshSlotCount) return "r.async.skintest: entry lost";
            if (!gpu->meshSlots[slot].inMegaBuffer || gpu->meshSlots[slot].megaVertexOffset < 0)
                return "r.async.skintest: mesh not in megabuffer";
            VulkanDevice& d = *gpu->device;
            // Frames in flight may read the bone buffer's first region and the cube's vertices.
            d.WaitIdle();
            // The pose is stored twice: in the first bone region for the two direct runs below,
            // and in bones for the regular frames, which upload from there.
            mesh->bones[0] = kTestBone;
            mesh->boneMatrices->UpdateData(&kTestBone, sizeof(glm::mat4), 0);
            mesh->dirty = true; // the frames draw the moved cube too
            const VkBuffer mega = NativeBufferOf(gpu->vertexMegaBuffer.get());
            RunSkinningOnce(d, *gpu->skinning.pipeline, *mesh, mega, d.graphicsQueue, d.graphicsQueueFamily);
            const glm::vec3 g = firstVertex(slot);
            const bool dedicated = hasAsyncQueue();
            // Without an async queue the second run repeats the first on the graphics queue, and
            // the reply says so.
            RunSkinningOnce(d, *gpu->skinning.pipeline, *mesh, mega, dedicated ? d.asyncComputeQueue : d.graphicsQueue,
                            d.asyncComputeQueueFamily != 0xFFFFFFFFu ? d.asyncComputeQueueFamily : d.graphicsQueueFamily);
            // Both runs start from the source vertices, so the offset is applied once: x goes from
            // 0.5 to 5.5 in the first run and is 5.5 again after the second, not 10.5.
            const glm::vec3 a = firstVertex(slot);
            const bool match = glm::length(g - a) < 0.0001f;
            const bool correct = glm::length(a - (p0 + glm::vec3(5, 0, 0))) < 0.001f;
            char reply[320];
            std::snprintf(reply, sizeof(reply),
                          "r.async.skintest: dedicated queue=%s | gfx=(%.2f,%.2f,%.2f) async=(%.2f,%.2f,%.2f) | "
                          "async==gfx:%s skinned-correctly:%s -> %s",
                          dedicated ? "yes" : "no(fallback to graphics)", g.x, g.y, g.z, a.x, a.y, a.z, match ? "yes" : "NO",
                          correct ? "yes" : "NO", match && correct ? "PASS" : "FAIL");
            return reply;
        });
    console("r.async.skinning", "Run GPU skinning on the async-compute queue, overlapped. 1 = on, 0 = off.",
            [this, hasAsyncQueue](const std::vector<std::string>& args) {
                // Without an argument the command only reports. The setting is stored even if the
                // device has no async queue, in which case DispatchSkinning takes the graphics
                // path.
                if (!args.empty()) asyncSkinningEnabled = SwitchWordIsOn(args[0]);
                std::string reply = SwitchReply("r.async.skinning", asyncSkinningEnabled);
                if (!hasAsyncQueue()) {
                    if (args.empty()) reply += " (no dedicated async queue \u2014 will fall back to sync)";
                    else if (asyncSkinningEnabled) reply += " (no dedicated async queue \u2014 running sync)";
                }
                return reply;
            });
    console(
        "r.async.skinning.arm", "Arm async-skinning frame-overlap verification (register a pending skinned cube).",
        [this, testCube](const std::vector<std::string>&) -> std::string {
            if (!gpu || !gpu->skinning.pipeline) return "arm: skinning pipeline unavailable";
            const uint32_t slot = testCube();
            if (slot == kNoMesh) return "arm: RegisterSkinnedMesh failed";
            // Back to the bind pose, so that only the next frame's skinning can move it.
            if (gpu->device) gpu->device->WaitIdle();
            // Weights are cleared as in RegisterSkinnedMesh, because this data replaces the mesh's
            // drawn copy in the mega-buffer.
            std::vector<Vertex> bindPose = MakeSkinningTestCube().vertices;
            for (Vertex& v : bindPose) std::fill(std::begin(v.boneWeights), std::end(v.boneWeights), 0.0f);
            gpu->vertexMegaBuffer->UpdateData(bindPose.data(), bindPose.size() * sizeof(Vertex),
                                              static_cast<uint64_t>(gpu->meshSlots[slot].megaVertexOffset) * sizeof(Vertex));
            // Marks the cube dirty with the 5-unit translation; the next DispatchSkinning uploads
            // and skins it.
            UpdateSkinnedMeshBones(slot, &kTestBone, 1);
            // Remembered for the check command, which takes no argument. The async setting
            // switched on below stays on after the check.
            asyncSkinCheckMeshSlot = slot;
            asyncSkinningEnabled = true;
            return "r.async.skinning.arm: mesh " + std::to_string(slot) +
                   " pending, async on \u2014 render a frame then r.async.skinning.check";
        });
    console(
        "r.async.skinning.check", "Verify the armed cube was skinned correctly by the async-overlap path.",
        [this](const std::vector<std::string>&) -> std::string {
            // A slot outside the table counts as not armed, and testing it first protects the
            // meshSlots lookups that follow.
            if (asyncSkinCheckMeshSlot >= kMeshSlotCount) return "r.async.skinning.check: not armed";
            if (!gpu || !gpu->vertexMegaBuffer || !gpu->meshSlots[asyncSkinCheckMeshSlot].inMegaBuffer)
                return "r.async.skinning.check: mesh not in megabuffer";
            // The frame that skinned the cube may still be on the GPU.
            gpu->device->WaitIdle();
            float raw[3] = {0, 0, 0};
            auto* mega = static_cast<vulkan::VulkanBuffer*>(gpu->vertexMegaBuffer.get());
            if (!mega->ReadbackData(raw, sizeof(raw),
                                    static_cast<uint64_t>(gpu->meshSlots[asyncSkinCheckMeshSlot].megaVertexOffset) * sizeof(Vertex)))
                return "r.async.skinning.check: readback failed";
            const glm::vec3 p(raw[0], raw[1], raw[2]);
            // The cube's first vertex lies at (0.5, -0.5, -0.5) in the bind pose, and the armed
            // bone adds 5 to x. A cube that has not been skinned since arming is 5 units away and
            // fails.
            const bool pass = glm::length(p - glm::vec3(5.5f, -0.5f, -0.5f)) < 0.001f;
            char reply[208];
            std::snprintf(reply, sizeof(reply), "r.async.skinning.check: pos=(%.2f,%.2f,%.2f) expected=(5.50,-0.50,-0.50) -> %s",
                          p.x, p.y, p.z, pass ? "PASS (async-overlap skinning correct)" : "FAIL");
            return reply;
        });
    // The handler is given the address of a renderer member, so it may run only while the renderer
    // exists; the console helper above sees to that.
    console("r.face.demo", "Spawn a synthetic face point cloud. 1 = spawn, 0 = stop spawning.",
            MakeBoolSettingHandler("r.face.demo", &faceDemoEnabled));
    console("r.spotlight.test", "Inject a shadow-casting test spot light. 1 = on, 0 = off.",
            MakeBoolSettingHandler("r.spotlight.test", &spotLightTestEnabled));
    console("r.terrain.test",
            "Render the procedural test landscape (terrain/RVT harness scenarios). 1 = on, 0 = off.",
            [this](const std::vector<std::string>& args) {
                if (!args.empty()) {
                    // The old value separates a real switch-on from a repeated one: sending 1
                    // while the test is already on keeps the landscape that was built.
                    const bool was = terrainTestEnabled;
                    terrainTestEnabled = SwitchWordIsOn(args[0]);
                    // Switching on again builds the landscape again.
                    if (terrainTestEnabled && !was) terrainTestBuilt = false;
                }
                return SwitchReply("r.terrain.test", terrainTestEnabled);
            });
}

} // namespace nyra::rhi
