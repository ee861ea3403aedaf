// Frame-pacing accuracy of the headless main loop at 60 Hz: 600 frames of the real loop, with
// the frame-to-frame times taken from a game module's per-frame update. Counters report the
// median and p99 frame time and their ratio to the 16.67 ms target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Engine.h"
#include "app/GameModule.h"
#include "core/Clock.h"

namespace {
class FrameClockModule final : public nyra::app::GameModule {
public:
    explicit FrameClockModule(std::vector<double>& stamps) : m_Stamps(stamps) {}
    bool Initialize(const nyra::app::GameModuleContext&) override { return true; }
    void FixedUpdate(double) override {}
    void Update() override { m_Stamps.push_back(nyra::core::GetTimeSeconds()); }
    void Shutdown() override {}

private:
    std::vector<double>& m_Stamps;
};

void BM_HeadlessLoopPacing60Hz(benchmark::State& state) {
    constexpr int kFrames = 600;
    constexpr double kTargetMs = 1000.0 / 60.0;
    std::vector<double> frameMs;
    for (auto _ : state) {
        std::vector<double> stamps;
        stamps.reserve(kFrames);
        nyra::app::Engine engine;
        const std::string frames = "--frames=" + std::to_string(kFrames);
        const char* argv[] = {"FramePacingBench", "--headless", frames.c_str()};
        if (!engine.Initialize(3, argv)) {
            state.SkipWithError("engine start-up failed");
            return;
        }
        engine.SetGameModule(std::make_unique<FrameClockModule>(stamps));
        engine.Run();
        engine.Shutdown();
        for (size_t i = 1; i < stamps.size(); ++i) frameMs.push_back((stamps[i] - stamps[i - 1]) * 1000.0);
    }
    if (frameMs.empty()) return;
    std::sort(frameMs.begin(), frameMs.end());
    const double median = frameMs[frameMs.size() / 2];
    const double p99 = frameMs[std::min(frameMs.size() - 1, static_cast<size_t>(frameMs.size() * 0.99))];
    state.counters["target_ms"] = kTargetMs;
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["median_vs_target"] = median / kTargetMs;
    state.counters["p99_vs_target"] = p99 / kTargetMs;
}
BENCHMARK(BM_HeadlessLoopPacing60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
