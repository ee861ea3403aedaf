// Frame-allocator allocation against malloc/free of the same sizes, as a speed-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/FrameAllocator.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1024;

// Sizes from 16 to 256 bytes in a fixed scatter, like a frame's small scratch allocations.
std::vector<size_t> BatchSizes() {
    // The fixed seed gives the same sizes on every run. The first step leaves x at 87628868;
    // shifted by 8 that is 342300, which is 80 modulo 241, so the first size is 96.
    std::vector<size_t> sizes(kBatch);
    uint32_t x = 12345;
    for (size_t& s : sizes) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. Its low bits
        // repeat quickly, hence the shift below.
        x = x * 1664525u + 1013904223u;
        s = 16 + (x >> 8) % 241;
    }
    return sizes;
}

void BM_FrameAllocatorVsMalloc(benchmark::State& state) {
    const std::vector<size_t> sizes = BatchSizes();
    nyra::core::FrameAllocator frame(nyra::core::kFrameAllocatorCapacity);
    std::vector<void*> pointers(kBatch);
    double frameNs = 0.0;
    double mallocNs = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) pointers[i] = frame.Allocate(sizes[i], 16);
        benchmark::DoNotOptimize(pointers.data());
        // Reset stands in for the whole loop of free calls, so it belongs inside the timed span.
        // Before it runs, a batch has asked for at most 1024 * 256 bytes, or 256 KiB.
        frame.Reset();
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) pointers[i] = std::malloc(sizes[i]);
        // Makes the stored pointers count as used, so the compiler can't remove the malloc and
        // free pairs.
        benchmark::DoNotOptimize(pointers.data());
        for (int i = 0; i < kBatch; ++i) std::free(pointers[i]);
        auto t2 = Clock::now();
        frameNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        mallocNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double allocations = static_cast<double>(state.iterations()) * kBatch;
    state.counters["frame_ns_per_alloc"] = frameNs / allocations;
    state.counters["malloc_ns_per_alloc"] = mallocNs / allocations;
    state.counters["speedup_vs_malloc"] = mallocNs / frameNs;
}
BENCHMARK(BM_FrameAllocatorVsMalloc);

} // namespace
