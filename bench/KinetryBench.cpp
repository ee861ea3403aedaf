// One fixed step of the Kinetry character (autopilot, trajectory query, motion-matching search
// when due, playback, root motion, ground spring and foot IK) on the converted takes, reported
// as a share of the 1/60 s step it must fit into.
#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "kinetry/KinetryModule.h"

namespace {

void BM_KinetryFixedStep(benchmark::State& state) {
    std::filesystem::current_path(NYRA_SOURCE_ROOT);
    nyra::kinetry::KinetryModule module;
    nyra::app::GameModuleContext context;
    context.projectDir = "samples/Kinetry";
    module.Initialize(context);
    if (!module.IsReady()) {
        state.SkipWithError("Kinetry did not load (build the retargeted takes first)");
        return;
    }
    // Into the walk before measuring.
    for (int i = 0; i < 120; ++i) module.FixedUpdate(1.0 / 60.0);
    for (auto _ : state) {
        module.FixedUpdate(1.0 / 60.0);
        benchmark::DoNotOptimize(module.Position());
    }
    state.counters["searches"] = static_cast<double>(module.Controller()->searchCount);
    // Share of the 1/60 s step: seconds per step times 60 (an inverted rate of iterations / 60).
    state.counters["share_of_step"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    module.Shutdown();
}
BENCHMARK(BM_KinetryFixedStep)->Unit(benchmark::kMicrosecond);

} // namespace
