// What an idle headless engine costs: `NyraEngine --headless --frames=600` (ten seconds at
// 60 Hz) with the default workers and with --workers=1, against a process that only sleeps to
// the same 60 Hz deadlines. Each figure is processor seconds (user + system, every thread) per
// wall second:
//   cpu_per_s          over the whole run, start-up and shutdown included
//   steady_cpu_per_s   from the second to the ninth second, the idle loop alone
// Goal: steady_cpu_per_s of the default run at most 0.1.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "EngineChild.h"

// The build passes the engine's path; a build without the engine has nothing to measure.
#ifndef NYRA_ENGINE_BINARY
#define NYRA_ENGINE_BINARY ""
#endif

namespace {

constexpr int kFrames = 600;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kSteadyFrom = 2.0;
constexpr double kSteadyTo = 9.0;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; }

// Processor time of every thread of a live process, from the scheduler's per-thread run time
// in nanoseconds (finer than the clock ticks of /proc/<pid>/stat). Threads that have already
// ended are not counted, so the figure is only compared across a window the threads outlive.
double ProcessCpuSeconds(pid_t pid) {
    double total = 0.0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (schedstat >> runNs) total += static_cast<double>(runNs) * 1e-9;
    }
    return total;
}

struct Run {
    double cpuPerSecond = 0.0;
    double steadyCpuPerSecond = 0.0;
    bool ok = false;
};

// Runs `child` in a fresh process, samples it at kSteadyFrom and kSteadyTo seconds, and reads
// its whole cost from wait4 once it has exited.
template <typename ChildMain>
Run Measure(ChildMain&& child) {
    Run run;
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        child();
        _exit(127);
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::duration<double>(kSteadyFrom));
    const double cpuFrom = ProcessCpuSeconds(pid);
    const double wallFrom = Now();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(kSteadyTo - kSteadyFrom));
    const double cpuTo = ProcessCpuSeconds(pid);
    const double wallTo = Now();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    const double wall = Now() - start;
    run.cpuPerSecond = (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) / wall;
    run.steadyCpuPerSecond = (cpuTo - cpuFrom) / (wallTo - wallFrom);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The engine, quiet, in a throw-away user-data folder.
Run MeasureEngine(const std::vector<std::string>& extraArgs) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nyra-idlebench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string frames = "--frames=" + std::to_string(kFrames);
    std::vector<std::string> args = {NYRA_ENGINE_BINARY, "--headless", frames};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string userData = (dir / "userdata").string();
    const Run run = Measure([&] {
        nyra::bench::PrepareEngineChild(dir, userData);
        execv(argv[0], argv.data());
    });
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return run;
}

// The peer: nothing but a sleep to each 60 Hz deadline, as long as the engine's run.
Run MeasureSleepingLoop() {
    return Measure([] {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int frame = 0; frame < kFrames; ++frame) {
            next.tv_nsec += static_cast<long>(kFrameSeconds * 1e9);
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
            }
        }
        _exit(0);
    });
}

void BM_HeadlessIdle60Hz(benchmark::State& state) {
    if (std::string(NYRA_ENGINE_BINARY).empty()) {
        state.SkipWithError("built without the engine executable");
        return;
    }
    Run engine, oneWorker, loop;
    for (auto _ : state) {
        engine = MeasureEngine({});
        oneWorker = MeasureEngine({"--workers=1"});
        loop = MeasureSleepingLoop();
    }
    if (!engine.ok || !oneWorker.ok || !loop.ok) {
        state.SkipWithError("a run did not exit cleanly");
        return;
    }
    state.counters["cpu_per_s"] = engine.cpuPerSecond;
    state.counters["steady_cpu_per_s"] = engine.steadyCpuPerSecond;
    state.counters["workers1_cpu_per_s"] = oneWorker.cpuPerSecond;
    state.counters["workers1_steady_cpu_per_s"] = oneWorker.steadyCpuPerSecond;
    state.counters["sleep_loop_cpu_per_s"] = loop.cpuPerSecond;
    state.counters["steady_vs_workers1"] = engine.steadyCpuPerSecond / oneWorker.steadyCpuPerSecond;
    state.counters["steady_vs_sleep_loop"] = engine.steadyCpuPerSecond / loop.steadyCpuPerSecond;
    state.counters["of_0.1_goal"] = engine.steadyCpuPerSecond / 0.1;  // at most 1 meets the goal
}
BENCHMARK(BM_HeadlessIdle60Hz)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
