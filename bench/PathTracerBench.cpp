// Sky importance sampling against plain cosine sampling, with the path tracer's own sampling
// functions: the outgoing light of a white diffuse floor under a small bright sky patch,
// estimated from 64 samples per pixel as 64 accumulated frames would, over 4096 pixels. The
// "variance_ratio" counter (importance sampled over cosine only, same run) must stay below 1.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"

namespace {

using namespace nyra::rhi::pathtracer;

constexpr int kPixels = 4096;
constexpr int kFrames = 64;

// A dim sky with one small bright patch (a low sun's glow), constant per table texel.
vec3 SkyTexel(int x, int y) {
    if (x == 12 && y == 24) return vec3(400.0f, 380.0f, 350.0f);
    return vec3(0.2f, 0.3f, 0.5f);
}
vec3 Sky(vec3 d) {
    const vec2 uv = LatLongFromDir(d);
    return SkyTexel(clamp(int(uv.x * PT_ENV_WIDTH), 0, PT_ENV_WIDTH - 1), clamp(int(uv.y * PT_ENV_HEIGHT), 0, PT_ENV_HEIGHT - 1));
}

EnvTable& Table() {
    static EnvTable env = [] {
        EnvTable e{};
        e.sky = [](vec2 uv) { return SkyTexel(int(uv.x * PT_ENV_WIDTH), int(uv.y * PT_ENV_HEIGHT)); };
        BuildEnvCdf(e);
        return e;
    }();
    return env;
}

// One sample of the floor's outgoing radiance (albedo 1, normal up).
float Sample(uint& rng, bool importance) {
    const vec3 n(0.0f, 1.0f, 0.0f);
    const float u1 = rngFloat(rng), u2 = rngFloat(rng);
    const vec3 l = CosineSample(n, u1, u2);
    const float cosPdf = max(dot(n, l), 0.0f) / PT_PI;
    // f * cos / pdf of the cosine lobe is the albedo, 1.
    float value = Luminance(Sky(l));
    if (!importance) return value;
    EnvTable& env = Table();
    value *= MisWeight(cosPdf, EnvPdf(env, l));
    float p = 0.0f;
    const float e1 = rngFloat(rng), e2 = rngFloat(rng), e3 = rngFloat(rng), e4 = rngFloat(rng);
    const vec3 le = EnvSample(env, e1, e2, e3, e4, p);
    const float c = dot(n, le);
    if (p > 1e-8f && c > 0.0f) value += (1.0f / PT_PI) * c * Luminance(Sky(le)) * MisWeight(p, c / PT_PI) / p;
    return value;
}

double PixelVariance(bool importance) {
    double sum = 0.0, sumSq = 0.0;
    for (int px = 0; px < kPixels; ++px) {
        double mean = 0.0;
        for (int f = 0; f < kFrames; ++f) {
            uint rng = rngSeed(uint(px % 64), uint(px / 64), uint(f), 0u);
            mean += Sample(rng, importance);
        }
        mean /= kFrames;
        sum += mean;
        sumSq += mean * mean;
    }
    const double m = sum / kPixels;
    return sumSq / kPixels - m * m;
}

void BM_SkyImportanceVariance(benchmark::State& state) {
    double ratio = 0.0;
    for (auto _ : state) {
        const double on = PixelVariance(true);
        const double off = PixelVariance(false);
        ratio = on / off;
        benchmark::DoNotOptimize(ratio);
    }
    state.counters["variance_ratio"] = ratio;
    if (!(ratio < 1.0)) state.SkipWithError("sky importance sampling did not lower the variance");
}
BENCHMARK(BM_SkyImportanceVariance)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cost of the two estimators per sample.
void BM_SkySample(benchmark::State& state) {
    const bool importance = state.range(0) != 0;
    uint rng = 1u;
    float acc = 0.0f;
    for (auto _ : state) acc += Sample(rng, importance);
    benchmark::DoNotOptimize(acc);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkySample)->Arg(0)->Arg(1);

} // namespace
