// Mirrored clips: partners from bone names, the mirror map's symmetry, and mirrored motion on
// synthetic clips and the CMU captures.
#include "anim/MirrorClip.h"

#include <gtest/gtest.h>

#include "MotionFixtures.h"
#include "anim/ClipImport.h"

using namespace nyra;
using namespace nyra::anim;
using test::AddBone;
using test::FindBone;

namespace {

// Checks mirroring in stages: bone names give candidate partners, partners give an index map, and
// the map drives the resampling of a clip across the x = 0 plane. The motion tests build or load a
// skeleton and a source clip, pass both with the map to MirrorClip, then sample source and result
// through ModelAt. They compare in model space, where reflection is a plain sign change, whereas a
// bone's keys are relative to its parent. One-way tests pin the direction of the reflection; the
// round trips cover whole skeletons.
Skeleton Named(const std::vector<std::string>& names) {
    Skeleton s;
    for (const std::string& n : names) AddBone(s, n, -1, {0, 0, 0});
    return s;
}

// The model-space transforms of `clip` at time t.
std::vector<BoneTransform> ModelAt(const AnimClip& clip, const Skeleton& s, float t) {
    // SampleModelSpace gets a bare pointer with no length, so the buffer starts at kMaxBones
    // entries and is cut to the skeleton's bone count only afterwards.
    Pose pose;
    std::vector<BoneTransform> out(kMaxBones);
    clip.SampleModelSpace(s, t, pose, out.data());
    out.resize(s.boneCount);
    return out;
}

} // namespace

TEST(MirrorClip, NameCandidatesFollowTheRewriteTables) {
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
    };
    // The vectors are compared in order, so the order of candidates is part of the contract: for
    // "Left_x_l" the suffix rewrite comes before the word rewrite. Each candidate changes one
    // place only, and the letter case carries over.
    const Case cases[] = {
        {"foot_l", {"foot_r"}},
        {"LeftArm", {"RightArm"}},
        {"thigh_L", {"thigh_R"}},
        {"spine_01", {}},
        {"_l", {}},
        {"l_hand", {"r_hand"}},
        {"hand.r", {"hand.l"}},
        {"Left_x_l", {"Left_x_r", "Right_x_l"}},
        {"leftLEFT", {"rightLEFT", "leftRIGHT"}},
    };
    for (const Case& c : cases) EXPECT_EQ(MirrorBoneNameCandidates(c.name), c.candidates) << c.name;
}

TEST(MirrorClip, TheMapPairsPartnersAndIsAnInvolution) {
    struct Case {
        std::vector<std::string> bones;
        // Entry i is the expected partner of bone i; a bone's own index means it has no partner.
        std::vector<int32_t> map;
    };
    // In the third case Left_x_l takes its first candidate present, Left_x_r (1), which points
    // back to 0. Right_x_l could reach only Left_x_l, already paired with 1, so it keeps its own
    // index 2.
    const Case cases[] = {
        {{"hand_l", "hand_r", "hand.r", "spine_01"}, {1, 0, 2, 3}}, // hand.r finds no hand.l
        {{"_l", "_r"}, {0, 1}},                                     // no suffix without a stem
        {{"Left_x_l", "Left_x_r", "Right_x_l"}, {1, 0, 2}},         // Right_x_l's partner points elsewhere
        {{"LeftUpLeg", "RightUpLeg", "LHipJoint", "RHipJoint"}, {1, 0, 2, 3}},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> map = BuildMirrorMap(Named(c.bones));
        EXPECT_EQ(map, c.map) << c.bones[0];
        // Needed because mirroring swaps bones: a one-sided pair would send one bone's motion to
        // two places and lose another's.
        for (size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[map[i]], static_cast<int32_t>(i));
    }
}

TEST(MirrorClip, CopiesTheClipWithRootKeysAndTagsMirrored) {
    Skeleton s = test::Biped();
    AnimClip src = test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.3f, false);
    // Only a whole tag "left" or "right" is swapped; "turn_left" merely contains the word and must
    // come through unchanged.
    src.tags = {"walk", "left", "turn_left"};
    src.rootMotion.keys = {{0.0f, {0, 0, 0}, 0.0f}, {0.5f, {0.3f, 0.0f, 1.2f}, 0.4f}};
    src.curves.push_back(FloatTrack{7, {{0.0f, 1.0f}}});
    const AnimClip m = MirrorClip(src, s, BuildMirrorMap(s), 60.0f);
    EXPECT_EQ(m.name, "walk_mirror");
    EXPECT_EQ(m.duration, 1.0f);
    EXPECT_FALSE(m.loop);
    EXPECT_EQ(m.tags, (std::vector<std::string>{"walk", "right", "turn_left"}));
    ASSERT_EQ(m.curves.size(), 1u);
    ASSERT_EQ(m.rootMotion.keys.size(), 2u);
    EXPECT_EQ(m.rootMotion.keys[1].time, 0.5f);
    // Exact comparison is fine here, since mirroring a root key only flips the signs of x and yaw,
    // which rounds nothing.
    EXPECT_EQ(m.rootMotion.keys[1].position, glm::vec3(-0.3f, 0.0f, 1.2f));
    EXPECT_EQ(m.rootMotion.keys[1].yaw, -0.4f);
    // With both sides present each tag is swapped in its own place, so the order of the list shows
    // that neither was dropped or merged.
    src.tags = {"right", "left"};
    EXPECT_EQ(MirrorClip(src, s, BuildMirrorMap(s), 60.0f).tags, (std::vector<std::string>{"left", "right"}));
    // The walk animates the pelvis and both thighs: those three get 61 keys at 60 Hz.
    ASSERT_EQ(m.tracks.size(), 3u);
    for (const BoneTrack& t : m.tracks) EXPECT_EQ(t.keys.size(), 61u);
}

TEST(MirrorClip, AFootAloneGivesBothFeetTheReflectedMotion) {
    Skeleton s = test::Biped();
    const int32_t left = FindBone(s, "foot_l"), right = FindBone(s, "foot_r");
    AnimClip src;
    src.name = "kick";
    src.duration = 0.5f;
    BoneTrack track{static_cast<uint32_t>(left), {}};
    for (float t : SampleTimes(0.5f, 30.0f))
        track.keys.push_back(test::KeyAt(t, s.bones[left].restPosition + glm::vec3(0.1f * t, 0, 0.3f * t),
                                         glm::angleAxis(t, glm::normalize(glm::vec3(1, 1, 0)))));
    src.tracks = {track};
    const AnimClip m = MirrorClip(src, s, BuildMirrorMap(s), 60.0f);
    // One source track yields two: foot_r receives the kick, and foot_l needs keys of its own to
    // take over the resting motion of foot_r.
    ASSERT_EQ(m.tracks.size(), 2u);
    EXPECT_EQ(m.tracks[0].bone, static_cast<uint32_t>(left));
    EXPECT_EQ(m.tracks[1].bone, static_cast<uint32_t>(right));
    // At 60 Hz these times fall on keys 0, 12 and 30 of the mirrored clip, so the tight tolerance
    // need not absorb interpolation between its keys.
    for (float t : {0.0f, 0.2f, 0.5f}) {
        const std::vector<BoneTransform> a = ModelAt(src, s, t), b = ModelAt(m, s, t);
        const glm::vec3 p = a[left].position;
        EXPECT_TRUE(test::Near(b[right].position, glm::vec3(-p.x, p.y, p.z), 1e-4f)) << t;
        EXPECT_TRUE(test::Near(b[left].position, glm::vec3(-a[right].position.x, a[right].position.y, a[right].position.z), 1e-4f));
    }
}

// A turn about +Y seen in the mirror turns the other way: the model-space rotation (x, y, z, w)
// of foot_l becomes (x, -y, -z, w) on foot_r (the feet rest unrotated). Mirroring twice cannot
// show this: a wrong reflection that is its own inverse gives the motion back too.
TEST(MirrorClip, AFootTurnedAboutUpTurnsTheOtherFootTheOtherWay) {
    Skeleton s = test::Biped();
    const int32_t left = FindBone(s, "foot_l"), right = FindBone(s, "foot_r");
    AnimClip src;
    src.name = "pivot";
    src.duration = 0.5f;
    BoneTrack track{static_cast<uint32_t>(left), {}};
    for (float t : SampleTimes(0.5f, 30.0f))
        track.keys.push_back(test::KeyAt(t, s.bones[left].restPosition, glm::angleAxis(1.2f * t, glm::vec3(0, 1, 0))));
    src.tracks = {track};
    const AnimClip m = MirrorClip(src, s, BuildMirrorMap(s), 60.0f);
    for (float t : {0.1f, 0.25f, 0.5f}) {
        const glm::quat q = ModelAt(src, s, t)[left].rotation;
        const std::vector<BoneTransform> b = ModelAt(m, s, t);
        // glm::quat takes w first, so the arguments are in a different order from the (x, y, z, w)
        // written above.
        EXPECT_TRUE(test::SameRotation(b[right].rotation, glm::quat(q.w, q.x, -q.y, -q.z), 1e-4f)) << t;
        // Checks against the closed form, independent of sampling the source: at 0.5 s foot_l has
        // turned 0.6 rad, so foot_r must be at -0.6 rad.
        EXPECT_TRUE(test::SameRotation(b[right].rotation, glm::angleAxis(-1.2f * t, glm::vec3(0, 1, 0)), 1e-4f)) << t;
        EXPECT_TRUE(test::SameRotation(b[left].rotation, glm::quat(1, 0, 0, 0), 1e-4f)) << "foot_r rests unturned";
    }
}

TEST(MirrorClip, MirroringTwiceGivesTheMotionBack) {
    Skeleton s = test::Biped();
    const std::vector<int32_t> map = BuildMirrorMap(s);
    AnimClip src = test::BipedWalk(s, "walk", 1.0f, 1.2f, 0.7f, true);
    src.rootMotion.keys = {{0.0f, {0, 0, 0}, 0.0f}, {1.0f, {0.2f, 0.0f, 1.0f}, 0.5f}};
    // The same map serves both passes because it is its own inverse.
    const AnimClip twice = MirrorClip(MirrorClip(src, s, map, 60.0f), s, map, 60.0f);
    EXPECT_EQ(twice.name, "walk_mirror_mirror");
    for (float t : {0.0f, 0.25f, 0.6f, 1.0f}) {
        const std::vector<BoneTransform> a = ModelAt(src, s, t), b = ModelAt(twice, s, t);
        for (uint32_t i = 0; i < s.boneCount; ++i) {
            // Tolerances are looser than in the one-way tests because the motion has been
            // resampled twice, each pass working from the previous result.
            EXPECT_TRUE(test::Near(a[i].position, b[i].position, 2e-3f)) << s.bones[i].name << " " << t;
            EXPECT_TRUE(test::SameRotation(a[i].rotation, b[i].rotation, 1e-3f)) << s.bones[i].name << " " << t;
        }
    }
    // Key 1 is the one tested because key 0 is all zeros and would hide a wrong sign. Two sign
    // flips restore 0.2 and 0.5 exactly, so no tolerance is needed.
    EXPECT_EQ(twice.rootMotion.keys[1].position, src.rootMotion.keys[1].position);
    EXPECT_EQ(twice.rootMotion.keys[1].yaw, src.rootMotion.keys[1].yaw);
}

TEST(MirrorClipCmu, MirroringTwiceGivesTheCaptureBack) {
    asset::Model walk = test::LoadCmu(test::kCmuWalk);
    // The skip must come before the skeleton and clips[0] are used, as a model that failed to load
    // may have neither.
    if (!walk.loaded) GTEST_SKIP() << "assimp-testmodels is not installed";
    const Skeleton& s = walk.skeleton;
    const std::vector<int32_t> map = BuildMirrorMap(s);
    // LeftUpLeg pairs with RightUpLeg; LHipJoint, RHipJoint and LThumb have no "_" and stay put.
    EXPECT_EQ(map[FindBone(s, "LeftUpLeg")], FindBone(s, "RightUpLeg"));
    EXPECT_EQ(map[FindBone(s, "LeftFoot")], FindBone(s, "RightFoot"));
    for (const char* self : {"LHipJoint", "RHipJoint", "LThumb", "Hips"}) EXPECT_EQ(map[FindBone(s, self)], FindBone(s, self)) << self;
    // A copy, so that shortening it leaves the loaded model alone. Only the duration changes; keys
    // past two seconds stay in the tracks, and the sample times below all lie inside the shortened
    // range.
    AnimClip part = walk.clips[0];
    part.duration = 2.0f; // two seconds of it are enough
    const AnimClip twice = MirrorClip(MirrorClip(part, s, map, 60.0f), s, map, 60.0f);
    for (float t : {0.3f, 1.1f, 1.9f}) {
        const std::vector<BoneTransform> a = ModelAt(part, s, t), b = ModelAt(twice, s, t);
        for (uint32_t i = 0; i < s.boneCount; ++i)
            EXPECT_TRUE(test::Near(a[i].position, b[i].position, 5e-3f)) << s.bones[i].name << " " << t;
    }
}
