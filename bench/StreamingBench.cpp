// World streaming figures, each with a peer measured in the same iteration:
//   BM_CellLoadFromPak   cells loaded (and unloaded) per second with their files in a pak;
//                        ratio_vs_loose = pak time / the same cells as loose files.
//   BM_StreamingTick10kMips  the per-frame cost of WorldStreaming::Tick with 10,000 visible
//                        meshes keeping 10,000 mip requests pending in the texture streamer;
//                        frame_fraction = tick time / a 60 Hz frame (16.67 ms).
//   BM_MipQueuePush10k   10,000 pushes into the mip request queue; ratio_vs_resort = heap time /
//                        a queue that stable-sorts on every push.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "asset/PakWriter.h"
#include "asset/TextureStreamer.h"
#include "core/JobSystem.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldStreaming.h"

namespace {

using namespace nyra;

// Runs `f` once and returns its wall time in nanoseconds. The steady clock can't jump when the
// system time is adjusted, so the result is never negative.
template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// A scratch folder for the bench's files, removed at exit.
struct ScratchDir {
    std::string path = (std::filesystem::temp_directory_path() / "nyra-streaming-bench").string();
    // `path` is initialised before this body runs. The `loose` subfolder has to exist up front,
    // since opening an output file doesn't create its parent folders.
    ScratchDir() { std::filesystem::create_directories(path + "/loose"); }
    ~ScratchDir() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The temporary stream closes at the end of the statement, so the file is flushed before a later
// read. Binary mode keeps the bytes equal to those given to the pak.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr int32_t kCells = 64;
constexpr int kEntitiesPerCell = 16;

// Positions stay inside the cell for a cell size of 100: entity 2 of cell 3 stands at x = 302, and
// the last one at 315. Ids restart at 0 in each cell. Doubled braces are fmt's escape for literal
// ones.
std::string CellJson(int32_t x) {
    std::string entities;
    for (int i = 0; i < kEntitiesPerCell; ++i) {
        if (i) entities += ",";
        entities += fmt::format(
            R"({{"id": {}, "Name": "e{}", "Transform": {{"position": [{}, 0, 5], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]}},
               "MeshComponent": {{"meshID": {}, "materialID": 0, "visible": true}}}})",
            i, i, x * 100 + i, i);
    }
    return R"({"version": 2, "entities": [)" + entities + "]}";
}

void BM_CellLoadFromPak(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count, so
    // the files are written and the pak mounted on the first call only.
    static ScratchDir dir;
    static bool ready = false;
    if (!ready) {
        asset::PakWriter writer;
        writer.SetCompress(true);
        for (int32_t x = 0; x < kCells; ++x) {
            const std::string json = CellJson(x);
            // The prefix must match the folder passed to `fromPak.Enable`. The loose copy below
            // holds the same JSON, so the two sources differ only in how they are stored.
            writer.AddBytes("bench/pak/" + core::CellFileName(x, 0), std::vector<uint8_t>(json.begin(), json.end()));
            WriteText(dir / ("loose/" + core::CellFileName(x, 0)), json);
        }
        writer.Write(dir / "cells.pak");
        core::VirtualFileSystem::Get().MountPak(dir / "cells.pak");
        ready = true;
    }
    core::World world;
    core::WorldStreaming fromPak;
    fromPak.Enable("bench/pak", 100.0f, 0);
    core::WorldStreaming fromLoose;
    fromLoose.Enable(dir / "loose", 100.0f, 0, core::CellSource::User);
    // Unloading all 64 cells leaves the shared world ready for the other source, and makes the
    // next cycle load them again.
    auto cycle = [&](core::WorldStreaming& streaming) {
        for (int32_t x = 0; x < kCells; ++x) streaming.LoadCell(world, x, 0);
        for (int32_t x = 0; x < kCells; ++x) streaming.UnloadCell(world, x, 0);
    };
    double pakNs = 0.0, looseNs = 0.0;
    for (auto _ : state) {
        pakNs += TimeNs([&] { cycle(fromPak); });
        looseNs += TimeNs([&] { cycle(fromLoose); });
    }
    const double iterations = static_cast<double>(state.iterations());
    // The time covers unloading too: 10 iterations in 0.2 s give 64 * 10 / 0.2 = 3200 cells per
    // second.
    state.counters["cells_per_s"] = pakNs > 0 ? kCells * iterations / (pakNs * 1e-9) : 0.0;
    state.counters["ratio_vs_loose"] = looseNs > 0 ? pakNs / looseNs : 0.0;
}
BENCHMARK(BM_CellLoadFromPak)->Unit(benchmark::kMillisecond);

void BM_StreamingTick10kMips(benchmark::State& state) {
    core::JobSystem::Get().Start(2);
    core::World world;
    // A 100 x 100 grid with 7 units between neighbours, from 0 to 693 on both axes: i = 250 lands
    // at x = 350, z = 14.
    for (uint32_t i = 0; i < 10000; ++i) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = {static_cast<float>(i % 100) * 7.0f, 0.0f, static_cast<float>(i / 100) * 7.0f};
        world.AddComponent(e, t);
        world.AddComponent(e, MeshComponent{i + 1, 0, true, true});
    }
    rhi::TextureStreamer streamer;  // no texture registered: requests only wait and age
    core::WorldStreaming streaming;
    // The hooks hold `streamer` by reference, so it is declared before `streaming` and outlives
    // it.
    streaming.SetTextureStreamHooks({[&](int32_t id, uint32_t mip, float priority) {
                                         streamer.RequestMip(static_cast<uint32_t>(id), mip, priority);
                                     },
                                     [&](uint32_t budget) { streamer.PumpFrame(budget); }});
    streaming.Enable("bench/none", 100.0f, 1);
    float t = 0.0f;
    double tickNs = 0.0;
    size_t pending = 0;
    for (auto _ : state) {
        // The viewpoint moves half a unit per tick, outside the timed call. From x = 350 it
        // reaches 400, a multiple of the cell size, on tick 100.
        t += 0.5f;
        tickNs += TimeNs([&] { streaming.Tick(world, {350.0f + t, 2.0f, 350.0f}); });
        // Overwritten on each pass, so the counter shows the backlog after the last tick, not a
        // sum.
        pending = streamer.PendingCount();
    }
    const double perTick = tickNs / static_cast<double>(state.iterations());
    state.counters["tick_us"] = perTick / 1e3;
    state.counters["frame_fraction"] = perTick / 16.667e6;
    state.counters["streamer_pending"] = static_cast<double>(pending);
    state.counters["mip_queue_pending"] = static_cast<double>(streaming.MipRequests().QueuedCount());
    core::JobSystem::Get().Stop();
}
BENCHMARK(BM_StreamingTick10kMips)->Unit(benchmark::kMicrosecond);

// The queue as it would be if it stable-sorted its whole vector on every push.
struct ResortQueue {
    std::vector<core::TextureMipRequest> queue;
    // Highest priority first; the stable sort keeps equal priorities in push order.
    void Push(int32_t id, int32_t mip, uint64_t bytes, float priority) {
        queue.push_back({id, mip, bytes, priority});
        std::stable_sort(queue.begin(), queue.end(), [](const auto& a, const auto& b) { return a.priority > b.priority; });
    }
};

void BM_MipQueuePush10k(benchmark::State& state) {
    double heapNs = 0.0, resortNs = 0.0;
    for (auto _ : state) {
        core::TextureMipRequestQueue queue;
        ResortQueue reference;
        heapNs += TimeNs([&] {
            // 7919 shares no factor with 1000, so the priorities run 0, 919, 838 and so on,
            // hitting each value from 0 to 999 ten times. The largest product, about 79 million,
            // fits in 32 bits.
            for (int32_t i = 0; i < 10000; ++i) queue.Push(i, 0, 1, static_cast<float>((i * 7919) % 1000));
        });
        resortNs += TimeNs([&] {
            for (int32_t i = 0; i < 10000; ++i) reference.Push(i, 0, 1, static_cast<float>((i * 7919) % 1000));
        });
        benchmark::DoNotOptimize(reference.queue.data());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["heap_ms"] = heapNs / iterations / 1e6;
    state.counters["ratio_vs_resort"] = resortNs > 0 ? heapNs / resortNs : 0.0;
}
BENCHMARK(BM_MipQueuePush10k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
