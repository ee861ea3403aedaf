// The motion database search: its edge cases, and a property test against a plain scan of the
// same entries on random databases.
#include "anim/MotionDatabase.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "asset/AnimClip.h"

using namespace nyra::anim;

namespace {

// A database filled directly: `n` entries over `clipCount` clips, features from `feature`.
struct SyntheticDatabase {
    std::vector<AnimClip> clips;
    MotionDatabase db;

    template <typename FeatureFn>
    SyntheticDatabase(size_t n, size_t clipCount, FeatureFn feature, const std::vector<std::vector<std::string>>& tags = {}) {
        clips.resize(clipCount);
        for (size_t c = 0; c < clipCount; ++c) {
            clips[c].name = "clip" + std::to_string(c);
            clips[c].duration = 10.0f;
            if (c < tags.size()) clips[c].tags = tags[c];
        }
        for (const AnimClip& c : clips) db.clips.push_back(&c);
        db.features.resize(n * kFeatureCount);
        db.searchable.assign(n, 1);
        for (size_t i = 0; i < n; ++i) {
            MotionEntry e;
            e.clip = static_cast<uint32_t>(clipCount == 0 ? 0 : i * clipCount / n);
            e.time = 0.033f * static_cast<float>(i % 300);
            db.entries.push_back(e);
            for (uint32_t d = 0; d < kFeatureCount; ++d) db.features[i * kFeatureCount + d] = feature(i, d);
        }
        db.BuildBoxes(16, db.boxMin16, db.boxMax16);
        db.BuildBoxes(64, db.boxMin64, db.boxMax64);
    }
};

// The search as a plain scan: every admitted entry in index order, strict '<'.
SearchResult Naive(const MotionDatabase& db, const float* q, const TagFilter& filter, int32_t current, float from,
                   float to, float limit) {
    SearchResult r{-1, limit, 0};
    for (size_t k = 0; k < db.entries.size(); ++k) {
        const MotionEntry& e = db.entries[k];
        if (!db.searchable[k]) continue;
        if (!filter.Empty() && !filter.Accepts(*db.clips[e.clip])) continue;
        if (static_cast<int32_t>(e.clip) == current && from <= e.time && e.time <= to) continue;
        ++r.searched;
        const float d = FeatureDistance(q, db.FeaturesOf(static_cast<uint32_t>(k)));
        if (d < r.cost) {
            r.cost = d;
            r.index = static_cast<int32_t>(k);
        }
    }
    return r;
}

} // namespace

TEST(MotionDatabaseSearch, MatchesAPlainScanOnRandomDatabases) {
    std::mt19937 rng(1234);
    const std::vector<std::vector<std::string>> tags = {{"walk"}, {"run", "left"}, {}, {"idle"}, {"walk", "right"}};
    const TagFilter filters[] = {{}, {{"walk"}, {}}, {{}, {"left"}}, {{"walk", "idle"}, {"right"}}, {{"none"}, {}}};
    for (int round = 0; round < 60; ++round) {
        const size_t n = round == 0 ? 1 : std::uniform_int_distribution<size_t>(1, 3000)(rng);
        const size_t clipCount = std::uniform_int_distribution<size_t>(1, 5)(rng);
        // Coarse values give many exact ties; smooth ones give long runs of similar entries.
        const bool coarse = round % 3 == 0;
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        std::vector<float> walk(kFeatureCount, 0.0f);
        SyntheticDatabase s(n, clipCount, [&](size_t, uint32_t d) {
            if (coarse) return static_cast<float>(std::uniform_int_distribution<int>(-1, 1)(rng));
            walk[d] += 0.1f * value(rng);
            return walk[d];
        }, tags);
        for (size_t k = 0; k < n; ++k) s.db.searchable[k] = rng() % 7 != 0;
        if (round % 2 == 1) s.db.PackEntryKeys(); // the search reads the packed keys, or else the entries
        for (int query = 0; query < 12; ++query) {
            float q[kFeatureCount];
            if (query % 3 == 0) { // an entry's own features, exactly
                const size_t k = rng() % n;
                std::copy(s.db.FeaturesOf(static_cast<uint32_t>(k)), s.db.FeaturesOf(static_cast<uint32_t>(k)) + kFeatureCount, q);
            } else {
                for (float& f : q) f = coarse ? static_cast<float>(std::uniform_int_distribution<int>(-1, 1)(rng)) : value(rng);
            }
            const TagFilter& filter = filters[rng() % std::size(filters)];
            const int32_t current = static_cast<int32_t>(rng() % (clipCount + 1)) - 1;
            const float at = 0.033f * static_cast<float>(rng() % 300);
            const float limits[] = {FLT_MAX, 0.0f, 1.0f, 5.0f, 40.0f};
            const float limit = limits[rng() % std::size(limits)];
            SearchResult fast;
            s.db.Search(fast, q, filter, current, at - 0.25f, at + 0.25f, limit);
            const SearchResult slow = Naive(s.db, q, filter, current, at - 0.25f, at + 0.25f, limit);
            ASSERT_EQ(fast.index, slow.index) << "n " << n << " round " << round << " query " << query;
            ASSERT_EQ(std::memcmp(&fast.cost, &slow.cost, sizeof(float)), 0) << fast.cost << " vs " << slow.cost;
            ASSERT_LE(fast.searched, slow.searched);
        }
    }
}

TEST(MotionDatabaseSearch, ALimitOfZeroSkipsEverything) {
    SyntheticDatabase s(100, 2, [](size_t i, uint32_t d) { return static_cast<float>(i + d); });
    float q[kFeatureCount] = {};
    SearchResult r;
    s.db.Search(r, q, {}, -1, 0, 0, 0.0f);
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.cost, 0.0f);
    EXPECT_EQ(r.searched, 0u);
}

TEST(MotionDatabaseSearch, TiesGoToTheLowerIndexAndNeverToTheLimit) {
    // Entries 10 and 40 both lie at distance 1 from the query; every other entry far away.
    SyntheticDatabase s(64, 1, [](size_t i, uint32_t d) {
        if (i == 10 || i == 40) return d == 0 ? 1.0f : 0.0f;
        return 50.0f;
    });
    float q[kFeatureCount] = {};
    SearchResult r;
    s.db.Search(r, q, {}, -1, 0, 0, FLT_MAX);
    EXPECT_EQ(r.index, 10);
    EXPECT_EQ(r.cost, 1.0f);
    s.db.Search(r, q, {}, -1, 0, 0, 1.0f); // equal to the limit: not chosen
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.cost, 1.0f);
    s.db.searchable[10] = 0;
    s.db.Search(r, q, {}, -1, 0, 0, FLT_MAX);
    EXPECT_EQ(r.index, 40);
    // An exact match is found under a tiny limit.
    std::copy(s.db.FeaturesOf(40), s.db.FeaturesOf(40) + kFeatureCount, q);
    s.db.Search(r, q, {}, -1, 0, 0, 1e-20f);
    EXPECT_EQ(r.index, 40);
    EXPECT_EQ(r.cost, 0.0f);
}

TEST(MotionDatabaseSearch, TheWindowOfThePlayingClipIsSkippedWithItsEnds) {
    // Clip 0's entries at 0.00, 0.25, 0.26 and 0.50 s, clip 1's at 0.26 s; all at the query.
    AnimClip a, b;
    SyntheticDatabase s(0, 0, [](size_t, uint32_t) { return 0.0f; });
    s.db.clips = {&a, &b};
    const std::pair<uint32_t, float> entries[] = {{0, 0.0f}, {0, 0.25f}, {0, 0.26f}, {0, 0.5f}, {1, 0.26f}};
    for (auto [clip, time] : entries) {
        MotionEntry e;
        e.clip = clip;
        e.time = time;
        s.db.entries.push_back(e);
    }
    s.db.features.assign(s.db.entries.size() * kFeatureCount, 0.0f);
    s.db.features[0] = s.db.features[kFeatureCount] = 1.0f; // entries 0 and 1 a little off
    s.db.searchable.assign(s.db.entries.size(), 1);
    s.db.BuildBoxes(16, s.db.boxMin16, s.db.boxMax16);
    s.db.BuildBoxes(64, s.db.boxMin64, s.db.boxMax64);
    float q[kFeatureCount] = {};
    SearchResult r;
    // Playing clip 0 at 0.0: the window [-0.25, 0.25] holds entries 0 and 1 (0.25 exactly).
    s.db.Search(r, q, {}, 0, 0.0f - 0.25f, 0.0f + 0.25f, FLT_MAX);
    EXPECT_EQ(r.index, 2); // t + 0.26 is considered
    EXPECT_EQ(r.searched, 3u);
    // Playing clip 0 at 0.26: every entry of clip 0 but the first is in the window.
    s.db.Search(r, q, {}, 0, 0.01f, 0.51f, FLT_MAX);
    EXPECT_EQ(r.index, 4); // another clip's entry at any time is considered
    // A current clip no entry has skips nothing.
    s.db.Search(r, q, {}, 7, 0.0f, 1.0f, FLT_MAX);
    EXPECT_EQ(r.index, 2);
    // The window's start is skipped too: only entry 1 (0.25 s) matches, and it lies on the start.
    s.db.features.assign(s.db.entries.size() * kFeatureCount, 1.0f);
    std::fill(s.db.features.begin() + kFeatureCount, s.db.features.begin() + 2 * kFeatureCount, 0.0f);
    s.db.BuildBoxes(16, s.db.boxMin16, s.db.boxMax16);
    s.db.BuildBoxes(64, s.db.boxMin64, s.db.boxMax64);
    s.db.Search(r, q, {}, 0, 0.25f, 0.5f, FLT_MAX);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.cost, 27.0f);
    s.db.Search(r, q, {}, 1, 0.25f, 0.5f, FLT_MAX);
    EXPECT_EQ(r.index, 1);
}

TEST(MotionDatabaseSearch, TagFiltersTestNoneOfFirst) {
    const std::vector<std::vector<std::string>> tags = {{"walk"}, {}, {"walk", "left"}};
    SyntheticDatabase s(30, 3, [](size_t, uint32_t) { return 0.0f; }, tags);
    struct Case {
        TagFilter filter;
        std::vector<uint8_t> mask;
    };
    const Case cases[] = {
        {{}, {1, 1, 1}},
        {{{"walk"}, {"walk"}}, {0, 0, 0}},
        {{{}, {"left"}}, {1, 1, 0}},
        {{{"walk"}, {}}, {1, 0, 1}},
        {{{"Walk"}, {}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipMask(s.db, c.filter), c.mask);
        float q[kFeatureCount] = {};
        SearchResult r;
        s.db.Search(r, q, c.filter, -1, 0, 0, FLT_MAX);
        const bool any = std::find(c.mask.begin(), c.mask.end(), 1) != c.mask.end();
        EXPECT_EQ(r.index >= 0, any);
        if (!any) {
            EXPECT_EQ(r.searched, 0u);
        }
    }
    s.db.clips[1] = nullptr;
    EXPECT_EQ(ClipMask(s.db, TagFilter{{}, {"left"}}), (std::vector<uint8_t>{1, 0, 0}));
}

TEST(MotionDatabaseSearch, BoxBoundsAndDistances) {
    float q[kFeatureCount] = {}, lo[kFeatureCount], hi[kFeatureCount];
    std::fill(lo, lo + kFeatureCount, -1.0f);
    std::fill(hi, hi + kFeatureCount, 1.0f);
    EXPECT_EQ(BoxLowerBound(q, lo, hi), 0.0f);
    q[3] = -3.0f; // 2 below the minimum
    q[20] = 4.0f; // 3 above the maximum
    EXPECT_EQ(BoxLowerBound(q, lo, hi), 13.0f);
    float a[kFeatureCount], b[kFeatureCount] = {};
    for (uint32_t d = 0; d < kFeatureCount; ++d) a[d] = 0.1f * static_cast<float>(d);
    float parts[kFeatureGroups];
    FeatureCostBreakdown(a, b, parts);
    float total = 0.0f;
    for (float p : parts) total += p;
    EXPECT_NEAR(total, FeatureDistance(a, b), 1e-4f);
    EXPECT_NEAR(parts[0], 0.01f + 0.04f, 1e-6f);
}
