// Renderer CPU cost: gathering the world's mesh entities into culled, slot-grouped draw lists.
// Reported against its own 1k-entity run in the same process: the 4k/1k ratio should stay
// near 4 (linear), and the per-entity cost is printed beside it.
#include <cstring>

#include "BenchSupport.h"
#include "rhi/private/renderer/SceneGather.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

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
    const auto start = Clock::now();
    GatherStaticDraws(scene.world, scene.planes, settings, scene.slots.data(), scratch, lists);
    benchmark::DoNotOptimize(lists.total);
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// Gathering plus the upload copy, GPU-culling path (candidates, no CPU frustum test) against
// the CPU path (frustum-tested instances), same scene, same run: the GPU path's CPU cost
// should stay below the CPU path's (ratio below 1).
double GatherAndUploadSeconds(Scene& scene, bool gpuCull, SceneGatherScratch& scratch, StaticDrawLists& lists,
                              std::vector<uint8_t>& mapped) {
    GatherSettings settings;
    settings.megaBuffers = true;
    settings.gpuCull = gpuCull;
    const auto start = Clock::now();
    GatherStaticDraws(scene.world, scene.planes, settings, scene.slots.data(), scratch, lists);
    if (gpuCull) std::memcpy(mapped.data(), lists.candidates.data(), lists.total * sizeof(Candidate));
    else std::memcpy(mapped.data(), lists.instances.data(), lists.total * sizeof(InstanceData));
    std::memcpy(mapped.data() + kMaxSceneInstances * sizeof(Candidate), lists.commands.data(), sizeof(lists.commands));
    benchmark::DoNotOptimize(mapped.data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GatherUpload_GpuCullOverCpuCull(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    auto scratch = std::make_unique<SceneGatherScratch>();
    StaticDrawLists lists;
    std::vector<uint8_t> mapped(kMaxSceneInstances * sizeof(Candidate) + sizeof(lists.commands));
    double gpu = 0.0, cpu = 0.0;
    for (auto _ : state) {
        gpu += GatherAndUploadSeconds(scene, true, *scratch, lists, mapped);
        cpu += GatherAndUploadSeconds(scene, false, *scratch, lists, mapped);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_gpu_over_cpu"] = gpu / cpu;
    state.counters["us_gpu_cull"] = gpu / n * 1e6;
    state.counters["us_cpu_cull"] = cpu / n * 1e6;
}
BENCHMARK(BM_GatherUpload_GpuCullOverCpuCull)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// Whole frames on the window's swap chain (needs a display; lavapipe on the CI machines):
// the 640 x 360 frame against the 320 x 180 one, same scene, same run.
struct FrameRig : RendererRig {
    Scene scene;
    explicit FrameRig(int entities = 1000) : scene(entities) {}

    bool Open(int w, int h) {
        if (!RendererRig::Open("NyraEngine renderer bench", static_cast<uint32_t>(w), static_cast<uint32_t>(h))) return false;
        GatherSceneLights(scene.world, *renderer);
        LookAt(glm::vec3(0, 5, -10), glm::vec3(0, 0, 10));
        return true;
    }
    double FrameSeconds() { return Frame(scene.world); }
};

void BM_FrameTime_640x360_Over_320x180(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    FrameRig small, large;
    if (!small.Open(320, 180) || !large.Open(640, 360)) {
        state.SkipWithError("renderer could not start");
        return;
    }
    for (int i = 0; i < 3; ++i) small.FrameSeconds(), large.FrameSeconds(); // warm up both chains
    double ts = 0.0, tl = 0.0;
    for (auto _ : state) {
        ts += small.FrameSeconds();
        tl += large.FrameSeconds();
    }
    ReportPeers(state, {tl, ts}, "ratio_640x360_over_320x180", "ms_640x360", "ms_320x180");
}
BENCHMARK(BM_FrameTime_640x360_Over_320x180)->Unit(benchmark::kMillisecond)->Iterations(20);

// Whole 320 x 180 frames of a 4k-entity scene with GPU culling against CPU culling, one
// renderer, the switch flipped between frames.
void BM_FrameTime_GpuCullOverCpuCull_320x180(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    FrameRig rig(4000);
    if (!rig.Open(320, 180)) {
        state.SkipWithError("renderer could not start");
        return;
    }
    for (int i = 0; i < 3; ++i) rig.FrameSeconds();
    double gpu = 0.0, cpu = 0.0;
    for (auto _ : state) {
        rig.renderer->gpuCullEnabled = true;
        gpu += rig.FrameSeconds();
        rig.renderer->gpuCullEnabled = false;
        cpu += rig.FrameSeconds();
    }
    ReportPeers(state, {gpu, cpu}, "ratio_gpu_over_cpu", "ms_gpu_cull", "ms_cpu_cull");
}
BENCHMARK(BM_FrameTime_GpuCullOverCpuCull_320x180)->Unit(benchmark::kMillisecond)->Iterations(5);

// Whole frames with the default post chain (bloom, motion vectors, TAA, FXAA, SSAO, SSR, fog,
// aerial perspective, lens flare) against the same frames with every post switch off, at
// 320 x 180 and 640 x 360, one renderer per size, the switches flipped between frames.
void SetPostChain(Renderer& r, bool on) {
    r.bloomEnabled = r.taaEnabled = r.fxaaEnabled = r.ssaoEnabled = r.ssrEnabled = r.fogEnabled = r.aerialEnabled = on;
    r.lensFlareIntensity = on ? 0.45f : 0.0f;
    r.vignetteIntensity = on ? 0.4f : 0.0f;
    r.ditherStrength = on ? 1.0f / 255.0f : 0.0f;
}

void BM_FrameTime_DefaultPostOverPostOff(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    FrameRig rig;
    if (!rig.Open(w, h)) {
        state.SkipWithError("renderer could not start");
        return;
    }
    const PeerSeconds t = AlternateFrames(state, 3, [&](bool on) {
        SetPostChain(*rig.renderer, on);
        return rig.FrameSeconds();
    });
    ReportPeers(state, t, "ratio_post_over_off", "ms_post", "ms_off");
}
BENCHMARK(BM_FrameTime_DefaultPostOverPostOff)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
