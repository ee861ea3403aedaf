// One fixed step of the Kinetry character (autopilot, trajectory query, motion-matching search
// when due, playback, root motion, ground spring and foot IK) on the converted takes, reported
// as a share of the 1/60 s step it must fit into; and the locomotion figures of one whole loop of
// the route, headless in fixed steps, driven by the autopilot and by the guided tour: shares and
// ratios (hands below the head, foot slide against the raw capture's, each leg's speed against
// its target, run frames in the jog), switches per second and the search work per search.
//
// NYRA_KINETRY_PROJECT names another project folder (beneath the repository) with the same
// layout, to set another clip set's figures beside these.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "kinetry/KinetryModule.h"
#include "kinetry/LocomotionFigures.h"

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

// One loop of the route (back at waypoint 0 after waypoint 10): range 0 the headless autopilot
// from the origin, range 1 the guided tour from the spawn point.
void BM_KinetryLocomotionFigures(benchmark::State& state) {
    std::filesystem::current_path(NYRA_SOURCE_ROOT);
    const char* project = std::getenv("NYRA_KINETRY_PROJECT");
    for (auto _ : state) {
        nyra::kinetry::KinetryModule module;
        nyra::app::GameModuleContext context;
        context.projectDir = project && *project ? project : "samples/Kinetry";
        module.Initialize(context);
        if (!module.IsReady()) {
            state.SkipWithError("Kinetry did not load (build the retargeted takes first)");
            return;
        }
        if (state.range(0) == 1) module.StartMode(true);
        nyra::kinetry::LocomotionFigures figures(module);
        const float dt = 1.0f / 60.0f;
        for (int step = 0; step < 60 * 240 && module.WaypointIndex() < nyra::kinetry::kRouteLength; ++step) {
            module.FixedUpdate(dt);
            figures.Sample(dt);
        }
        state.counters["loop_done"] = module.WaypointIndex() >= nyra::kinetry::kRouteLength ? 1.0 : 0.0;
        state.counters["seconds"] = figures.Seconds();
        state.counters["hands_below_head"] = figures.HandsBelowHeadShare();
        state.counters["foot_slide_mm"] = figures.FootSlide().drift * 1000.0;
        state.counters["raw_slide_mm"] = figures.RawFootSlide() * 1000.0;
        state.counters["slide_vs_raw"] = figures.FootSlideRatio();
        state.counters["planted_pull_mm"] = figures.PlantedPull() * 1000.0;
        state.counters["largest_pull_mm"] = figures.LargestPlantedPull() * 1000.0;
        // Walking legs 0, 6 and 10 (the ramp and stairs, the way to the lane, back to the start),
        // the jog of leg 2; the legs with turns, strafes and traversals are left out.
        for (size_t leg : {0u, 6u, 10u, 2u})
        {
            state.counters["speed_vs_target_leg" + std::to_string(leg)] = figures.Leg(leg).SpeedRatio();
            state.counters["fastest_vs_target_leg" + std::to_string(leg)] =
                figures.Leg(leg).fastest / figures.Leg(leg).targetSpeed;
        }
        for (size_t leg = 0; leg < nyra::kinetry::kRouteLength; ++leg)
        {
            state.counters["slide_mm_leg" + std::to_string(leg)] = figures.Leg(leg).FootSlide() * 1000.0;
            state.counters["pull_mm_leg" + std::to_string(leg)] = figures.Leg(leg).MeanPull() * 1000.0;
        }
        for (size_t leg : {0u, 2u})
            state.counters["steady_slide_mm_leg" + std::to_string(leg)] = figures.Leg(leg).SteadyFootSlide() * 1000.0;
        state.counters["run_share_leg2"] = figures.Leg(2).RunShare();
        state.counters["run_share_leg2_whole"] = figures.Leg(2).LegRunShare();
        state.counters["run_share_leg0"] = figures.Leg(0).RunShare();
        state.counters["switches_per_s"] = figures.SwitchesPerSecond();
        state.counters["entries_per_search"] = figures.MeanEntriesSearched();
        state.counters["best_cost"] = figures.MeanBestCost();
        state.counters["database_entries"] = static_cast<double>(module.MotionSet()->database.entries.size());
        module.Shutdown();
    }
}
BENCHMARK(BM_KinetryLocomotionFigures)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
