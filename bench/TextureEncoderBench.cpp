// Our block encoders on the 2048 x 2048 CesiumMilkTruck.png of assimp-testmodels, each against
// libsquish's BC1 (cluster fit, OpenMP over all cores) on the same image in the same run:
//  - BC7 quick and ETC2 RGBA on all hardware threads: "Mpix_per_s" (aims: at least 20 and 10)
//    and "vs_squish_bc1", our throughput over libsquish's;
//  - one whole 2048 chain (12 levels) of BC7 with 1, 4 and all threads: "speedup" over one
//    thread, measured in the same iteration.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <squish.h>

#include "asset/Bc7Codec.h"
#include "asset/BlockCompressor.h"
#include "asset/Etc2Codec.h"
#include "asset/MipChain.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "rhi/TextureLoader.h"

namespace {

using Clock = std::chrono::steady_clock;
// An absolute path to an installed test model; the benchmarks skip with an error when it can't be
// loaded.
const char* const kImage = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Loads and decodes the picture in its constructor. ok turns true only when the file was read and
// decoding gave pixels, so callers must check it before using level.
struct Image {
    nyra::asset::MipLevel level;
    bool ok = false;
    Image() {
        const auto png = nyra::core::ReadWholeFileBytes(kImage);
        if (!png) return;
        level.pixels = nyra::rhi::DecodeImageRGBA8(*png, level.width, level.height);
        ok = !level.pixels.empty();
    }
};

// The static is built on the first call and then shared, so the picture is decoded once, outside
// the timed sections. A failed load is kept too and isn't tried again.
const Image& TheImage() {
    static const Image image;
    return image;
}

// These wrappers give both encoders one signature, so Throughput and EncodeBlockChain can take
// either as a plain function pointer.
void EncodeBc7(const uint8_t* rgba, uint8_t* block) { nyra::asset::EncodeBC7Block(rgba, block); }
void EncodeEtc2(const uint8_t* rgba, uint8_t* block) { nyra::asset::EncodeEtc2RgbaBlock(rgba, block); }

// Encodes the single full-size level with the given encoder, then has libsquish compress the same
// pixels, and adds up the two times separately.
void Throughput(benchmark::State& state, void (*encode)(const uint8_t*, uint8_t*)) {
    const Image& image = TheImage();
    if (!image.ok) {
        state.SkipWithError("assimp-testmodels' CesiumMilkTruck.png is missing");
        return;
    }
    const nyra::asset::MipLevel& level = image.level;
    // BC1 stores 8 bytes for each 4 x 4 block, so a 2048 x 2048 picture needs 512 * 512 * 8 =
    // 2,097,152 bytes. The buffer is reused by each iteration.
    std::vector<uint8_t> bc1(size_t(squish::GetStorageRequirements(int(level.width), int(level.height), squish::kDxt1)));
    // Workers start before the loop so that creating threads stays out of the timings.
    nyra::core::JobSystem::Get().Start(0);
    Clock::duration ours{}, peer{};
    for (auto _ : state) {
        std::vector<nyra::asset::BlockLevel> out;
        const auto t0 = Clock::now();
        // The span views the one level in place, without copying its pixels.
        nyra::asset::EncodeBlockChain(std::span<const nyra::asset::MipLevel>(&level, 1), encode, out);
        const auto t1 = Clock::now();
        squish::CompressImage(level.pixels.data(), int(level.width), int(level.height), bc1.data(), squish::kDxt1);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(bc1.data());
        ours += t1 - t0;
        peer += t2 - t1;
    }
    // The chain benchmark takes its one-thread time with no workers running, so they must not
    // outlive this function.
    nyra::core::JobSystem::Get().Stop();
    const double pixels = double(level.width) * level.height * double(state.iterations());
    // hardware_concurrency may return 0 when the count is unknown.
    state.counters["threads"] = std::max(1u, std::thread::hardware_concurrency());
    state.counters["Mpix_per_s"] = pixels / Seconds(ours) / 1e6;
    state.counters["squish_bc1_Mpix_per_s"] = pixels / Seconds(peer) / 1e6;
    // Both sides handle the same pixels, so the inverse ratio of times is the ratio of
    // throughputs: 50 ms for ours against 100 ms gives 2.
    state.counters["vs_squish_bc1"] = Seconds(peer) / Seconds(ours);
}

void BM_Bc7Quick_AllCores(benchmark::State& state) { Throughput(state, EncodeBc7); }
// Real time is used because much of the work runs on other threads, which the calling thread's CPU
// time would miss.
BENCHMARK(BM_Bc7Quick_AllCores)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Etc2Rgba_AllCores(benchmark::State& state) { Throughput(state, EncodeEtc2); }
BENCHMARK(BM_Etc2Rgba_AllCores)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Arg 0 means every hardware thread.
void BM_Bc7Chain_SpeedupOverOneThread(benchmark::State& state) {
    const Image& image = TheImage();
    if (!image.ok) {
        state.SkipWithError("assimp-testmodels' CesiumMilkTruck.png is missing");
        return;
    }
    const unsigned threads = state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                                 : unsigned(state.range(0));
    // Built once, outside the timings. Halving a side of 2048 down to 1 gives 12 levels.
    const std::vector<nyra::asset::MipLevel> chain =
        nyra::asset::BuildMipChain(image.level.pixels.data(), image.level.width, image.level.height, 0);
    Clock::duration one{}, many{};
    for (auto _ : state) {
        std::vector<nyra::asset::BlockLevel> out;
        const auto t0 = Clock::now();
        // The one-thread baseline: it relies on no workers running, which the Stop at the end of
        // each iteration restores for the next.
        nyra::asset::EncodeBlockChain(chain, EncodeBc7, out);
        const auto t1 = Clock::now();
        // The calling thread counts as one, so 4 threads means 3 workers. A single thread must
        // skip the call, because Start(0) is how Throughput asks for all cores. Starting falls
        // between t1 and t2 and so isn't timed.
        if (threads > 1) nyra::core::JobSystem::Get().Start(threads - 1);
        const auto t2 = Clock::now();
        nyra::asset::EncodeBlockChain(chain, EncodeBc7, out);
        const auto t3 = Clock::now();
        nyra::core::JobSystem::Get().Stop();
        benchmark::DoNotOptimize(out.data());
        one += t1 - t0;
        many += t3 - t2;
    }
    state.counters["threads"] = threads;
    state.counters["levels"] = double(chain.size());
    state.counters["one_thread_ms"] = Seconds(one) * 1e3 / double(state.iterations());
    state.counters["ms"] = Seconds(many) * 1e3 / double(state.iterations());
    // With Arg(1) both encodes run without workers, so the value should lie near 1 and shows the
    // noise of the measurement.
    state.counters["speedup"] = Seconds(one) / Seconds(many);
}
BENCHMARK(BM_Bc7Chain_SpeedupOverOneThread)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
