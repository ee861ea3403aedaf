// What the GPU benchmarks share: lavapipe under a display, a small window with a renderer on
// it, whole frames timed, and two peers' frames alternated so each waits for work of its own kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"
#include "rhi/SceneLighting.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Points the Vulkan loader at lavapipe unless VK_ICD_FILENAMES already names a driver. Returns
// false, with the benchmark skipped, when there is no display.
inline bool UseLavapipe(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run -a)");
        return false;
    }
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd) && !std::getenv("VK_ICD_FILENAMES")) setenv("VK_ICD_FILENAMES", icd, 1);
    return true;
}

// A fixed-size window with a renderer on it; the renderer is shut down before the window goes.
struct RendererRig {
    core::PlatformWindow window;
    std::unique_ptr<rhi::Renderer> renderer;
    glm::vec3 eye{0.0f};
    // Seconds the renderer's Initialize took.
    double initializeSeconds = 0.0;
    // When set, each frame gathers the world's light entities first.
    bool gatherLights = false;

    RendererRig() = default;
    RendererRig(const RendererRig&) = delete;
    RendererRig& operator=(const RendererRig&) = delete;

    // Opens a `width` x `height` window and starts a renderer on it; `configure` runs between
    // the renderer's construction and its Initialize. False when either cannot start.
    bool Open(const char* title, uint32_t width, uint32_t height, const std::function<void(rhi::Renderer&)>& configure = {}) {
        core::WindowDesc desc;
        desc.title = title;
        desc.width = static_cast<int>(width);
        desc.height = static_cast<int>(height);
        desc.resizable = false;
        if (!window.Create(desc)) return false;
        renderer = std::make_unique<rhi::Renderer>();
        if (configure) configure(*renderer);
        const auto start = Clock::now();
        if (!renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()), static_cast<uint32_t>(window.GetPixelHeight())))
            return false;
        initializeSeconds = SecondsSince(start);
        aspect = static_cast<float>(width) / static_cast<float>(height);
        return true;
    }
    // A 60-degree perspective camera at `from` looking at `target`, at the window's aspect.
    void LookAt(glm::vec3 from, glm::vec3 target, float farPlane = 500.0f) {
        eye = from;
        renderer->viewMatrix = glm::lookAtLH(from, target, glm::vec3(0, 1, 0));
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, farPlane);
        renderer->projectionMatrix[1][1] *= -1.0f;
    }
    // One frame of `world` from the camera, in seconds (the frame's CPU work and its waits).
    double Frame(core::World& world) {
        const auto start = Clock::now();
        renderer->BeginFrame();
        if (gatherLights) GatherSceneLights(world, *renderer);
        renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, eye, kNullEntity);
        renderer->EndFrame();
        return SecondsSince(start);
    }
    ~RendererRig() {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
    }

private:
    float aspect = 16.0f / 9.0f;
};

// Summed seconds of the two peers over the timed iterations.
struct PeerSeconds {
    double with = 0.0, without = 0.0;
};

// `warmUp` untimed pairs of frame(true), frame(false), then one pair per benchmark iteration.
// `frame` returns the seconds of the frame it ran.
template <class Frame>
PeerSeconds AlternateFrames(benchmark::State& state, int warmUp, Frame&& frame) {
    for (int i = 0; i < warmUp; ++i) frame(true), frame(false);
    PeerSeconds sums;
    for (auto _ : state) {
        sums.with += frame(true);
        sums.without += frame(false);
    }
    return sums;
}

// Reports `ratio` (the first peer's seconds over the second's) and each peer's mean
// milliseconds per iteration as `msWith` and `msWithout`.
inline void ReportPeers(benchmark::State& state, const PeerSeconds& t, const char* ratio, const char* msWith, const char* msWithout) {
    const double n = static_cast<double>(state.iterations());
    state.counters[ratio] = t.with / t.without;
    state.counters[msWith] = t.with / n * 1e3;
    state.counters[msWithout] = t.without / n * 1e3;
}

} // namespace nyra::bench
