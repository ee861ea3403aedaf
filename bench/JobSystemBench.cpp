// Job system costs: one empty job end to end against the 1 us target, and a parallel loop of
// small jobs on 1, 2, 4 and all workers as a speed-up over one worker, and against the same
// loop split over as many plain threads (1.0 means the pool costs nothing); and the same 10k
// items at 14 workers, through ParallelFor and as 10k submitted jobs, against std::async over
// as many chunks as the pool has threads (its workers and the caller), timed in alternation:
// "vs_async" = pool seconds / async seconds (goal: at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "core/JobSystem.h"

using nyra::core::JobCounterPtr;
using nyra::core::JobSystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLoopJobs = 10000;

// A few microseconds of arithmetic that the compiler cannot fold away.
double SmallWork(int seed) {
    double x = 1.0 + seed * 1e-6;
    for (int i = 0; i < 400; ++i) x = std::sqrt(x * 1.0001 + 0.5);
    return x;
}

// The machine may be shared: references are medians of a few runs, not best cases.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Submits the loop's jobs from this thread and waits for them; returns the seconds taken.
double RunLoop(JobSystem& pool, std::vector<double>& out) {
    const auto start = Clock::now();
    std::vector<JobCounterPtr> counters;
    counters.reserve(kLoopJobs);
    for (int i = 0; i < kLoopJobs; ++i) counters.push_back(pool.Submit([&out, i] { out[i] = SmallWork(i); }));
    for (const JobCounterPtr& c : counters) pool.Wait(c);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The one-worker figure every other worker count is compared with, measured once per run.
double OneWorkerSeconds() {
    static const double seconds = [] {
        JobSystem pool;
        pool.Start(1);
        std::vector<double> out(kLoopJobs);
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(RunLoop(pool, out));
        return Median(runs);
    }();
    return seconds;
}

// The peer: the same loop split evenly over plain threads started for it, no queues at all.
double PlainThreadsSeconds(unsigned threads) {
    static std::map<unsigned, double> cache;
    if (const auto it = cache.find(threads); it != cache.end()) return it->second;
    std::vector<double> out(kLoopJobs);
    std::vector<double> runs;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&out, t, threads] {
                for (int i = static_cast<int>(t); i < kLoopJobs; i += static_cast<int>(threads)) out[i] = SmallWork(i);
            });
        }
        for (std::thread& t : pool) t.join();
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return cache[threads] = Median(runs);
}

void BM_SubmitRunWaitEmptyJob(benchmark::State& state) {
    JobSystem pool;
    pool.Start(0);
    const auto start = Clock::now();
    for (auto _ : state) {
        const JobCounterPtr counter = pool.Submit([] {});
        pool.Wait(counter);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    state.counters["ns_per_job"] = ns;
    state.counters["of_1us_target"] = ns / 1000.0;  // below 1 meets the target
    state.counters["workers"] = pool.GetWorkerCount();
}
BENCHMARK(BM_SubmitRunWaitEmptyJob);

void BM_ParallelLoop10000Jobs(benchmark::State& state) {
    const unsigned requested = static_cast<unsigned>(state.range(0));
    const double baseline = OneWorkerSeconds();
    JobSystem pool;
    pool.Start(requested);  // 0: every hardware thread but one
    std::vector<double> out(kLoopJobs);
    double total = 0.0;
    for (auto _ : state) {
        total += RunLoop(pool, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double mean = total / static_cast<double>(state.iterations());
    state.counters["workers"] = pool.GetWorkerCount();
    state.counters["speedup_vs_1_worker"] = baseline / mean;
    // The waiting thread helps, so the pool's threads are its workers plus one.
    state.counters["vs_plain_threads"] = PlainThreadsSeconds(pool.GetWorkerCount() + 1) / mean;
}
BENCHMARK(BM_ParallelLoop10000Jobs)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the items split into `chunks` even chunks, each on its own std::async thread.
double AsyncChunksSeconds(unsigned chunks, std::vector<double>& out) {
    const auto start = Clock::now();
    std::vector<std::future<void>> futures;
    futures.reserve(chunks);
    for (unsigned c = 0; c < chunks; ++c) {
        futures.push_back(std::async(std::launch::async, [&out, c, chunks] {
            const int begin = static_cast<int>(static_cast<long>(kLoopJobs) * c / chunks);
            const int end = static_cast<int>(static_cast<long>(kLoopJobs) * (c + 1) / chunks);
            for (int i = begin; i < end; ++i) out[i] = SmallWork(i);
        }));
    }
    for (std::future<void>& f : futures) f.get();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ParallelForSeconds(JobSystem& pool, std::vector<double>& out) {
    const auto start = Clock::now();
    pool.ParallelFor(kLoopJobs, [&out](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) out[i] = SmallWork(static_cast<int>(i));
    });
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// range(0) workers; range(1) 1 for ParallelFor, 0 for one submitted job per item.
void BM_ParallelLoop10000_AgainstAsync(benchmark::State& state) {
    JobSystem pool;
    pool.Start(static_cast<unsigned>(state.range(0)));
    const bool loopApi = state.range(1) != 0;
    const unsigned chunks = pool.GetWorkerCount() + 1;
    std::vector<double> out(kLoopJobs);
    const auto ours = [&] { return loopApi ? ParallelForSeconds(pool, out) : RunLoop(pool, out); };
    for (int i = 0; i < 3; ++i) ours(), AsyncChunksSeconds(chunks, out);
    double poolSeconds = 0.0, asyncSeconds = 0.0;
    for (auto _ : state) {
        poolSeconds += ours();
        asyncSeconds += AsyncChunksSeconds(chunks, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["workers"] = pool.GetWorkerCount();
    state.counters["ms_pool"] = poolSeconds / n * 1e3;
    state.counters["ms_async"] = asyncSeconds / n * 1e3;
    state.counters["vs_async"] = poolSeconds / asyncSeconds;
}
BENCHMARK(BM_ParallelLoop10000_AgainstAsync)
    ->ArgNames({"workers", "parallel_for"})
    ->Args({14, 1})
    ->Args({14, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
