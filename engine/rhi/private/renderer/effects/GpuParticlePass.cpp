// The GPU particle pool: creation, the seeding uploads, the VFX conversion and the
// "Particles" step of EndFrame (one compute dispatch over the pool, one instanced draw).
// Also the fluid surface's start-up and shutdown, which follow the pool.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "core/Files.h"
#include "core/Log.h"
#include "rhi/FluidSurface.h"
#include "rhi/GpuParticles.h"
#include "rhi/VFXSystem.h"
#include "rhi/private/renderer/effects/AdditiveSceneState.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

constexpr uint64_t kParticleBufferBytes = uint64_t{kGPUParticlePoolSize} * sizeof(GPUParticle);
constexpr uint64_t kEmitterBufferBytes = uint64_t{kMaxGPUEmitters} * sizeof(GPUEmitterParams);

// Pushed to the simulation shader as raw bytes, so field order and size are a contract with the
// shader's push constant block: four 4-byte fields, 16 bytes.
struct SimParams {
    float deltaTime = 0.0f;
    uint32_t particleCount = 0;
    uint32_t frameSeed = 0;
    uint32_t emitterCount = 0;
};
static_assert(sizeof(SimParams) == 16);

// Pushed as raw bytes to the draw's vertex and fragment stages. Each pad fills a vec3 up to 16
// bytes, so the matrix takes 0 to 63, cameraRight starts at 64, cameraUp at 80, and the two floats
// sit at 96 and 100, which makes 104 bytes.
struct DrawPushConstants {
    glm::mat4 viewProjection{1.0f};
    glm::vec3 cameraRight{1.0f, 0.0f, 0.0f};
    float pad0 = 0.0f;
    glm::vec3 cameraUp{0.0f, 1.0f, 0.0f};
    float pad1 = 0.0f;
    float stretch = 0.0f;
    float softRange = 0.0f;
};
static_assert(sizeof(DrawPushConstants) == 104);

// Failure comes back as a null handle, so callers test the handle itself and the destroy paths can
// skip it.
VkDescriptorSetLayout MakeSetLayout(VkDevice device, const VkDescriptorSetLayoutBinding* bindings, uint32_t count) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

// The point (x, y, 0.5) of normalised device space in the world.
glm::vec3 Unproject(const glm::mat4& inverseViewProjection, float x, float y) {
    // The product is homogeneous; dividing by w undoes the perspective. The matrix passed in must
    // already be the inverse.
    const glm::vec4 p = inverseViewProjection * glm::vec4(x, y, 0.5f, 1.0f);
    return glm::vec3(p) / p.w;
}

} // namespace

void Renderer::SeedGPUParticles(std::vector<GPUParticle>& particles, const GPUEmitterParams& emitter) {
    // The sum is taken as size_t, and the vector only ever grows to reach the end of the emitter's
    // range: start 100 with count 50 needs 150 records. Several emitters can thus seed one vector,
    // each into its own range.
    const size_t end = size_t{emitter.particleStart} + emitter.particleCount;
    if (particles.size() < end) particles.resize(end);
    SeedGPUParticleRange(particles.data(), emitter);
}

// Packs the renderer's single-emitter settings into the record the simulation reads.
// DispatchGPUParticles calls it on each dispatch outside VFX mode, so a changed setting takes
// effect with the next dispatch.
GPUEmitterParams Renderer::BuildGPUEmitterParams() const {
    GPUEmitterParams e;
    e.emitterOrigin = gpuParticleEmitterOrigin;
    e.gravity = gpuParticleGravity;
    e.emitterSize = gpuParticleEmitterSize;
    e.drag = gpuParticleDrag;
    e.attractorPos = gpuParticleAttractorPos;
    e.attractorStrength = gpuParticleAttractorStrength;
    e.coneAxis = gpuParticleConeAxis;
    e.coneAngle = gpuParticleConeAngle;
    e.curlStrength = gpuParticleCurlStrength;
    e.speedMin = gpuParticleSpeedMin;
    e.speedMax = gpuParticleSpeedMax;
    // Out-of-range shapes are pulled to the nearest valid one, so 7 becomes 2 and -1 becomes 0.
    e.emitterShape = static_cast<uint32_t>(std::clamp(gpuParticleShape, 0, 2));
    // Bit 0 carries the colour mode and bit 1 the size mode; with both on the value is 3.
    e.modeFlags = (gpuParticleColorMode ? 1u : 0u) | (gpuParticleSizeMode ? 2u : 0u);
    e.colorStart = PackUnorm4x8(gpuParticleColorStart);
    e.colorEnd = PackUnorm4x8(gpuParticleColorEnd);
    e.sizeStart = gpuParticleSizeStart;
    e.sizeEnd = gpuParticleSizeEnd;
    e.lifetime = gpuParticleLifetime;
    e.particleStart = 0;
    // Clamped while still signed: a negative count becomes 0 here, where a direct cast to unsigned
    // would make it huge. The range starts at 0 because this emitter is the only one in the pool.
    e.particleCount = static_cast<uint32_t>(std::clamp(gpuParticleCount, 0, static_cast<int32_t>(kGPUParticlePoolSize)));
    return e;
}

// Writes records from the start of the pool. Input beyond the pool size is cut off, and with
// shorter input the records after it keep their contents. False means nothing was uploaded, either
// for want of a pool or because the input is empty.
bool Renderer::UploadGPUParticles(const std::vector<GPUParticle>& particles) {
    if (!gpu || !gpu->device || !gpu->gpuParticles.particleBuffer || particles.empty()) return false;
    const size_t count = std::min<size_t>(particles.size(), kGPUParticlePoolSize);
    // The frames in flight may still simulate the pool: the upload waits for them, and then for
    // its own copy, so the next frame starts from exactly these records.
    gpu->device->WaitIdle();
    gpu->gpuParticles.particleBuffer->UpdateData(particles.data(), count * sizeof(GPUParticle), 0);
    gpu->device->WaitIdle();
    return true;
}

// Reads the whole pool back, whatever the current particle count. The wait lets submitted
// simulation steps finish, so the records are not caught halfway through a step. The output is
// cleared first and sized before the readback, so its size alone does not tell success; the return
// value does.
bool Renderer::ReadGPUParticles(std::vector<GPUParticle>& out) {
    out.clear();
    if (!gpu || !gpu->device || !gpu->gpuParticles.particleBuffer) return false;
    gpu->device->WaitIdle();
    out.resize(kGPUParticlePoolSize);
    auto* buffer = static_cast<vulkan::VulkanBuffer*>(gpu->gpuParticles.particleBuffer.get());
    return buffer->ReadbackData(out.data(), kParticleBufferBytes, 0);
}

// Replaces the renderer's own emitter with those converted from a VFX system. Without a ready pool
// or with no emitters it returns false and changes nothing.
bool Renderer::ApplyVFXSystemToGPUParticles(const VFXSystem& system, const glm::vec3& origin) {
    if (!gpuParticlesReady || system.emitters.empty()) return false;
    const GPUEmitterSet set = ConvertVFXSystemToGPUEmitters(system, origin);
    gpuEmitters = set.emitters;
    gpuEmitterCount = static_cast<int32_t>(set.emitterCount);
    gpuParticleCount = static_cast<int32_t>(set.particleCount);
    // From here on DispatchGPUParticles uses the converted emitters as they are and no longer
    // overwrites entry 0 with BuildGPUEmitterParams.
    gpuParticleVfxMode = true;
    // The frame number is the simulation's seed, so restarting it makes the seed sequence begin
    // again with the new set.
    gpuParticleFrame = 0;
    std::vector<GPUParticle> seeded(std::max<size_t>(set.particleCount, 1));
    // Each emitter fills its own range of the same vector, which then goes to the pool in a single
    // upload, with one pair of device waits instead of one pair per emitter.
    for (uint32_t e = 0; e < set.emitterCount; ++e) SeedGPUParticles(seeded, set.emitters[e]);
    if (set.particleCount > 0) UploadGPUParticles(seeded);
    return true;
}

// Builds the pool in order of dependency: buffers, set layout, simulation pipeline, descriptor
// sets, sampler, draw pipeline. Any failure goes through the lambda, which logs, hands the partly
// built pool to DestroyGPUParticles and returns false. The ready flag is raised only at the end,
// and the other methods test it before they use the pool.
bool Renderer::CreateGPUParticles() {
    VulkanDevice& d = *gpu->device;
    GpuParticlePoolGpu& g = gpu->gpuParticles;
    auto fail = [this](const char* message) {
        LogRendering.Warn("{}", message);
        DestroyGPUParticles();
        return false;
    };
    g.particleBuffer = d.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceLocal, kParticleBufferBytes, nullptr);
    if (!g.particleBuffer) return fail("GPU particles: SSBO create failed");
    // One buffer per frame slot, without the device-local flag, since DispatchGPUParticles
    // rewrites the current slot's buffer from the CPU.
    for (auto& buffer : g.emitterBuffers) {
        buffer = d.CreateBuffer(BufferUsage::Storage, kEmitterBufferBytes, nullptr);
        if (!buffer) return fail("GPU particles: emitter SSBO create failed");
    }
    VkDescriptorSetLayoutBinding bindings[3]{};
    // One layout serves both pipelines, so the same set is bound for the dispatch and the draw.
    // The stage flags follow the use: the pool is visible to simulation and vertex stage, the
    // depth image to the fragment stage, the emitters to the simulation alone.
    bindings[0] = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    bindings[1] = {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    bindings[2] = {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    g.setLayout = MakeSetLayout(d.device, bindings, 3);
    if (!g.setLayout) return fail("GPU particles: set layout failed");
    g.simShader = CreateEmbeddedShader(d, "effects/gpu_particles_sim.comp", ShaderStage::Compute);
    if (!g.simShader) return fail("GPU particles: sim shader failed");
    ComputePipelineDesc compute;
    compute.shader = g.simShader.get();
    compute.descriptorSetLayouts = {vulkan::ToHandle(g.setLayout)};
    g.simPipeline = d.CreateComputePipeline(compute);
    if (!g.simPipeline) return fail("GPU particles: sim pipeline failed");

    // Each set holds two storage buffers and one sampled image, so with two frame slots, say, the
    // pool needs 4 and 2 descriptors. A new binding in the layout has to be counted here as well.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * kFramesInFlight},
                                           {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kFramesInFlight}};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kFramesInFlight;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    std::array<VkDescriptorSetLayout, kFramesInFlight> layouts;
    layouts.fill(g.setLayout);
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorSetCount = kFramesInFlight;
    alloc.pSetLayouts = layouts.data();
    if (vkCreateDescriptorPool(d.device, &poolInfo, nullptr, &g.descriptorPool) != VK_SUCCESS) {
        // The handle is not to be relied on after a failed create, so it is nulled before fail
        // runs; DestroyGPUParticles destroys whatever is not null.
        g.descriptorPool = VK_NULL_HANDLE;
        return fail("GPU particles: descriptor set alloc failed");
    }
    alloc.descriptorPool = g.descriptorPool;
    if (vkAllocateDescriptorSets(d.device, &alloc, g.sets.data()) != VK_SUCCESS) {
        g.sets = {};
        return fail("GPU particles: descriptor set alloc failed");
    }
    // Bindings 0 and 2 are written once, because the buffers live as long as the sets. All sets
    // share the one particle buffer, but each points to its own slot's emitter buffer. Binding 1
    // depends on the depth view and is left to WriteGPUParticleDescriptors.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        WriteBufferDescriptor(d.device, g.sets[f], 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NativeBufferOf(g.particleBuffer.get()));
        WriteBufferDescriptor(d.device, g.sets[f], 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NativeBufferOf(g.emitterBuffers[f].get()));
    }
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    // Nearest filtering returns stored depths; a linear blend across an object's edge would give a
    // depth that belongs to neither surface.
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.maxLod = 0.0f;
    if (vkCreateSampler(d.device, &samplerInfo, nullptr, &g.depthSampler) != VK_SUCCESS) {
        g.depthSampler = VK_NULL_HANDLE;
        return fail("GPU particles: depth sampler failed");
    }
    g.vertexShader = CreateEmbeddedShader(d, "effects/gpu_particles.vert", ShaderStage::Vertex);
    g.fragmentShader = CreateEmbeddedShader(d, "effects/gpu_particles.frag", ShaderStage::Fragment);
    if (!g.vertexShader || !g.fragmentShader) return fail("GPU particles: draw shaders missing");
    GraphicsPipelineDesc desc;
    desc.vertexShader = g.vertexShader.get();
    desc.fragmentShader = g.fragmentShader.get();
    // Additive, as the sprites of VFX drawing.
    SetAdditiveOverSceneState(desc);
    desc.descriptorSetLayouts = {vulkan::ToHandle(g.setLayout)};
    g.drawPipeline = d.CreateGraphicsPipeline(desc);
    if (!g.drawPipeline) return fail("GPU particles: draw pipeline failed");
    // Must come before the call below, which returns without writing anything while the flag is
    // down.
    gpuParticlesReady = true;
    WriteGPUParticleDescriptors();
    LogRendering.Info("GPU particles ready (pool {} particles)", kGPUParticlePoolSize);
    return true;
}

// Points binding 1 of every set at the current depth view. The sets keep the view's handle, so
// this has to run again whenever the depth image is recreated. It touches the sets of all frame
// slots, so none of them may be in use by a pending command buffer at that time.
void Renderer::WriteGPUParticleDescriptors() {
    if (!gpuParticlesReady || !gpu->depth.view) return;
    GpuParticlePoolGpu& g = gpu->gpuParticles;
    for (VkDescriptorSet set : g.sets) {
        // The layout named here must be the one the image is in when the draw samples it, which is
        // also the layout of the depth attachment in DispatchGPUParticles.
        VkDescriptorImageInfo info{g.depthSampler, gpu->depth.view, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set;
        write.dstBinding = 1;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &info;
        vkUpdateDescriptorSets(gpu->device->device, 1, &write, 0, nullptr);
    }
}

// Records one simulation step and one draw into the current frame's command buffer: depth to its
// sampled layout, emitter upload, dispatch, barrier, then a rendering over the scene's colour
// targets. It has to be recorded after the scene, whose colour and depth it loads, and outside any
// other rendering, since a dispatch is not allowed inside one.
void Renderer::DispatchGPUParticles() {
    // Cleared before the early return, so a frame that skips the particles reports zero instead of
    // the previous numbers.
    gpuParticleStats = GPUParticleStats{};
    GpuParticlePoolGpu& g = gpu->gpuParticles;
    if (!gpuParticlesReady || gpuParticleCount <= 0 || !g.simPipeline || !g.drawPipeline || !gpu->hdr.view ||
        !gpu->normal.view || !gpu->depth.view)
        return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const uint32_t count = static_cast<uint32_t>(std::min<int32_t>(gpuParticleCount, kGPUParticlePoolSize));
    DepthToSampled();
    VkMemoryBarrier toCompute{};
    toCompute.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    // The pool is shared by all frames. Waiting on the vertex stage lets an earlier frame's draw
    // finish reading the records before this dispatch overwrites them.
    toCompute.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
    toCompute.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &toCompute, 0, nullptr, 0, nullptr);

    if (!gpuParticleVfxMode) {
        gpuEmitters[0] = BuildGPUEmitterParams();
        gpuEmitterCount = 1;
    }
    // The count is bounded by the capacity the emitter buffers were created with, so the copy
    // below cannot run past their end.
    const uint32_t emitterCount = static_cast<uint32_t>(std::clamp<int32_t>(gpuEmitterCount, 0, kMaxGPUEmitters));
    if (emitterCount > 0)
        g.emitterBuffers[frameIndex]->UpdateData(gpuEmitters.data(), uint64_t{emitterCount} * sizeof(GPUEmitterParams), 0);
    // Slot and frame index go together: this set refers to the emitter buffer just updated, while
    // a frame still in flight reads from another.
    const VkDescriptorSet set = g.sets[frameIndex];
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(*g.simPipeline));
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(*g.simPipeline), 0, 1, &set, 0, nullptr);
    // The step is a fixed 1/60 second per dispatch, so the simulation advances by recorded frames
    // and not by measured time. The frame counter goes in as the seed and is then incremented,
    // which gives consecutive dispatches different seeds.
    const SimParams sim{1.0f / 60.0f, count, gpuParticleFrame, emitterCount};
    vkCmdPushConstants(cmd, LayoutOf(*g.simPipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof sim, &sim);
    ++gpuParticleFrame;
    // Rounds up to whole groups of 256, so a partial group still runs: 256 particles take one
    // group and 257 take two. The divisor has to match the local size declared in the simulation
    // shader, which gets the exact count through the push constants.
    vkCmdDispatch(cmd, (count + 255) / 256, 1, 1);
    gpuParticleStats.simulated = count;

    // The simulation's writes before the draw reads them; the scene's colour writes and the
    // depth's move to read-only before this rendering loads and tests against them.
    VkMemoryBarrier toDraw{};
    toDraw.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    toDraw.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    toDraw.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         0, 1, &toDraw, 0, nullptr, 0, nullptr);

    VkRenderingAttachmentInfo colors[2]{};
    for (int i = 0; i < 2; ++i) {
        colors[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        colors[i].imageView = i == 0 ? gpu->hdr.view : gpu->normal.view;
        colors[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Load and store on both targets keep what the scene wrote; a clear would erase the image
        // the particles are added to.
        colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    VkRenderingAttachmentInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    depth.imageView = gpu->depth.view;
    // The read-only layout lets the same depth image be tested as an attachment and sampled by the
    // fragment shader in one rendering. The store op NONE goes with it, as the rendering leaves
    // the depth contents alone.
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_NONE;
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.renderArea = {{0, 0}, {renderWidth, renderHeight}};
    info.layerCount = 1;
    info.colorAttachmentCount = 2;
    info.pColorAttachments = colors;
    info.pDepthAttachment = &depth;
    vkCmdBeginRendering(cmd, &info);
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderWidth), static_cast<float>(renderHeight), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {renderWidth, renderHeight}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*g.drawPipeline));
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, LayoutOf(*g.drawPipeline), 0, 1, &set, 0, nullptr);
    DrawPushConstants push;
    push.viewProjection = sceneViewProjection;
    const glm::mat4 inverse = glm::inverse(sceneViewProjection);
    // The camera axes are recovered from the matrix alone: the centre of the screen and a point at
    // the edge along x and along y are taken back to the world at the same depth, and the
    // normalised differences are the directions. This needs an invertible view-projection matrix.
    const glm::vec3 origin = Unproject(inverse, 0.0f, 0.0f);
    push.cameraRight = glm::normalize(Unproject(inverse, 1.0f, 0.0f) - origin);
    push.cameraUp = glm::normalize(Unproject(inverse, 0.0f, 1.0f) - origin);
    push.stretch = gpuParticleStretch;
    push.softRange = gpuParticleSoftRange;
    vkCmdPushConstants(cmd, LayoutOf(*g.drawPipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof push, &push);
    // Six vertices per instance and one instance per particle. No vertex buffer is bound; the
    // vertex stage has the pool through binding 0 of the set.
    vkCmdDraw(cmd, 6, count, 0, 0);
    vkCmdEndRendering(cmd);
    gpuParticleStats.drawn = count;
}

// Takes down a complete, partial or empty pool: null handles are skipped and each one is nulled
// after its destruction, so a second call finds nothing to do. CreateGPUParticles relies on this
// for its failure path. Nothing here waits for the device, so its work on the pool must be
// finished beforehand.
void Renderer::DestroyGPUParticles() {
    gpuParticlesReady = false;
    if (!gpu || !gpu->device) return;
    VkDevice device = gpu->device->device;
    GpuParticlePoolGpu& g = gpu->gpuParticles;
    g.drawPipeline.reset();
    g.simPipeline.reset();
    g.vertexShader.reset();
    g.fragmentShader.reset();
    g.simShader.reset();
    if (g.depthSampler) vkDestroySampler(device, g.depthSampler, nullptr);
    g.depthSampler = VK_NULL_HANDLE;
    if (g.descriptorPool) vkDestroyDescriptorPool(device, g.descriptorPool, nullptr);
    g.descriptorPool = VK_NULL_HANDLE;
    // The sets are freed together with their descriptor pool, so only the stale handles need
    // clearing.
    g.sets = {};
    if (g.setLayout) vkDestroyDescriptorSetLayout(device, g.setLayout, nullptr);
    g.setLayout = VK_NULL_HANDLE;
    for (auto& buffer : g.emitterBuffers) buffer.reset();
    g.particleBuffer.reset();
}

std::string FindFluidShaderDirectory() {
    return ChooseFluidShaderDirectory(core::GetExecutableDir(), FluidShaderDeveloperDirectory());
}

// Creates the two set layouts and then the pipelines that use them. Failure is not fatal: it is
// logged, and FluidSurface::ExtractSurface returns at once while uninitialised. Layouts made
// before a failure stay in place until ShutdownFluidSurface.
void Renderer::InitializeFluidSurface() {
    VulkanDevice& d = *gpu->device;
    FluidSurfaceLayouts& layouts = gpu->fluidLayouts;
    VkDescriptorSetLayoutBinding buffers[5]{};
    for (uint32_t b = 0; b < 5; ++b)
        buffers[b] = {b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    const VkDescriptorSetLayoutBinding params{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
    layouts.buffers = MakeSetLayout(d.device, buffers, 5);
    layouts.params = MakeSetLayout(d.device, &params, 1);
    // The order in the handle list is the set number in the shaders: storage buffers are set 0,
    // the uniform buffer is set 1. The short circuit keeps Initialize from running with a null
    // layout.
    const bool ok = layouts.buffers && layouts.params &&
                    gpu->fluid.Initialize(&d, FindFluidShaderDirectory(),
                                          {vulkan::ToHandle(layouts.buffers), vulkan::ToHandle(layouts.params)});
    if (ok) LogRendering.Info("Renderer: fluid surface state initialized (NF4 GPU port available)");
    else LogRendering.Warn("Renderer: fluid surface state not initialized (NF4 GPU port disabled - ExtractSurface will no-op)");
}

void Renderer::ShutdownFluidSurface() {
    if (!gpu) return;
    // The pipelines go before the set layouts they were created with. This part needs no device,
    // so it runs even when the check below returns.
    gpu->fluid.Shutdown();
    if (!gpu->device) return;
    FluidSurfaceLayouts& layouts = gpu->fluidLayouts;
    // Nulling each handle after its destruction makes a repeated call harmless, and layouts that
    // were never created are skipped.
    for (VkDescriptorSetLayout* l : {&layouts.buffers, &layouts.params})
        if (*l) vkDestroyDescriptorSetLayout(gpu->device->device, *l, nullptr), *l = VK_NULL_HANDLE;
}

const FluidSurface& Renderer::GetFluidSurface() const {
    // Gives callers a valid reference even without GPU state: a shared, uninitialised surface that
    // is built on first use.
    static const FluidSurface none;
    return gpu ? gpu->fluid : none;
}

} // namespace nyra::rhi
