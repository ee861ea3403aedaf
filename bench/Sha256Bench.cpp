// SHA-256 throughput of the engine's own code against OpenSSL's on the same buffers.
//
// The "ratio" counter is ours / OpenSSL's throughput (goal: at least 0.8). Both sides use the
// CPU's SHA extensions when present; to compare the portable paths, run with
//   OPENSSL_ia32cap=":~0x20000000"   (OpenSSL without SHA extensions)
// and read the "portable_ratio" counter (our code without the SHA extensions against it).
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Sha256.h"

#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
#define NYRA_HAVE_OPENSSL 1
#endif

namespace {

std::vector<uint8_t> Buffer(size_t size) {
    std::mt19937 rng(42);
    std::vector<uint8_t> data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

void BM_Sha256_Engine(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_Engine)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void BM_Sha256_EnginePortable(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    nyra::core::detail::g_Sha256MaxPath = nyra::core::detail::Sha256Path::Bmi2;
    for (auto _ : state) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
    nyra::core::detail::g_Sha256MaxPath = nyra::core::detail::Sha256Path::ShaExtensions;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_EnginePortable)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

#if NYRA_HAVE_OPENSSL
nyra::core::Sha256Digest OpenSslSha256(const std::vector<uint8_t>& data) {
    nyra::core::Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

void BM_Sha256_OpenSSL(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(OpenSslSha256(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_OpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

// One benchmark that times the three side by side, so the ratios come from the same run and
// the same cache state.
void BM_Sha256_RatioAgainstOpenSSL(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    if (nyra::core::HashSha256(data.data(), data.size()) != OpenSslSha256(data)) {
        state.SkipWithError("digests differ from OpenSSL's");
        return;
    }
    const int reps = std::max(1, static_cast<int>((4 << 20) / data.size()));
    Clock::duration ours{}, portable{}, openssl{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
        auto t1 = Clock::now();
        nyra::core::detail::g_Sha256MaxPath = nyra::core::detail::Sha256Path::Bmi2;
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
        nyra::core::detail::g_Sha256MaxPath = nyra::core::detail::Sha256Path::ShaExtensions;
        auto t2 = Clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(OpenSslSha256(data));
        auto t3 = Clock::now();
        ours += t1 - t0;
        portable += t2 - t1;
        openssl += t3 - t2;
    }
    const double bytes = static_cast<double>(data.size()) * reps * static_cast<double>(state.iterations());
    auto mbps = [&](Clock::duration d) { return bytes / std::chrono::duration<double>(d).count() / 1e6; };
    state.counters["engine_MBps"] = mbps(ours);
    state.counters["engine_portable_MBps"] = mbps(portable);
    state.counters["openssl_MBps"] = mbps(openssl);
    state.counters["ratio"] = mbps(ours) / mbps(openssl);
    state.counters["portable_ratio"] = mbps(portable) / mbps(openssl);
}
BENCHMARK(BM_Sha256_RatioAgainstOpenSSL)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
#endif

} // namespace
