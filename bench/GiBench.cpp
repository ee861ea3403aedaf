// SDF global illumination cost at 160 x 120 on lavapipe (needs a display), each figure against
// a peer in the same run:
// - GPU time of the global-volume pass ("LumenSDF" scope) for 3, 64 and 256 mesh entities,
//   reported per entity (the pass is brute force, so the per-entity figure should stay flat);
// - the whole chain (global volume, probes, upsample, indirect term) against the same frame
//   with the family switched off;
// - time to the first frame with the batched mesh-volume upload against one upload (and one
//   queue wait) per slot.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using Clock = std::chrono::steady_clock;

const glm::vec3 kEye(0.0f, 4.0f, -12.0f);

bool UseLavapipe(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run -a)");
        return false;
    }
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd) && !std::getenv("VK_ICD_FILENAMES")) setenv("VK_ICD_FILENAMES", icd, 1);
    return true;
}

struct Rig {
    core::PlatformWindow window;
    std::unique_ptr<Renderer> renderer;

    bool Open(bool perSlotUpload = false) {
        core::WindowDesc desc;
        desc.title = "NyraEngine GI bench";
        desc.width = 160;
        desc.height = 120;
        desc.resizable = false;
        if (!window.Create(desc)) return false;
        renderer = std::make_unique<Renderer>();
        renderer->SetMeshSDFUploadPerSlot(perSlotUpload);
        if (!renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()), static_cast<uint32_t>(window.GetPixelHeight())))
            return false;
        renderer->viewMatrix = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(0, 1, 0));
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 4.0f / 3.0f, 0.1f, 500.0f);
        renderer->projectionMatrix[1][1] *= -1.0f;
        return true;
    }
    double Frame(core::World& world) {
        const auto start = Clock::now();
        renderer->BeginFrame();
        renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, kEye, kNullEntity);
        renderer->EndFrame();
        return std::chrono::duration<double>(Clock::now() - start).count();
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
    ~Rig() {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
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
        gpuMs += rig.ScopeMs("LumenSDF");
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
    auto family = [&r](bool on) {
        r.lumenGlobalSDF = r.lumenProbes = r.lumenUpsample = r.lumenIndirect = on;
    };
    for (int i = 0; i < 3; ++i) family(true), rig.Frame(world), family(false), rig.Frame(world);
    double on = 0.0, off = 0.0;
    for (auto _ : state) {
        family(true);
        on += rig.Frame(world);
        family(false);
        off += rig.Frame(world);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_chain_on_over_off"] = on / off;
    state.counters["ms_chain_on"] = on / n * 1e3;
    state.counters["ms_chain_off"] = off / n * 1e3;
}
BENCHMARK(BM_Chain_OnOverOff)->Unit(benchmark::kMillisecond)->Iterations(10);

double FirstFrameSeconds(bool perSlot) {
    core::World world;
    Populate(world, 8);
    const auto start = Clock::now();
    Rig rig;
    if (!rig.Open(perSlot)) return -1.0;
    rig.Frame(world);
    return std::chrono::duration<double>(Clock::now() - start).count();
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
