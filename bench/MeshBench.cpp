// Mesh work of the renderer: the LOD simplifier on a 100k-triangle mesh against
// libmeshoptimizer's simplifier in the same run (speed and the error of the result), the
// meshlet build on the same mesh against libmeshoptimizer's meshlet builder (speed and meshlets
// per triangle), the cost of GPU-skinning ten 5k-vertex meshes in a frame against the same
// frame without them, and frames of 64 entities through the visibility buffer and its resolve
// against the same entities through the static draws.
#include <cmath>
#include <random>

#include <glm/geometric.hpp>
#include <meshoptimizer.h>

#include "BenchSupport.h"
#include "rhi/LODGroup.h"
#include "rhi/Meshlets.h"

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

namespace {

constexpr float kRadius = 0.5f;

// A bumpy sphere of about 100k triangles: 256 x 196 quads.
const MeshData& BigMesh() {
    static const MeshData mesh = [] {
        MeshData m = MeshData::CreateSphere(256, 196, kRadius);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> bump(-0.002f, 0.002f);
        for (Vertex& v : m.vertices) {
            const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
            const float len = glm::length(p);
            if (len < 1e-6f) continue;
            // The same bump for every copy of a seam vertex: seeded by its rounded position.
            std::mt19937 local(static_cast<uint32_t>(std::lround(p.x * 1e4f) * 73856093 ^ std::lround(p.y * 1e4f) * 19349663 ^
                                                     std::lround(p.z * 1e4f) * 83492791));
            const glm::vec3 q = p * (1.0f + bump(local));
            v.position[0] = q.x, v.position[1] = q.y, v.position[2] = q.z;
        }
        (void)rng;
        return m;
    }();
    return mesh;
}

// Mean distance of the result's triangle centroids from the sphere, relative to its radius.
double SurfaceError(const MeshData& source, const std::vector<uint32_t>& indices) {
    double sum = 0.0;
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        glm::vec3 c(0.0f);
        for (int k = 0; k < 3; ++k) {
            const float* p = source.vertices[indices[t * 3 + k]].position;
            c += glm::vec3(p[0], p[1], p[2]);
        }
        sum += std::fabs(glm::length(c / 3.0f) - kRadius) / kRadius;
    }
    return triangles ? sum / static_cast<double>(triangles) : 0.0;
}

void BM_SimplifyMesh_OverMeshoptimizer(benchmark::State& state) {
    const MeshData& source = BigMesh();
    const float ratio = 0.25f;
    const size_t sourceTriangles = source.indices.size() / 3;
    double ours = 0.0, theirs = 0.0, ourError = 0.0, theirError = 0.0;
    size_t ourTriangles = 0, theirTriangles = 0;
    std::vector<uint32_t> out(source.indices.size());
    for (auto _ : state) {
        auto t0 = Clock::now();
        MeshData reduced = SimplifyMesh(source, ratio);
        auto t1 = Clock::now();
        const size_t n = meshopt_simplify(out.data(), source.indices.data(), source.indices.size(), source.vertices[0].position,
                                          source.vertices.size(), sizeof(Vertex),
                                          static_cast<size_t>(ratio * static_cast<float>(source.indices.size())), 1.0f, 0, nullptr);
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        ourTriangles = reduced.indices.size() / 3;
        theirTriangles = n / 3;
        // Our output carries its own vertices; measure both against their own vertex arrays.
        ourError = SurfaceError(reduced, reduced.indices);
        theirError = SurfaceError(source, std::vector<uint32_t>(out.begin(), out.begin() + static_cast<long>(n)));
        benchmark::DoNotOptimize(reduced);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["source_tris"] = static_cast<double>(sourceTriangles);
    state.counters["ours_tris_per_s"] = static_cast<double>(sourceTriangles) * iterations / ours;
    state.counters["meshopt_tris_per_s"] = static_cast<double>(sourceTriangles) * iterations / theirs;
    state.counters["time_ratio_ours_over_meshopt"] = ours / theirs;
    state.counters["ours_result_tris"] = static_cast<double>(ourTriangles);
    state.counters["meshopt_result_tris"] = static_cast<double>(theirTriangles);
    state.counters["ours_error"] = ourError;
    state.counters["meshopt_error"] = theirError;
}
BENCHMARK(BM_SimplifyMesh_OverMeshoptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);

// Frames with ten 5k-vertex skinned meshes whose bones change every frame, against the same
// frames with the bones left alone (no dispatch), one renderer, alternating.
void BM_GpuSkinning_TenMeshesOverNone(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    RendererRig rig;
    if (!rig.Open("NyraEngine mesh bench", 320, 180) || !rig.renderer->HasGpuSkinning()) {
        state.SkipWithError("renderer or GPU skinning could not start");
        return;
    }
    Renderer* renderer = rig.renderer.get();
    rig.LookAt(glm::vec3(0, 2, -8), glm::vec3(0, 0, 0), 100.0f);
    MeshData mesh = MeshData::CreateSphere(99, 49, 0.4f); // 5000 vertices
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vertex& v = mesh.vertices[i];
        v.boneIndices[0] = static_cast<uint32_t>(i % 4), v.boneWeights[0] = 0.6f;
        v.boneIndices[1] = static_cast<uint32_t>((i + 1) % 4), v.boneWeights[1] = 0.4f;
    }
    core::World world;
    std::vector<uint32_t> slots;
    for (int m = 0; m < 10; ++m) {
        const uint32_t slot = renderer->RegisterSkinnedMesh(mesh, 4);
        if (slot == 0xFFFFFFFFu) {
            state.SkipWithError("RegisterSkinnedMesh failed");
            return;
        }
        slots.push_back(slot);
        Transform t;
        t.position = glm::vec3(static_cast<float>(m % 5) - 2.0f, static_cast<float>(m / 5), 0.0f);
        world.CreateEntityWith(t, MeshComponent{slot});
    }
    float angle = 0.0f;
    auto frame = [&](bool skin) {
        if (skin) {
            angle += 0.05f;
            glm::mat4 bones[4];
            for (int b = 0; b < 4; ++b) bones[b] = glm::rotate(glm::mat4(1.0f), angle * static_cast<float>(b + 1), glm::vec3(0, 1, 0));
            for (uint32_t s : slots) renderer->UpdateSkinnedMeshBones(s, bones, 4);
        }
        const auto start = Clock::now();
        rig.Frame(world);
        // Both frames in flight finish inside the measured time.
        std::vector<Vertex> sink;
        renderer->ReadMeshVertices(slots[0], sink);
        return SecondsSince(start);
    };
    ReportPeers(state, AlternateFrames(state, 3, frame), "ratio_skinned_over_unskinned", "ms_skinned", "ms_unskinned");
}
BENCHMARK(BM_GpuSkinning_TenMeshesOverNone)->Unit(benchmark::kMillisecond)->Iterations(20);

// Our greedy meshlet build (with spheres and cones) against meshopt_buildMeshlets plus
// meshopt_computeMeshletBounds, both at 64 vertices and 124 triangles.
void BM_MeshletBuild_OverMeshoptimizer(benchmark::State& state) {
    const MeshData& source = BigMesh();
    const size_t triangles = source.indices.size() / 3;
    const size_t bound = meshopt_buildMeshletsBound(source.indices.size(), kMeshletMaxVertices, kMeshletMaxTriangles);
    std::vector<meshopt_Meshlet> meshlets(bound);
    std::vector<unsigned int> meshletVertices(bound * kMeshletMaxVertices);
    std::vector<unsigned char> meshletTriangles(bound * kMeshletMaxTriangles * 3);
    double ours = 0.0, theirs = 0.0;
    size_t ourCount = 0, theirCount = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        MeshletSet set = BuildMeshlets(source, false);
        auto t1 = Clock::now();
        const size_t n = meshopt_buildMeshlets(meshlets.data(), meshletVertices.data(), meshletTriangles.data(), source.indices.data(),
                                               source.indices.size(), source.vertices[0].position, source.vertices.size(),
                                               sizeof(Vertex), kMeshletMaxVertices, kMeshletMaxTriangles, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            const meshopt_Bounds b = meshopt_computeMeshletBounds(&meshletVertices[meshlets[i].vertex_offset],
                                                                  &meshletTriangles[meshlets[i].triangle_offset], meshlets[i].triangle_count,
                                                                  source.vertices[0].position, source.vertices.size(), sizeof(Vertex));
            benchmark::DoNotOptimize(b);
        }
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        ourCount = set.meshlets.size();
        theirCount = n;
        benchmark::DoNotOptimize(set);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["source_tris"] = static_cast<double>(triangles);
    state.counters["ours_tris_per_s"] = static_cast<double>(triangles) * iterations / ours;
    state.counters["meshopt_tris_per_s"] = static_cast<double>(triangles) * iterations / theirs;
    state.counters["time_ratio_ours_over_meshopt"] = ours / theirs;
    state.counters["ours_meshlets_per_tri"] = static_cast<double>(ourCount) / static_cast<double>(triangles);
    state.counters["meshopt_meshlets_per_tri"] = static_cast<double>(theirCount) / static_cast<double>(triangles);
}
BENCHMARK(BM_MeshletBuild_OverMeshoptimizer)->Unit(benchmark::kMillisecond)->Iterations(3);

// 64 entities at 320 x 180 drawn through the visibility pass and the resolve (r.meshlet_demo and
// r.meshlet.static on) against the same entities through the static draws, one renderer,
// alternating. On lavapipe the GPU work runs on the CPU, so a frame's time waited to its end is
// its GPU time.
void BM_VisibilityPath_OverStaticDraws_64Entities(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    RendererRig rig;
    if (!rig.Open("NyraEngine meshlet bench", 320, 180) || !rig.renderer->HasMeshletResolvePipeline()) {
        state.SkipWithError("renderer or meshlet resolve could not start");
        return;
    }
    Renderer* renderer = rig.renderer.get();
    rig.LookAt(glm::vec3(4, 6, -7), glm::vec3(4, 0, 3), 100.0f);
    core::World world;
    for (int i = 0; i < 64; ++i) {
        Transform t;
        t.position = glm::vec3(static_cast<float>(i % 8), 0.5f, static_cast<float>(i / 8));
        t.scale = glm::vec3(0.7f);
        world.CreateEntityWith(t, MeshComponent{i % 2 == 0 ? 2u : 0u});
    }
    auto frame = [&](bool meshlets) {
        renderer->meshletDemoEnabled = renderer->meshletStatic = meshlets;
        const auto start = Clock::now();
        rig.Frame(world);
        // Both frames in flight finish inside the measured time.
        std::vector<uint32_t> ids;
        uint32_t w = 0, h = 0;
        renderer->ReadVisibilityBuffer(ids, w, h);
        return SecondsSince(start);
    };
    ReportPeers(state, AlternateFrames(state, 3, frame), "ratio_visibility_over_static", "ms_visibility_path", "ms_static_draws");
}
BENCHMARK(BM_VisibilityPath_OverStaticDraws_64Entities)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
