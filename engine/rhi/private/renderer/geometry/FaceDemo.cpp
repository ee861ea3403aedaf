// The demo spawners of the scene pass: the synthetic face point cloud (r.face.demo) with the
// point-cloud pipeline that draws every point set, and the shadowed spot-light test scene
// (r.spotlight.test).
#include "rhi/Renderer.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "core/Console.h"
#include "core/Log.h"
#include "rhi/private/renderer/CommandArgs.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/geometry/PointCloudStorage.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanPipeline.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

// Declared here without a header, so the signature has to match the definition.
VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

using vulkan::LayoutOf;
using vulkan::PipelineOf;

namespace {

constexpr uint32_t kFacePoints = 2000;

// Sent to the shaders as raw bytes, so the order and size of the fields must match their
// push-constant block.
struct PointCloudPush {
    glm::mat4 mvp;
    glm::vec4 color;
};
// A matrix of 64 bytes plus a colour of 16, within the 128 bytes that Vulkan guarantees for push
// constants.
static_assert(sizeof(PointCloudPush) == 80);

} // namespace

// On failure everything made so far is released and false is returned. The pipeline then stays
// null, which RunFaceDemo takes as the sign to do nothing.
bool Renderer::CreatePointCloudPipeline() {
    vulkan::VulkanDevice& d = *gpu->device;
    PointCloudRenderer& pc = gpu->pointCloud;
    pc.gpu.device = &d;
    pc.vertexShader = CreateEmbeddedShader(d, "geometry/point_cloud.vert", ShaderStage::Vertex);
    pc.fragmentShader = CreateEmbeddedShader(d, "geometry/point_cloud.frag", ShaderStage::Fragment);
    if (!pc.vertexShader || !pc.fragmentShader) {
        LogRendering.Warn("Point-cloud pipeline: shader create failed — the face demo stays off");
        DestroyPointCloud();
        return false;
    }
    GraphicsPipelineDesc desc;
    desc.vertexShader = pc.vertexShader.get();
    desc.fragmentShader = pc.fragmentShader.get();
    // One tightly packed vec3 per point; RunFaceDemo divides the buffer size by the same stride.
    desc.vertexBindings = {{0, static_cast<uint32_t>(sizeof(glm::vec3)), false}};
    desc.vertexAttributes = {{0, 0, RHIFormat::RGB32_FLOAT, 0}};
    desc.topology = PrimitiveTopology::PointList;
    desc.cullMode = CullMode::None;
    desc.depthTest = true;
    desc.depthWrite = true;
    desc.depthCompareOp = CompareOp::LessOrEqual;
    // Colour and depth formats must equal those of the pass the points are drawn in, or the
    // pipeline cannot be used there.
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
    desc.shadingRateAttachment = d.fragmentShadingRate;
    pc.pipeline = d.CreateGraphicsPipeline(desc);
    if (!pc.pipeline) {
        LogRendering.Warn("Point-cloud pipeline: pipeline create failed — the face demo stays off");
        DestroyPointCloud();
        return false;
    }
    LogRendering.Info("Face point-cloud pipeline created");
    return true;
}

// Also serves as the cleanup of a half-finished creation, so any of the members may still be null.
// The draws refer to the buffers and are cleared before them.
void Renderer::DestroyPointCloud() {
    if (!gpu) return;
    PointCloudRenderer& pc = gpu->pointCloud;
    pc.draws.clear();
    pc.gpu.buffers.clear();
    pc.gpu.device = nullptr;
    pc.pipeline.reset();
    pc.vertexShader.reset();
    pc.fragmentShader.reset();
}

// Works in a fixed order each frame: spawn the demo once, let the sync callback write new points,
// upload what changed, then gather and draw. Without a pipeline it stops before all of that,
// leaving the draw count at 0.
void Renderer::RunFaceDemo(core::World& world, const glm::mat4& viewProjection) {
    pointCloudDrawCount = 0;
    PointCloudRenderer& pc = gpu->pointCloud;
    if (!pc.pipeline) return;
    if (faceDemoEnabled && !faceDemoSpawned) {
        const std::vector<glm::vec3> points = MakeSyntheticFacePoints(kFacePoints);
        const uint32_t id = pc.storage.NextId();
        // The id gets its storage and its buffer before any points are written to it.
        pc.storage.Add(id, kFacePoints);
        pc.gpu.EnsureBuffer(id, kFacePoints);
        pc.storage.MakeUploader()(id, points.data(), kFacePoints);
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
        world.AddComponent(e, VertexStreamSource{});
        // Carries the same id and count as the storage entry, which ties the entity to its points.
        world.AddComponent(e, VertexStreamTarget{id, kFacePoints, 0});
        faceDemoSpawned = true;
        LogRendering.Info("r.face.demo \u2014 spawned synthetic face ({} verts)", kFacePoints);
    }
    if (vertexStreamSync) {
        uint32_t pushes = 0;
        vertexStreamSync(world, VertexStreamSyncContext{pc.storage.MakeUploader(), &pushes});
    }
    // Frames in flight may read the point buffers being rewritten.
    if (pc.storage.DirtyCount() > 0) gpu->device->WaitIdle();
    // Has to come before the gather and the draws, so that they see this frame's points.
    pc.gpu.SyncDirty(pc.storage);

    pc.draws.clear();
    GatherPointCloudDraws(world, pc.gpu, pc.draws);
    if (pc.draws.empty()) return;
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, PipelineOf(*pc.pipeline));
    for (const PointCloudDraw& draw : pc.draws) {
        if (!draw.buffer || draw.pointCount == 0) continue;
        // Keeps the draw inside the buffer: a count of 2000 on a buffer of 12000 bytes draws 1000
        // points, at 12 bytes each.
        const uint32_t count = std::min<uint32_t>(draw.pointCount, static_cast<uint32_t>(draw.buffer->GetSize() / sizeof(glm::vec3)));
        const VkBuffer vb = NativeBufferOf(draw.buffer);
        const VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &zero);
        const PointCloudPush push{viewProjection * draw.model, glm::vec4(0.86f, 0.66f, 0.55f, 1.0f)};
        // Pushed for each draw because the model matrix differs. The stage flags must cover both
        // stages of the layout's range.
        vkCmdPushConstants(cmd, LayoutOf(*pc.pipeline), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(push), &push);
        vkCmdDraw(cmd, count, 1, 0, 0);
        // Counts the draws recorded, not the skipped entries.
        ++pointCloudDrawCount;
    }
}

// Spawns the ground and the caster once, but sets the light again on every call. Turning the test
// off stops the light from being set and leaves the two entities in the world.
void Renderer::RunSpotLightTest(core::World& world) {
    if (!spotLightTestEnabled) return;
    if (!spotLightTestSpawned) {
        Transform ground;
        ground.scale = glm::vec3(20.0f, 1.0f, 20.0f);
        MeshComponent plane;
        plane.meshID = 1;
        world.CreateEntityWith(ground, plane);
        Transform caster;
        caster.position = glm::vec3(0.0f, 1.0f, 0.0f);
        MeshComponent cube;
        cube.meshID = 0;
        world.CreateEntityWith(caster, cube);
        spotLightTestSpawned = true;
        LogRendering.Info("r.spotlight.test - spawned ground + cube caster");
    }
    SpotLight light;
    light.position = glm::vec3(3.0f, 7.0f, 3.0f);
    // The negated position, so the light points at the world origin, just below the centre of the
    // cube.
    light.direction = glm::normalize(glm::vec3(-3.0f, -7.0f, -3.0f));
    light.color = glm::vec3(1.0f);
    light.intensity = 8.0f;
    light.innerConeAngle = 25.0f;
    light.outerConeAngle = 42.0f;
    light.range = 50.0f;
    light.castShadows = true;
    // Replaces whatever spot lights were in the list, so the test light is the only one left.
    spotLights.clear();
    spotLights.push_back(light);
}

} // namespace nyra::rhi
