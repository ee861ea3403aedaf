// Models: writing and reading the cooked image of a real skinned model against a memcpy of the
// same bytes, and LoadModel of the cooked file against the Assimp import of its source. Ratios
// are in the counters: "serialize_vs_memcpy" and "deserialize_vs_memcpy" are throughput shares
// of memcpy's (aim: at least 0.5), "cooked_speedup" how many times faster the cooked load is
// (aim: at least 10).
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "asset/CookedModel.h"
#include "asset/ModelLoader.h"
#include "core/Files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// BCN_Epileptic.X of assimp-testmodels: three skinned meshes on 54 bones, one clip.
const char* const kSource = "/usr/share/assimp/models/X/BCN_Epileptic.X";

// Both benchmarks share one of these. The constructor copies the source model, imports it,
// serializes it and writes the cooked image; ok turns true only if the last step succeeds, so an
// early return leaves it false and the benchmarks skip.
struct Fixture {
    fs::path root;
    nyra::asset::Model model;
    std::vector<uint8_t> image;
    bool ok = false;

    Fixture() {
        // The process id keeps two runs at the same time out of each other's directory, which the
        // destructor deletes whole.
        root = fs::temp_directory_path() / ("nyra-modelbench-" + std::to_string(::getpid()));
        std::error_code ec;
        fs::create_directories(root / "source", ec);
        fs::create_directories(root / "cooked", ec);
        // Success clears ec, so the test below sees only the copy's result; a source directory
        // that could not be created shows up here as a failed copy.
        fs::copy_file(kSource, root / "source/hero.x", fs::copy_options::overwrite_existing, ec);
        if (ec) return;
        // The working directory changes for the whole process and is not restored; the relative
        // paths given to LoadModel here and in the benchmark loop depend on it.
        fs::current_path(root);
        model = nyra::asset::LoadModel("source/hero.x");
        if (!model.loaded) return;
        image = nyra::asset::SerializeModel(model);
        // Only hero.x.nmesh is written under cooked, with no hero.x beside it, while source holds
        // only hero.x. That is what separates the two loads compared below.
        ok = nyra::core::WriteFileAtomic((root / "cooked/hero.x.nmesh").string(),
                                         std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call, ahead of the caller's timed loop, then reused by later calls and
// destroyed at program exit.
Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_CookedImage_AgainstMemcpy(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("assimp-testmodels' BCN_Epileptic.X did not load");
        return;
    }
    // Allocated and zeroed before the loop, so the memcpy time includes no allocation, whereas the
    // other two timings include creating their results.
    std::vector<uint8_t> copy(f.image.size());
    Clock::duration write{}, read{}, copying{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::vector<uint8_t> image = nyra::asset::SerializeModel(f.model);
        benchmark::DoNotOptimize(image.data());
        const auto t1 = Clock::now();
        // Reads the fixture's image, not the one just serialized, so the input is the same in each
        // iteration.
        nyra::asset::Model back = nyra::asset::DeserializeModel(f.image.data(), f.image.size());
        benchmark::DoNotOptimize(back.loaded);
        const auto t2 = Clock::now();
        std::memcpy(copy.data(), f.image.data(), f.image.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        write += t1 - t0;
        read += t2 - t1;
        copying += t3 - t2;
    }
    const double bytes = static_cast<double>(f.image.size()) * static_cast<double>(state.iterations());
    state.counters["image_KB"] = static_cast<double>(f.image.size()) / 1024.0;
    state.counters["serialize_MBps"] = bytes / Seconds(write) / 1e6;
    state.counters["deserialize_MBps"] = bytes / Seconds(read) / 1e6;
    state.counters["memcpy_MBps"] = bytes / Seconds(copying) / 1e6;
    // The byte counts are equal and cancel out, leaving inverse times: 1 ms of memcpy against 2 ms
    // of writing gives 0.5.
    state.counters["serialize_vs_memcpy"] = Seconds(copying) / Seconds(write);
    state.counters["deserialize_vs_memcpy"] = Seconds(copying) / Seconds(read);
}
BENCHMARK(BM_CookedImage_AgainstMemcpy)->Unit(benchmark::kMicrosecond);

void BM_LoadModel_CookedAgainstSource(benchmark::State& state) {
    Fixture& f = Get();
    if (!f.ok) {
        state.SkipWithError("assimp-testmodels' BCN_Epileptic.X did not load");
        return;
    }
    Clock::duration cooked{}, source{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        nyra::asset::Model a = nyra::asset::LoadModel("cooked/hero.x");
        benchmark::DoNotOptimize(a.loaded);
        const auto t1 = Clock::now();
        nyra::asset::Model b = nyra::asset::LoadModel("source/hero.x");
        benchmark::DoNotOptimize(b.loaded);
        const auto t2 = Clock::now();
        // Checked before the times are added, so a failed load never counts as a fast one.
        if (!a.loaded || !b.loaded || a.meshes.size() != b.meshes.size()) {
            state.SkipWithError("the cooked and the source model differ");
            return;
        }
        cooked += t1 - t0;
        source += t2 - t1;
    }
    state.counters["cooked_ms"] = Seconds(cooked) * 1e3 / static_cast<double>(state.iterations());
    state.counters["source_ms"] = Seconds(source) * 1e3 / static_cast<double>(state.iterations());
    // Total times suffice, as both sides ran equally often: 50 ms against 5 ms gives 10.
    state.counters["cooked_speedup"] = Seconds(source) / Seconds(cooked);
}
BENCHMARK(BM_LoadModel_CookedAgainstSource)->Unit(benchmark::kMillisecond);

} // namespace
