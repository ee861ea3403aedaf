// Headless start-up to quit: `NyraEngine --headless --exec=quit` (every start-up step, no
// frame, the whole shutdown) against two yardsticks in the same run:
//   - the floor: a program linked with every shared library the engine links, which exits at
//     once (the dynamic loader's share of any start-up); "vs_floor" = engine / floor;
//   - a fixed limit of 100 ms of wall time; "of_100ms_limit" at most 1 meets it.
// The two programs are run in turn, each in a fresh process with its output thrown away.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "EngineChild.h"

#ifndef NYRA_ENGINE_BINARY
#define NYRA_ENGINE_BINARY ""
#endif
#ifndef NYRA_STARTUP_FLOOR
#define NYRA_STARTUP_FLOOR ""
#endif

namespace {

constexpr double kLimitSeconds = 0.1;

// Wall seconds of one run of `args` in `dir` with NYRA_USER_DATA_ROOT under it; negative when
// the program did not exit with 0.
double RunOnce(std::vector<std::string> args, const std::filesystem::path& dir) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string userData = (dir / "userdata").string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
        nyra::bench::PrepareEngineChild(dir, userData);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1.0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_HeadlessStartupToQuit(benchmark::State& state) {
    if (std::string(NYRA_ENGINE_BINARY).empty() || std::string(NYRA_STARTUP_FLOOR).empty()) {
        state.SkipWithError("built without the engine executable");
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nyra-startupbench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> engine = {NYRA_ENGINE_BINARY, "--headless", "--exec=quit"};
    const std::vector<std::string> floor = {NYRA_STARTUP_FLOOR};
    // The first runs fill the page cache with the binaries; they are not counted.
    RunOnce(engine, dir), RunOnce(floor, dir);
    std::vector<double> engineRuns, floorRuns;
    for (auto _ : state) {
        const double e = RunOnce(engine, dir);
        const double f = RunOnce(floor, dir);
        if (e < 0.0 || f < 0.0) {
            state.SkipWithError("a run did not exit cleanly");
            break;
        }
        engineRuns.push_back(e);
        floorRuns.push_back(f);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (engineRuns.empty()) return;
    // Medians: a shared machine stalls single runs now and then.
    const double e = Median(engineRuns), f = Median(floorRuns);
    state.counters["engine_ms"] = e * 1e3;
    state.counters["floor_ms"] = f * 1e3;
    state.counters["vs_floor"] = e / f;
    state.counters["of_100ms_limit"] = e / kLimitSeconds;
}
BENCHMARK(BM_HeadlessStartupToQuit)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
