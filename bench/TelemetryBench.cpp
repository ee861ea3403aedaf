// The telemetry recorder against a bare mutex-guarded deque push of the same event, and a
// flush of a full queue against one plain write of the same bytes, in the same run.
//
// Counters: "record_Mevents_per_s" (goal: at least 1), "record_vs_deque" (the recorder's rate
// over the bare push's), "flush_ms" (goal: at most 10 for 1024 events) and "flush_vs_write"
// (the flush's time over a plain write of its bytes).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "online/Telemetry.h"

namespace {
using Clock = std::chrono::steady_clock;

struct BareEvent {
    std::string name;
    std::string category;
    int64_t timestamp;
    nlohmann::json properties;
};

// The peer: what the recorder does at the least, a locked push with the same cap.
struct BareQueue {
    std::mutex mutex;
    std::deque<BareEvent> queue;
    void Push(std::string_view name, std::string_view category, nlohmann::json properties) {
        std::string c(category);
        const int64_t now = Clock::now().time_since_epoch().count();
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(BareEvent{std::string(name), std::move(c), now, std::move(properties)});
        if (queue.size() > 1024) queue.pop_front();
    }
};

nlohmann::json Properties(int i) { return nlohmann::json{{"frameCount", i}, {"sessionSeconds", 60}}; }

void BM_TelemetryRecordAgainstDequePush(benchmark::State& state) {
    constexpr int kEvents = 100000;
    nyra::online::Telemetry telemetry;
    BareQueue bare;
    Clock::duration recorder{}, peer{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kEvents; ++i) benchmark::DoNotOptimize(telemetry.Record("engine.heartbeat", "engine", Properties(i)));
        auto t1 = Clock::now();
        for (int i = 0; i < kEvents; ++i) bare.Push("engine.heartbeat", "engine", Properties(i));
        auto t2 = Clock::now();
        recorder += t1 - t0;
        peer += t2 - t1;
    }
    const double events = static_cast<double>(kEvents) * static_cast<double>(state.iterations());
    const double recorderRate = events / std::chrono::duration<double>(recorder).count();
    const double peerRate = events / std::chrono::duration<double>(peer).count();
    state.counters["record_Mevents_per_s"] = recorderRate / 1e6;
    state.counters["deque_Mevents_per_s"] = peerRate / 1e6;
    state.counters["record_vs_deque"] = recorderRate / peerRate;
}
BENCHMARK(BM_TelemetryRecordAgainstDequePush)->Unit(benchmark::kMillisecond);

void BM_TelemetryFlush1024AgainstPlainWrite(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("nyra-bench-telemetry-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "events.ndjson").string();
    const std::string plain = (dir / "plain.ndjson").string();
    nyra::online::Telemetry telemetry;
    Clock::duration flushing{}, writing{};
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) telemetry.Record("engine.heartbeat", "engine", Properties(i));
        std::filesystem::remove(path);
        auto t0 = Clock::now();
        if (!telemetry.Flush(path)) state.SkipWithError("flush failed");
        auto t1 = Clock::now();
        // The same bytes in one plain write to a fresh file.
        const auto size = std::filesystem::file_size(path);
        std::string bytes(size, 'x');
        std::filesystem::remove(plain);
        auto t2 = Clock::now();
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
        auto t3 = Clock::now();
        flushing += t1 - t0;
        writing += t3 - t2;
    }
    std::filesystem::remove_all(dir);
    const double n = static_cast<double>(state.iterations());
    state.counters["flush_ms"] = std::chrono::duration<double, std::milli>(flushing).count() / n;
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(writing).count() / n;
    state.counters["flush_vs_write"] = std::chrono::duration<double>(flushing) / std::chrono::duration<double>(writing);
}
BENCHMARK(BM_TelemetryFlush1024AgainstPlainWrite)->Unit(benchmark::kMillisecond);

} // namespace
