// The hot-reload system against the bare inotify reads it is built on, each pair measured in
// the same iteration:
//   idle:  Update with nothing pending / one non-blocking read of an idle descriptor
//          (ratio_vs_bare_read, goal: at most 3)
//   burst: 10,000 modifications over 100 folders, one callback per file / a read loop that
//          drains the same events (rate_vs_bare_read, goal: at least 0.5)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "asset/HotReloadSystem.h"

namespace {

namespace fs = std::filesystem;
using nyra::asset::HotReloadSystem;

template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder of `folders` sub-folders with `files` files each, removed at the end.
struct BenchTree {
    BenchTree(int folders, int files) {
        root = fs::temp_directory_path() / ("nyra-bench-hotreload-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (int f = 0; f < folders; ++f) {
            const fs::path folder = root / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            folderPaths.push_back(folder.string());
            for (int i = 0; i < files; ++i) {
                const std::string path = (folder / ("shader" + std::to_string(i) + ".frag")).string();
                std::FILE* file = std::fopen(path.c_str(), "wb");
                if (file) std::fclose(file);
                filePaths.push_back(path);
            }
        }
    }
    ~BenchTree() { fs::remove_all(root); }
    // One modification of every file: a truncate raises exactly one modify event.
    void TouchAll(int round) {
        for (const std::string& path : filePaths) (void)truncate(path.c_str(), round % 2);
    }

    fs::path root;
    std::vector<std::string> folderPaths;
    std::vector<std::string> filePaths;
};

// The peer: one descriptor with one watch per folder, drained by plain reads.
struct BareInotify {
    explicit BareInotify(const std::vector<std::string>& folders) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const std::string& folder : folders) inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    ~BareInotify() { close(fd); }
    // Reads until the queue is empty; returns the events seen.
    size_t Drain() {
        alignas(inotify_event) char buffer[64 * 1024];
        size_t events = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                ++events;
            }
        }
        return events;
    }
    int fd = -1;
};

void BM_UpdateIdle(benchmark::State& state) {
    BenchTree tree(1, 1);
    HotReloadSystem system;
    system.WatchDirectory(tree.root.string(), {".frag"}, [](const std::string&) {});
    BareInotify bare(tree.folderPaths);
    constexpr int kCalls = 1000;
    double updateNs = 0.0, readNs = 0.0;
    for (auto _ : state) {
        updateNs += TimeNs([&] {
            for (int i = 0; i < kCalls; ++i) system.Update();
        });
        readNs += TimeNs([&] {
            alignas(inotify_event) char buffer[256];
            for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(read(bare.fd, buffer, sizeof(buffer)));
        });
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["update_ns"] = updateNs / calls;
    state.counters["bare_read_ns"] = readNs / calls;
    state.counters["ratio_vs_bare_read"] = readNs > 0.0 ? updateNs / readNs : 0.0;
}
BENCHMARK(BM_UpdateIdle)->Unit(benchmark::kMicrosecond);

void BM_BurstOf10000Modifications(benchmark::State& state) {
    BenchTree tree(100, 100);
    size_t callbacks = 0;
    // No debounce and a clock that never moves: the burst is reloaded by the Update that reads it.
    HotReloadSystem system([] { return 0.0; }, 0.0f);
    system.WatchDirectory(tree.root.string(), {".frag"}, [&](const std::string&) { ++callbacks; });
    BareInotify bare(tree.folderPaths);
    double systemNs = 0.0, bareNs = 0.0;
    size_t bareEvents = 0;
    int round = 0;
    for (auto _ : state) {
        callbacks = 0;
        tree.TouchAll(++round);
        // Alternate which one reads first, so neither always finds the caches warm.
        if (round % 2) {
            systemNs += TimeNs([&] { system.Update(); });
            bareNs += TimeNs([&] { bareEvents = bare.Drain(); });
        } else {
            bareNs += TimeNs([&] { bareEvents = bare.Drain(); });
            systemNs += TimeNs([&] { system.Update(); });
        }
        if (callbacks != tree.filePaths.size() || bareEvents != tree.filePaths.size()) {
            state.SkipWithError("the burst did not reach every file once");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["system_ms"] = systemNs / iterations / 1e6;
    state.counters["bare_read_ms"] = bareNs / iterations / 1e6;
    state.counters["rate_vs_bare_read"] = systemNs > 0.0 ? bareNs / systemNs : 0.0;
}
BENCHMARK(BM_BurstOf10000Modifications)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
