// The local online store on the main thread: a SubmitScore that rewrites leaderboards.json
// holding 1,000 and 10,000 entries, and a party SendMessage that rewrites parties.json holding
// 10,000 messages, each as a fraction of a 60 Hz frame ("frame_fraction"; "over_2ms" is 1 when
// one call takes longer than 2 ms); and a 16 MiB cloud Upload against WriteFileAtomic of the
// same bytes in the same run ("upload_vs_atomic": 1 means no cost beyond the write itself).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/Files.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kFrameNs = 1e9 / 60.0;

template <typename F>
double TimeNs(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// A store root of its own on the system's temporary disk (the saved-data folder is on disk too).
struct Root {
    fs::path path;
    explicit Root(const char* name) {
        path = fs::temp_directory_path() / ("nyra-onlinebench-" + std::string(name) + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void WriteDocument(const fs::path& path, const nlohmann::json& doc) {
    nyra::core::WriteFileAtomic(path.string(), doc.dump(2));
}

void Report(benchmark::State& state, double totalNs) {
    const double perCall = totalNs / static_cast<double>(state.iterations());
    state.counters["call_ms"] = perCall / 1e6;
    state.counters["frame_fraction"] = perCall / kFrameNs;
    state.counters["over_2ms"] = perCall > 2e6 ? 1.0 : 0.0;
}

void BM_SubmitScore(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    Root root("scores");
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < entries; ++i) {
        list.push_back({{"uid", "player" + std::to_string(i)}, {"displayName", "Player " + std::to_string(i)},
                        {"score", 1000000 - i}, {"submittedAt", 1700000000 + i}});
    }
    WriteDocument(root.path / "leaderboards.json",
                  {{"type", "onlineLeaderboards"}, {"version", 1},
                   {"leaderboards", {{"speed", {{"displayName", "Speed"}, {"descending", true}, {"entries", list}}}}}});
    nyra::online::LocalStubProvider store(root.path.string());
    store.Identity()->SignIn("bench", "Bench");
    nyra::online::LeaderboardsService& boards = *store.Leaderboards();
    int64_t score = 0;
    double totalNs = 0.0;
    for (auto _ : state) {
        ++score; // always a better score, so every call sorts and rewrites the document
        totalNs += TimeNs([&] { benchmark::DoNotOptimize(boards.SubmitScore("speed", score)); });
    }
    Report(state, totalNs);
}
BENCHMARK(BM_SubmitScore)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SendMessage10k(benchmark::State& state) {
    Root root("party");
    nlohmann::json messages = nlohmann::json::array();
    for (int i = 0; i < 10000; ++i) {
        messages.push_back({{"partyId", 1}, {"fromUid", "bench"}, {"fromDisplayName", "Bench"},
                            {"text", "message number " + std::to_string(i)}, {"sentAt", 1700000000 + i}});
    }
    WriteDocument(root.path / "parties.json",
                  {{"type", "onlineParties"}, {"version", 1}, {"nextId", 2},
                   {"parties", {{{"id", 1}, {"createdAt", 1700000000},
                                 {"members", {{{"uid", "bench"}, {"displayName", "Bench"}, {"isLeader", true}}}}}}},
                   {"invites", nlohmann::json::array()}, {"messages", messages}});
    nyra::online::LocalStubProvider store(root.path.string());
    store.Identity()->SignIn("bench", "Bench");
    nyra::online::PartyService& party = *store.Party();
    if (party.GetMessages(0).size() != 10000) {
        state.SkipWithError("the party document did not load");
        return;
    }
    double totalNs = 0.0;
    for (auto _ : state) {
        totalNs += TimeNs([&] { benchmark::DoNotOptimize(party.SendMessage("gg")); });
    }
    Report(state, totalNs);
}
BENCHMARK(BM_SendMessage10k)->Unit(benchmark::kMillisecond);

void BM_CloudUpload16MiB(benchmark::State& state) {
    Root root("cloud");
    std::vector<uint8_t> data(16u << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    nyra::online::LocalStubProvider store(root.path.string());
    store.Identity()->SignIn("bench", "Bench");
    nyra::online::CloudSaveService& cloud = *store.CloudSaves();
    const std::string plain = (root.path / "plain.bin").string();
    const std::span<const char> bytes(reinterpret_cast<const char*>(data.data()), data.size());
    double uploadNs = 0.0;
    double atomicNs = 0.0;
    for (auto _ : state) {
        uploadNs += TimeNs([&] { benchmark::DoNotOptimize(cloud.Upload("slot", data)); });
        atomicNs += TimeNs([&] { benchmark::DoNotOptimize(nyra::core::WriteFileAtomic(plain, bytes)); });
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["upload_ms"] = uploadNs / iterations / 1e6;
    state.counters["atomic_ms"] = atomicNs / iterations / 1e6;
    state.counters["upload_vs_atomic"] = atomicNs > 0 ? uploadNs / atomicNs : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CloudUpload16MiB)->Unit(benchmark::kMillisecond);

} // namespace
