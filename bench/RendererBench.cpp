// Renderer CPU cost: gathering the world's mesh entities into culled, slot-grouped draw lists.
// Reported against its own 1k-entity run in the same process: the 4k/1k ratio should stay
// near 4 (linear), and the per-entity cost is printed beside it.
#include <chrono>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include "rhi/private/renderer/SceneGather.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;

struct Scene {
    core::World world;
    std::vector<MeshSlotDrawInfo> slots = std::vector<MeshSlotDrawInfo>(kMeshSlotCount);
    FrustumPlanes planes;

    explicit Scene(int entities) {
        for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
            slots[s].drawable = s < 9;
            slots[s].inMegaBuffer = true;
            slots[s].indexCount = 36;
            slots[s].localBounds = BuiltInMeshLocalBounds(s);
        }
        for (int i = 0; i < entities; ++i) {
            const EntityID e = world.CreateEntity();
            Transform t;
            // A grid around the camera: about half of it lies behind the camera or off screen.
            t.position = {static_cast<float>(i % 64) - 32.0f, 0.0f, static_cast<float>(i / 64) - 20.0f};
            world.AddComponent(e, t);
            MeshComponent m;
            m.meshID = static_cast<uint32_t>(i % 9);
            world.AddComponent(e, m);
            if (i % 3 == 0) world.AddComponent(e, MaterialParams{});
        }
        glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 500.0f);
        proj[1][1] *= -1.0f;
        planes = FrustumPlanesFromMatrix(proj * glm::lookAtLH(glm::vec3(0, 5, -10), glm::vec3(0, 0, 10), glm::vec3(0, 1, 0)));
    }
};

double GatherSeconds(Scene& scene, SceneGatherScratch& scratch, StaticDrawLists& lists) {
    GatherSettings settings;
    settings.megaBuffers = true;
    const auto start = std::chrono::steady_clock::now();
    GatherStaticDraws(scene.world, scene.planes, settings, scene.slots.data(), scratch, lists);
    benchmark::DoNotOptimize(lists.total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GatherStaticDraws_4kOver1k(benchmark::State& state) {
    Scene small(1000), large(4000);
    auto scratch = std::make_unique<SceneGatherScratch>();
    StaticDrawLists lists;
    double t1 = 0.0, t4 = 0.0;
    for (auto _ : state) {
        t1 += GatherSeconds(small, *scratch, lists);
        t4 += GatherSeconds(large, *scratch, lists);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_4k_over_1k"] = t4 / t1;
    state.counters["ns_per_entity_1k"] = t1 / n / 1000.0 * 1e9;
    state.counters["ns_per_entity_4k"] = t4 / n / 4000.0 * 1e9;
}
BENCHMARK(BM_GatherStaticDraws_4kOver1k)->Unit(benchmark::kMicrosecond);

} // namespace
