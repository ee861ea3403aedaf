// Ray-traced effects at 160 x 120 on lavapipe (needs a display), each against a peer in the same
// run:
// - rays per second of the AO trace and of the reflection trace, from the frame time with the
//   trace over the raster frame without any trace;
// - time to the first frame with ray tracing (BLAS builds and pipeline compiles) against the same
//   start on a device without it; the phases are logged by the renderer.
// Further ray-traced features add their own BM_ functions here.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 160, kHeight = 120;

bool UseLavapipe(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run -a)");
        return false;
    }
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd) && !std::getenv("VK_ICD_FILENAMES")) setenv("VK_ICD_FILENAMES", icd, 1);
    return true;
}

// A floor and a few meshes for the rays to hit.
void BuildScene(core::World& world) {
    auto spawn = [&](uint32_t mesh, glm::vec3 position, glm::vec3 scale) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = position;
        t.scale = scale;
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = mesh;
        world.AddComponent(e, m);
    };
    spawn(1, glm::vec3(0.0f), glm::vec3(30.0f, 1.0f, 30.0f));
    for (int i = 0; i < 8; ++i)
        spawn(static_cast<uint32_t>(i % 3 == 1 ? 2 : i % 3), glm::vec3(float(i % 4) * 2.0f - 3.0f, 0.5f, float(i / 4) * 2.0f),
              glm::vec3(1.0f));
}

struct Rig {
    core::PlatformWindow window;
    std::unique_ptr<Renderer> renderer;
    core::World world;

    // Seconds from the start of Initialize to the end of the first frame; -1 on failure.
    double OpenAndFirstFrame(bool rayTracing) {
        core::WindowDesc desc;
        desc.title = "NyraEngine ray tracing bench";
        desc.width = kWidth;
        desc.height = kHeight;
        desc.resizable = false;
        if (!window.Create(desc)) return -1.0;
        BuildScene(world);
        renderer = std::make_unique<Renderer>();
        if (!rayTracing) renderer->DisableRayTracing();
        const auto start = Clock::now();
        if (!renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()), static_cast<uint32_t>(window.GetPixelHeight())))
            return -1.0;
        renderer->viewMatrix = glm::lookAtLH(glm::vec3(0, 3, -6), glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0));
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 4.0f / 3.0f, 0.1f, 500.0f);
        renderer->projectionMatrix[1][1] *= -1.0f;
        Frame();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    void Frame() {
        renderer->BeginFrame();
        renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, glm::vec3(0, 3, -6), kNullEntity);
        renderer->EndFrame();
    }
    // Mean seconds of `frames` frames, finished on the GPU.
    double TimeFrames(int frames) {
        Frame(); // the settings' first frame is not timed
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) Frame();
        renderer->CaptureReflectionProbes(); // waits for the device
        return std::chrono::duration<double>(Clock::now() - start).count() / frames;
    }
    void Traces(bool ao, bool reflections, bool shadows) {
        renderer->rtAOEnabled = ao;
        renderer->rtReflectionsEnabled = reflections;
        renderer->rtShadowsEnabled = shadows;
        renderer->rtRefractionEnabled = false;
    }
    ~Rig() {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
    }
};

// One trace's rays per second (one ray per pixel; the shading hit's shadow rays not counted).
void TraceRate(benchmark::State& state, bool ao) {
    if (!UseLavapipe(state)) return;
    Rig rig;
    if (rig.OpenAndFirstFrame(true) < 0.0 || !rig.renderer->GetRTStats().aoReady) {
        state.SkipWithError("no ray tracing on this device");
        return;
    }
    double raster = 0.0, traced = 0.0;
    for (auto _ : state) {
        rig.Traces(false, false, false);
        raster += rig.TimeFrames(4);
        rig.Traces(ao, !ao, false);
        traced += rig.TimeFrames(4);
    }
    const double n = static_cast<double>(state.iterations());
    const double extra = std::max((traced - raster) / n, 1e-9);
    state.counters["rays_per_second"] = double(kWidth) * kHeight / extra;
    state.counters["ratio_traced_over_raster"] = traced / raster;
    state.counters["ms_raster_frame"] = raster / n * 1e3;
    state.counters["ms_traced_frame"] = traced / n * 1e3;
}

void BM_AOTrace_OverRasterFrame(benchmark::State& state) { TraceRate(state, true); }
BENCHMARK(BM_AOTrace_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReflectionTrace_OverRasterFrame(benchmark::State& state) { TraceRate(state, false); }
BENCHMARK(BM_ReflectionTrace_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FirstFrame_RayTracedOverPlain(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    double traced = 0.0, plain = 0.0;
    for (auto _ : state) {
        Rig withRt, without;
        const double a = withRt.OpenAndFirstFrame(true);
        const double b = without.OpenAndFirstFrame(false);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("the renderer could not start");
            return;
        }
        traced += a;
        plain += b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_rt_over_plain"] = traced / plain;
    state.counters["ms_first_frame_rt"] = traced / n * 1e3;
    state.counters["ms_first_frame_plain"] = plain / n * 1e3;
}
BENCHMARK(BM_FirstFrame_RayTracedOverPlain)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
