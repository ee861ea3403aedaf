// SHA-256 throughput of the engine's own code against OpenSSL's on the same buffers.
//
// The peer hashes with one EVP context, initialised again for every message, and a digest
// fetched once: what a caller that hashes many messages does, and no per-call set-up cost
// that would flatter small sizes.
//
//  - "ratio": ours / OpenSSL's throughput, both on their best path (the CPU's SHA extensions
//    when present). Goal: at least 0.8.
//  - "portable_ratio": our code without the SHA extensions against OpenSSL without them.
//    OpenSSL picks its path once, from OPENSSL_ia32cap, when the library loads, so this
//    figure is measured in a child process started with the extensions masked, and reported
//    here with the others.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Sha256.h"

#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
#define NYRA_HAVE_OPENSSL 1
#endif

namespace {

using nyra::core::detail::Sha256Path;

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
    nyra::core::detail::g_Sha256MaxPath = Sha256Path::Bmi2;
    for (auto _ : state) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
    nyra::core::detail::g_Sha256MaxPath = Sha256Path::ShaExtensions;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_EnginePortable)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

#if NYRA_HAVE_OPENSSL
// OpenSSL's x86 capability mask without the SHA extensions (bit 29 of the third word).
constexpr const char* kOpenSslWithoutShaExtensions = ":~0x20000000";

bool OpenSslShaExtensionsMasked() {
    const char* caps = std::getenv("OPENSSL_ia32cap");
    return caps && std::string(caps) == kOpenSslWithoutShaExtensions;
}

// One context and one fetched digest for every hash, as a caller hashing many messages keeps.
class OpenSslHasher {
public:
    OpenSslHasher() : m_Md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_Ctx(EVP_MD_CTX_new()) {}
    ~OpenSslHasher() {
        EVP_MD_CTX_free(m_Ctx);
        EVP_MD_free(m_Md);
    }
    OpenSslHasher(const OpenSslHasher&) = delete;
    OpenSslHasher& operator=(const OpenSslHasher&) = delete;

    nyra::core::Sha256Digest Hash(const std::vector<uint8_t>& data) {
        nyra::core::Sha256Digest digest{};
        unsigned int length = 0;
        EVP_DigestInit_ex(m_Ctx, m_Md, nullptr);
        EVP_DigestUpdate(m_Ctx, data.data(), data.size());
        EVP_DigestFinal_ex(m_Ctx, digest.data(), &length);
        return digest;
    }

private:
    EVP_MD* m_Md;
    EVP_MD_CTX* m_Ctx;
};

void BM_Sha256_OpenSSL(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    OpenSslHasher openssl;
    for (auto _ : state) benchmark::DoNotOptimize(openssl.Hash(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256_OpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

struct Throughputs {
    double engine = 0.0;   // MB/s on our best path, or on the portable path
    double openssl = 0.0;  // MB/s
};

// Times ours and OpenSSL's side by side, so both come from the same run and cache state.
Throughputs TimeSideBySide(benchmark::State& state, const std::vector<uint8_t>& data, Sha256Path ourPath) {
    using Clock = std::chrono::steady_clock;
    OpenSslHasher openssl;
    const int reps = std::max(1, static_cast<int>((4 << 20) / data.size()));
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        nyra::core::detail::g_Sha256MaxPath = ourPath;
        const auto t0 = Clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(nyra::core::HashSha256(data.data(), data.size()));
        const auto t1 = Clock::now();
        for (int i = 0; i < reps; ++i) benchmark::DoNotOptimize(openssl.Hash(data));
        const auto t2 = Clock::now();
        nyra::core::detail::g_Sha256MaxPath = Sha256Path::ShaExtensions;
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double bytes = static_cast<double>(data.size()) * reps * static_cast<double>(state.iterations());
    auto mbps = [&](Clock::duration d) { return bytes / std::chrono::duration<double>(d).count() / 1e6; };
    return {mbps(ours), mbps(theirs)};
}

// Runs this program again with OpenSSL's SHA extensions masked, for one size of the portable
// comparison, and reads the counters it reports. Empty on failure.
std::string RunMaskedChild(int64_t size) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    const std::string command = std::string("OPENSSL_ia32cap='") + kOpenSslWithoutShaExtensions + "' '" + self +
                                "' --benchmark_filter='^BM_Sha256_PortableRatio/" + std::to_string(size) +
                                "$' --benchmark_format=json 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
    return output;
}

double JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1.0 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

void BM_Sha256_RatioAgainstOpenSSL(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    OpenSslHasher check;
    if (nyra::core::HashSha256(data.data(), data.size()) != check.Hash(data)) {
        state.SkipWithError("digests differ from OpenSSL's");
        return;
    }
    const Throughputs best = TimeSideBySide(state, data, Sha256Path::ShaExtensions);
    state.counters["engine_MBps"] = best.engine;
    state.counters["openssl_MBps"] = best.openssl;
    state.counters["ratio"] = best.engine / best.openssl;
    if (OpenSslShaExtensionsMasked()) return;
    const std::string child = RunMaskedChild(state.range(0));
    const double portableRatio = JsonNumber(child, "portable_ratio");
    if (portableRatio < 0.0) {
        state.SkipWithError("the portable comparison (child process) failed");
        return;
    }
    state.counters["engine_portable_MBps"] = JsonNumber(child, "engine_portable_MBps");
    state.counters["openssl_portable_MBps"] = JsonNumber(child, "openssl_portable_MBps");
    state.counters["portable_ratio"] = portableRatio;
}
BENCHMARK(BM_Sha256_RatioAgainstOpenSSL)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The portable comparison itself, registered only in the child that BM_Sha256_RatioAgainstOpenSSL
// starts with OpenSSL's SHA extensions masked.
void BM_Sha256_PortableRatio(benchmark::State& state) {
    const std::vector<uint8_t> data = Buffer(static_cast<size_t>(state.range(0)));
    const Throughputs portable = TimeSideBySide(state, data, Sha256Path::Bmi2);
    state.counters["engine_portable_MBps"] = portable.engine;
    state.counters["openssl_portable_MBps"] = portable.openssl;
    state.counters["portable_ratio"] = portable.engine / portable.openssl;
}
[[maybe_unused]] const bool kPortableRegistered =
    OpenSslShaExtensionsMasked() && benchmark::RegisterBenchmark("BM_Sha256_PortableRatio", BM_Sha256_PortableRatio)
                                        ->Arg(64)
                                        ->Arg(1024)
                                        ->Arg(64 << 10)
                                        ->Arg(1 << 20)
                                        ->Unit(benchmark::kMillisecond);
#endif

} // namespace
