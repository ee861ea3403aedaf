// Image-based lighting cost at 320 x 180 (needs a display; lavapipe on the CI machines), each
// against a peer in the same run:
// - time to the first frame with the BRDF table bake and the default probe capture against the
//   same start without them;
// - capturing and prefiltering four probes against one.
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

bool UseLavapipe(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run -a)");
        return false;
    }
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd) && !std::getenv("VK_ICD_FILENAMES")) setenv("VK_ICD_FILENAMES", icd, 1);
    return true;
}

// A few meshes for the captures to draw.
void BuildScene(core::World& world) {
    for (int i = 0; i < 8; ++i) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = {static_cast<float>(i % 4) * 2.0f - 3.0f, 0.5f, static_cast<float>(i / 4) * 2.0f};
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = static_cast<uint32_t>(i % 3);
        world.AddComponent(e, m);
    }
}

struct Rig {
    core::PlatformWindow window;
    std::unique_ptr<Renderer> renderer;

    // Seconds from the start of Initialize to the end of the first frame.
    double OpenAndFirstFrame(bool bake, core::World& world) {
        core::WindowDesc desc;
        desc.title = "NyraEngine reflection bench";
        desc.width = 320;
        desc.height = 180;
        desc.resizable = false;
        if (!window.Create(desc)) return -1.0;
        renderer = std::make_unique<Renderer>();
        if (!bake) renderer->SkipImageBasedLightingBake();
        const auto start = Clock::now();
        if (!renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()), static_cast<uint32_t>(window.GetPixelHeight())))
            return -1.0;
        renderer->viewMatrix = glm::lookAtLH(glm::vec3(0, 3, -6), glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0));
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 500.0f);
        renderer->projectionMatrix[1][1] *= -1.0f;
        renderer->BeginFrame();
        renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, glm::vec3(0, 3, -6), kNullEntity);
        renderer->EndFrame();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    ~Rig() {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
    }
};

void BM_FirstFrame_WithOverWithoutIblBake(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    BuildScene(world);
    double with = 0.0, without = 0.0;
    for (auto _ : state) {
        Rig baked, plain;
        const double a = baked.OpenAndFirstFrame(true, world);
        const double b = plain.OpenAndFirstFrame(false, world);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("the renderer could not start");
            return;
        }
        with += a;
        without += b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_with_over_without"] = with / without;
    state.counters["ms_first_frame_with_bake"] = with / n * 1e3;
    state.counters["ms_first_frame_without"] = without / n * 1e3;
}
BENCHMARK(BM_FirstFrame_WithOverWithoutIblBake)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProbeCapture_FourOverOne(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    BuildScene(world);
    Rig rig;
    if (rig.OpenAndFirstFrame(true, world) < 0.0) {
        state.SkipWithError("the renderer could not start");
        return;
    }
    Renderer& r = *rig.renderer;
    for (uint32_t i = 0; i < 4; ++i) r.reflectionProbePositions[i] = glm::vec3(static_cast<float>(i) * 2.0f - 3.0f, 2.0f, 0.0f);
    auto capture = [&](uint32_t count) {
        r.reflectionProbeCount = count;
        const auto start = Clock::now();
        r.CaptureReflectionProbes();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double four = 0.0, one = 0.0;
    for (auto _ : state) {
        four += capture(4);
        one += capture(1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio_four_over_one"] = four / one;
    state.counters["ms_four_probes"] = four / n * 1e3;
    state.counters["ms_one_probe"] = one / n * 1e3;
}
BENCHMARK(BM_ProbeCapture_FourOverOne)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
