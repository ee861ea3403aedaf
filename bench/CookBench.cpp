// The cook commandlet against its peers, each in the same run so that the ratios in the
// counters hold on a busy machine:
//  - the ASTC 6x6 sibling of a 2048 x 2048 image (CesiumMilkTruck.png of assimp-testmodels) as
//    the cook makes it (decode, encode on every hardware thread, KTX2 file) against the astcenc
//    command "-cl <png> <out> 6x6 -medium -j<cores>": "speed_vs_astcenc" is astcenc's wall time
//    over ours; "encode_speed_vs_astcenc" is the coding time astcenc reports over our encode of
//    the same image with astcenc's settings (perceptual off, as -cl has it; context set-up
//    included), "ours_perceptual_encode_ms" our encode as the cook runs it for colour images (aim:
//    at least 0.9 for both ratios);
//  - a copy-only cook of 1,000 small files, with logging on, against "cp -r" of the same tree;
//    "time_vs_cp" is our time over cp's (aim: at most 2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "asset/AstcEncoder.h"
#include "asset/CookPipeline.h"
#include "asset/CookedTextureWriter.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "rhi/TextureLoader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kImage = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

fs::path BenchRoot(const char* name) {
    const fs::path root = fs::temp_directory_path() / (std::string("nyra-cookbench-") + name + "-" + std::to_string(::getpid()));
    fs::create_directories(root);
    return root;
}

// Runs a shell command with its output discarded; true on exit status 0.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command and returns its standard output, or nothing when it fails.
std::optional<std::string> Capture(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}

// The "Coding time: X s" line of astcenc's report, in seconds; 0 when it is missing.
double CodingSeconds(const std::string& report) {
    const size_t at = report.find("Coding time:");
    return at == std::string::npos ? 0.0 : std::atof(report.c_str() + at + 12);
}

void BM_Astc6x6_AgainstAstcencCli(benchmark::State& state) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto png = nyra::core::ReadWholeFileBytes(kImage);
    if (!png) {
        state.SkipWithError("assimp-testmodels' CesiumMilkTruck.png is missing");
        return;
    }
    if (!Run("astcenc -version")) {
        state.SkipWithError("the astcenc command (astcenc package) is missing");
        return;
    }
    const fs::path root = BenchRoot("astc");
    nyra::core::JobSystem::Get().Start(0);
    Clock::duration ours{}, peer{}, oursEncode{}, oursPlain{};
    double peerCoding = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> pixels = nyra::rhi::DecodeImageRGBA8(*png, width, height);
        std::vector<nyra::asset::MipLevel> level = {{width, height, std::move(pixels)}};
        std::vector<nyra::asset::BlockLevel> blocks;
        std::string error;
        const auto e0 = Clock::now();
        if (!nyra::asset::EncodeAstcChain(level, {6, 6, true, 0}, blocks, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const auto e1 = Clock::now();
        std::vector<nyra::asset::BlockLevel> plain;
        const auto p0 = Clock::now();
        nyra::asset::EncodeAstcChain(level, {6, 6, false, 0}, plain, error);
        const auto p1 = Clock::now();
        const std::vector<uint8_t> file = nyra::asset::BuildKtx2(nyra::asset::kVkFormatAstc6x6, blocks);
        nyra::core::WriteFileAtomic((root / "ours.astc.ktx2").string(),
                                    std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
        const auto t1 = Clock::now();
        const std::optional<std::string> report = Capture("astcenc -cl " + std::string(kImage) + " " +
                                                          (root / "peer.astc").string() + " 6x6 -medium -j " +
                                                          std::to_string(cores));
        const auto t2 = Clock::now();
        if (!report) {
            state.SkipWithError("astcenc failed");
            break;
        }
        ours += (t1 - t0) - (p1 - p0);
        oursEncode += e1 - e0;
        oursPlain += p1 - p0;
        peer += t2 - t1;
        peerCoding += CodingSeconds(*report);
    }
    nyra::core::JobSystem::Get().Stop();
    const double n = static_cast<double>(state.iterations());
    state.counters["threads"] = cores;
    state.counters["ours_ms"] = Seconds(ours) * 1e3 / n;
    state.counters["astcenc_ms"] = Seconds(peer) * 1e3 / n;
    state.counters["speed_vs_astcenc"] = Seconds(peer) / Seconds(ours);
    state.counters["ours_perceptual_encode_ms"] = Seconds(oursEncode) * 1e3 / n;
    state.counters["ours_encode_ms"] = Seconds(oursPlain) * 1e3 / n;
    state.counters["astcenc_coding_ms"] = peerCoding * 1e3 / n;
    state.counters["encode_speed_vs_astcenc"] = peerCoding / Seconds(oursPlain);
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_Astc6x6_AgainstAstcencCli)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// 1,000 text-like files of 200..2200 bytes in 10 folders.
void MakeSmallTree(const fs::path& source) {
    for (int i = 0; i < 1000; ++i) {
        std::mt19937 rng(static_cast<uint32_t>(i));
        std::string text(200 + rng() % 2000, ' ');
        for (char& c : text) c = static_cast<char>('a' + rng() % 26);
        const fs::path path = source / ("Dir" + std::to_string(i % 10)) / ("file" + std::to_string(i) + ".json");
        fs::create_directories(path.parent_path());
        nyra::core::WriteFileAtomic(path.string(), text);
    }
}

void BM_CopyCook_AgainstCpR(benchmark::State& state) {
    const fs::path root = BenchRoot("copy");
    MakeSmallTree(root / "src");
    nyra::InitLogging((root / "logs").string());
    nyra::asset::CookPipeline pipeline;
    Clock::duration ours{}, peer{};
    int pass = 0;
    for (auto _ : state) {
        const std::string out = (root / ("out" + std::to_string(pass))).string();
        const std::string copy = (root / ("copy" + std::to_string(pass))).string();
        ++pass;
        // The console sink's lines go nowhere while the cook runs; the log file is still written.
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        const auto t0 = Clock::now();
        const nyra::asset::CookResult result = pipeline.CookDirectory((root / "src").string(), out);
        nyra::FlushLog();
        const auto t1 = Clock::now();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(null);
        const bool copied = Run("cp -r " + (root / "src").string() + " " + copy);
        const auto t2 = Clock::now();
        if (result.cooked != 1000 || !copied) {
            state.SkipWithError("the cook or the copy did not finish");
            break;
        }
        ours += t1 - t0;
        peer += t2 - t1;
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::remove_all(copy, ec);
    }
    nyra::ShutdownLogging();
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = Seconds(ours) * 1e3 / n;
    state.counters["cp_ms"] = Seconds(peer) * 1e3 / n;
    state.counters["time_vs_cp"] = Seconds(ours) / Seconds(peer);
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_CopyCook_AgainstCpR)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
