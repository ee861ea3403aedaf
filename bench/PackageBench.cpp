// The packaging flow's pak step: a staged folder (600 scene-like text files and 40 texture-like
// binary files, 24 MiB in all) into one signed LZ4 pak, against `tar -c <staging> | lz4 -1` of
// the same folder in the same run (the lz4 package's command-line tool). "pak_vs_tar_lz4" is
// the pak's staged bytes per second as a share of the peer's; the goal is at least 0.5.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "asset/PakWriter.h"
#include "core/Files.h"

namespace {
namespace fs = std::filesystem;

// Picks words with the raw mt19937 output, whose sequence the C++ standard fixes, so a seed gives
// the same text on each run and platform.
std::string Text(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    static const char* words[] = {"\"position\": ", "[0.0, 1.5, 2.0], ", "\"name\": \"Crate\", ", "\"mesh\": 4, ",
                                  "\"rotation\": [0, 0, 0, 1], "};
    std::string text;
    while (text.size() < size) text += words[rng() % 5];
    // The loop stops at or past the size, so the last word may be cut to land on it exactly.
    text.resize(size);
    return text;
}

// Block-compressed texture data compresses little: random bytes with runs of repeated blocks.
std::string Binary(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 16) {
        // The first block has nothing before it to copy; about one in four of the later ones
        // repeats its predecessor.
        const bool repeat = i >= 16 && rng() % 4 == 0;
        for (size_t j = 0; j < 16 && i + j < size; ++j)
            bytes[i + j] = repeat ? bytes[i + j - 16] : static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

struct Fixture {
    fs::path root;
    fs::path staging;
    // Paths relative to staging, which WritePak uses both to find each file and to name its pak
    // entry.
    std::vector<std::string> files;
    // Content size before compression, the basis of the throughput figures.
    uint64_t bytes = 0;

    Fixture() {
        // The process id keeps two runs at the same time out of each other's folders.
        root = fs::temp_directory_path() / ("nyra-packagebench-" + std::to_string(::getpid()));
        staging = root / ".cook_staging";
        auto add = [&](const std::string& relative, const std::string& content) {
            const std::string path = (staging / relative).string();
            nyra::core::CreateDirectories(fs::path(path).parent_path().string());
            nyra::core::WriteFileAtomic(path, content);
            files.push_back(relative);
            bytes += content.size();
        };
        // Sizes step from 2,000 to 13,980 bytes, 4,794,000 in all, spread over 12 folders.
        for (uint32_t i = 0; i < 600; ++i)
            add("Game/Scenes/Dir" + std::to_string(i % 12) + "/scene" + std::to_string(i) + ".json", Text(i, 2000 + i * 20));
        // Each is 512 KiB less 64 bytes per index, 20,921,600 in all, so the textures dominate the
        // total.
        for (uint32_t i = 0; i < 40; ++i)
            add("Game/Textures/tex" + std::to_string(i) + ".png.dds", Binary(i, (uint64_t{1} << 19) - i * 64));
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Builds the folder on the first call, ahead of the timed loops, and shares it between both
// benchmarks until the program exits.
Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

bool WritePak(const Fixture& f) {
    nyra::asset::PakWriter writer;
    writer.SetCompress(true);
    writer.SetSign(true);
    for (const std::string& file : f.files) writer.AddFile((f.staging / file).string(), file);
    // The pak goes beside the staging folder, not into it, so tar never picks it up as input.
    return writer.Write((f.root / "Game.pak").string());
}

bool TarLz4(const Fixture& f) {
    // Here -f lets lz4 overwrite the previous iteration's output.
    const std::string command = "tar -c -C '" + f.staging.string() + "' . | lz4 -1 -q -f - '" +
                                (f.root / "staging.tar.lz4").string() + "'";
    return std::system(command.c_str()) == 0;
}

void BM_StagingIntoSignedPak(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state)
        if (!WritePak(f)) state.SkipWithError("pak write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}
BENCHMARK(BM_StagingIntoSignedPak)->Unit(benchmark::kMillisecond);

void BM_StagingPakAgainstTarLz4(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = Get();
    if (std::system("command -v lz4 >/dev/null && command -v tar >/dev/null") != 0) {
        state.SkipWithError("tar and lz4 (the lz4 package) are needed");
        return;
    }
    // Summed by hand because the benchmark's own time covers both halves of an iteration.
    Clock::duration pak{}, peer{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool written = WritePak(f);
        const auto t1 = Clock::now();
        const bool compressed = TarLz4(f);
        const auto t2 = Clock::now();
        if (!written || !compressed) {
            state.SkipWithError("a pak or tar | lz4 run failed");
            return;
        }
        pak += t1 - t0;
        peer += t2 - t1;
    }
    const double bytes = static_cast<double>(f.bytes) * static_cast<double>(state.iterations());
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["pak_MBps"] = bytes / seconds(pak) / 1e6;
    state.counters["tar_lz4_MBps"] = bytes / seconds(peer) / 1e6;
    // Both sides handle the same bytes, so the throughput ratio reduces to inverse times: 50 ms
    // for the peer against 80 ms for the pak gives 0.625.
    state.counters["pak_vs_tar_lz4"] = seconds(peer) / seconds(pak);
}
BENCHMARK(BM_StagingPakAgainstTarLz4)->Unit(benchmark::kMillisecond);

} // namespace
