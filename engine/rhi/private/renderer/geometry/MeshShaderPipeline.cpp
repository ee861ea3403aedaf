// The mesh-shader pipelines (cube demo, meshlets, visibility ids), each slot's meshlet buffers
// and set, and the cube demo draw.
#include <algorithm>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanMeshShaderPipeline.h"

namespace nyra::rhi {

// Builds the GPU side of meshlet drawing on VK_EXT_mesh_shader and records one demo draw, with the
// shared state held in gpu->meshlets. Uploads and pipeline setup may come in either order: an
// upload writes the slot's descriptor set when the lit meshlet pipeline exists, and setup writes
// the sets of slots filled earlier. The cube demo is the part setup requires; the meshlet
// pipelines are optional on top of it. Teardown drops pipelines, layouts and slot buffers but
// keeps the CPU meshlet sets, so each slot must be uploaded again before it can get a new set.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// A null task shader lets draws start mesh workgroups directly, and a null layout gives a pipeline
// without descriptor sets. Failure comes back as nullptr, which callers must test.
std::unique_ptr<IRHIPipeline> MeshPipeline(vulkan::VulkanDevice& d, IRHIShader* mesh, IRHIShader* fragment, IRHIShader* task,
                                           VkDescriptorSetLayout layout, uint32_t pushBytes, RHIFormat color0, RHIFormat color1) {
    auto pipeline = std::make_unique<vulkan::VulkanMeshShaderPipeline>();
    std::vector<NativeHandle> layouts;
    if (layout) layouts.push_back(reinterpret_cast<NativeHandle>(layout));
    if (!pipeline->Initialize(&d, mesh, fragment, task, layouts, pushBytes, color0, color1)) return nullptr;
    return pipeline;
}

// The cast is unchecked, so the pipeline passed must derive from VulkanPipelineBase.
VkPipeline PipelineHandle(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).pipeline; }
VkPipelineLayout LayoutHandle(const IRHIPipeline& p) { return static_cast<const vulkan::VulkanPipelineBase&>(p).layout; }

} // namespace

// The slot must be below kMeshSlotCount, as it indexes both arrays directly. CPU meshlets are
// replaced first; a mesh that yields none stops there, before any buffer is made.
void Renderer::UploadMeshlets(uint32_t slot, const MeshData& mesh) {
    MeshletGpu& mg = gpu->meshlets;
    mg.sets[slot] = BuildMeshlets(mesh);
    if (mg.sets[slot].meshlets.empty()) return;
    const MeshletBufferData data = BuildMeshletBufferData(mg.sets[slot], mesh);
    vulkan::VulkanDevice& d = *gpu->device;
    MeshletBuffers& b = mg.buffers[slot];
    const uint32_t usage = BufferUsage::Storage | BufferUsage::DeviceLocal;
    // The byte size follows from each array's own element type. An empty array gives a null
    // buffer, which WriteMeshletDescriptors later treats as a reason to write no set if it is
    // among the first six.
    auto make = [&](const auto& elements) {
        using Element = typename std::decay_t<decltype(elements)>::value_type;
        return elements.empty() ? nullptr : d.CreateBuffer(usage, elements.size() * sizeof(Element), elements.data());
    };
    b.positions = make(data.positions);
    b.meshlets = make(data.meshlets);
    b.vertIndices = make(data.vertIndices);
    b.primPacked = make(data.primPacked);
    b.uvs = make(data.uvs);
    b.normals = make(data.normals);
    b.tangents = make(data.tangents);
    b.vcolors = make(data.vcolors);
    b.meshletCount = static_cast<uint32_t>(data.meshlets.size());
    // The old set points at the buffers just replaced. Clearing the handle first means a failed
    // write below leaves the slot with no set instead of an outdated one.
    b.descriptorSet = VK_NULL_HANDLE;
    // WriteMeshletDescriptors refreshes the array set itself once it succeeds, so the other branch
    // serves the case where only the array set exists.
    if (mg.meshletPipeline) WriteMeshletDescriptors(slot);
    else if (mg.meshletArraySet) WriteMeshletArrayDescriptors();
}

bool Renderer::SetupMeshShaderPipeline() {
    vulkan::VulkanDevice& d = *gpu->device;
    MeshletGpu& mg = gpu->meshlets;
    if (!d.meshShader || !d.vkCmdDrawMeshTasksEXT) {
        LogRendering.Info("Mesh shader pipeline skipped (VK_EXT_mesh_shader unavailable)");
        return false;
    }
    mg.cubeDemoMeshShader = CreateEmbeddedShader(d, "geometry/meshshader_cube.mesh", ShaderStage::Mesh);
    mg.meshletLitFragmentShader = CreateEmbeddedShader(d, "geometry/meshlet_lit.frag", ShaderStage::Fragment);
    // Without both shaders there is no cube demo, so setup fails as a whole. The teardown also
    // clears slot buffers uploaded before this call.
    if (!mg.cubeDemoMeshShader || !mg.meshletLitFragmentShader) {
        LogRendering.Warn("Failed to create mesh-shader cube shaders");
        DestroyMeshShaderPipelines();
        return false;
    }
    // The demo reads no buffers, hence no set layout. The 80 bytes must match the push struct in
    // DrawMeshShaderCubeDemo.
    mg.cubeDemoPipeline = MeshPipeline(d, mg.cubeDemoMeshShader.get(), mg.meshletLitFragmentShader.get(), nullptr, VK_NULL_HANDLE, 80,
                                       RHIFormat::RGBA16_FLOAT, RHIFormat::RGBA8_UNORM);
    if (!mg.cubeDemoPipeline) {
        DestroyMeshShaderPipelines();
        return false;
    }
    LogRendering.Info("Mesh shader pipeline online (cube demo)");

    {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        // The six bindings correspond to the first six entries of MeshletBuffers::All(); change
        // this count together with the loops in WriteMeshletDescriptors.
        for (uint32_t i = 0; i < 6; ++i) {
            VkDescriptorSetLayoutBinding b{};
            b.binding = i;
            b.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            b.descriptorCount = 1;
            b.stageFlags = VK_SHADER_STAGE_TASK_BIT_EXT | VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_FRAGMENT_BIT;
            bindings.push_back(b);
        }
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = static_cast<uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        // A failed layout is not fatal: the null handle skips the meshlet pipelines below while
        // the cube demo stays usable.
        if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &mg.meshletSetLayout))) mg.meshletSetLayout = VK_NULL_HANDLE;
    }
    mg.meshletMeshShader = CreateEmbeddedShader(d, "geometry/meshlet.mesh", ShaderStage::Mesh);
    mg.meshletTaskShader = CreateEmbeddedShader(d, "geometry/meshlet.task", ShaderStage::Task);
    if (!mg.meshletMeshShader || !mg.meshletTaskShader) {
        LogRendering.Warn("Meshlet shaders missing — meshlet pipeline skipped");
    } else if (mg.meshletSetLayout) {
        mg.meshletPipeline = MeshPipeline(d, mg.meshletMeshShader.get(), mg.meshletLitFragmentShader.get(), mg.meshletTaskShader.get(),
                                          mg.meshletSetLayout, sizeof(MeshletPushData), RHIFormat::RGBA16_FLOAT, RHIFormat::RGBA8_UNORM);
        if (mg.meshletPipeline) LogRendering.Info("Meshlet pipeline online (task+mesh, GPU cone+frustum cull)");
        // The visibility pipeline shares the set layout, push size, task and mesh shaders with the
        // lit one, so one set per slot serves both. It is tried even when the lit pipeline failed.
        mg.meshletVisFragmentShader = CreateEmbeddedShader(d, "geometry/meshlet_vis.frag", ShaderStage::Fragment);
        if (mg.meshletVisFragmentShader) {
            mg.meshletVisPipeline = MeshPipeline(d, mg.meshletMeshShader.get(), mg.meshletVisFragmentShader.get(),
                                                 mg.meshletTaskShader.get(), mg.meshletSetLayout, sizeof(MeshletPushData),
                                                 RHIFormat::R32_UINT, RHIFormat::Undefined);
            if (mg.meshletVisPipeline) LogRendering.Info("Meshlet VIS pipeline online (R32_UINT visibility-ID output)");
        }
        // Only the shader is created here; HasMeshletResolvePipeline tests the pipeline, so it
        // does not become true through this step.
        mg.meshletResolveShader = CreateEmbeddedShader(d, "geometry/meshlet_resolve.frag", ShaderStage::Fragment);
    }
    // Slots uploaded before the pipeline existed have buffers but no set. Those that already have
    // one are skipped, since each write allocates another set from the pool.
    if (mg.meshletPipeline)
        for (uint32_t s = 0; s < kMeshSlotCount; ++s)
            if (mg.buffers[s].meshletCount != 0 && !mg.buffers[s].descriptorSet) WriteMeshletDescriptors(s);
    // True promises the cube demo only; the meshlet pipelines may still be null.
    return true;
}

// Allocates a new set on each successful call and never rewrites the current one. Every false
// return leaves the slot's present handle as it was.
bool Renderer::WriteMeshletDescriptors(uint32_t slot) {
    MeshletGpu& mg = gpu->meshlets;
    if (slot >= kMeshSlotCount || mg.buffers[slot].meshletCount == 0 || !mg.meshletSetLayout) return false;
    vulkan::VulkanDevice& d = *gpu->device;
    MeshletBuffers& b = mg.buffers[slot];
    // Of the eight buffers only the first six are bound and required; the last two may be null.
    const std::array<IRHIBuffer*, 8> all = b.All();
    for (uint32_t i = 0; i < 6; ++i)
        if (!all[i]) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu->descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &mg.meshletSetLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // A set that could not be allocated is neither written nor bound: the slot keeps none.
    if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &set)) || !set) return false;
    // The writes keep pointers into infos, so both arrays must live until vkUpdateDescriptorSets
    // returns.
    VkDescriptorBufferInfo infos[6];
    VkWriteDescriptorSet writes[6];
    for (uint32_t i = 0; i < 6; ++i) {
        infos[i] = {NativeBufferOf(all[i]), 0, VK_WHOLE_SIZE};
        writes[i] = VkWriteDescriptorSet{};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(d.device, 6, writes, 0, nullptr);
    // An earlier set of the slot stays in the pool: a frame in flight may still bind it.
    b.descriptorSet = set;
    if (mg.meshletArraySet) WriteMeshletArrayDescriptors();
    return true;
}

// Begins no rendering of its own: the caller must have rendering active in this frame's command
// buffer, with attachments matching the pipeline's two color formats.
void Renderer::DrawMeshShaderCubeDemo() {
    MeshletGpu& mg = gpu->meshlets;
    if (!meshShaderDemoEnabled || !mg.cubeDemoPipeline || !gpu->device->vkCmdDrawMeshTasksEXT) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineHandle(*mg.cubeDemoPipeline));
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {renderWidth, renderHeight}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    // The matrix fills bytes 0 to 63 and the color bytes 64 to 79.
    struct {
        glm::mat4 mvp;
        glm::vec4 color;
    } push;
    glm::mat4 model(1.0f);
    // glm matrices are column-major, so column 3 is the translation: the model's origin lands at
    // (3, 1, 0) in the world.
    model[3] = glm::vec4(3.0f, 1.0f, 0.0f, 1.0f);
    push.mvp = sceneViewProjection * model;
    push.color = glm::vec4(0.85f, 0.55f, 0.95f, 1.0f);
    vkCmdPushConstants(cmd, LayoutHandle(*mg.cubeDemoPipeline), VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof(push), &push);
    // With no task stage, 1 x 1 x 1 launches a single mesh workgroup.
    gpu->device->vkCmdDrawMeshTasksEXT(cmd, 1, 1, 1);
}

// Works on half-built state too, as setup calls it from its failure paths.
void Renderer::DestroyMeshShaderPipelines() {
    if (!gpu || !gpu->device) return;
    MeshletGpu& mg = gpu->meshlets;
    VkDevice device = gpu->device->device;
    mg.cubeDemoPipeline.reset();
    mg.meshletPipeline.reset();
    mg.meshletVisPipeline.reset();
    mg.meshletResolvePipeline.reset();
    for (auto* s : {&mg.cubeDemoMeshShader, &mg.meshletLitFragmentShader, &mg.meshletMeshShader, &mg.meshletTaskShader,
                    &mg.meshletVisFragmentShader, &mg.meshletResolveShader})
        s->reset();
    // Nulling each handle makes a repeated call harmless and lets setup's layout tests start from
    // a known state.
    for (VkDescriptorSetLayout* l : {&mg.meshletSetLayout, &mg.meshletArraySetLayout, &mg.meshletResolveSetLayout})
        if (*l) vkDestroyDescriptorSetLayout(device, *l, nullptr), *l = VK_NULL_HANDLE;
    // The sets go with the pools.
    mg.meshletArraySet = VK_NULL_HANDLE;
    mg.meshletResolveSets.fill(VK_NULL_HANDLE);
    for (auto& b : mg.instanceBuffers) b.reset();
    // Buffers and set handle are reset together, so no slot keeps a handle to a set whose buffers
    // are gone.
    for (MeshletBuffers& b : mg.buffers) b = MeshletBuffers{};
}

// The pointer refers to live renderer state: the next UploadMeshlets for this slot overwrites what
// it shows.
const MeshletSet* Renderer::GetMeshletSet(uint32_t slot) const {
    return gpu && slot < kMeshSlotCount ? &gpu->meshlets.sets[slot] : nullptr;
}
// Counts meshlets uploaded to the GPU, which can differ from the CPU set, for instance after
// teardown.
uint32_t Renderer::GetMeshletCount(uint32_t slot) const {
    return gpu && slot < kMeshSlotCount ? gpu->meshlets.buffers[slot].meshletCount : 0;
}
bool Renderer::HasMeshletDescriptorSet(uint32_t slot) const {
    return gpu && slot < kMeshSlotCount && gpu->meshlets.buffers[slot].descriptorSet != VK_NULL_HANDLE;
}
bool Renderer::HasMeshShaderCubeDemo() const { return gpu && gpu->meshlets.cubeDemoPipeline; }
bool Renderer::HasMeshletVisibilityPipeline() const { return gpu && gpu->meshlets.meshletVisPipeline; }
bool Renderer::HasMeshletResolvePipeline() const { return gpu && gpu->meshlets.meshletResolvePipeline; }
// An index beyond the list counts as not drawn, so entities it does not cover need no special
// handling.
bool Renderer::IsMeshletDrawn(EntityID entity) const {
    return gpu && entity.index < gpu->meshlets.drawnEntities.size() && gpu->meshlets.drawnEntities[entity.index] != 0;
}
uint32_t Renderer::GetMeshletInstanceCount() const { return gpu ? gpu->meshlets.lastInstanceCount : 0; }

} // namespace nyra::rhi
