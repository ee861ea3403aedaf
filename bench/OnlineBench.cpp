// The local online store on the main thread: a SubmitScore that rewrites leaderboards.json
// holding 1,000 and 10,000 entries, and a party SendMessage that rewrites parties.json holding
// 10,000 messages, each as a fraction of a 60 Hz frame ("frame_fraction"; "over_2ms" is 1 when
// one call takes longer than 2 ms); and a 16 MiB cloud Upload against WriteFileAtomic of the
// same bytes in the same run ("upload_vs_atomic": 1 means no cost beyond the write itself).
// The HTTP provider over loopback against an in-process cpp-httplib server: one exchange
// (GetRank: a GET and its reply read) against a bare cpp-httplib GET of the same route in the
// same run ("provider_vs_bare", goal at most 1.2), and a 1 MB cloud Upload against a bare PUT
// of the same bytes ("upload_vs_bare_put").
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/Files.h"
#include "online/HttpOnlineProvider.h"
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

// A REST back end on 127.0.0.1 that answers the three routes the HTTP benchmarks use.
struct RestServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    RestServer() {
        server.Post("/v1/auth/signin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"token":"bench-token"})", "application/json");
        });
        server.Get("/v1/leaderboards/speed/rank", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"rank":3})", "application/json");
        });
        server.Put("/v1/cloud/slot", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        port = server.bind_to_any_port("127.0.0.1");
        // The socket listens once bound: connections queue until the accept loop runs.
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~RestServer() {
        server.stop();
        thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

void BM_ProviderExchangeVsBareGet(benchmark::State& state) {
    RestServer rest;
    nyra::online::HttpOnlineProviderConfig config;
    config.url = rest.Url();
    nyra::online::HttpOnlineProvider provider(config);
    if (!provider.Identity()->SignIn("bench", "Bench")) {
        state.SkipWithError("the REST server did not answer");
        return;
    }
    nyra::online::LeaderboardsService& boards = *provider.Leaderboards();
    const httplib::Headers headers = {{"Authorization", "Bearer bench-token"}};
    double providerNs = 0.0;
    double bareNs = 0.0;
    bool providerFirst = true;
    for (auto _ : state) {
        auto viaProvider = [&] { providerNs += TimeNs([&] { benchmark::DoNotOptimize(boards.GetRank("speed")); }); };
        auto bare = [&] {
            bareNs += TimeNs([&] {
                httplib::Client client("127.0.0.1", rest.port);
                benchmark::DoNotOptimize(client.Get("/v1/leaderboards/speed/rank", headers));
            });
        };
        // The two take turns at going first.
        if (providerFirst) {
            viaProvider();
            bare();
        } else {
            bare();
            viaProvider();
        }
        providerFirst = !providerFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["provider_us"] = providerNs / iterations / 1e3;
    state.counters["bare_us"] = bareNs / iterations / 1e3;
    state.counters["provider_vs_bare"] = bareNs > 0 ? providerNs / bareNs : 0.0;
}
BENCHMARK(BM_ProviderExchangeVsBareGet)->Unit(benchmark::kMicrosecond);

void BM_HttpCloudUpload1MB(benchmark::State& state) {
    RestServer rest;
    nyra::online::HttpOnlineProviderConfig config;
    config.url = rest.Url();
    nyra::online::HttpOnlineProvider provider(config);
    if (!provider.Identity()->SignIn("bench", "Bench")) {
        state.SkipWithError("the REST server did not answer");
        return;
    }
    std::vector<uint8_t> data(1u << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const std::string body(data.begin(), data.end());
    nyra::online::CloudSaveService& cloud = *provider.CloudSaves();
    double uploadNs = 0.0;
    double bareNs = 0.0;
    for (auto _ : state) {
        uploadNs += TimeNs([&] { benchmark::DoNotOptimize(cloud.Upload("slot", data)); });
        bareNs += TimeNs([&] {
            httplib::Client client("127.0.0.1", rest.port);
            benchmark::DoNotOptimize(client.Put("/v1/cloud/slot", body, "application/octet-stream"));
        });
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["upload_ms"] = uploadNs / iterations / 1e6;
    state.counters["bare_put_ms"] = bareNs / iterations / 1e6;
    state.counters["upload_vs_bare_put"] = bareNs > 0 ? uploadNs / bareNs : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_HttpCloudUpload1MB)->Unit(benchmark::kMillisecond);

} // namespace
