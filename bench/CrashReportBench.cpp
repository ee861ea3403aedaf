// The crash handler's three files (text report, minidump, metadata) for a captured register
// context, against writing three files of the same sizes with plain writes, in the same run.
//
// Counters: "handler_ms" (goal: at most 50) and "handler_vs_plain" (the handler's time over
// the plain writes').
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "online/CrashReporter.h"
#include "online/private/crash/CrashHandler.h"

namespace {
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Opens with O_TRUNC, so each iteration rewrites the same three paths from empty, and hands all
// the bytes over in a single write call.
void WritePlain(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Passing the byte count to DoNotOptimize uses the result of write.
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
}

// Each iteration runs the handler first, because the sizes of its files decide how many bytes the
// plain side writes. Only t0..t1 and t2..t3 are counted.
void BM_CrashHandlerFilesAgainstPlainWrites(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("nyra-bench-crash-" + std::to_string(getpid()));
    fs::create_directories(dir);
    nyra::core::CrashReporter::SetDumpDirectory((dir / "Crashes").string());
    nyra::core::CrashReporter::PrepareThread();
    nyra::core::crash::PrepareCrashHandler();
    ucontext_t context;
    // Captures the registers of this running function, so no signal has to be raised to get a
    // context.
    getcontext(&context);
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    Clock::duration handler{}, plain{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        const int written = nyra::core::crash::WriteCrashFiles(SIGSEGV, &info, &context);
        auto t1 = Clock::now();
        if (written != 3) state.SkipWithError("the handler wrote fewer than three files");
        std::vector<std::string> contents;
        const std::string base = nyra::core::crash::LastCrashBasePath();
        // The order of the extensions matters: contents[0], [1] and [2] are used below as log,
        // dump and JSON. Filling the strings here keeps that cost out of both timings.
        for (const char* extension : {".log", ".dmp", ".json"}) contents.emplace_back(fs::file_size(base + extension), 'x');
        auto t2 = Clock::now();
        WritePlain((dir / "plain.log").string(), contents[0]);
        WritePlain((dir / "plain.dmp").string(), contents[1]);
        WritePlain((dir / "plain.json").string(), contents[2]);
        auto t3 = Clock::now();
        handler += t1 - t0;
        plain += t3 - t2;
        // Overwritten on each pass, so the counter shows the last dump's size; 65,536 bytes would
        // read 64.
        state.counters["dump_KiB"] = static_cast<double>(contents[1].size()) / 1024.0;
    }
    fs::remove_all(dir);
    // The directory is set through a static call and the temporary one is now gone, so later code
    // in this process gets a relative path again.
    nyra::core::CrashReporter::SetDumpDirectory("Saved/Crashes");
    const double n = static_cast<double>(state.iterations());
    state.counters["handler_ms"] = std::chrono::duration<double, std::milli>(handler).count() / n;
    state.counters["plain_ms"] = std::chrono::duration<double, std::milli>(plain).count() / n;
    state.counters["handler_vs_plain"] = std::chrono::duration<double>(handler) / std::chrono::duration<double>(plain);
}
// Without manual time, the benchmark's own time column covers the whole loop body, sizing
// included; the counters separate the two sides.
BENCHMARK(BM_CrashHandlerFilesAgainstPlainWrites)->Unit(benchmark::kMillisecond);

} // namespace
