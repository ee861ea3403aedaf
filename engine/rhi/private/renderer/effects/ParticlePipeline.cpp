// VFX drawing: the additive sprite pipeline, created with the renderer, and the per-instance
// draw that sends beams and ribbons to the line drawer, mesh particles to mesh-slot draws
// and sprites through the pipeline.
#include "rhi/Renderer.h"

#include <algorithm>

#include "core/Log.h"
#include "rhi/VFXDraw.h"
#include "rhi/VFXManager.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/effects/AdditiveSceneState.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// The particle pipeline's push constants (vertex and fragment stages, 96 bytes).
struct ParticlePushConstants {
    // The matrix takes 64 bytes. Each vec3 is padded to 16, which puts cameraRight at 64 and
    // cameraUp at 80, where a shader block with 16-byte vec3 alignment expects them.
    glm::mat4 viewProjection{1.0f};
    glm::vec3 cameraRight{1.0f, 0.0f, 0.0f};
    float pad0 = 0.0f;
    glm::vec3 cameraUp{0.0f, 1.0f, 0.0f};
    float pad1 = 0.0f;
};
// Stops the build if a changed field shifts the total size.
static_assert(sizeof(ParticlePushConstants) == 96);

} // namespace

// Returns false when the shaders or the pipeline cannot be made. A missing vertex buffer still
// returns true, because beams, ribbons and meshes do not use it and DrawVFXSystem checks for it
// before drawing sprites.
bool Renderer::CreateParticlePipeline() {
    VulkanDevice& d = *gpu->device;
    ParticleGpu& p = gpu->particles;
    p.vertexShader = CreateEmbeddedShader(d, "effects/particle.vert", ShaderStage::Vertex);
    p.fragmentShader = CreateEmbeddedShader(d, "effects/particle.frag", ShaderStage::Fragment);
    if (!p.vertexShader || !p.fragmentShader) {
        LogRendering.Warn("Failed to create particle shaders");
        // One shader may have loaded, so both are released and no half pair stays behind.
        p.vertexShader.reset();
        p.fragmentShader.reset();
        return false;
    }
    GraphicsPipelineDesc desc;
    desc.vertexShader = p.vertexShader.get();
    desc.fragmentShader = p.fragmentShader.get();
    desc.vertexBindings = {{0, static_cast<uint32_t>(sizeof(SpriteVertex)), false}};
    // The offsets follow SpriteVertex field by field: 12 bytes of position, 8 of corner, 8 of
    // texture coordinate, 16 of colour, then the size at 44. Reordering the struct means changing
    // this table as well.
    desc.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0},   {1, 0, RHIFormat::RG32_FLOAT, 12},
                             {2, 0, RHIFormat::RG32_FLOAT, 20},   {3, 0, RHIFormat::RGBA32_FLOAT, 28},
                             {4, 0, RHIFormat::R32_FLOAT, 44}};
    desc.frontFace = FrontFace::CounterClockwise;
    SetAdditiveOverSceneState(desc);
    p.pipeline = d.CreateGraphicsPipeline(desc);
    if (!p.pipeline) {
        LogRendering.Warn("Failed to create particle pipeline");
        return false;
    }
    // One buffer holds the regions of all frame slots end to end; DrawVFXSystem works out where
    // each region begins.
    p.vertexBuffer = d.CreateBuffer(BufferUsage::Vertex,
                                    uint64_t{kFramesInFlight} * kSpriteVerticesPerFrameSlot * sizeof(SpriteVertex), nullptr);
    if (!p.vertexBuffer) {
        LogRendering.Warn("Failed to create particle vertex buffer; no sprites are drawn");
        return true;
    }
    p.cursor.fill(0);
    LogRendering.Info("Particle pipeline created");
    return true;
}

// Resetting an empty pointer does nothing, so this may run after a failed creation or more than
// once.
void Renderer::DestroyParticlePipeline() {
    if (!gpu) return;
    ParticleGpu& p = gpu->particles;
    p.vertexBuffer.reset();
    p.pipeline.reset();
    p.vertexShader.reset();
    p.fragmentShader.reset();
}

// Draws one VFX instance: beams first, then meshes, ribbons and sprites. Sprites are copied into
// the current frame slot's region behind those of earlier calls.
void Renderer::DrawVFXSystem(const VFXSystem& system, const std::vector<ParticlePool>& pools,
                             const glm::mat4& viewProjection, const glm::vec3& cameraRight, const glm::vec3& cameraUp,
                             const glm::vec3& origin, const VFXInstanceState* state) {
    if (!frameInProgress || system.emitters.empty()) return;
    ParticleGpu& p = gpu->particles;
    VFXDrawLists& lists = p.scratch;
    // GatherVFXDraws appends, so leftovers from the previous call would be drawn again. Clearing
    // keeps the capacity, which saves allocations.
    lists.beams.clear();
    lists.meshInstances.clear();
    lists.meshIds.clear();
    lists.ribbons.clear();
    lists.sprites.clear();
    GatherVFXDraws(system, pools, origin, state, lists);

    auto segments = [this](const std::vector<LineSegment>& list) {
        // The line drawer takes at most kMaxLineSegmentsPerCall a call; the rest is dropped.
        if (!list.empty()) DrawLineSegments(list.data(), static_cast<uint32_t>(std::min<size_t>(list.size(), kMaxLineSegmentsPerCall)));
    };
    segments(lists.beams);
    // meshIds runs parallel to meshInstances. The unsigned cast turns a negative handle into a
    // huge number, so one comparison rejects both negative and too large handles.
    for (size_t i = 0; i < lists.meshInstances.size(); ++i)
        if (static_cast<uint32_t>(lists.meshIds[i]) < static_cast<uint32_t>(kVFXMeshSlotLimit))
            DrawMeshSlot(static_cast<uint32_t>(lists.meshIds[i]), lists.meshInstances[i].model, lists.meshInstances[i].color, -1);
    segments(lists.ribbons);

    if (lists.sprites.empty() || !p.pipeline || !p.vertexBuffer) return;
    // A reference, so the advance below is kept for the next call in this frame.
    uint32_t& cursor = p.cursor[frameIndex];
    // The min keeps the unsigned subtraction from wrapping if the cursor ever stands past the end
    // of the region.
    const uint32_t room = kSpriteVerticesPerFrameSlot - std::min(cursor, kSpriteVerticesPerFrameSlot);
    uint32_t count = static_cast<uint32_t>(lists.sprites.size());
    if (count > room) {
        if (!p.warnedRegionFull) {
            LogRendering.Warn("DrawVFXSystem: more than {} sprite vertices in one frame; the rest are not drawn",
                              kSpriteVerticesPerFrameSlot);
            // Nothing in this function clears the flag, so the warning does not repeat with every
            // overfull draw.
            p.warnedRegionFull = true;
        }
        // A sprite is six vertices, so the cut falls on a whole sprite: room for 20 vertices draws
        // 18.
        count = room - room % 6;
    }
    if (count == 0) return;
    // Counted in vertices from the start of the buffer. In slot 1 with 600 vertices already
    // written, it is one full region plus 600.
    const uint64_t first = uint64_t{frameIndex} * kSpriteVerticesPerFrameSlot + cursor;
    p.vertexBuffer->UpdateData(lists.sprites.data(), uint64_t{count} * sizeof(SpriteVertex), first * sizeof(SpriteVertex));
    // Moves past this draw's range. The GPU reads the buffer only when the commands execute, so a
    // later call writing over the range would change this draw too.
    cursor += count;

    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    const auto& pipeline = static_cast<const vulkan::VulkanPipelineBase&>(*p.pipeline);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.pipeline);
    const VkBuffer vb = NativeBufferOf(p.vertexBuffer.get());
    // The bind offset already points at this draw's first vertex, which is why vkCmdDraw starts at
    // vertex 0.
    const VkDeviceSize offset = first * sizeof(SpriteVertex);
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
    ParticlePushConstants push;
    push.viewProjection = viewProjection;
    push.cameraRight = cameraRight;
    push.cameraUp = cameraUp;
    // The stage flags must cover the stages declared for this range in the pipeline layout, so
    // they change together with it.
    vkCmdPushConstants(cmd, pipeline.layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    vkCmdDraw(cmd, count, 1, 0, 0);
}

} // namespace nyra::rhi
