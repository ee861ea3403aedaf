// What a Kinetry frame costs on this machine's Vulkan device (lavapipe here): the first
// command's engine (`NyraEngine --project=samples/Kinetry/Kinetry.nyraproj`) on the title view
// and on the guided tour of the course, at 640 x 360 and 1280 x 720, with the device's features
// and with --apple-caps. Each configuration runs as its own process, the configurations taking
// turns round by round, so that a loaded machine loads every one alike; each figure is the
// median over the rounds. Needs a 1280 x 720 display:
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/KinetryFrameBench
// Figures (the GPU frame from r.profilegpu.auto, the wall-clock rate from --frame-stats):
//   ratio_default_over_apple_720, _360   the default frame over the --apple-caps one (goals 1.5, 1.2)
//   ratio_720_over_360                   the 1280 x 720 frame over the 640 x 360 one (goal 1.15;
//                                        _8cores: the same on 8 cores)
//   fps_first_command_720                frames a second of the first command's defaults (aim 10)
//   fps_title_720_8cores, _course_       the same at 1280 x 720 on the first 8 cores (taskset -c
//                                        0-7; goal 24), and _360_8cores at 640 x 360 beside them
//   composite_ms_*, bloom_ms_*, static_draws_ms_*   those passes of the default views (and the
//                                        composite's window-sized CompositeOutput pass)
//   unread_share                         share of GPU time in passes nothing of the frame reads (0)
//   unread_share_without_skipping        the same passes' share with r.frame.skipunread 0
//   cores, load_start, load_end          the machine the figures come from
// NYRA_FRAME_BENCH_ENGINE names another engine binary, NYRA_FRAME_BENCH_ROUNDS the rounds (3),
// NYRA_FRAME_BENCH_ONLY a comma-separated list of the configurations to run (all).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#ifndef NYRA_ENGINE_BINARY
#define NYRA_ENGINE_BINARY ""
#endif

extern char** environ;

namespace {

struct Config {
    std::string name;
    std::vector<std::string> args;
    bool title = true, large = true, apple = false, skipping = true;
    int cores = 0; // the engine runs on CPUs 0 to cores - 1; 0: wherever the bench may run
};

struct RunResult {
    bool ok = false;
    double gpuFrameMs = 0.0;
    double fps = 0.0;
    std::map<std::string, double> passMs; // top-level and nested rows by name (avg)
    std::set<std::string> skipped;        // the passes the last plan skipped as unread
};

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Splits "a, b, c" into its names.
std::set<std::string> Names(const std::string& list) {
    std::set<std::string> names;
    std::stringstream in(list);
    std::string name;
    while (std::getline(in, name, ',')) {
        name.erase(0, name.find_first_not_of(' '));
        if (!name.empty() && name != "none") names.insert(name);
    }
    return names;
}

// The last "r.profilegpu report:" table (one log line per row after the heading), the median
// rate of the frame-stats windows after the first (which holds the start-up) and the passes the
// last plan line skipped.
RunResult Parse(const std::string& log) {
    RunResult r;
    std::stringstream lines(log);
    std::string line;
    bool inReport = false;
    std::vector<double> rates;
    const std::string tag = "[Rendering] ";
    while (std::getline(lines, line)) {
        if (line.find("r.profilegpu report:") != std::string::npos) {
            inReport = true;
            r.passMs.clear();
            r.gpuFrameMs = 0.0;
            continue;
        }
        const size_t at = line.find(tag);
        if (inReport && at != std::string::npos) {
            std::stringstream row(line.substr(at + tag.size()));
            std::string name;
            double last = 0.0, avg = 0.0;
            if (row >> name >> last >> avg) {
                if (name == "Frame") r.gpuFrameMs = avg;
                else r.passMs[name] += avg;
                continue;
            }
            if (name != "pass") inReport = false;
        } else {
            inReport = false;
        }
        const size_t stats = line.find("frames, ");
        if (line.find("Frame stats (") != std::string::npos && stats != std::string::npos)
            rates.push_back(std::atof(line.c_str() + stats + 8));
        const size_t plan = line.find("Frame passes: ran ");
        if (plan != std::string::npos) {
            const size_t skip = line.find("; skipped ", plan);
            if (skip != std::string::npos) r.skipped = Names(line.substr(skip + 10));
        }
    }
    if (rates.size() > 1) rates.erase(rates.begin());
    r.fps = Median(rates);
    r.ok = r.gpuFrameMs > 0.0;
    return r;
}

// Runs the engine from the repository root with its output in a file, on the first `cores`
// CPUs when that is not 0 (the child takes the spawning thread's affinity); the log it wrote.
std::string RunEngine(const std::string& engine, const std::vector<std::string>& args, int cores = 0) {
    cpu_set_t before;
    CPU_ZERO(&before);
    const bool pinned = cores > 0 && sched_getaffinity(0, sizeof(before), &before) == 0;
    if (pinned) {
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int c = 0; c < cores; ++c) CPU_SET(c, &first);
        sched_setaffinity(0, sizeof(first), &first);
    }
    char path[] = "/tmp/nyra-frame-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    std::vector<std::string> argv = {engine, "--project=samples/Kinetry/Kinetry.nyraproj"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, NYRA_SOURCE_ROOT);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, engine.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pinned) sched_setaffinity(0, sizeof(before), &before);
    if (spawned == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

void BM_KinetryFrames(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run under xvfb-run -a -s \"-screen 0 1280x720x24\")");
        return;
    }
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (access(icd, R_OK) == 0 && !std::getenv("VK_ICD_FILENAMES")) setenv("VK_ICD_FILENAMES", icd, 1);
    const char* engineOverride = std::getenv("NYRA_FRAME_BENCH_ENGINE");
    const std::string engine = engineOverride && *engineOverride ? engineOverride : NYRA_ENGINE_BINARY;
    if (engine.empty() || access(engine.c_str(), X_OK) != 0) {
        state.SkipWithError("no engine binary to run");
        return;
    }
    const char* roundsText = std::getenv("NYRA_FRAME_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);
    // The table averages frames 30 to 90: past the start-up's pipeline builds.
    const std::vector<std::string> common = {"--frames=100", "--frame-stats=3", "--exec=r.profilegpu.auto 90"};
    std::vector<Config> configs;
    for (bool title : {true, false})
        for (bool large : {true, false})
            for (bool apple : {false, true}) {
                Config c;
                c.title = title, c.large = large, c.apple = apple;
                c.name = std::string(title ? "title" : "course") + (large ? "_720" : "_360") + (apple ? "_apple" : "");
                c.args = common;
                if (!title) c.args.push_back("--kyt-tour");
                // 1280 x 720 is the display's size: the first command's own (fullscreen) window.
                if (!large) c.args.push_back("--window=0,0,640,360");
                if (apple) c.args.push_back("--apple-caps");
                configs.push_back(c);
            }
    // The first command's window on 8 cores, as a player's machine with 8 cores runs it, and
    // the 640 x 360 window beside it.
    for (bool title : {true, false})
        for (bool large : {true, false}) {
            Config c;
            c.title = title, c.large = large;
            c.cores = 8;
            c.name = std::string(title ? "title" : "course") + (large ? "_720" : "_360") + "_8cores";
            c.args = common;
            if (!title) c.args.push_back("--kyt-tour");
            if (!large) c.args.push_back("--window=0,0,640,360");
            configs.push_back(c);
        }
    Config unskipped;
    unskipped.name = "title_720_noskip";
    unskipped.skipping = false;
    unskipped.args = {"--frames=100", "--frame-stats=3", "--exec=r.frame.skipunread 0;r.profilegpu.auto 90"};
    configs.push_back(unskipped);
    if (const char* only = std::getenv("NYRA_FRAME_BENCH_ONLY"); only && *only) {
        const std::set<std::string> wanted = Names(only);
        configs.erase(std::remove_if(configs.begin(), configs.end(), [&](const Config& c) { return !wanted.count(c.name); }),
                      configs.end());
    }

    const double loadStart = LoadAverage();
    std::map<std::string, std::vector<double>> gpu, fps;
    std::map<std::string, RunResult> lastRun;
    std::map<std::string, std::vector<RunResult>> passRuns;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round)
            for (const Config& c : configs) {
                const RunResult r = Parse(RunEngine(engine, c.args, c.cores));
                if (!r.ok) continue;
                gpu[c.name].push_back(r.gpuFrameMs);
                fps[c.name].push_back(r.fps);
                passRuns[c.name].push_back(r);
                lastRun[c.name] = r;
            }
    }
    const double loadEnd = LoadAverage();
    auto ms = [&](const std::string& name) { return Median(gpu[name]); };
    for (const Config& c : configs) state.counters["gpu_ms_" + c.name] = ms(c.name);
    auto meanOverViews = [&](const std::string& a, const std::string& b) {
        double sum = 0.0;
        int n = 0;
        for (const char* view : {"title", "course"}) {
            const double over = ms(view + b);
            if (over > 0.0) sum += ms(view + a) / over, ++n;
        }
        return n ? sum / n : 0.0;
    };
    state.counters["ratio_default_over_apple_720"] = meanOverViews("_720", "_720_apple");
    state.counters["ratio_default_over_apple_360"] = meanOverViews("_360", "_360_apple");
    state.counters["ratio_720_over_360"] = meanOverViews("_720", "_360");
    state.counters["ratio_720_over_360_8cores"] = meanOverViews("_720_8cores", "_360_8cores");
    state.counters["fps_first_command_720"] = Median(fps["title_720"]);
    state.counters["fps_course_720"] = Median(fps["course_720"]);
    for (const char* name : {"title_720_8cores", "course_720_8cores", "title_360_8cores", "course_360_8cores"})
        state.counters[std::string("fps_") + name] = Median(fps[name]);
    // What the frame is made of, in the default views (medians over the rounds).
    std::map<std::string, std::map<std::string, std::vector<double>>> passes;
    for (auto& [name, runs] : passRuns)
        for (const RunResult& run : runs)
            for (const auto& [pass, passMs] : run.passMs) passes[name][pass].push_back(passMs);
    for (const char* view : {"title_720", "title_360", "course_720", "course_360"})
        for (const auto& [counter, pass] : {std::pair<const char*, const char*>{"composite_ms_", "Composite"},
                                            {"composite_output_ms_", "CompositeOutput"},
                                            {"bloom_ms_", "Bloom"},
                                            {"static_draws_ms_", "StaticDraws"}})
            state.counters[std::string(counter) + view] = Median(passes[view][pass]);
    // The passes the frame's plan skipped as unread, and what they cost when they run anyway.
    double unread = 0.0;
    for (const Config& c : configs) {
        if (!c.skipping || !lastRun.count(c.name)) continue;
        const RunResult& r = lastRun[c.name];
        double ms = 0.0;
        for (const std::string& pass : r.skipped)
            if (r.passMs.count(pass)) ms += r.passMs.at(pass);
        unread = std::max(unread, ms / r.gpuFrameMs);
    }
    state.counters["unread_share"] = unread;
    if (lastRun.count("title_720") && lastRun.count("title_720_noskip")) {
        const RunResult& r = lastRun["title_720_noskip"];
        double ms = 0.0;
        for (const std::string& pass : lastRun["title_720"].skipped)
            if (r.passMs.count(pass)) ms += r.passMs.at(pass);
        state.counters["unread_share_without_skipping"] = ms / r.gpuFrameMs;
    }
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["load_start"] = loadStart;
    state.counters["load_end"] = loadEnd;
}
BENCHMARK(BM_KinetryFrames)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
