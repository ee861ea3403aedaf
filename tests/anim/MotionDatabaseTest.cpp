// The motion database build: entries, features, statistics and boxes, on synthetic clips built
// here and on the CMU captures of assimp-testmodels.
#include "anim/MotionDatabase.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "MotionFixtures.h"
#include "TestSupport.h"

using namespace nyra;
using namespace nyra::anim;
using test::Biped;
using test::FindBone;

namespace {

// A database over `clips` of the biped, measuring its feet and pelvis.
struct BipedDatabase {
    Skeleton skeleton = Biped();
    std::vector<AnimClip> clips;
    MotionDatabase db;

    // Call it after the last change to `clips`: the database receives the addresses of the
    // vector's elements, and a later push_back may move them and leave those pointers dangling.
    void Build(glm::vec3 forward = {0, 0, 1}, MotionWeights weights = {}) {
        std::vector<const AnimClip*> pointers;
        for (const AnimClip& c : clips) pointers.push_back(&c);
        // The final 0.25 is the guard in seconds at the end of a one-shot clip: entries inside it
        // are not searchable.
        db.Build(pointers, skeleton, FindBone(skeleton, "foot_l"), FindBone(skeleton, "foot_r"),
                 FindBone(skeleton, "pelvis"), forward, weights, 0.25f);
    }
};

// A clip whose root travels +Z at 1 m/s (60 Hz keys) while the bones hold their rest.
AnimClip RootMotionWalk(const std::string& name, float duration, bool loop) {
    AnimClip clip;
    clip.name = name;
    clip.duration = duration;
    clip.loop = loop;
    // Position z equals the key's time, which gives 1 m/s, and the yaw stays 0. No bone tracks are
    // added, so hip movement measured on this clip can come only from the root.
    for (float t : SampleTimes(duration, 60.0f)) clip.rootMotion.keys.push_back({t, {0, 0, t}, 0.0f});
    return clip;
}

// The 18 trajectory floats of an entry's data.
std::vector<float> TrajectoryOf(const MotionEntryData& d) {
    // Nine position floats come first, then nine direction floats, x, y, z for each horizon.
    // MotionDriver fills the controller's query trajectory in the same layout.
    std::vector<float> t;
    for (int k = 0; k < 3; ++k) t.insert(t.end(), {d.trajectoryPositions[k].x, d.trajectoryPositions[k].y, d.trajectoryPositions[k].z});
    for (int k = 0; k < 3; ++k)
        t.insert(t.end(), {d.trajectoryDirections[k].x, d.trajectoryDirections[k].y, d.trajectoryDirections[k].z});
    return t;
}

// Builds a query the way a running character does: the pose is measured again from the clip at the
// entry's time, joined with a trajectory, turned into raw features and normalized with the
// database's statistics. Taking the trajectory from the entry itself makes the result comparable
// with the stored vector.
std::vector<float> QueryFor(const MotionDatabase& db, uint32_t entry) {
    const MotionEntry& e = db.entries[entry];
    // The vector returned by TrajectoryOf is a temporary that lives until the end of this
    // statement, so its data() pointer is good for this call only.
    const MotionEntryData data = db.EntryData(e.clip, e.time, TrajectoryOf(e.data).data());
    float raw[kFeatureCount];
    std::vector<float> query(kFeatureCount);
    MotionDatabase::Features(data, raw);
    db.Normalize(raw, query.data());
    return query;
}

// Checks the two box levels, one box per 16 entries and one per 64, against the features they must
// enclose. An ASSERT that fails in here leaves only this helper, and the calling test carries on.
void ExpectInsideBoxes(const MotionDatabase& db) {
    const size_t n = db.entries.size();
    // Rounds up so that a partly filled last box counts: 93 entries give 108 / 16 = 6 small boxes
    // and 156 / 64 = 2 large ones. The division has to come before the multiplication.
    ASSERT_EQ(db.boxMin16.size(), (n + 15) / 16 * kFeatureCount);
    ASSERT_EQ(db.boxMin64.size(), (n + 63) / 64 * kFeatureCount);
    for (size_t i = 0; i < n; ++i) {
        const float* f = db.FeaturesOf(static_cast<uint32_t>(i));
        // Entries that are not finite are left out of the boxes, and a NaN would fail the
        // comparisons below whatever the bounds were.
        if (!std::all_of(f, f + kFeatureCount, [](float v) { return std::isfinite(v); })) continue;
        for (uint32_t d = 0; d < kFeatureCount; ++d) {
            // Entry 20, for example, belongs to small box 1 and large box 0.
            ASSERT_LE(db.boxMin16[(i / 16) * kFeatureCount + d], f[d]) << i;
            ASSERT_GE(db.boxMax16[(i / 16) * kFeatureCount + d], f[d]) << i;
            ASSERT_LE(db.boxMin64[(i / 64) * kFeatureCount + d], f[d]) << i;
            ASSERT_GE(db.boxMax64[(i / 64) * kFeatureCount + d], f[d]) << i;
        }
    }
}

} // namespace

TEST(MotionDatabase, ClipsAreCutEvery33Milliseconds) {
    BipedDatabase b;
    b.clips.push_back(test::BipedWalk(b.skeleton, "walk", 1.0f, 1.0f, 0.0f, true));
    b.clips.push_back(test::BipedWalk(b.skeleton, "oneshot", 1.0f, 1.0f, 0.0f, false));
    b.clips.push_back(test::BipedWalk(b.skeleton, "short", 0.4f, 1.0f, 0.0f, false));
    b.clips.push_back(test::BipedIdle(b.skeleton, "empty", 0.0f));
    b.clips.push_back(test::BipedIdle(b.skeleton, "tiny", kMotionEntryStep));
    b.Build();
    const MotionDatabase& db = b.db;
    // Entries lie at multiples of the step that stay below the duration: 1.0 s holds 0 to 30 steps
    // of 0.033 s (0.99), so 31, and 0.4 s holds 0 to 12 (0.396), so 13. A clip exactly one step
    // long keeps only its entry at time 0.
    ASSERT_EQ(db.clipEntryCount, (std::vector<int32_t>{31, 31, 13, 0, 1}));
    // Running sums of the counts. The empty clip shares its first index, 75, with the clip after
    // it, so a first index means nothing without its count.
    EXPECT_EQ(db.clipFirstEntry, (std::vector<uint32_t>{0, 31, 62, 75, 75}));
    // Compared exactly, a few float steps below 0.99: a change to how entry times are computed can
    // fail here even when the counts stay the same.
    EXPECT_EQ(db.entries[30].time, 0.98999983f);
    EXPECT_EQ(db.entries[30].clip, 0u);
    for (int k = 0; k < 31; ++k) EXPECT_EQ(db.searchable[k], 1) << k; // looping: searchable throughout
    // One-shot 1.0 s clip: the last 0.25 s (time above 0.75, entries 23 to 30) are not searchable.
    for (int k = 0; k < 31; ++k) EXPECT_EQ(db.searchable[31 + k], k < 23 ? 1 : 0) << k;
    // With the guard applied, everything after 0.15 s, entries 5 to 12, would be lost. As 0.4 s is
    // not above 2 * 0.25 s, the clip is exempt.
    for (int k = 0; k < 13; ++k) EXPECT_EQ(db.searchable[62 + k], 1) << k; // 0.4 s: at most twice the guard
}

TEST(MotionDatabase, EntryIndexRoundsToTheNearestEntry) {
    BipedDatabase b;
    b.clips.push_back(test::BipedIdle(b.skeleton, "none", 0.0f));
    b.clips.push_back(test::BipedWalk(b.skeleton, "walk", 1.0f, 1.0f, 0.0f, true));
    b.Build();
    struct Case {
        uint32_t clip;
        float time;
        uint32_t expected;
    };
    // With a step of 0.033 s, 0.02 is 0.61 steps and rounds to 1, 0.016 is 0.48 and rounds to 0,
    // and 0.0495 is 1.5 and rounds up to 2. Times outside the clip clamp to its first or last
    // entry, and NaN goes to the first. A clip without entries and a clip index out of range both
    // give kNoEntry.
    const Case cases[] = {
        {1, 0.0f, 0},  {1, 0.02f, 1},  {1, 0.016f, 0}, {1, 0.0495f, 2}, {1, 100.0f, 30},
        {1, -1.0f, 0}, {1, std::numeric_limits<float>::quiet_NaN(), 0}, {1, INFINITY, 30},
        {0, 0.0f, kNoEntry}, {7, 0.0f, kNoEntry},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b.db.EntryIndex(c.clip, c.time), c.expected == kNoEntry ? kNoEntry : c.expected)
            << c.clip << " " << c.time;
}

TEST(MotionDatabase, LogsTheSummaryAndWarnsWhenRootMotionIsMixed) {
    {
        // The capture has to exist before Build, which writes these lines. The second case uses
        // its own scope and capture, so its check that "mixes" is absent concerns its own build
        // alone.
        test::LogCapture log;
        BipedDatabase b;
        b.clips.push_back(RootMotionWalk("rm", 1.0f, true));
        b.clips.push_back(test::BipedIdle(b.skeleton, "idle", 1.0f));
        b.Build();
        EXPECT_TRUE(log.Contains("[Animation] Motion database mixes 1 root-motion clips with 1 in-place clips; pose "
                                 "queries use the in-place (hip) frame"));
        EXPECT_TRUE(log.Contains("[Animation] Motion database built: 62 entries from 2 clips"));
        EXPECT_FALSE(log.Contains("(root motion)"));
        // Two clips of 31 entries make 62, and (62 + 15) / 16 = 4 boxes.
        EXPECT_TRUE(log.Contains("[Animation] Motion database: 62 entries (62 searchable) from 2 clips, 4 boxes"));
        EXPECT_FALSE(b.db.allRootMotion);
    }
    {
        test::LogCapture log;
        BipedDatabase b;
        b.clips.push_back(RootMotionWalk("rm", 1.0f, true));
        b.clips.push_back(RootMotionWalk("rm2", 0.5f, false));
        b.Build();
        EXPECT_FALSE(log.Contains("mixes"));
        // 31 entries from the first clip and 16 from the half-second one, whose last entry is at
        // 15 * 0.033 = 0.495 s.
        EXPECT_TRUE(log.Contains("[Animation] Motion database built: 47 entries from 2 clips (root motion)"));
        EXPECT_TRUE(b.db.allRootMotion);
    }
}

TEST(MotionDatabase, EntriesMeasureFeetHipAndTrajectoryInTheRootFrame) {
    BipedDatabase b;
    b.clips.push_back(test::BipedWalk(b.skeleton, "straight", 2.0f, 1.0f, 0.0f, false));
    b.clips.push_back(test::BipedWalk(b.skeleton, "turn", 2.0f, 1.0f, 0.5f, false));
    b.clips.push_back(RootMotionWalk("rootLoop", 1.0f, true));
    b.clips.push_back(test::BipedWalk(b.skeleton, "inPlaceLoop", 1.0f, 1.0f, 0.0f, true));
    b.Build();
    const MotionDatabase& db = b.db;

    const MotionEntryData straight = db.entries[db.EntryIndex(0, 0.0f)].data;
    EXPECT_NEAR(straight.hipVelocity.z, 1.0f, 1e-3f);
    EXPECT_NEAR(straight.hipSpeed, glm::length(straight.hipVelocity), 1e-6f);
    EXPECT_NEAR(straight.leftFootPosition.x, 0.1f, 0.05f); // the left foot on +X
    EXPECT_LT(straight.rightFootPosition.x, 0.0f);
    // The trajectory looks 0.2, 0.5 and 1.0 s ahead, so at 1 m/s the distances in metres equal the
    // horizons.
    EXPECT_NEAR(straight.trajectoryPositions[0].z, 0.2f, 1e-3f);
    EXPECT_NEAR(straight.trajectoryPositions[2].z, 1.0f, 1e-3f);
    for (int k = 0; k < 3; ++k) {
        // Exactly zero although the pelvis is 1 m up: trajectory points are flattened onto the
        // ground.
        EXPECT_EQ(straight.trajectoryPositions[k].y, 0.0f);
        EXPECT_NEAR(straight.trajectoryDirections[k].z, 1.0f, 1e-5f);
    }
    // A turning walk at 0.5 rad/s faces 0.5 rad further round after 1 s.
    const MotionEntryData turn = db.entries[db.EntryIndex(1, 0.0f)].data;
    EXPECT_NEAR(turn.trajectoryDirections[2].x, std::sin(0.5f), 1e-3f);
    EXPECT_NEAR(turn.trajectoryDirections[2].z, std::cos(0.5f), 1e-3f);
    // At 1 m/s and 0.5 rad/s the arc has a radius of 2 m, so after 1 s the sideways offset is 2 *
    // (1 - cos 0.5), about 0.245 m.
    EXPECT_NEAR(turn.trajectoryPositions[2].x, 2.0f * (1.0f - std::cos(0.5f)), 2e-3f);
    // Near its end a one-shot's trajectory stops at the end, and so does a looping clip without
    // root motion; a looping root-motion clip's trajectory goes on across the loop.
    const MotionEntryData end = db.entries[db.EntryIndex(0, 1.9f)].data;
    // Time 1.9 rounds to entry 58 at about 1.914 s, leaving 0.086 m to travel. The entry's own
    // time is used because the 0.014 s shift is larger than the tolerance.
    EXPECT_NEAR(end.trajectoryPositions[2].z, 2.0f - db.entries[db.EntryIndex(0, 1.9f)].time, 1e-3f);
    const uint32_t lateRoot = db.EntryIndex(2, 0.9f);
    EXPECT_NEAR(db.entries[lateRoot].data.trajectoryPositions[2].z, 1.0f, 2e-3f);
    const uint32_t lateInPlace = db.EntryIndex(3, 0.9f);
    EXPECT_NEAR(db.entries[lateInPlace].data.trajectoryPositions[2].z, 1.0f - db.entries[lateInPlace].time, 1e-3f);
    // A root-motion clip's bones ride on its root: a hip held still in it moves with the root.
    EXPECT_NEAR(db.entries[db.EntryIndex(2, 0.1f)].data.hipVelocity.z, 1.0f, 1e-3f);
}

TEST(MotionDatabase, AnUpwardForwardAxisTurnsDirectionsFromPlusZ) {
    BipedDatabase b;
    // The clip turns on purpose: a heading taken from the pelvis would give cos(0.1) = 0.995 at
    // the first horizon and miss the tolerance below.
    b.clips.push_back(test::BipedWalk(b.skeleton, "turn", 2.0f, 1.0f, 0.5f, false));
    b.Build(glm::vec3(0, 1, 0));
    const MotionEntryData d = b.db.entries[0].data;
    EXPECT_NEAR(glm::length(d.trajectoryDirections[2]), 1.0f, 1e-5f);
    EXPECT_NEAR(d.trajectoryDirections[0].z, 1.0f, 1e-5f); // no heading from an upward axis: yaw 0
}

TEST(MotionDatabase, AGroupWithoutSpreadGetsTheWeightOver1e4) {
    BipedDatabase b;
    b.clips.push_back(test::HoldClip("still", glm::vec3(0, 1, 0), 1));
    MotionWeights w;
    w.footPosition = 3.0f;
    b.Build({0, 0, 1}, w);
    const MotionDatabase& db = b.db;
    ASSERT_EQ(db.entries.size(), 31u);
    // The first two groups both take the raised footPosition weight; the others keep their
    // defaults.
    const float expected[kFeatureGroups] = {3.0f, 3.0f, 0.5f, 0.5f, 1.0f, 2.0f, 1.5f};
    for (uint32_t g = 0; g < kFeatureGroups; ++g)
        for (uint32_t d = kFeatureGroupBounds[g]; d < kFeatureGroupBounds[g + 1]; ++d) {
            EXPECT_EQ(db.featureStd[d], 0.0f) << d;
            EXPECT_EQ(db.featureScale[d], expected[g] / 1e-4f) << d;
        }
    // Exact zeros need the mean to equal the constant raw value: a leftover of 1e-7 would grow to
    // 0.003 under a scale of 30000.
    for (float f : db.features) EXPECT_EQ(f, 0.0f);
}

TEST(MotionDatabase, StatisticsAndFeaturesFollowTheirDefinitions) {
    BipedDatabase b;
    b.clips.push_back(test::BipedWalk(b.skeleton, "walk", 1.5f, 1.2f, 0.4f, true));
    b.clips.push_back(test::BipedIdle(b.skeleton, "idle", 2.0f));
    b.clips.push_back(test::BipedWalk(b.skeleton, "fast", 1.0f, 3.0f, -0.8f, false));
    b.Build();
    const MotionDatabase& db = b.db;
    const size_t n = db.entries.size();
    for (uint32_t d = 0; d < kFeatureCount; ++d) {
        double sum = 0.0, squares = 0.0;
        // Runs over all entries, including the unsearchable end of the one-shot "fast": being
        // outside the search does not take a finite entry out of the statistics.
        for (size_t i = 0; i < n; ++i) {
            sum += db.rawFeatures[i * kFeatureCount + d];
            squares += double(db.rawFeatures[i * kFeatureCount + d]) * db.rawFeatures[i * kFeatureCount + d];
        }
        const double mean = sum / n;
        EXPECT_FLOAT_EQ(db.featureMean[d], static_cast<float>(mean)) << d;
        // Rounding can push the variance of a nearly constant feature slightly below zero, where
        // the square root would be NaN, hence the max.
        EXPECT_NEAR(db.featureStd[d], std::sqrt(std::max(0.0, squares / n - mean * mean)), 1e-5) << d;
    }
    for (uint32_t g = 0; g < kFeatureGroups; ++g) {
        // The features of a group share one scale, the group's weight over the mean of their
        // deviations, so their relative sizes within the group survive normalization.
        float m = 0.0f;
        for (uint32_t d = kFeatureGroupBounds[g]; d < kFeatureGroupBounds[g + 1]; ++d) m += db.featureStd[d];
        m /= static_cast<float>(kFeatureGroupBounds[g + 1] - kFeatureGroupBounds[g]);
        // Below this floor the scale would be the weight over 1e-4, and the formula checked next
        // would not apply.
        EXPECT_GT(m, 1e-4f) << g;
        const float weights[] = {1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 2.0f, 1.5f};
        EXPECT_NEAR(db.featureScale[kFeatureGroupBounds[g]], weights[g] / m, 1e-3f * weights[g] / m) << g;
    }
    ExpectInsideBoxes(db);
    // A query made from an entry's own data and trajectory is that entry's feature vector.
    for (uint32_t i = 0; i < n; i += 7) {
        const std::vector<float> q = QueryFor(db, i);
        EXPECT_EQ(FeatureDistance(q.data(), db.FeaturesOf(i)), 0.0f) << i;
        SearchResult r;
        // Clip -1 with an empty time window leaves no entry ignored, and the tiny limit admits
        // only a practically perfect match.
        db.Search(r, q.data(), {}, -1, 0, 0, 1e-30f);
        if (db.searchable[i]) {
            EXPECT_EQ(r.cost, 0.0f) << i;
            // The index need not be i, since another entry with equal features may be found first.
            EXPECT_GE(r.index, 0) << i;
        }
    }
}

// One NaN key made the mean of its whole feature group NaN, so no search could answer. Its
// entries stay (indices hold) but are not searchable, nor counted or boxed.
TEST(MotionDatabase, EntriesThatAreNotFiniteAreKeptButNotSearchable) {
    test::LogCapture log;
    BipedDatabase b;
    b.clips.push_back(test::BipedWalk(b.skeleton, "walk", 1.0f, 1.0f, 0.0f, true));
    b.clips.push_back(test::BipedWalk(b.skeleton, "broken", 1.0f, 1.0f, 0.0f, true));
    // Track 0 is the pelvis, and key 15 at 30 Hz lies at 0.5 s. The clip below is damaged in track
    // 1, the left thigh, at key 3, which is 0.1 s.
    b.clips[1].tracks[0].keys[15].position.x = std::numeric_limits<float>::quiet_NaN();
    b.clips.push_back(test::BipedWalk(b.skeleton, "infinite", 1.0f, 1.0f, 0.0f, true));
    b.clips[2].tracks[1].keys[3].rotation.w = INFINITY;
    b.Build();
    const MotionDatabase& db = b.db;
    ASSERT_EQ(db.entries.size(), 93u);
    // One warning per damaged clip, however many of its entries are affected.
    EXPECT_EQ(log.Count("[Animation] Motion database: clip 'broken' has "), 1u);
    EXPECT_EQ(log.Count("[Animation] Motion database: clip 'infinite' has "), 1u);
    EXPECT_EQ(log.Count("entries whose pose is not finite; they are not searchable"), 2u);
    size_t bad = 0;
    for (size_t i = 0; i < db.entries.size(); ++i) {
        float raw[kFeatureCount];
        MotionDatabase::Features(db.entries[i].data, raw);
        const bool finite = std::all_of(raw, raw + kFeatureCount, [](float v) { return std::isfinite(v); });
        if (!finite) {
            ++bad;
            EXPECT_EQ(db.searchable[i], 0) << i;
            EXPECT_NE(db.entries[i].clip, 0u);
        }
    }
    // Without this, the loop above would pass even if the damaged keys had reached no entry.
    EXPECT_GT(bad, 0u);
    for (uint32_t d = 0; d < kFeatureCount; ++d) {
        EXPECT_TRUE(std::isfinite(db.featureMean[d])) << d;
        EXPECT_TRUE(std::isfinite(db.featureScale[d])) << d;
    }
    for (float v : db.boxMin16) EXPECT_FALSE(std::isnan(v));
    ExpectInsideBoxes(db);
    // The search still answers, from the finite entries.
    const std::vector<float> q = QueryFor(db, 5);
    SearchResult r;
    db.Search(r, q.data(), {}, -1, 0, 0, FLT_MAX);
    EXPECT_EQ(r.cost, 0.0f);
    // The three clips hold the same walk, so finite entries of the damaged ones can tie with this
    // one; the lowest index has to win.
    EXPECT_EQ(r.index, 5);
}

TEST(MotionDatabase, NullAndEmptyClipsGiveNoEntries) {
    BipedDatabase b;
    b.clips.push_back(test::BipedIdle(b.skeleton, "zero", 0.0f));
    AnimClip endless = test::BipedIdle(b.skeleton, "endless", 1.0f);
    // Set after the keys were made for a 1 s clip, so the infinite length is met only by the
    // build.
    endless.duration = INFINITY;
    b.clips.push_back(endless);
    b.Build();
    // The null clip keeps its place in the list with a count of 0, so clip indices still match the
    // caller's order.
    std::vector<const AnimClip*> pointers = {nullptr, &b.clips[0]};
    b.db.Build(pointers, b.skeleton, 0, 0, 0, {0, 0, 1}, {}, 0.25f);
    EXPECT_TRUE(b.db.entries.empty());
    EXPECT_TRUE(b.db.boxMin16.empty());
    EXPECT_EQ(b.db.clipEntryCount, (std::vector<int32_t>{0, 0}));
    // With no entries there is no spread, so the scale falls back to the default weight over the
    // floor.
    EXPECT_EQ(b.db.featureScale[0], 1.0f / 1e-4f);
    // A null clip, like the out-of-range index 9 below, gives zeroed data.
    const MotionEntryData zero = b.db.ComputeEntry(0, 0.0f);
    EXPECT_EQ(zero.hipSpeed, 0.0f);
    EXPECT_EQ(b.db.ComputeEntry(9, 0.0f).leftFootPosition, glm::vec3(0.0f));
    SearchResult r;
    float q[kFeatureCount] = {};
    b.db.Search(r, q, {}, -1, 0, 0, 5.0f);
    EXPECT_EQ(r.index, -1);
    // When nothing is found, the cost comes back as the limit passed in, so callers must test the
    // index before they use the cost.
    EXPECT_EQ(r.cost, 5.0f);
    EXPECT_EQ(r.searched, 0u);
}

// The CMU captures: one skeleton, feet LeftFoot and RightFoot, hip Hips, scaled to metres.
TEST(MotionDatabaseCmu, BuildsAndAnswersQueriesMadeFromItsOwnEntries) {
    asset::Model walk = test::LoadCmu(test::kCmuWalk);
    asset::Model turns = test::LoadCmu(test::kCmuTurns);
    if (!walk.loaded || !turns.loaded) GTEST_SKIP() << "assimp-testmodels is not installed";
    // Both takes are measured with the walk's skeleton, so the bone indices in the turns clip's
    // tracks must fit it too.
    ASSERT_EQ(walk.skeleton.boneCount, turns.skeleton.boneCount);
    const Skeleton& s = walk.skeleton;
    std::vector<const AnimClip*> clips = {&walk.clips[0], &turns.clips[0]};
    test::LogCapture log;
    MotionDatabase db;
    const int32_t hip = FindBone(s, "Hips");
    ASSERT_GE(hip, 0);
    db.Build(clips, s, FindBone(s, "LeftFoot"), FindBone(s, "RightFoot"), hip, {0, 0, 1}, {}, 0.25f);
    const size_t n = db.entries.size();
    EXPECT_EQ(n, static_cast<size_t>(db.clipEntryCount[0] + db.clipEntryCount[1]));
    // Each clip's count can differ from duration / step by up to about one, because the entry at
    // time 0 counts and the last step is cut off.
    EXPECT_NEAR(static_cast<double>(n), (walk.clips[0].duration + turns.clips[0].duration) / kMotionEntryStep, 3.0);
    // The same n appears as the searchable count, so no entry may fall under the end guard. For
    // takes longer than 0.5 s that requires them to load as looping.
    EXPECT_TRUE(log.Contains("[Animation] Motion database: " + std::to_string(n) + " entries (" + std::to_string(n) +
                             " searchable) from 2 clips, " + std::to_string((n + 15) / 16) + " boxes"));
    EXPECT_TRUE(log.Contains("[Animation] Motion database built: " + std::to_string(n) + " entries from 2 clips"));
    // The subject walks: the hip moves about a metre or more per second somewhere in the take.
    float fastest = 0.0f;
    for (const MotionEntry& e : db.entries) fastest = std::max(fastest, e.data.hipSpeed);
    EXPECT_GT(fastest, 0.8f);
    // The upper bound also catches a capture left in its own units, where speeds would be about 18
    // times higher (1 / 0.056).
    EXPECT_LT(fastest, 5.0f);
    ExpectInsideBoxes(db);
    for (uint32_t i = 0; i < n; i += 37) {
        const std::vector<float> q = QueryFor(db, i);
        SearchResult r;
        db.Search(r, q.data(), {}, -1, 0, 0, FLT_MAX);
        // Has to stop the test on failure: a search that found nothing has index -1, which must
        // not reach the FeaturesOf call below.
        ASSERT_EQ(r.cost, 0.0f) << i;
        EXPECT_EQ(FeatureDistance(q.data(), db.FeaturesOf(static_cast<uint32_t>(r.index))), 0.0f);
        EXPECT_LE(r.index, static_cast<int32_t>(i)); // the first of equals
        // Shows that the search rules out some entries without comparing them, instead of scanning
        // the whole database.
        EXPECT_LT(r.searched, n);
    }
}
