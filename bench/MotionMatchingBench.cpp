// Motion matching on the CMU captures of assimp-testmodels (BVH/01_01.bvh and 01_03.bvh, read
// through LoadModel and scaled to metres). Each figure is measured against a peer in the same run.
// - "search_vs_scan": MotionDatabase::Search against a scalar brute-force scan of the same
//   queries over the same entries, on the capture database replicated (with a small jitter) to
//   10k, 50k and 200k entries; "search_us" per search and "searched" entries per search (aim at
//   50k: at least 5x, under 200 us).
// - "entries_per_ms": MotionDatabase::Build over the two captures (a load-time cost).
// - "ms_per_capture_minute": LoadClipLibrary over the two captures with root motion and mirrors
//   (import, extraction, mirroring, build), per minute of capture (aim: under 500).
// - "step_us" and "with_vs_without": the game's fixed step of a motion-matched character (the
//   scripted driver of the tests) over some 5.5k entries with a search every 0.1 s, against the
//   same steps without the search (aim: under 50 us a step).
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "../tests/anim/MotionDriver.h"
#include "anim/MotionDatabase.h"
#include "anim/MotionLibrary.h"
#include "asset/ModelLoader.h"
#include "core/Log.h"

namespace {

using namespace nyra;
using namespace nyra::anim;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const char* const kCaptures[] = {"/usr/share/assimp/models/BVH/01_01.bvh", "/usr/share/assimp/models/BVH/01_03.bvh"};
constexpr float kMetresPerUnit = 0.056f;

int32_t FindBone(const Skeleton& s, const char* name) {
    for (uint32_t b = 0; b < s.boneCount; ++b)
        if (std::string(name) == s.bones[b].name) return static_cast<int32_t>(b);
    return -1;
}

// The two captures on the first one's skeleton, in metres.
struct Captures {
    std::vector<asset::Model> models;
    std::vector<const AnimClip*> clips;
    bool ok = false;

    Captures() {
        for (const char* path : kCaptures) {
            if (!std::filesystem::exists(path)) return;
            const std::filesystem::path saved = std::filesystem::current_path();
            std::filesystem::current_path(std::filesystem::path(path).parent_path());
            models.push_back(asset::LoadModel(std::filesystem::path(path).filename().string()));
            std::filesystem::current_path(saved);
            if (!models.back().loaded || models.back().clips.empty()) return;
        }
        for (asset::Model& m : models) {
            for (uint32_t b = 0; b < m.skeleton.boneCount; ++b) m.skeleton.bones[b].restPosition *= kMetresPerUnit;
            for (AnimClip& clip : m.clips)
                for (BoneTrack& track : clip.tracks)
                    for (TransformKey& key : track.keys) key.position *= kMetresPerUnit;
            clips.push_back(&m.clips[0]);
        }
        ok = true;
    }
    const Skeleton& skeleton() const { return models[0].skeleton; }
    void Build(MotionDatabase& db) const {
        const Skeleton& s = skeleton();
        db.Build(clips, s, FindBone(s, "LeftFoot"), FindBone(s, "RightFoot"), FindBone(s, "Hips"), {0, 0, 1}, {}, 0.25f);
    }
};

const Captures& TheCaptures() {
    static const Captures captures;
    return captures;
}

// The capture database copied until it holds `target` entries, each copy's features shifted by
// a small jitter so that no two copies are identical.
void Replicate(const MotionDatabase& source, size_t target, MotionDatabase& out) {
    std::mt19937 rng(7);
    std::normal_distribution<float> jitter(0.0f, 0.02f);
    out.clips = source.clips;
    out.entries.clear();
    out.features.clear();
    out.searchable.clear();
    const size_t n = source.entries.size();
    for (size_t i = 0; out.entries.size() < target; ++i) {
        const size_t k = i % n;
        out.entries.push_back(source.entries[k]);
        out.searchable.push_back(source.searchable[k]);
        const float* f = source.FeaturesOf(static_cast<uint32_t>(k));
        for (uint32_t d = 0; d < kFeatureCount; ++d) out.features.push_back(f[d] + (i < n ? 0.0f : jitter(rng)));
    }
    out.PackEntryKeys();
    out.BuildBoxes(16, out.boxMin16, out.boxMax16);
    out.BuildBoxes(64, out.boxMin64, out.boxMax64);
}

// The controller's kind of query: an entry's pose with its trajectory bent a little.
std::vector<std::vector<float>> Queries(const MotionDatabase& db, size_t count) {
    std::mt19937 rng(11);
    std::normal_distribution<float> bend(0.0f, 0.3f);
    std::vector<std::vector<float>> queries;
    for (size_t q = 0; q < count; ++q) {
        const MotionEntry& e = db.entries[rng() % db.entries.size()];
        float trajectory[18];
        for (int k = 0; k < 3; ++k) {
            const glm::vec3 p = e.data.trajectoryPositions[k] + glm::vec3(bend(rng), 0, bend(rng)) * 0.3f;
            const glm::vec3 d = glm::normalize(e.data.trajectoryDirections[k] + glm::vec3(bend(rng), 0, bend(rng)));
            trajectory[3 * k] = p.x, trajectory[3 * k + 1] = 0, trajectory[3 * k + 2] = p.z;
            trajectory[9 + 3 * k] = d.x, trajectory[10 + 3 * k] = 0, trajectory[11 + 3 * k] = d.z;
        }
        float raw[kFeatureCount];
        MotionDatabase::Features(db.EntryData(e.clip, e.time, trajectory), raw);
        std::vector<float> query(kFeatureCount);
        db.Normalize(raw, query.data());
        queries.push_back(query);
    }
    return queries;
}

int32_t Scan(const MotionDatabase& db, const float* q) {
    int32_t best = -1;
    float cost = FLT_MAX;
    for (size_t k = 0; k < db.entries.size(); ++k) {
        if (!db.searchable[k]) continue;
        const float* f = &db.features[k * kFeatureCount];
        float sum = 0.0f;
        for (uint32_t d = 0; d < kFeatureCount; ++d) sum += (q[d] - f[d]) * (q[d] - f[d]);
        if (sum < cost) cost = sum, best = static_cast<int32_t>(k);
    }
    return best;
}

void BM_Search_AgainstScan(benchmark::State& state) {
    const Captures& captures = TheCaptures();
    if (!captures.ok) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    MotionDatabase source, db;
    captures.Build(source);
    Replicate(source, static_cast<size_t>(state.range(0)), db);
    const std::vector<std::vector<float>> queries = Queries(source, 64);
    Clock::duration search{}, scan{};
    uint64_t searched = 0, searches = 0, disagreements = 0;
    size_t q = 0;
    bool searchFirst = true;
    for (auto _ : state) {
        const float* query = queries[q++ % queries.size()].data();
        SearchResult r;
        int32_t plain = -1;
        // Each goes first every other time, so neither always finds the features warm.
        const auto t0 = Clock::now();
        if (searchFirst) db.Search(r, query, {}, -1, 0.0f, 0.0f, FLT_MAX);
        else plain = Scan(db, query);
        const auto t1 = Clock::now();
        if (searchFirst) plain = Scan(db, query);
        else db.Search(r, query, {}, -1, 0.0f, 0.0f, FLT_MAX);
        const auto t2 = Clock::now();
        search += searchFirst ? t1 - t0 : t2 - t1;
        scan += searchFirst ? t2 - t1 : t1 - t0;
        searchFirst = !searchFirst;
        benchmark::DoNotOptimize(plain);
        benchmark::DoNotOptimize(r);
        searched += r.searched;
        ++searches;
        if (r.index != plain) ++disagreements;
    }
    if (disagreements > 0) state.SkipWithError("the search and the scan disagree");
    const double n = static_cast<double>(searches);
    state.counters["entries"] = static_cast<double>(db.entries.size());
    state.counters["search_us"] = Seconds(search) * 1e6 / n;
    state.counters["scan_us"] = Seconds(scan) * 1e6 / n;
    state.counters["search_vs_scan"] = Seconds(scan) / Seconds(search);
    state.counters["searched"] = static_cast<double>(searched) / n;
}
BENCHMARK(BM_Search_AgainstScan)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_Build_Captures(benchmark::State& state) {
    const Captures& captures = TheCaptures();
    if (!captures.ok) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    Clock::duration total{};
    size_t entries = 0;
    for (auto _ : state) {
        MotionDatabase db;
        const auto t0 = Clock::now();
        captures.Build(db);
        total += Clock::now() - t0;
        entries += db.entries.size();
    }
    state.counters["entries_per_ms"] = static_cast<double>(entries) / (Seconds(total) * 1e3);
    state.counters["entries"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Build_Captures)->Unit(benchmark::kMillisecond);

MotionLibraryDesc CaptureDesc() {
    MotionLibraryDesc desc;
    desc.model = "01_01.bvh";
    desc.leftFoot = "LeftFoot";
    desc.rightFoot = "RightFoot";
    desc.hip = "Hips";
    return desc;
}

const char* const kCaptureClips = R"({"hip": "Hips", "feet": ["LeftFoot", "RightFoot"], "clips": {
    "Motion": {"rootMotion": true, "mirror": true, "tags": ["walk"]}}})";

void BM_LoadClipLibrary_Captures(benchmark::State& state) {
    const Captures& captures = TheCaptures();
    if (!captures.ok) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    double seconds = 0.0;
    for (const AnimClip* clip : captures.clips) seconds += clip->duration;
    Clock::duration total{};
    size_t entries = 0;
    for (auto _ : state) {
        std::vector<AnimClip> clips;
        for (const AnimClip* clip : captures.clips) clips.push_back(*clip);
        MotionLibrary library;
        const auto t0 = Clock::now();
        LoadClipLibrary(library, CaptureDesc(), captures.skeleton(), std::move(clips), kCaptureClips);
        total += Clock::now() - t0;
        entries = library.database.entries.size();
    }
    const double ms = Seconds(total) * 1e3 / static_cast<double>(state.iterations());
    state.counters["ms_per_capture_minute"] = ms / (seconds / 60.0);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LoadClipLibrary_Captures)->Unit(benchmark::kMillisecond);

// The captures, a second copy of the walk and seven seconds more of the turns, all mirrored:
// about 5.5k entries.
const MotionLibrary& DriverLibrary() {
    static const MotionLibrary library = [] {
        MotionLibrary lib;
        const Captures& captures = TheCaptures();
        if (!captures.ok) return lib;
        std::vector<AnimClip> clips;
        for (const AnimClip* clip : captures.clips) clips.push_back(*clip);
        clips.push_back(*captures.clips[0]);
        clips.push_back(*captures.clips[1]);
        clips.back().duration = 7.5f;
        LoadClipLibrary(lib, CaptureDesc(), captures.skeleton(), std::move(clips), kCaptureClips);
        return lib;
    }();
    return library;
}

// The stick the driver follows: walking round at 1.3 m/s, turning half a radian a second, with a
// sharp turn every two seconds.
glm::vec3 Stick(int step) {
    const float t = static_cast<float>(step) / 60.0f;
    const float heading = 0.5f * t + (static_cast<int>(t / 2.0f) % 2 == 0 ? 0.0f : 1.5f);
    return 1.3f * glm::vec3(std::sin(heading), 0.0f, std::cos(heading));
}

void BM_DriverStep_SearchAgainstNone(benchmark::State& state) {
    const MotionLibrary& library = DriverLibrary();
    if (!library.loaded) {
        state.SkipWithError("assimp-testmodels is not installed");
        return;
    }
    constexpr int kSteps = 120; // two seconds of fixed steps per turn
    auto withSearch = std::make_unique<MotionController>();
    auto withoutSearch = std::make_unique<MotionController>();
    test::MotionDriver a, b;
    a.Start(library, *withSearch);
    b.Start(library, *withoutSearch);
    b.searching = false;
    Clock::duration searching{}, plain{};
    int step = 0;
    bool searchFirst = true;
    for (auto _ : state) {
        const auto run = [&](test::MotionDriver& d) {
            const auto t0 = Clock::now();
            for (int k = 0; k < kSteps; ++k) d.Step(1.0f / 60.0f, Stick(step + k));
            return Clock::now() - t0;
        };
        // Each goes first every other time.
        if (searchFirst) {
            searching += run(a);
            plain += run(b);
        } else {
            plain += run(b);
            searching += run(a);
        }
        searchFirst = !searchFirst;
        step += kSteps;
    }
    const double steps = static_cast<double>(state.iterations()) * kSteps;
    state.counters["entries"] = static_cast<double>(library.database.entries.size());
    state.counters["step_us"] = Seconds(searching) * 1e6 / steps;
    state.counters["no_search_step_us"] = Seconds(plain) * 1e6 / steps;
    state.counters["with_vs_without"] = Seconds(searching) / Seconds(plain);
    state.counters["searches"] = static_cast<double>(withSearch->searchCount);
    state.counters["transitions"] = static_cast<double>(withSearch->transitionCount);
}
BENCHMARK(BM_DriverStep_SearchAgainstNone)->Unit(benchmark::kMillisecond);

} // namespace
