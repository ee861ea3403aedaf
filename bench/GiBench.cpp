// SDF global illumination cost at 160 x 120 on lavapipe (needs a display), each figure against
// a peer in the same run:
// - GPU time of the global-volume pass ("DfgiSDF" scope) for 3, 64 and 256 mesh entities,
//   reported per entity (the pass is brute force, so the per-entity figure should stay flat);
// - the whole chain (global volume, probes, upsample, indirect term) against the same frame
//   with the family switched off;
// - time to the first frame with the batched mesh-volume upload against one upload (and one
//   queue wait) per slot.
#include <sstream>
#include <string>

#include "BenchSupport.h"
#include "world/Transform.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

const glm::vec3 kEye(0.0f, 4.0f, -12.0f);

struct Rig : RendererRig {
    bool Open(bool perSlotUpload = false) {
        if (!RendererRig::Open("NyraEngine GI bench", 160, 120, [perSlotUpload](Renderer& r) { r.SetMeshSDFUploadPerSlot(perSlotUpload); }))
            return false;
        LookAt(kEye, glm::vec3(0.0f, 0.5f, 0.0f));
        return true;
    }
    // The last read-back time of a profiler scope, in milliseconds; 0 when it is not listed.
    double ScopeMs(const char* name) const {
        std::istringstream table(renderer->FormatGPUProfile());
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream words(line);
            std::string first;
            double last = 0.0;
            if (words >> first && first == name && words >> last) return last;
        }
        return 0.0;
    }
};

// `count` cubes, spheres and cylinders on a grid inside the global volume's box.
void Populate(core::World& world, int count) {
    for (int i = 0; i < count; ++i) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = glm::vec3(static_cast<float>(i % 16) * 1.8f - 14.0f, 0.5f, static_cast<float>(i / 16) * 1.8f - 14.0f);
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = static_cast<uint32_t>(i % 4);
        world.AddComponent(e, m);
    }
}

void BM_GlobalVolume_PerEntity(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    const int entities = static_cast<int>(state.range(0));
    core::World world;
    Populate(world, entities);
    Rig rig;
    if (!rig.Open()) {
        state.SkipWithError("the renderer could not start");
        return;
    }
    for (int i = 0; i < 3; ++i) rig.Frame(world);
    double gpuMs = 0.0;
    for (auto _ : state) {
        rig.Frame(world);
        gpuMs += rig.ScopeMs("DfgiSDF");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["gpu_ms_global_pass"] = gpuMs / n;
    state.counters["gpu_us_per_entity"] = gpuMs / n * 1e3 / entities;
}
BENCHMARK(BM_GlobalVolume_PerEntity)->Arg(3)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Chain_OnOverOff(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    Populate(world, 32);
    Rig rig;
    if (!rig.Open()) {
        state.SkipWithError("the renderer could not start");
        return;
    }
    Renderer& r = *rig.renderer;
    const PeerSeconds t = AlternateFrames(state, 3, [&](bool on) {
        r.dfgiGlobalSDF = r.dfgiProbes = r.dfgiUpsample = r.dfgiIndirect = on;
        return rig.Frame(world);
    });
    ReportPeers(state, t, "ratio_chain_on_over_off", "ms_chain_on", "ms_chain_off");
}
BENCHMARK(BM_Chain_OnOverOff)->Unit(benchmark::kMillisecond)->Iterations(10);

double FirstFrameSeconds(bool perSlot) {
    core::World world;
    Populate(world, 8);
    const auto start = Clock::now();
    Rig rig;
    if (!rig.Open(perSlot)) return -1.0;
    rig.Frame(world);
    return SecondsSince(start);
}

void BM_FirstFrame_BatchedOverPerSlotUpload(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    double batched = 0.0, perSlot = 0.0;
    for (auto _ : state) {
        const double b = FirstFrameSeconds(false), p = FirstFrameSeconds(true);
        if (b < 0.0 || p < 0.0) {
            state.SkipWithError("the renderer could not start");
            return;
        }
        batched += b;
        perSlot += p;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_batched_over_per_slot"] = batched / perSlot;
    state.counters["s_first_frame_batched"] = batched / n;
    state.counters["s_first_frame_per_slot"] = perSlot / n;
}
BENCHMARK(BM_FirstFrame_BatchedOverPerSlotUpload)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
