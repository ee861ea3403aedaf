// Reading through the virtual file system: 1,000 small files from one pak against the same
// files loose on disk, and the throughput of an 8 MiB LZ4 entry as the pak writer stores it
// (positioned read, then its 256 KiB blocks decoded and CRC-checked on the engine's worker
// pool) against two peers in memory: the bare LZ4 decode of the same content as one block on
// one thread ("vfs_vs_bare", goal 0.8), and that decode followed by zlib's crc32 of the result,
// the work the read cannot skip ("vfs_vs_decode_and_crc"). Ratios are in the counters.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include "asset/PakWriter.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/PakMount.h"
#include "core/VirtualFileSystem.h"

namespace {

constexpr int kSmallFiles = 1000;

std::string Name(int i) { return "Data/Dir" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".json"; }

// Text-like content (compressible, as scenes and materials are), 200..2200 bytes.
std::vector<uint8_t> Content(int i) {
    std::mt19937 rng(static_cast<uint32_t>(i));
    const size_t size = 200 + rng() % 2000;
    static const char* words[] = {"\"position\": ", "[0.0, 1.5, 2.0], ", "\"name\": \"Crate\", ", "\"mesh\": 4, "};
    std::string text;
    while (text.size() < size) text += words[rng() % 4];
    text.resize(size);
    return {text.begin(), text.end()};
}

std::vector<uint8_t> LargeContent() {
    std::vector<uint8_t> out;
    for (int i = 0; out.size() < (8u << 20); ++i) {
        const std::vector<uint8_t> part = Content(i);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Builds the fixture once: loose files under <tmp>/loose and the same files in a signed,
// compressed pak, plus one large LZ4 entry.
struct Fixture {
    std::filesystem::path root;
    nyra::core::VirtualFileSystem pakFs;
    nyra::core::VirtualFileSystem looseFs;
    std::vector<uint8_t> large;
    std::vector<uint8_t> largeBlock;
    std::string pak;

    Fixture() {
        // The engine's worker pool, started as the engine starts it: a large entry's CRC is
        // checked on its workers.
        nyra::core::JobSystem::Get().Start(0);
        root = std::filesystem::temp_directory_path() / ("nyra-pakbench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        nyra::asset::PakWriter writer;
        writer.SetCompress(true);
        writer.SetSign(true);
        for (int i = 0; i < kSmallFiles; ++i) {
            const std::vector<uint8_t> bytes = Content(i);
            const std::string loose = (root / "loose" / Name(i)).string();
            nyra::core::CreateDirectories(std::filesystem::path(loose).parent_path().string());
            nyra::core::WriteFileAtomic(loose, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            writer.AddBytes(Name(i), bytes);
        }
        large = LargeContent();
        writer.AddBytes("large.bin", large);
        pak = (root / "bench.pak").string();
        writer.Write(pak);
        pakFs.SetLooseRoot((root / "empty").string());
        pakFs.MountPak(pak);
        looseFs.SetLooseRoot((root / "loose").string());

        largeBlock.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(large.size()))));
        largeBlock.resize(static_cast<size_t>(
            LZ4_compress_default(reinterpret_cast<const char*>(large.data()), reinterpret_cast<char*>(largeBlock.data()),
                                 static_cast<int>(large.size()), static_cast<int>(largeBlock.size()))));
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Fixture& Get() {
    static Fixture fixture;
    return fixture;
}

size_t ReadAll(const nyra::core::VirtualFileSystem& fs) {
    size_t total = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        const auto bytes = fs.ReadFile(Name(i));
        total += bytes ? bytes->size() : 0;
    }
    return total;
}

void BM_SmallFiles_Pak(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(f.pakFs));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallFiles);
}
BENCHMARK(BM_SmallFiles_Pak)->Unit(benchmark::kMillisecond);

void BM_SmallFiles_Loose(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(f.looseFs));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallFiles);
}
BENCHMARK(BM_SmallFiles_Loose)->Unit(benchmark::kMillisecond);

// "pak_speedup" > 1 means the pak reads its 1,000 files faster than the loose files are read.
void BM_SmallFiles_PakAgainstLoose(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = Get();
    if (ReadAll(f.pakFs) != ReadAll(f.looseFs)) {
        state.SkipWithError("pak and loose files differ");
        return;
    }
    Clock::duration pak{}, loose{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(ReadAll(f.pakFs));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(ReadAll(f.looseFs));
        const auto t2 = Clock::now();
        pak += t1 - t0;
        loose += t2 - t1;
    }
    state.counters["pak_speedup"] = std::chrono::duration<double>(loose).count() / std::chrono::duration<double>(pak).count();
}
BENCHMARK(BM_SmallFiles_PakAgainstLoose)->Unit(benchmark::kMillisecond);

void BM_Lz4Entry_ThroughVfs(benchmark::State& state) {
    Fixture& f = Get();
    for (auto _ : state) benchmark::DoNotOptimize(f.pakFs.ReadFile("large.bin"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.large.size()));
}
BENCHMARK(BM_Lz4Entry_ThroughVfs)->Unit(benchmark::kMillisecond);

void BM_Lz4Entry_BareDecode(benchmark::State& state) {
    Fixture& f = Get();
    std::vector<char> out(f.large.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(f.largeBlock.data()), out.data(),
                                                     static_cast<int>(f.largeBlock.size()), static_cast<int>(out.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.large.size()));
}
BENCHMARK(BM_Lz4Entry_BareDecode)->Unit(benchmark::kMillisecond);

// "vfs_vs_bare" is the VFS entry read's throughput as a share of the bare decode's.
void BM_Lz4Entry_VfsAgainstBareDecode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Fixture& f = Get();
    std::vector<char> out(f.large.size());
    const auto decode = [&] {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(f.largeBlock.data()), out.data(),
                                   static_cast<int>(f.largeBlock.size()), static_cast<int>(out.size()));
    };
    // A read that fails fast would look like a fast read.
    const auto read = f.pakFs.ReadFile("large.bin");
    if (!read || *read != f.large) {
        state.SkipWithError("the VFS read of the large entry failed");
        return;
    }
    nyra::core::PakMount mount;
    if (!mount.Open(f.pak) || mount.Header().version != nyra::core::kPakVersion) {
        state.SkipWithError("the pak is not in the version the writer produces");
        return;
    }
    Clock::duration vfs{}, bare{}, decodeAndCrc{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(f.pakFs.ReadFile("large.bin"));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(decode());
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(decode());
        benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()));
        const auto t3 = Clock::now();
        vfs += t1 - t0;
        bare += t2 - t1;
        decodeAndCrc += t3 - t2;
    }
    const double bytes = static_cast<double>(f.large.size()) * static_cast<double>(state.iterations());
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["vfs_MBps"] = bytes / seconds(vfs) / 1e6;
    state.counters["bare_MBps"] = bytes / seconds(bare) / 1e6;
    state.counters["decode_and_crc_MBps"] = bytes / seconds(decodeAndCrc) / 1e6;
    state.counters["vfs_vs_bare"] = seconds(bare) / seconds(vfs);
    state.counters["vfs_vs_decode_and_crc"] = seconds(decodeAndCrc) / seconds(vfs);
}
BENCHMARK(BM_Lz4Entry_VfsAgainstBareDecode)->Unit(benchmark::kMillisecond);

} // namespace
