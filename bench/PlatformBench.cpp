// PreciseSleep overshoot (median and p99 against the asked duration) and the share of the sleep
// spent on the processor (its spin tail), the cost of an atomic write against a plain write of
// the same bytes, and a content read resolved beneath its root (by the kernel, and by the
// component walk) against a read of the same file as given.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "core/Clock.h"
#include "core/Files.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_PreciseSleepOvershoot(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0)) / 1e6;
    std::vector<double> overshoot;
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        const double start = nyra::core::GetTimeSeconds();
        const double cpuStart = ThreadCpuSeconds();
        nyra::core::PreciseSleep(seconds);
        const double end = nyra::core::GetTimeSeconds();
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += end - start;
        overshoot.push_back((end - start - seconds) * 1e6);
    }
    std::sort(overshoot.begin(), overshoot.end());
    state.counters["median_overshoot_us"] = overshoot[overshoot.size() / 2];
    state.counters["p99_overshoot_us"] = overshoot[overshoot.size() * 99 / 100];
    // Processor seconds per second slept: the spin tail's cost.
    state.counters["cpu_share"] = cpu / wall;
    state.counters["wake_latency_us"] = nyra::core::SleepWakeLatency() * 1e6;
}
BENCHMARK(BM_PreciseSleepOvershoot)->Arg(1000)->Arg(16667)->Iterations(60)->Unit(benchmark::kMillisecond);

const std::string& BenchDir() {
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() / "nyra-bench-files";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

void BM_WritePlain(benchmark::State& state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'x');
    const std::string path = BenchDir() + "/plain.bin";
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WritePlain)->Arg(4 << 10)->Arg(1 << 20);

void BM_WriteFileAtomic(benchmark::State& state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'x');
    const std::string path = BenchDir() + "/atomic.bin";
    for (auto _ : state) nyra::core::WriteFileAtomic(path, data);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteFileAtomic)->Arg(4 << 10)->Arg(1 << 20);

// Each iteration reads one 4 KiB file three levels deep both ways; the counters are the ratios
// of the content reads' time to the plain read's.
void BM_ContentReadBeneathRoot(benchmark::State& state) {
    const bool walk = state.range(0) != 0;
    const std::string root = BenchDir() + "/root";
    std::filesystem::create_directories(root + "/a/b/c");
    {
        FILE* f = std::fopen((root + "/a/b/c/file.bin").c_str(), "wb");
        const std::string data(4096, 'x');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    nyra::core::detail::g_ForceComponentWalk = walk;
    double plain = 0.0;
    double beneath = 0.0;
    for (auto _ : state) {
        const double t0 = nyra::core::GetTimeSeconds();
        benchmark::DoNotOptimize(nyra::core::ReadWholeFileBytes(root + "/a/b/c/file.bin"));
        const double t1 = nyra::core::GetTimeSeconds();
        benchmark::DoNotOptimize(nyra::core::ReadFileBeneath(root, "a/b/c/file.bin", 1 << 20));
        const double t2 = nyra::core::GetTimeSeconds();
        plain += t1 - t0;
        beneath += t2 - t1;
    }
    nyra::core::detail::g_ForceComponentWalk = false;
    state.counters["beneath_over_as_given"] = plain > 0.0 ? beneath / plain : 0.0;
}
BENCHMARK(BM_ContentReadBeneathRoot)->ArgName("walk")->Arg(0)->Arg(1);

} // namespace
