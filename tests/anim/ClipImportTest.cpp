// Clip import: root-motion extraction, the clip library applied, mirrors added, and the whole
// library loaded over synthetic clips and the CMU captures.
#include "anim/ClipImport.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "MotionFixtures.h"
#include "MotionDriver.h"
#include "TestSupport.h"
#include "anim/MotionLibrary.h"
#include "anim/RigBones.h"

using namespace nyra;
using namespace nyra::anim;
using test::FindBone;

namespace {

// Checks how captured clips gain a separate root track and end up in a searchable motion library.
// Tests build a small skeleton and synthetic clips, then call ExtractRootMotion, which edits a
// clip in place, moving the travel of the hip and its ancestors into root keys. ImportClips
// applies a JSON description to a vector of clips and appends mirrored copies, and LoadClipLibrary
// runs the path through to a database that points into the library's own clips. Since extraction
// overwrites its input, tests that compare against the source copy the clip first. The last test
// runs the same path on real captures and is skipped when they are not installed.
RootMotionSettings HipSettings(const Skeleton& s, float smoothing = 0.25f) {
    RootMotionSettings r;
    r.hipBone = FindBone(s, "pelvis");
    r.smoothing = smoothing;
    return r;
}

// The pelvis track of a clip.
const BoneTrack* TrackOf(const AnimClip& clip, int32_t bone) {
    // The result points into clip.tracks, so it is valid only until that vector is changed or
    // destroyed.
    for (const BoneTrack& t : clip.tracks)
        if (t.bone == static_cast<uint32_t>(bone)) return &t;
    // A bone without a track gives null, so callers must check before they read keys.
    return nullptr;
}

// A clip that moves only the pelvis, keyed exactly at 60 Hz with x from `x(i)`.
AnimClip PelvisX(const Skeleton& s, float duration, const std::function<float(size_t)>& x) {
    AnimClip clip;
    clip.name = "pelvis";
    clip.duration = duration;
    const int32_t pelvis = FindBone(s, "pelvis");
    BoneTrack track{static_cast<uint32_t>(pelvis), {}};
    // Keys fall on the 60 Hz times that extraction also samples, so x(i) reaches the root track
    // without interpolation: 1 s gives 61 keys, i from 0 to 60.
    const std::vector<float> times = SampleTimes(duration, 60.0f);
    for (size_t i = 0; i < times.size(); ++i)
        track.keys.push_back(test::KeyAt(times[i], s.bones[pelvis].restPosition + glm::vec3(x(i), 0, 0)));
    clip.tracks = {track};
    return clip;
}

} // namespace

TEST(ClipImport, ExtractedRootTimesHipGivesTheCapturedHipBack) {
    const Skeleton s = test::Biped();
    // Extraction rewrites the clip it is given, so this untouched copy supplies the expected hip
    // transforms.
    const AnimClip captured = test::BipedWalk(s, "walk", 2.0f, 1.0f, 0.8f, true);
    AnimClip clip = captured;
    ASSERT_TRUE(ExtractRootMotion(clip, s, HipSettings(s)));
    const int32_t pelvis = FindBone(s, "pelvis");
    // Extraction leaves the hip's ancestors at rest, so one constant transform links the root to
    // the hip's local keys at every sample.
    const BoneTransform parentRest = Skeleton::ModelSpaceTransform(s, s.bones[pelvis].parent);
    // 2 s at 60 Hz is 120 steps, plus the sample at time 0.
    ASSERT_EQ(clip.rootMotion.keys.size(), 121u);
    const BoneTrack* hip = TrackOf(clip, pelvis);
    ASSERT_NE(hip, nullptr);
    ASSERT_EQ(hip->keys.size(), 121u);
    // The first root sample is never smoothed: it is the hip's own ground frame, and every key is
    // relative to it.
    Pose pose;
    BoneTransform model[kMaxBones];
    captured.SampleModelSpace(s, 0.0f, pose, model);
    // Root keys are stored relative to this frame, so it is needed to bring them back into the
    // captured clip's model space.
    const RootFrame start = ComputeRootFrame(s, pelvis, model[pelvis], {0, 0, 1});
    for (size_t i = 0; i < hip->keys.size(); ++i) {
        const float t = hip->keys[i].time;
        // Root and hip keys are paired by index. The times must be exactly equal, because the code
        // below combines keys[i] of both tracks.
        ASSERT_EQ(clip.rootMotion.keys[i].time, t);
        captured.SampleModelSpace(s, t, pose, model);
        const RootMotionKey& k = clip.rootMotion.keys[i];
        BoneTransform root;
        // The key's position is turned by the start heading before the start position is added,
        // while the yaws simply add up, since both turn about the vertical axis.
        root.position = start.position + test::TurnY(start.yaw, k.position);
        root.rotation = test::QuatY(start.yaw + k.yaw);
        const BoneTransform local{hip->keys[i].position, hip->keys[i].rotation, hip->keys[i].scale};
        // Outermost first: root, then the resting ancestors, then the hip's local key. The product
        // must equal the hip sampled from the untouched clip, whatever smoothing did to the root,
        // because the hip key holds the remainder.
        const BoneTransform back = ComposeTransforms(root, ComposeTransforms(parentRest, local));
        EXPECT_TRUE(test::Near(back.position, model[pelvis].position, 1e-5f)) << t;
        EXPECT_TRUE(test::SameRotation(back.rotation, model[pelvis].rotation, 1e-5f)) << t;
    }
    // The travel went into the root: the hip stays near its rest, over the root.
    EXPECT_GT(glm::length(clip.rootMotion.keys.back().position), 1.5f);
    EXPECT_LT(std::abs(hip->keys.back().position.z - s.bones[pelvis].restPosition.z), 0.05f);
}

TEST(ClipImport, TheHeadingKeepsGrowingPastPi) {
    const Skeleton s = test::Biped();
    // 6 rad lies beyond pi, so a heading wrapped into -pi to pi would jump during the clip. Both
    // signs are run because the wrap happens at opposite ends.
    for (const float turn : {2.0f, -2.0f}) { // 6 rad in 3 s, either way round
        AnimClip clip = test::BipedWalk(s, "circle", 3.0f, 1.0f, turn, true);
        ASSERT_TRUE(ExtractRootMotion(clip, s, HipSettings(s, 0.0f)));
        float previous = 0.0f;
        for (const RootMotionKey& k : clip.rootMotion.keys) {
            // Multiplying by turn makes one comparison serve both directions: at turn -2, going
            // from -0.1 to -0.2 compares 0.4 with 0.2. The small slack absorbs rounding.
            EXPECT_GE(k.yaw * turn, previous * turn - 1e-6f) << turn; // never a jump back by 2 pi
            previous = k.yaw;
        }
        // The total must be 6 or -6 rad; a wrapped heading would end near -0.28 or 0.28 instead.
        EXPECT_NEAR(clip.rootMotion.keys.back().yaw, 3.0f * turn, 1e-3f);
    }
    RootMotionSettings flat = HipSettings(s, 0.0f);
    // With yaw extraction off, the same circling walk must give a yaw of exactly 0 in each root
    // key.
    flat.extractYaw = false;
    AnimClip still = test::BipedWalk(s, "circle", 3.0f, 1.0f, 2.0f, true);
    ASSERT_TRUE(ExtractRootMotion(still, s, flat));
    for (const RootMotionKey& k : still.rootMotion.keys) EXPECT_EQ(k.yaw, 0.0f);
}

TEST(ClipImport, SmoothingAveragesOverASymmetricWindow) {
    const Skeleton s = test::Biped();
    // One sample of the hip 1 m to the side: the root's average spreads it over 2W + 1 samples.
    const auto spike = [](size_t i) { return i == 30 ? 1.0f : 0.0f; };
    struct Case {
        float smoothing;
        size_t window;
    };
    // 0.25 * 0.5 * 60 = 7.5 rounds half away from zero to 8. Below 0 counts as 0.
    for (const Case c : {Case{0.25f, 8}, Case{0.0f, 0}, Case{-0.5f, 0}, Case{0.1f, 3}}) {
        AnimClip clip = PelvisX(s, 1.0f, spike);
        ASSERT_TRUE(ExtractRootMotion(clip, s, HipSettings(s, c.smoothing)));
        const std::vector<RootMotionKey>& keys = clip.rootMotion.keys;
        ASSERT_EQ(keys.size(), 61u);
        // Window 8 gives 1/17 on samples 22 to 38, window 3 gives 1/7 on samples 27 to 33, and
        // window 0 leaves the full 1 m on sample 30 alone.
        const float share = 1.0f / static_cast<float>(2 * c.window + 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            // Written with additions because the indices are unsigned: 30 - i would wrap to a huge
            // number once i exceeds 30.
            const bool inside = i + c.window >= 30 && i <= 30 + c.window;
            EXPECT_NEAR(keys[i].position.x, inside ? share : 0.0f, 1e-6f) << c.smoothing << " sample " << i;
        }
    }
    // A window wider than the clip shrinks at both ends; the end samples are never smoothed.
    AnimClip wide = PelvisX(s, 0.2f, [](size_t i) { return static_cast<float>(i); });
    ASSERT_TRUE(ExtractRootMotion(wide, s, HipSettings(s, 1e30f)));
    // A window cut off on one side only would average samples 0 to 12 here and give 6. Shrinking
    // both sides together leaves sample 0 alone.
    EXPECT_EQ(wide.rootMotion.keys.front().position.x, 0.0f);
    EXPECT_NEAR(wide.rootMotion.keys.back().position.x, 12.0f, 1e-5f);
    // The middle sample can reach 6 to each side, and the mean of 0 to 12 is 6. A symmetric mean
    // leaves a straight ramp unchanged.
    EXPECT_NEAR(wide.rootMotion.keys[6].position.x, 6.0f, 1e-5f);
}

TEST(ClipImport, HipAncestorsBecomeOneRestKey) {
    // root -> pelvis_root -> pelvis: the clip animates root and pelvis, not pelvis_root.
    Skeleton s;
    const int32_t root = test::AddBone(s, "root", -1, {0, 0, 0});
    const int32_t mid = test::AddBone(s, "pelvis_root", root, {0, 0.1f, 0});
    const int32_t pelvis = test::AddBone(s, "pelvis", mid, {0, 0.9f, 0});
    const int32_t thigh = test::AddBone(s, "thigh_l", pelvis, {0.1f, -0.1f, 0});
    // A rest rotation other than identity lets the check on tracks[0] tell the rest pose from a
    // merely cleared one.
    s.bones[root].restRotation = test::QuatY(0.2f);
    AnimClip clip;
    clip.name = "walk";
    clip.duration = 1.0f;
    // The root bone carries all the travel, 1 m along z in 1 s. The hip has no track of its own
    // and moves only through its ancestor.
    clip.tracks.push_back(BoneTrack{static_cast<uint32_t>(root), {test::KeyAt(0, {0, 0, 0}), test::KeyAt(1, {0, 0, 1})}});
    clip.tracks.push_back(BoneTrack{static_cast<uint32_t>(thigh), {test::KeyAt(0, {0.1f, -0.1f, 0})}});
    RootMotionSettings r;
    r.hipBone = pelvis;
    ASSERT_TRUE(ExtractRootMotion(clip, s, r));
    ASSERT_EQ(clip.tracks.size(), 3u); // root, thigh, and the hip's new track; none for pelvis_root
    EXPECT_EQ(clip.tracks[0].bone, static_cast<uint32_t>(root));
    // Two keys became one at time 0. Left animated, the root bone would add its travel a second
    // time on top of the root track.
    ASSERT_EQ(clip.tracks[0].keys.size(), 1u);
    EXPECT_EQ(clip.tracks[0].keys[0].time, 0.0f);
    EXPECT_EQ(clip.tracks[0].keys[0].rotation, s.bones[root].restRotation);
    EXPECT_EQ(clip.tracks[1].keys.size(), 1u); // not an ancestor: untouched
    // The new hip track is appended at the end, so the existing tracks keep their indices.
    EXPECT_EQ(clip.tracks[2].bone, static_cast<uint32_t>(pelvis));
    EXPECT_EQ(clip.tracks[2].keys.size(), 61u);
    EXPECT_NEAR(glm::length(clip.rootMotion.keys.back().position), 1.0f, 1e-4f); // the root's travel moved into the root
}

TEST(ClipImport, PlantedFeetSetTheGroundHeight) {
    Skeleton s = test::Biped();
    const int32_t pelvis = FindBone(s, "pelvis");
    const int32_t footL = FindBone(s, "foot_l"), footR = FindBone(s, "foot_r");
    RootMotionSettings r = HipSettings(s, 0.0f);
    // Ground height is taken from these bones; the last part of the test shows that without them
    // the height stays 0.
    r.feet = {footL, footR};
    // The whole body rises 0.4 m, slowly (0.4 m/s: the lowest foot counts as planted) ...
    AnimClip climb;
    climb.name = "climb";
    climb.duration = 1.0f;
    // Only the pelvis is keyed, so the feet below it rise at exactly its speed.
    climb.tracks.push_back(BoneTrack{static_cast<uint32_t>(pelvis),
                                     {test::KeyAt(0, s.bones[pelvis].restPosition),
                                      test::KeyAt(1, s.bones[pelvis].restPosition + glm::vec3(0, 0.4f, 0))}});
    // Copied before extraction, while the track still holds its two original keys; the fast case
    // edits keys[1] directly.
    AnimClip fast = climb;
    ASSERT_TRUE(ExtractRootMotion(climb, s, r));
    EXPECT_NEAR(climb.rootMotion.keys.back().position.y, 0.4f, 1e-4f);
    // Sample 30 is at 0.5 s, halfway up the linear rise of 0.4 m, so the root follows the climb
    // throughout and not just at its end.
    EXPECT_NEAR(climb.rootMotion.keys[30].position.y, 0.2f, 1e-4f);
    // ... or fast (1.2 m/s): the feet are never planted and the ground stays at 0.
    fast.duration = 1.0f;
    fast.tracks[0].keys[1].position = s.bones[pelvis].restPosition + glm::vec3(0, 1.2f, 0);
    ASSERT_TRUE(ExtractRootMotion(fast, s, r));
    for (const RootMotionKey& k : fast.rootMotion.keys) EXPECT_EQ(k.position.y, 0.0f);
    // Without feet the root never leaves the ground.
    AnimClip flat = fast;
    // The copy comes from a clip that was already extracted. Its hip track still holds the 1.2 m
    // rise because the ground stayed at 0, so only the root keys must be cleared to start over.
    flat.rootMotion.keys.clear();
    ASSERT_TRUE(ExtractRootMotion(flat, s, HipSettings(s, 0.0f)));
    for (const RootMotionKey& k : flat.rootMotion.keys) EXPECT_EQ(k.position.y, 0.0f);
}

// A non-finite duration or hip key would carry NaN into the root track: such clips are refused.
TEST(ClipImport, RefusesClipsItCannotMeasure) {
    const Skeleton s = test::Biped();
    struct Case {
        const char* what;
        std::function<void(AnimClip&, RootMotionSettings&)> spoil;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry spoils either the settings or a freshly built clip. The two key cases rely on
    // tracks[0] being the hip's track.
    const Case cases[] = {
        {"no hip", [](AnimClip&, RootMotionSettings& r) { r.hipBone = -1; }},
        {"hip outside", [](AnimClip&, RootMotionSettings& r) { r.hipBone = 300; }},
        {"empty", [](AnimClip& c, RootMotionSettings&) { c.duration = 0.0f; }},
        {"endless", [](AnimClip& c, RootMotionSettings&) { c.duration = INFINITY; }},
        {"NaN duration", [nan](AnimClip& c, RootMotionSettings&) { c.duration = nan; }},
        {"NaN hip key", [nan](AnimClip& c, RootMotionSettings&) { c.tracks[0].keys[3].position.z = nan; }},
        {"infinite hip rotation", [](AnimClip& c, RootMotionSettings&) { c.tracks[0].keys[5].rotation.x = INFINITY; }},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        AnimClip clip = test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f, true);
        RootMotionSettings r = HipSettings(s);
        c.spoil(clip, r);
        // Taken after the spoiling, so the checks below compare what extraction left behind with
        // exactly what it was given.
        const AnimClip before = clip;
        EXPECT_FALSE(ExtractRootMotion(clip, s, r)) << c.what;
        // One message covers all these causes, so it does not tell a bad hip index from a bad
        // duration or key.
        EXPECT_TRUE(log.Contains("[Animation] ExtractRootMotion: 'walk' has no valid hip bone or is empty")) << c.what;
        EXPECT_TRUE(clip.rootMotion.empty()) << c.what;
        // A refusal must leave the clip as it was: no root keys, no added hip track and no
        // ancestor track cut down to one key.
        EXPECT_EQ(clip.tracks.size(), before.tracks.size()) << c.what;
        EXPECT_EQ(clip.tracks[0].keys.size(), before.tracks[0].keys.size()) << c.what;
    }
}

TEST(ClipImport, AppliesTheClipLibraryAndAddsMirrors) {
    const Skeleton s = test::Biped();
    std::vector<AnimClip> clips = {test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.2f, true),
                                   test::BipedIdle(s, "idle", 2.0f), test::BipedIdle(s, "spare", 1.0f)};
    ClipLibraryDesc lib;
    // The entries cover the different outcomes: walk and idle match clips, walk_mirror names a
    // clip that exists only after mirroring, and run matches nothing. The clip 'spare' has no
    // entry.
    ASSERT_TRUE(ParseClipLibrary(R"({"hip": "pelvis", "feet": ["foot_l", "toe_x"], "clips": {
        "walk": {"rootMotion": true, "mirror": true, "tags": ["walk", "left"]},
        "walk_mirror": {"loop": false},
        "idle": {"loop": false, "tags": ["idle"]},
        "run": {}}})", lib));
    test::LogCapture log;
    const ClipImportReport report = ImportClips(clips, s, lib);
    // An unknown foot only causes a warning; the import goes on and still extracts the walk's root
    // motion.
    EXPECT_TRUE(log.Contains("[Animation] Clip library: foot bone 'toe_x' not found"));
    EXPECT_EQ(report.configured, 2);
    EXPECT_EQ(report.withRootMotion, 1);
    EXPECT_EQ(report.mirrored, 1);
    // Mirrors are added after matching and never configured: walk_mirror is reported missing.
    EXPECT_EQ(report.missing, (std::vector<std::string>{"run", "walk_mirror"}));
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips[3].name, "walk_mirror");
    // The walk_mirror entry asks for loop false, so a mirror that still loops proves that entry
    // was not applied to it.
    EXPECT_TRUE(clips[3].loop);
    // Mirroring swaps the side named by a tag, so left becomes right, while walk carries over
    // unchanged.
    EXPECT_EQ(clips[3].tags, (std::vector<std::string>{"walk", "right"}));
    // The mirror is made from the extracted clip: its root keys are the mirrored ones.
    ASSERT_EQ(clips[3].rootMotion.keys.size(), clips[0].rootMotion.keys.size());
    const RootMotionKey& a = clips[0].rootMotion.keys.back();
    const RootMotionKey& b = clips[3].rootMotion.keys.back();
    // Mirroring flips the sign of x and of the yaw and keeps height and forward travel. Equality
    // is exact because negation does not round.
    EXPECT_EQ(b.position, glm::vec3(-a.position.x, a.position.y, a.position.z));
    EXPECT_EQ(b.yaw, -a.yaw);
    EXPECT_FALSE(clips[1].loop);
    EXPECT_EQ(clips[1].tags, (std::vector<std::string>{"idle"}));
    EXPECT_TRUE(clips[2].loop && clips[2].tags.empty()); // no entry: the loader's defaults
}

TEST(ClipImport, AMissingHipWarnsTwiceAndLeavesTheClipInPlace) {
    const Skeleton s = test::Biped();
    std::vector<AnimClip> clips = {test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f, true)};
    ClipLibraryDesc lib;
    ASSERT_TRUE(ParseClipLibrary(R"({"hip": "Hips", "clips": {"walk": {"rootMotion": true, "tags": ["walk"]}}})", lib));
    test::LogCapture log;
    const ClipImportReport report = ImportClips(clips, s, lib);
    EXPECT_TRUE(log.Contains("[Animation] ExtractRootMotion: 'walk' has no valid hip bone or is empty"));
    EXPECT_TRUE(log.Contains("[Animation] Clip 'walk': root motion requested but hip bone 'Hips' was not found"));
    // The entry still counts as configured and its tags are applied. Only the root motion is lost,
    // so a caller must read withRootMotion to notice.
    EXPECT_EQ(report.configured, 1);
    EXPECT_EQ(report.withRootMotion, 0);
    EXPECT_TRUE(clips[0].rootMotion.empty());
    EXPECT_EQ(clips[0].tags, (std::vector<std::string>{"walk"}));
}

TEST(MotionLibrary, LoadFailsWithItsThreeErrors) {
    const Skeleton s = test::Biped();
    MotionLibraryDesc desc;
    desc.model = "m";
    struct Case {
        const char* clipText;
        const char* hip;
        float duration;
        const char* error;
    };
    // The cases follow the order of the checks: clip details, then bones, then clips. The bone
    // message lists all three requested names, although only Hips is absent from this skeleton.
    const Case cases[] = {
        {"[1]", "pelvis", 1.0f, "clip details: top level must be an object"},
        {R"({"clips": 3})", "pelvis", 1.0f, "clip details: \"clips\" must be an object keyed by clip name"},
        {"", "Hips", 1.0f, "bones not found in the skeleton (foot_l, foot_r, Hips)"},
        {"", "pelvis", 0.0f, "the library has no clips"},
    };
    for (const Case& c : cases) {
        MotionLibrary library;
        MotionLibraryDesc d = desc;
        d.hip = c.hip;
        std::string error;
        EXPECT_FALSE(LoadClipLibrary(library, d, s, {test::BipedWalk(s, "walk", c.duration, 1.0f, 0.0f)}, c.clipText, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(library.loaded);
    }
}

TEST(MotionLibrary, LoadBuildsTheDatabaseOverTheConfiguredClips) {
    const Skeleton s = test::Biped();
    MotionLibraryDesc desc;
    desc.model = "m";
    // Deliberately not of unit length: the rig must receive the vector exactly as given, so code
    // using it cannot assume a length of 1.
    desc.forward = {0, 0, 2};
    MotionLibrary library;
    std::string error;
    ASSERT_TRUE(LoadClipLibrary(library, desc, s, {test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f), test::BipedIdle(s, "idle", 1.0f)},
                                R"({"hip": "pelvis", "clips": {"walk": {"rootMotion": true, "mirror": true},
                                    "idle": {"rootMotion": true, "tags": ["idle"]}}})",
                                &error))
        << error;
    EXPECT_TRUE(library.loaded);
    // Two clips were passed in, and the walk's mirror makes the third.
    EXPECT_EQ(library.clips.size(), 3u);
    EXPECT_EQ(library.database.clips.size(), 3u);
    // The database keeps pointers into library.clips rather than copies, so adding or removing
    // clips after loading could leave them dangling.
    EXPECT_EQ(library.database.clips[2], &library.clips[2]);
    // Three clips of 1 s contribute 31 entries each, and 3 * 31 = 93.
    EXPECT_EQ(library.database.entries.size(), 93u);
    EXPECT_TRUE(library.database.allRootMotion);
    EXPECT_EQ(library.rig.pelvis, FindBone(s, "pelvis"));
    EXPECT_TRUE(library.rig.IsComplete());
    EXPECT_EQ(library.rig.forward, glm::vec3(0, 0, 2));
    EXPECT_TRUE(library.traversalClips.empty());
    EXPECT_GE(library.loadMilliseconds, 0.0);
    // Moved whole, the database still points at the clips.
    MotionLibrary moved = std::move(library);
    EXPECT_EQ(moved.database.clips[0], &moved.clips[0]);
}

TEST(RigBones, FindLegBonesByTheirNames) {
    const Skeleton s = test::Biped();
    const RigBones rig = FindLegBones(s);
    EXPECT_EQ(rig.pelvis, FindBone(s, "pelvis"));
    EXPECT_EQ(rig.spine03, FindBone(s, "spine_03"));
    EXPECT_EQ(rig.neck, FindBone(s, "neck_01"));
    EXPECT_EQ(rig.head, FindBone(s, "head"));
    EXPECT_EQ(rig.left.thigh, FindBone(s, "thigh_l"));
    EXPECT_EQ(rig.right.ball, FindBone(s, "ball_r"));
    EXPECT_EQ(rig.forward, glm::vec3(0, 0, 1));
    EXPECT_TRUE(rig.IsComplete());
    RigBones partial = rig;
    // A missing calf makes the rig incomplete, unlike the head and ball cleared below.
    partial.right.calf = -1;
    EXPECT_FALSE(partial.IsComplete());
    partial = rig;
    partial.head = partial.left.ball = -1; // not needed
    EXPECT_TRUE(partial.IsComplete());
    // A skeleton without the leg bones gives an incomplete rig, so callers should test IsComplete
    // before using the indices.
    EXPECT_FALSE(FindLegBones(test::ThreeBoneChain()).IsComplete());
}

TEST(MotionLibraryCmu, RootMotionAndMirrorsDoubleTheDatabase) {
    asset::Model walk = test::LoadCmu(test::kCmuWalk);
    asset::Model turns = test::LoadCmu(test::kCmuTurns);
    if (!walk.loaded || !turns.loaded) GTEST_SKIP() << "assimp-testmodels is not installed";
    MotionLibraryDesc desc;
    desc.model = "01_01.bvh";
    desc.leftFoot = "LeftFoot";
    desc.rightFoot = "RightFoot";
    desc.hip = "Hips";
    const char* clipText = R"({"hip": "Hips", "feet": ["LeftFoot", "RightFoot"], "clips": {
        "Motion": {"rootMotion": true, "mirror": true, "tags": ["walk"]}}})";
    // One entry named Motion therefore configures both clips, which is why the report below counts
    // 2. Both are loaded against the walk's skeleton, so their bone indices have to agree with it.
    std::vector<AnimClip> clips = {walk.clips[0], turns.clips[0]}; // both are named "Motion"
    MotionLibrary plain, library;
    // The same clips without any clip details give the entry count that the mirrored library is
    // measured against.
    ASSERT_TRUE(LoadClipLibrary(plain, desc, walk.skeleton, clips, "", nullptr));
    std::string error;
    ASSERT_TRUE(LoadClipLibrary(library, desc, walk.skeleton, clips, clipText, &error)) << error;
    EXPECT_EQ(library.report.configured, 2);
    EXPECT_EQ(library.report.withRootMotion, 2);
    EXPECT_EQ(library.report.mirrored, 2);
    ASSERT_EQ(library.clips.size(), 4u);
    EXPECT_TRUE(library.database.allRootMotion);
    const size_t before = plain.database.entries.size(), after = library.database.entries.size();
    // Mirrors should double the entries; the margin of 4 in either direction allows for small
    // differences in how many samples each clip yields.
    EXPECT_GE(after, 2 * before - 4);
    EXPECT_LE(after, 2 * before + 4);
    // The subject walks forward: the root travels metres, and the mirror the other way round.
    const RootMotionKey& end = library.clips[0].rootMotion.keys.back();
    // Mirrors follow the two originals in order, so clips[2] is the mirror of clips[0].
    const RootMotionKey& mirrored = library.clips[2].rootMotion.keys.back();
    EXPECT_GT(glm::length(end.position), 2.0f);
    EXPECT_EQ(mirrored.position.x, -end.position.x);
    EXPECT_EQ(mirrored.yaw, -end.yaw);
}
