// The CPU side of GPU skinning and the face point clouds: the shader's reference, the
// submission planner of r.async, the point-set storage with its uploader and GPU sync.
#include "rhi/private/renderer/geometry/GpuSkinning.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/geometry/PointCloudStorage.h"
#include "rhi/private/renderer/geometry/SubmissionPlan.h"

namespace nyra::rhi {
namespace {

glm::mat4 Translation(float x, float y, float z) {
    // glm stores matrices by column, so m[3] is the translation column.
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(x, y, z, 1.0f);
    return m;
}

// Only the y component of the normal is written. The expected normals in the cases rely on x and z
// being zero by default.
Vertex Bound(glm::vec3 p, std::array<uint32_t, 4> bones, std::array<float, 4> weights) {
    Vertex v;
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    v.normal[1] = 1.0f;
    for (int k = 0; k < 4; ++k) v.boneIndices[k] = bones[k], v.boneWeights[k] = weights[k];
    return v;
}

TEST(SkinningReference, BlendsInfluencesAndSkipsMissingBonesAndZeroWeights) {
    const glm::mat4 bones[2] = {Translation(1, 0, 0), Translation(0, 2, 0)};
    struct Case {
        const char* name;
        Vertex vertex;
        glm::vec3 position;
        glm::vec3 normal;
    };
    // Each influence adds weight times the transformed vertex, with no division by the weight sum.
    // Halved bones give 0.5 * (1, 0, 0) + 0.5 * (0, 2, 0) = (0.5, 1, 0). Index 2 is out of range
    // for two bones, so only the second influence counts: 0.5 * (2, 0, 0) = (1, 0, 0), with a
    // normal of length 0.5. A weight of 2 doubles (2, 0, 0) to (4, 0, 0). Translations leave the
    // normal's direction alone.
    const Case cases[] = {
        {"one bone", Bound({1, 1, 1}, {0, 0, 0, 0}, {1, 0, 0, 0}), {2, 1, 1}, {0, 1, 0}},
        {"two bones halved", Bound({0, 0, 0}, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0}), {0.5f, 1, 0}, {0, 1, 0}},
        {"index = bone count skipped", Bound({1, 0, 0}, {2, 0, 0, 0}, {0.5f, 0.5f, 0, 0}), {1, 0, 0}, {0, 0.5f, 0}},
        {"zero weights give the origin", Bound({3, 3, 3}, {0, 1, 0, 0}, {0, 0, 0, 0}), {0, 0, 0}, {0, 0, 0}},
        {"weights not renormalised", Bound({1, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 0}), {4, 0, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases) {
        glm::vec3 p, n;
        SkinVertexReference(c.vertex, bones, 2, p, n);
        EXPECT_NEAR(glm::length(p - c.position), 0.0f, 1e-6f) << c.name;
        EXPECT_NEAR(glm::length(n - c.normal), 0.0f, 1e-6f) << c.name;
    }
}

// Neighbouring passes on the same queue share a batch, and a new one starts where the work moves
// between queues. Each edge makes a batch wait for the one before it: 0 signals 1, and 1 signals
// 2.
TEST(SubmissionPlanner, BuiltInPlanHasThreeBatchesOneAsyncAndTwoEdges) {
    const SubmissionPlan plan = BuiltInSubmissionPlanner().Build();
    ASSERT_EQ(plan.batches.size(), 3u);
    EXPECT_EQ(plan.batches[0].queue, kPlanQueueGraphics);
    EXPECT_EQ(plan.batches[0].passes, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(plan.batches[1].queue, kPlanQueueAsyncCompute);
    EXPECT_EQ(plan.batches[1].passes, (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(plan.batches[2].passes, (std::vector<uint32_t>{5, 6, 7}));
    ASSERT_EQ(plan.edges.size(), 2u);
    EXPECT_EQ(plan.edges[0].signalBatch, 0u);
    EXPECT_EQ(plan.edges[0].waitBatch, 1u);
    EXPECT_EQ(plan.edges[1].signalBatch, 1u);
    EXPECT_EQ(plan.edges[1].waitBatch, 2u);
}

TEST(SubmissionPlanner, CyclesAndUnknownDependenciesGiveAnEmptyPlan) {
    SubmissionPlanner cycle;
    // Passes are numbered in the order they are added, so pass 0 depends on pass 1 and pass 1 on
    // pass 0. No order satisfies both, and the result is an empty plan instead of a partial one.
    cycle.AddPass(0, kPlanQueueGraphics, {1});
    cycle.AddPass(0, kPlanQueueAsyncCompute, {0});
    const SubmissionPlan a = cycle.Build();
    EXPECT_TRUE(a.batches.empty() && a.edges.empty());
    SubmissionPlanner unknown;
    // Pass 7 does not exist, as this planner holds just pass 0. The dependency is not ignored; it
    // empties the plan too.
    unknown.AddPass(0, kPlanQueueGraphics, {7});
    const SubmissionPlan b = unknown.Build();
    EXPECT_TRUE(b.batches.empty() && b.edges.empty());
}

// Buffers that count their writes, from a device that makes nothing else.
struct CountingBuffer final : IRHIBuffer {
    explicit CountingBuffer(uint64_t bytes) : data(bytes) {}
    void* Map() override { return data.data(); }
    void Unmap() override {}
    uint64_t GetSize() const override { return data.size(); }
    // Counts each call, even when the bytes are unchanged, so a test can tell a skipped upload
    // from a repeated one. The caller must keep offset + size within the buffer.
    void UpdateData(const void* src, uint64_t size, uint64_t offset) override {
        ++writes;
        std::memcpy(data.data() + offset, src, size);
    }
    std::vector<uint8_t> data;
    int writes = 0;
};

struct BufferDevice final : IRHIDevice {
    std::unique_ptr<IRHISwapchain> CreateSwapchain(NativeHandle, uint32_t, uint32_t) override { return nullptr; }
    // The initial data pointer is ignored and the bytes start at zero, so matching contents can
    // only have come from a later write.
    std::unique_ptr<IRHIBuffer> CreateBuffer(uint32_t, uint64_t size, const void*) override {
        return std::make_unique<CountingBuffer>(size);
    }
    std::unique_ptr<IRHIShader> CreateShader(ShaderStage, const uint32_t*, size_t) override { return nullptr; }
    std::unique_ptr<IRHIPipeline> CreateGraphicsPipeline(const GraphicsPipelineDesc&) override { return nullptr; }
    std::unique_ptr<IRHIPipeline> CreateComputePipeline(const ComputePipelineDesc&) override { return nullptr; }
    std::unique_ptr<IRHICommandBuffer> CreateCommandBuffer() override { return nullptr; }
    std::unique_ptr<IRHIFence> CreateFence(bool) override { return nullptr; }
    void WaitIdle() override {}
    bool Submit(IRHICommandBuffer&, IRHIFence*) override { return false; }
    void* GetNativeInstance() const override { return nullptr; }
};

TEST(PointCloudStorage, UploaderClampsToCapacityAndIgnoresBadCalls) {
    FaceMeshStorage storage;
    const uint32_t id = storage.NextId();
    EXPECT_EQ(id, 1u);
    storage.Add(id, 3);
    const PointSetSink upload = storage.MakeUploader();
    const glm::vec3 points[5] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}};
    // A null pointer, a count of zero and an unknown id are each dropped without marking any set
    // dirty.
    upload(id, nullptr, 5);
    upload(id, points, 0);
    upload(99, points, 5);
    EXPECT_EQ(storage.DirtyCount(), 0u);
    // The set has room for 3 points, so the last two of these 5 are cut off. The next call starts
    // again at index 0 and replaces one point, leaving the other two as they were.
    upload(id, points, 5);
    upload(id, points + 1, 1);
    const FaceMeshStorage::Entry* e = storage.Find(id);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->points.size(), 3u);
    EXPECT_EQ(e->points[0].x, 2.0f); // the second call wrote one point over the first
    EXPECT_EQ(e->points[2].x, 3.0f);
    EXPECT_EQ(storage.DirtyCount(), 1u); // marked once
}

TEST(PointCloudStorage, SyncUploadsEachDirtySetOnce) {
    FaceMeshStorage storage;
    // Declared before gpu, which keeps a pointer to it, so the device is destroyed after gpu.
    BufferDevice device;
    PointCloudGpuState gpu;
    const uint32_t a = storage.NextId(), b = storage.NextId(), noBuffer = storage.NextId();
    for (uint32_t id : {a, b, noBuffer}) storage.Add(id, 4);
    EXPECT_EQ(gpu.EnsureBuffer(a, 4), nullptr); // no device yet
    gpu.device = &device;
    // The cast is valid because BufferDevice creates no other type of buffer.
    auto* bufferA = static_cast<CountingBuffer*>(gpu.EnsureBuffer(a, 4));
    auto* bufferB = static_cast<CountingBuffer*>(gpu.EnsureBuffer(b, 4));
    ASSERT_TRUE(bufferA && bufferB);
    // Four points of three packed floats take 4 * 12 = 48 bytes, which lets the memcmp below
    // compare them with the source array directly.
    EXPECT_EQ(bufferA->GetSize(), 48u);
    const glm::vec3 points[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}};
    const PointSetSink upload = storage.MakeUploader();
    upload(a, points, 4);
    upload(a, points, 4);
    // This set becomes dirty but has no GPU buffer, so the sync does not count it. Set b is the
    // opposite case: it has a buffer but no new points, and gets no write.
    upload(noBuffer, points, 4);
    // Two uploads to set a before the sync lead to a single buffer write, since the dirty mark is
    // per set and not per upload.
    EXPECT_EQ(gpu.SyncDirty(storage), 1u);
    EXPECT_EQ(bufferA->writes, 1);
    EXPECT_EQ(bufferB->writes, 0);
    EXPECT_EQ(std::memcmp(bufferA->data.data(), points, 48), 0);
    EXPECT_EQ(gpu.SyncDirty(storage), 0u); // nothing changed since
    EXPECT_EQ(bufferA->writes, 1);
}

TEST(PointCloudStorage, SyntheticFaceLiesOnItsEllipsoid) {
    const std::vector<glm::vec3> points = MakeSyntheticFacePoints(2000);
    ASSERT_EQ(points.size(), 2000u);
    for (const glm::vec3& p : points) {
        // The ellipsoid has half axes 0.12, 0.15 and 0.12. Dividing each coordinate by its half
        // axis and summing the squares gives 1 exactly on the surface.
        const float e = (p.x / 0.12f) * (p.x / 0.12f) + (p.y / 0.15f) * (p.y / 0.15f) + (p.z / 0.12f) * (p.z / 0.12f);
        EXPECT_NEAR(e, 1.0f, 1e-4f);
    }
    // Heights run down from the top in steps of 2 / 2000 of the half axis, and the first point
    // sits half a step below the pole: 0.15 * 0.9995 = 0.149925.
    EXPECT_NEAR(points[0].y, 0.15f * (1.0f - 1.0f / 2000.0f), 1e-6f);
}

} // namespace
} // namespace nyra::rhi

namespace nyra::rhi {
namespace {

TEST(GeometryCommands, WithoutADeviceTheSelfTestsRefuseAndRegisterNothing) {
    // The console is shared by the whole process, so commands left by other tests are cleared
    // before this renderer registers its own.
    core::ConsoleSystem::Get().Reset();
    Renderer renderer;
    renderer.RegisterCommandsWithoutDevice();
    auto run = [](const char* line) { return core::ConsoleSystem::Get().Execute(line); };
    EXPECT_EQ(run("r.async.skintest"), "r.async.skintest: no device");
    EXPECT_EQ(run("r.async.skinning.arm"), "arm: skinning pipeline unavailable");
    // Arming failed on the line above, so the check has nothing to compare. The mesh slot still
    // holds 0xFFFFFFFF, the value that means no mesh.
    EXPECT_EQ(run("r.async.skinning.check"), "r.async.skinning.check: not armed");
    EXPECT_EQ(renderer.asyncSkinCheckMeshSlot, 0xFFFFFFFFu);
    EXPECT_FALSE(renderer.asyncSkinningEnabled);
    EXPECT_EQ(run("r.face.demo"), "r.face.demo = 0");
    EXPECT_EQ(run("r.face.demo off"), "r.face.demo = 1"); // only "0" switches off
    EXPECT_EQ(run("r.spotlight.test"), "r.spotlight.test = 0");
    // Registering a mesh directly also fails without a device and returns the same no-mesh value
    // instead of a slot.
    EXPECT_EQ(renderer.RegisterSkinnedMesh(MakeSkinningTestCube(), 1), 0xFFFFFFFFu);
    // The commands refer to the local renderer, so they are removed while it is still alive.
    // Otherwise a later Execute could reach a destroyed object.
    core::ConsoleSystem::Get().Reset();
}

} // namespace
} // namespace nyra::rhi
