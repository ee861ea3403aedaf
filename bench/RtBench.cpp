// Ray-traced effects at 160 x 120 on lavapipe (needs a display), each against a peer in the same
// run:
// - rays per second of the AO trace and of the reflection trace, from the frame time with the
//   trace over the raster frame without any trace;
// - time to the first frame with ray tracing (BLAS builds and pipeline compiles) against the same
//   start on a device without it; the phases are logged by the renderer.
// - GPU time of the diffuse GI trace, of its a-trous denoiser and of the DDGI update, each over
//   the raster frame, and the DDGI probe rays per second;
// - path samples per second of the path tracer at 64 x 36 and 160 x 90, from the frame time
//   with the tracer over the raster frame at the same size;
// Further ray-traced features add their own BM_ functions here.
#include <algorithm>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/Console.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

constexpr uint32_t kWidth = 160, kHeight = 120;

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

struct Rig : RendererRig {
    core::World world;

    // Seconds from the start of Initialize to the end of the first frame; -1 on failure.
    double OpenAndFirstFrame(bool rayTracing, uint32_t width = kWidth, uint32_t height = kHeight) {
        BuildScene(world);
        if (!Open("NyraEngine ray tracing bench", width, height, [rayTracing](Renderer& r) {
                if (!rayTracing) r.DisableRayTracing();
            }))
            return -1.0;
        LookAt(glm::vec3(0, 3, -6), glm::vec3(0, 0.5f, 0));
        return initializeSeconds + RendererRig::Frame(world);
    }
    void Frame() { RendererRig::Frame(world); }
    // Mean seconds of `frames` frames, finished on the GPU.
    double TimeFrames(int frames) {
        Frame(); // the settings' first frame is not timed
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) Frame();
        std::vector<float> mask;
        uint32_t w = 0, h = 0;
        renderer->ReadRTImage(Renderer::RTImage::AO, mask, w, h); // waits for the device (a 19 KB copy)
        return SecondsSince(start) / frames;
    }
    void Traces(bool ao, bool reflections, bool shadows) {
        renderer->rtAOEnabled = ao;
        renderer->rtReflectionsEnabled = reflections;
        renderer->rtShadowsEnabled = shadows;
        renderer->rtRefractionEnabled = false;
        Indirect(false, false, false);
    }
    // The diffuse GI trace (with or without its denoiser) or the DDGI update in its place.
    void Indirect(bool trace, bool denoise, bool ddgi) {
        renderer->rtGIEnabled = trace;
        renderer->rtGIDenoise = denoise;
        renderer->ddgiEnabled = ddgi;
        renderer->giOutputRebindPending = true;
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

// The extra GPU time of one indirect-light setting as a ratio to the raster frame: the trace
// or the DDGI update over the raster frame, the denoiser over the trace without it. The DDGI
// update also reports its probe rays per second (256 probes x 64 rays).
void IndirectCost(benchmark::State& state, bool denoiserOnly, bool ddgi) {
    if (!UseLavapipe(state)) return;
    Rig rig;
    if (rig.OpenAndFirstFrame(true) < 0.0 || !rig.renderer->GetGIStats().traceReady || (ddgi && !rig.renderer->GetGIStats().ddgiReady)) {
        state.SkipWithError("no ray-traced GI on this device");
        return;
    }
    double raster = 0.0, peer = 0.0, measured = 0.0;
    for (auto _ : state) {
        rig.Traces(false, false, false);
        raster += rig.TimeFrames(4);
        if (denoiserOnly) {
            rig.Indirect(true, false, false);
            peer += rig.TimeFrames(4);
            rig.Indirect(true, true, false);
        } else {
            rig.Indirect(!ddgi, false, ddgi);
        }
        measured += rig.TimeFrames(4);
    }
    if (!denoiserOnly) peer = raster;
    const double n = static_cast<double>(state.iterations());
    const double extra = std::max((measured - peer) / n, 1e-9);
    state.counters["ratio_cost_over_raster_frame"] = extra / (raster / n);
    state.counters["ms_raster_frame"] = raster / n * 1e3;
    state.counters["ms_extra"] = extra * 1e3;
    if (ddgi) state.counters["probe_rays_per_second"] = double(256 * 64) / extra;
}

void BM_GITrace_OverRasterFrame(benchmark::State& state) { IndirectCost(state, false, false); }
BENCHMARK(BM_GITrace_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_GIDenoiser_OverRasterFrame(benchmark::State& state) { IndirectCost(state, true, false); }
BENCHMARK(BM_GIDenoiser_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DDGIUpdate_OverRasterFrame(benchmark::State& state) { IndirectCost(state, false, true); }
BENCHMARK(BM_DDGIUpdate_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

// The path tracer's samples per second (one path per pixel a frame, every bounce and shadow
// ray included) at one render size: the frame with the tracer over the raster frame without
// any trace, TAA off so the unmoved camera keeps accumulating.
void PathTraceRate(benchmark::State& state, uint32_t width, uint32_t height) {
    if (!UseLavapipe(state)) return;
    Rig rig;
    if (rig.OpenAndFirstFrame(true, width, height) < 0.0 || !rig.renderer->GetPathTracerStatus().ready) {
        state.SkipWithError("no path tracer on this device");
        return;
    }
    rig.renderer->taaEnabled = false;
    rig.Traces(false, false, false);
    const uint32_t pixels = rig.renderer->GetRenderWidth() * rig.renderer->GetRenderHeight();
    double raster = 0.0, traced = 0.0;
    for (auto _ : state) {
        rig.renderer->pathTracedPrimary = false;
        raster += rig.TimeFrames(8);
        rig.renderer->pathTracedPrimary = true;
        traced += rig.TimeFrames(8);
    }
    const double n = static_cast<double>(state.iterations());
    const double extra = std::max((traced - raster) / n, 1e-9);
    // At the smallest size the trace can sit inside the raster frame's noise: the counter then
    // reads 0 rather than a rate from a negative cost.
    state.counters["path_samples_per_second"] = traced > raster ? double(pixels) / extra : 0.0;
    state.counters["ms_trace"] = std::max(traced - raster, 0.0) / n * 1e3;
    state.counters["ratio_traced_over_raster"] = traced / raster;
    state.counters["ms_raster_frame"] = raster / n * 1e3;
    state.counters["ms_traced_frame"] = traced / n * 1e3;
}

void BM_PathTrace64x36_OverRasterFrame(benchmark::State& state) { PathTraceRate(state, 64, 36); }
BENCHMARK(BM_PathTrace64x36_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PathTrace160x90_OverRasterFrame(benchmark::State& state) { PathTraceRate(state, 160, 90); }
BENCHMARK(BM_PathTrace160x90_OverRasterFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// The GPU milliseconds of the "PathTrace" scope in the last frame the profiler read back
// (r.profilegpu's "last" column), or -1 when there is none.
double LastPathTraceMs() {
    const std::string table = core::ConsoleSystem::Get().Execute("r.profilegpu");
    for (size_t at = table.find("PathTrace "); at != std::string::npos; at = table.find("PathTrace ", at + 1))
        if (at == 0 || table[at - 1] == ' ' || table[at - 1] == '\n') return std::strtod(table.c_str() + at + 10, nullptr);
    return -1.0;
}

// Path samples per second with one shading change against the same scene without it, both
// traced in the same run at 320 x 180: the change's cost as the ratio of the two rates (1 when it
// costs nothing, lower when it slows the tracer). `change` switches the change on or off. The
// rates come from the trace's own GPU time, the fastest of a few frames: a frame's raster work
// and the other work on a shared machine would drown the difference in frame times.
template <class Change>
void PathTraceShadingCost(benchmark::State& state, Change change) {
    if (!UseLavapipe(state)) return;
    Rig rig;
    if (rig.OpenAndFirstFrame(true, 320, 180) < 0.0 || !rig.renderer->GetPathTracerStatus().ready) {
        state.SkipWithError("no path tracer on this device");
        return;
    }
    rig.renderer->taaEnabled = false;
    rig.renderer->pathTracedPrimary = true;
    rig.Traces(false, false, false);
    // Every mesh gets a plain material the changes can edit.
    std::vector<EntityID> meshes;
    rig.world.Each<MeshComponent>([&](EntityID e, MeshComponent&) { meshes.push_back(e); });
    for (EntityID e : meshes) rig.world.AddComponent(e, MaterialParams{});
    const uint32_t pixels = rig.renderer->GetRenderWidth() * rig.renderer->GetRenderHeight();
    double base = 1e30, changed = 1e30;
    for (auto _ : state) {
        for (bool on : {false, true}) {
            change(rig, on);
            // The profiler reads a frame back two frames later.
            for (int i = 0; i < 2; ++i) rig.Frame();
            double& fastest = on ? changed : base;
            for (int i = 0; i < 4; ++i) {
                rig.Frame();
                const double ms = LastPathTraceMs();
                if (ms > 0.0) fastest = std::min(fastest, ms);
            }
        }
        change(rig, false);
    }
    if (base >= 1e30 || changed >= 1e30) {
        state.SkipWithError("no GPU timings of the path tracer on this device");
        return;
    }
    const double baseRate = double(pixels) / (base * 1e-3);
    const double changedRate = double(pixels) / (changed * 1e-3);
    state.counters["path_samples_per_second_base"] = baseRate;
    state.counters["path_samples_per_second"] = changedRate;
    state.counters["ratio_rate_over_base"] = changedRate / baseRate;
    state.counters["ms_trace_base"] = base;
    state.counters["ms_trace"] = changed;
}

// Fog at its full 32-stop march (dense height fog that hardly scatters above the floor, so
// the rays that leave the scene march every stop) against no fog.
void BM_PathTraceFog32Steps_OverNoFog(benchmark::State& state) {
    PathTraceShadingCost(state, [](Rig& rig, bool on) {
        rig.renderer->pathTracer.fogDensity = on ? 1.0f : 0.0f;
        rig.renderer->pathTracer.fogHeight = on ? 10.0f : 0.0f;
    });
}
BENCHMARK(BM_PathTraceFog32Steps_OverNoFog)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every object but the floor made of glass (the dielectric lobe), then of glass that scatters
// inside (subsurface), against the base lobe.
void GlassObjects(Rig& rig, bool on) {
    rig.world.Each<MeshComponent, MaterialParams, Transform>([&](EntityID, MeshComponent&, MaterialParams& p, Transform& t) {
        if (t.scale.x < 2.0f) p.transmission = on ? 1.0f : 0.0f;
    });
}
void BM_PathTraceGlass_OverBaseLobe(benchmark::State& state) { PathTraceShadingCost(state, GlassObjects); }
BENCHMARK(BM_PathTraceGlass_OverBaseLobe)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PathTraceSubsurfaceGlass_OverBaseLobe(benchmark::State& state) {
    PathTraceShadingCost(state, [](Rig& rig, bool on) {
        GlassObjects(rig, on);
        rig.renderer->ptSubsurfaceOverride = on ? 0.2f : -1.0f;
    });
}
BENCHMARK(BM_PathTraceSubsurfaceGlass_OverBaseLobe)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every surface shaded by the hair lobe (the r.pt.hair override) against the base lobe.
void BM_PathTraceHair_OverBaseLobe(benchmark::State& state) {
    PathTraceShadingCost(state, [](Rig& rig, bool on) { rig.renderer->ptHairOverride = on ? 40.0f : -1.0f; });
}
BENCHMARK(BM_PathTraceHair_OverBaseLobe)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
