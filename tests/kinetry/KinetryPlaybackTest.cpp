// The playback step and the traversal shaping on a small synthetic database.
#include "kinetry/KinetryPlayback.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "anim/MotionFixtures.h"
#include "anim/MotionLibrary.h"

namespace nyra::kinetry {
namespace {
using namespace anim;

// Scripts the search instead of relying on real motion data: a fixture loads four generated clips,
// then overwrites the feature table so that chosen entries lie at exact costs from the
// controller's query. The playback tests put the controller at a clip time, place those costs,
// take one step and read back the clip, costs and counters. The traversal tests skip that step and
// call ApplyTraversal directly, setting the shown time by hand. The clip must be set before costs
// are placed, since the query is built from the controller's clip and time.
constexpr const char* kClips = R"({"hip": "pelvis", "clips": {
    "walk": {"rootMotion": true}, "walk_b": {"rootMotion": true},
    "idle": {"tags": ["idle"]}, "once": {"loop": false, "rootMotion": true}}})";

// Each test, and each case that changes features, builds its own fixture, because Place overwrites
// the whole table. The library is declared before the controller started on it, so it is destroyed
// after it.
struct Fixture {
    std::unique_ptr<MotionLibrary> library = std::make_unique<MotionLibrary>();
    std::unique_ptr<MotionController> controller = std::make_unique<MotionController>();
    Pose out;

    Fixture() {
        const Skeleton s = test::Biped();
        std::vector<AnimClip> clips = {test::BipedIdle(s, "idle", 2.0f), test::BipedWalk(s, "walk", 2.0f, 1.0f, 0.0f),
                                       test::BipedWalk(s, "walk_b", 2.0f, 1.2f, 0.0f),
                                       test::BipedWalk(s, "once", 1.0f, 1.0f, 0.0f, false)};
        MotionLibraryDesc desc;
        desc.model = "m";
        std::string error;
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a
        // constructor cannot do.
        EXPECT_TRUE(LoadClipLibrary(*library, desc, s, std::move(clips), kClips, &error)) << error;
        controller->Start(*library);
    }
    // Clip indices follow the loaded database, so tests look them up by name rather than assume
    // the order of the vector above. An unknown name gives kNoEntry.
    uint32_t Clip(const char* name) const {
        for (uint32_t i = 0; i < library->database.clips.size(); ++i)
            if (library->database.clips[i]->name == name) return i;
        return kNoEntry;
    }
    // The query the next step searches with, normalised.
    std::vector<float> Query() const {
        const MotionDatabase& db = library->database;
        float raw[kFeatureCount];
        std::vector<float> q(kFeatureCount);
        MotionDatabase::Features(db.EntryData(controller->clip, controller->time, controller->queryTrajectory), raw);
        db.Normalize(raw, q.data());
        return q;
    }
    // Every entry far from the query except those given: entry -> squared distance.
    void Place(const std::vector<std::pair<uint32_t, float>>& costs) {
        MotionDatabase& db = library->database;
        // Taken before the table is overwritten, for the controller's present clip and time; a
        // later Transition would make the placed costs wrong.
        const std::vector<float> q = Query();
        for (uint32_t e = 0; e < db.entries.size(); ++e) {
            float* f = db.features.data() + size_t(e) * kFeatureCount;
            // An offset of 100 in every feature adds 10000 per feature to the squared distance,
            // far above any cost the tests place.
            for (uint32_t k = 0; k < kFeatureCount; ++k) f[k] = q[k] + 100.0f;
        }
        for (const auto& [entry, cost] : costs) {
            float* f = db.features.data() + size_t(entry) * kFeatureCount;
            for (uint32_t k = 0; k < kFeatureCount; ++k) f[k] = q[k];
            // Only the first feature differs, so the squared distance is the cost itself: 0.85
            // gives an offset of about 0.922, whose square is 0.85.
            f[0] = q[0] + std::sqrt(cost);
        }
        // The boxes are derived from the features, so both sizes are rebuilt to match the new
        // values.
        db.BuildBoxes(16, db.boxMin16, db.boxMax16);
        db.BuildBoxes(64, db.boxMin64, db.boxMax64);
    }
};

TEST(KinetryPlayback, SwitchesOnlyBelowTheSwitchCostRatio) {
    struct Case {
        float share;
        bool switches;
    };
    // The current entry costs 1.0, so the share is also the ratio between the two costs; the two
    // cases bracket the switch threshold.
    for (const Case c : {Case{0.95f, false}, Case{0.85f, true}}) {
        SCOPED_TRACE(c.share);
        Fixture f;
        const uint32_t walk = f.Clip("walk"), other = f.Clip("walk_b");
        f.controller->Transition(walk, 0.5f);
        const MotionDatabase& db = f.library->database;
        const uint32_t current = db.EntryIndex(walk, 0.5f), candidate = db.EntryIndex(other, 1.0f);
        f.Place({{current, 1.0f}, {candidate, c.share}});
        f.controller->searchRequested = true;
        StepMotionPlayback(*f.controller, 1.0f / 60.0f, f.out);
        EXPECT_EQ(f.controller->searchCount, 1);
        EXPECT_NEAR(f.controller->currentCost, 1.0f, 1e-3f);
        EXPECT_EQ(f.controller->clip, c.switches ? other : walk);
        EXPECT_EQ(f.controller->transitionCount, c.switches ? 1 : 0);
        // A refused candidate leaves no trace in the best cost: at 0.95 it still reads 1.0, the
        // cost of staying.
        EXPECT_NEAR(f.controller->bestCost, c.switches ? c.share : 1.0f, 1e-3f);
        EXPECT_EQ(f.out.boneCount, db.skeleton->boneCount);
    }
}

TEST(KinetryPlayback, TheEndOfAOneShotForcesASearchAtAnyCost) {
    Fixture f;
    const uint32_t once = f.Clip("once"), walk = f.Clip("walk");
    const float duration = f.library->database.clips[once]->duration;
    f.controller->Transition(once, duration);
    // With no request and ten seconds left on the timer, the clip's end is the only reason left to
    // search.
    f.controller->searchRequested = false;
    f.controller->searchTimer = 10.0f;
    f.Place({{f.library->database.EntryIndex(walk, 1.0f), 50.0f}});
    StepMotionPlayback(*f.controller, 1.0f / 60.0f, f.out);
    EXPECT_EQ(f.controller->searchCount, 1);
    // The finished clip counts as the worst possible cost, so even a candidate at 50 beats it.
    EXPECT_EQ(f.controller->currentCost, FLT_MAX);
    EXPECT_EQ(f.controller->clip, walk);
}

TEST(KinetryPlayback, WithoutADueSearchTheClipRunsOnWithItsRootMotion) {
    Fixture f;
    const uint32_t walk = f.Clip("walk");
    f.controller->Transition(walk, 0.5f);
    f.controller->searchRequested = false;
    f.controller->searchTimer = 10.0f;
    f.controller->playbackRate = 2.0f;
    StepMotionPlayback(*f.controller, 0.1f, f.out);
    EXPECT_EQ(f.controller->searchCount, 0);
    // The rate scales the step: 0.5 + 0.1 * 2 = 0.7. Root motion covers the same 0.2 s of clip
    // time, hence about 0.2 along z below.
    EXPECT_NEAR(f.controller->time, 0.7f, 1e-5f);
    EXPECT_NEAR(f.controller->rootDelta.position.z, 0.2f, 0.02f);
}

TEST(KinetryPlayback, IgnoresThePlayingClipAroundItsTime) {
    struct Case {
        float candidateTime;
        bool switches;
    };
    // The candidate costs 0 against 1, so cost alone would always switch. Entries 0.2 s either
    // side of the playing time are refused, while one 0.8 s ahead is taken.
    for (const Case c : {Case{0.3f, false}, Case{0.7f, false}, Case{1.3f, true}}) {
        SCOPED_TRACE(c.candidateTime);
        Fixture f;
        const uint32_t walk = f.Clip("walk");
        f.controller->Transition(walk, 0.5f);
        const MotionDatabase& db = f.library->database;
        f.Place({{db.EntryIndex(walk, 0.5f), 1.0f}, {db.EntryIndex(walk, c.candidateTime), 0.0f}});
        f.controller->searchRequested = true;
        StepMotionPlayback(*f.controller, 1.0f / 60.0f, f.out);
        EXPECT_EQ(f.controller->transitionCount, c.switches ? 1 : 0);
        if (c.switches) {
            // The new clip already advances in the step that switches; the tolerance leaves room
            // for the entry's own time differing from the one asked for.
            EXPECT_NEAR(f.controller->time, c.candidateTime + 1.0f / 60.0f, 0.034f);
        }
    }
}

TEST(KinetryPlayback, EmptyDatabaseOnlyClearsThePose) {
    MotionController controller;
    Pose out;
    // A non-zero count makes the clearing visible.
    out.boneCount = 7;
    StepMotionPlayback(controller, 1.0f / 60.0f, out);
    EXPECT_EQ(out.boneCount, 0u);
    EXPECT_EQ(controller.searchCount, 0);
}

TEST(KinetryTraversal, AlignsTheRootWithTheTargetByTheContactTime) {
    Fixture f;
    const uint32_t once = f.Clip("once");
    TraversalState state;
    state.active = true;
    state.info.clip = once;
    state.info.type = TraversalType::JumpOver;
    state.info.takeoff = 0.4f;
    state.info.land = 0.7f;
    state.info.end = 1.0f;
    state.contactTime = 0.6f;
    state.yaw = 0.3f;
    // The clip alone would be at (0, 0, 0.6) at the contact time.
    state.target = glm::vec3(0.25f, 0.0f, 0.9f);
    f.controller->Transition(once, 0.0f);
    // Switched off here so that the checks after the loop show the traversal's end switching it on
    // again.
    f.controller->searchEnabled = false;
    TraversalPlayback playback;
    glm::vec3 position(0.0f);
    float yaw = 0.0f;
    const float dt = 1.0f / 60.0f;
    const AnimClip& clip = *f.library->database.clips[once];
    float t = 0.0f;
    while (state.active) {
        RootDelta delta = clip.RootMotionDelta(t, dt);
        t += dt;
        f.controller->shownTime = t;
        // Adjusts the delta before it is applied and clears the active flag at the end, which is
        // what stops the loop.
        ApplyTraversal(state, playback, *f.controller, delta, position, yaw, dt);
        // The delta is relative to the character, so it is rotated by the yaw from before this
        // step's turn is added.
        position += RotateYaw(yaw, delta.position);
        yaw += delta.yaw;
        // Half a step either side picks the one step nearest the contact time: step 36 at 60 steps
        // a second.
        if (std::fabs(t - state.contactTime) < dt * 0.5f) {
            EXPECT_NEAR(position.x, state.target.x, 0.01f);
            EXPECT_NEAR(position.z, state.target.z, 0.01f);
        }
        if (std::fabs(t - state.info.land) < dt * 0.5f) {
            EXPECT_NEAR(yaw, state.yaw, 0.01f);
        }
    }
    // The end may come up to one step early, so any time from about 0.982 s passes.
    EXPECT_GE(t, state.info.end - 0.001f - dt);
    EXPECT_TRUE(f.controller->searchEnabled);
    EXPECT_TRUE(f.controller->searchRequested);
    EXPECT_EQ(state.weight, 1.0f);
}

TEST(KinetryTraversal, FootWeightLeavesTheAirborneWindowFree) {
    Fixture f;
    TraversalState state;
    state.info.clip = f.Clip("once");
    state.info.takeoff = 0.4f; // s = 0.25
    state.info.land = 0.6f;    // u = 0.7
    state.info.end = 1.0f;
    // The times mirror each other around the window: 0.2 is 0.05 s before s and 0.75 is 0.05 s
    // after u, both at half weight, while 0.15 s outside either edge the weight is full.
    const struct {
        float t, weight;
    } cases[] = {{0.1f, 1.0f}, {0.2f, 0.5f}, {0.3f, 0.0f}, {0.65f, 0.0f}, {0.75f, 0.5f}, {0.85f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        // The state is shared by the cases and a call can end the traversal, so it is made active
        // again each time.
        state.active = true;
        TraversalPlayback playback;
        RootDelta delta;
        f.controller->shownTime = c.t;
        ApplyTraversal(state, playback, *f.controller, delta, glm::vec3(0.0f), 0.0f, 1.0f / 60.0f);
        EXPECT_NEAR(state.weight, c.weight, 1e-4f);
    }
}

} // namespace
} // namespace nyra::kinetry
