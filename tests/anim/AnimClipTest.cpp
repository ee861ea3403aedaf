// Clip sampling and root motion on clips built here, then on real models: the sample project's
// rig and assimp-testmodels' skinned models and motion capture.
#include "anim/ClipSampling.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AnimFixtures.h"
#include "asset/ModelLoader.h"

using namespace nyra;
using namespace nyra::anim;
using test::Key;
using test::Near;

namespace {

Pose PoseOf(uint32_t count) {
    Pose p;
    p.boneCount = count;
    return p;
}

// The root walks 1 m along +Z while turning from yaw 0 to pi/2, keyed at 60 Hz.
AnimClip WalkAndTurn(bool loop) {
    AnimClip clip;
    clip.name = "Turn";
    clip.duration = 1.0f;
    clip.loop = loop;
    for (float t : SampleTimes(1.0f, 60.0f)) clip.rootMotion.keys.push_back({t, {0, 0, t}, t * glm::half_pi<float>()});
    return clip;
}

void ExpectDelta(const RootDelta& actual, const RootDelta& expected, const char* what) {
    EXPECT_TRUE(Near(actual.position, expected.position, 1e-4f)) << what << ": " << actual.position.x << " "
                                                                 << actual.position.y << " " << actual.position.z;
    EXPECT_NEAR(actual.yaw, expected.yaw, 1e-4f) << what;
}

} // namespace

TEST(AnimClip, SamplingClampsToTheFirstAndLastKeys) {
    const AnimClip clip = test::RampClip("Ramp", 1.0f);
    struct Case {
        float t;
        float x;
    };
    for (const Case c : {Case{-0.5f, 0.0f}, Case{0.0f, 0.0f}, Case{0.25f, 0.25f}, Case{1.0f, 1.0f}, Case{1.5f, 1.0f}}) {
        Pose p = PoseOf(1);
        clip.SamplePose(c.t, p);
        EXPECT_NEAR(p.bones[0].position.x, c.x, 1e-6f) << c.t;
    }
}

TEST(AnimClip, EqualTimeKeysGiveTheLaterAtTheirTime) {
    AnimClip clip;
    clip.duration = 2.0f;
    BoneTrack track;
    track.keys = {Key(0, {0, 0, 0}), Key(1, {1, 0, 0}), Key(1, {5, 0, 0}), Key(2, {6, 0, 0})};
    clip.tracks.push_back(track);
    Pose p = PoseOf(1);
    clip.SamplePose(1.0f, p);
    EXPECT_FLOAT_EQ(p.bones[0].position.x, 5.0f);
    clip.SamplePose(0.999f, p);
    EXPECT_NEAR(p.bones[0].position.x, 0.999f, 1e-5f); // running toward the earlier key
    clip.SamplePose(1.5f, p);
    EXPECT_NEAR(p.bones[0].position.x, 5.5f, 1e-5f);
}

TEST(AnimClip, RotationsInterpolateAlongTheShorterArc) {
    const glm::quat q = glm::angleAxis(0.3f, glm::vec3(0, 1, 0));
    const glm::quat r = glm::angleAxis(0.2f, glm::vec3(0, 1, 0));
    AnimClip clip;
    clip.duration = 1.0f;
    BoneTrack track;
    track.keys = {Key(0, {}, q), Key(1, {}, -(q * r))}; // a negative dot product
    clip.tracks.push_back(track);
    Pose p = PoseOf(1);
    clip.SamplePose(0.5f, p);
    EXPECT_TRUE(test::SameRotation(glm::normalize(p.bones[0].rotation), glm::angleAxis(0.4f, glm::vec3(0, 1, 0)), 1e-4f));
}

TEST(AnimClip, TracksOutsideThePoseAndBonesWithoutTracksAreLeftAlone) {
    AnimClip clip = test::RampClip("Far", 1.0f, 30);
    Pose p = PoseOf(20);
    for (BoneTransform& b : p.bones) b.position = {3, 3, 3};
    clip.SamplePose(0.5f, p);
    for (const BoneTransform& b : p.bones) EXPECT_EQ(b.position, glm::vec3(3, 3, 3));

    clip = test::RampClip("Near", 1.0f, 1);
    clip.SamplePose(0.5f, p);
    EXPECT_EQ(p.bones[0].position, glm::vec3(3, 3, 3));
    EXPECT_NEAR(p.bones[1].position.x, 0.5f, 1e-6f);
}

TEST(AnimClip, SampleModelSpaceStartsFromTheRestPose) {
    const Skeleton s = test::ThreeBoneChain();
    AnimClip clip;
    clip.duration = 1.0f;
    BoneTrack track;
    track.bone = 1;
    const glm::quat quarter = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    track.keys = {Key(0, {0, 1, 0}, quarter)};
    clip.tracks.push_back(track);
    Pose working;
    BoneTransform model[kMaxBones];
    clip.SampleModelSpace(s, 0.0f, working, model);
    EXPECT_EQ(working.boneCount, 3u);
    EXPECT_TRUE(Near(model[2].position, {-1, 1, 0}));
}

TEST(AnimClip, RootMotionDeltaClampsOrWraps) {
    const AnimClip once = WalkAndTurn(false);
    const AnimClip looping = WalkAndTurn(true);
    const RootMotionTrack& track = once.rootMotion;
    ExpectDelta(once.RootMotionDelta(0.8f, 0.5f), track.Delta(0.8f, 1.0f), "not looping, past the end");
    ExpectDelta(once.RootMotionDelta(1.2f, 0.5f), RootDelta{}, "not looping, after the end");
    ExpectDelta(looping.RootMotionDelta(0.8f, 0.5f), ComposeRootDelta(track.Delta(0.8f, 1.0f), track.Delta(0.0f, 0.3f)),
                "looping, across the wrap");
    ExpectDelta(looping.RootMotionDelta(0.0f, 2.0f), ComposeRootDelta(track.Delta(0.0f, 1.0f), track.Delta(0.0f, 1.0f)),
                "looping, two cycles");
    ExpectDelta(looping.RootMotionDelta(-0.25f, 0.1f), track.Delta(0.75f, 0.85f), "looping, negative start");
    ExpectDelta(looping.RootMotionDelta(0.2f, 0.0f), RootDelta{}, "no step");
    ExpectDelta(looping.RootMotionDelta(0.2f, -1.0f), RootDelta{}, "negative step");
    AnimClip zero = looping;
    zero.duration = 0.0f;
    ExpectDelta(zero.RootMotionDelta(0.2f, 0.5f), RootDelta{}, "no duration");
    // An absurd step ends after its bounded number of passes.
    AnimClip tiny = looping;
    tiny.duration = 1e-4f;
    EXPECT_TRUE(std::isfinite(tiny.RootMotionDelta(0.0f, 1e9f).yaw));
}

TEST(AnimClip, TwoWalkAndTurnDeltasComposeIntoAnL) {
    const AnimClip clip = WalkAndTurn(false);
    const RootDelta one = clip.rootMotion.Delta(0.0f, 1.0f);
    ExpectDelta(one, RootDelta{{0, 0, 1}, glm::half_pi<float>()}, "one");
    ExpectDelta(ComposeRootDelta(one, one), RootDelta{{1, 0, 1}, glm::pi<float>()}, "two");
    // A delta starting half way is in the heading there.
    const RootDelta half = clip.rootMotion.Delta(0.5f, 1.0f);
    EXPECT_NEAR(half.yaw, glm::quarter_pi<float>(), 1e-5f);
    EXPECT_NEAR(glm::length(half.position), 0.5f, 1e-4f);
    EXPECT_LT(half.position.x, 0.0f); // +Z seen from a heading turned toward +X
}

TEST(AnimClip, EmptyRootMotionSamplesZerosAndMovesNothing) {
    AnimClip clip = test::RampClip("Ramp", 1.0f);
    const RootMotionKey k = clip.rootMotion.Sample(0.5f);
    EXPECT_EQ(k.time, 0.0f);
    EXPECT_EQ(k.position, glm::vec3(0.0f));
    EXPECT_EQ(k.yaw, 0.0f);
    ExpectDelta(clip.rootMotion.Delta(0.0f, 1.0f), RootDelta{}, "delta");
    ExpectDelta(clip.RootMotionDelta(0.0f, 0.5f), RootDelta{}, "clip delta");
}

TEST(AnimClip, RootMotionSamplingClampsAndInterpolates) {
    const AnimClip clip = WalkAndTurn(false);
    EXPECT_EQ(clip.rootMotion.Sample(-1.0f).time, 0.0f);
    EXPECT_EQ(clip.rootMotion.Sample(5.0f).position, glm::vec3(0, 0, 1));
    const RootMotionKey mid = clip.rootMotion.Sample(0.505f);
    EXPECT_FLOAT_EQ(mid.time, 0.505f);
    EXPECT_NEAR(mid.position.z, 0.505f, 1e-5f);
}

TEST(AnimClip, SampleTimesCoverTheClip) {
    struct Case {
        float duration, rate;
        size_t count;
        float last;
    };
    const Case cases[] = {{0.0f, 60, 2, 0.0f},  {1.0f, 0.5f, 61, 1.0f}, {1.0f, 60, 61, 1.0f},
                          {0.5f, 60, 31, 0.5f}, {0.51f, 60, 32, 0.51f}, {1.0f, 30, 31, 1.0f}};
    for (const Case& c : cases) {
        const std::vector<float> times = SampleTimes(c.duration, c.rate);
        ASSERT_EQ(times.size(), c.count) << c.duration << " at " << c.rate;
        EXPECT_EQ(times.front(), 0.0f);
        EXPECT_EQ(times.back(), c.last) << c.duration << " at " << c.rate;
        for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
    }
}

// ---- Real models ---------------------------------------------------------------------------

namespace {

const std::string kAssimpModels = "/usr/share/assimp/models/";

std::vector<std::string> RiggedModels() {
    return {std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Models/Rig.gltf",
            kAssimpModels + "glTF2/simple_skin/simple_skin.gltf", kAssimpModels + "FBX/huesitos.fbx",
            kAssimpModels + "X/BCN_Epileptic.X", kAssimpModels + "Collada/library_animation_clips.dae"};
}

asset::Model LoadReal(const std::string& path) {
    // Content paths are relative to the working folder: load from the model's own folder.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(path).parent_path());
    asset::Model model = asset::LoadModel(std::filesystem::path(path).filename().string());
    std::filesystem::current_path(saved);
    return model;
}

} // namespace

// In the rest pose every bone's skinning matrix is bind * inverseBind, the bind taken here from
// the rest transforms composed bone by bone. Where the file's skeleton rests in its bind pose
// (the sample rig, BCN_Epileptic's 54 bones) that is the identity; huesitos' armature offset,
// which the importer leaves out of the skeleton, and simple_skin's own mesh offset make it one
// rigid offset shared by every bone instead.
TEST(AnimRealModels, RestPoseSkinsEveryBoneByItsBindTimesInverseBind) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::vector<std::string> paths = RiggedModels();
    for (const std::string& path : paths) {
        const asset::Model model = LoadReal(path);
        if (!model.loaded && path.find(".dae") != std::string::npos) continue; // see ColladaClipsLoadOrFailCleanly
        ASSERT_TRUE(model.loaded) << path;
        ASSERT_TRUE(model.skinned) << path;
        ASSERT_GT(model.skeleton.boneCount, 0u) << path;
        const bool restsInBind = path == paths[0] || path.find("BCN_Epileptic") != std::string::npos;
        Pose rest;
        CopyPose(rest, model.skeleton);
        glm::mat4 skinning[kMaxBones];
        ComputeBoneMatrices(rest, model.skeleton, skinning);
        for (uint32_t b = 0; b < model.skeleton.boneCount; ++b) {
            const BoneTransform bind = Skeleton::ModelSpaceTransform(model.skeleton, static_cast<int32_t>(b));
            glm::mat4 m = glm::mat4_cast(bind.rotation);
            for (int c = 0; c < 3; ++c) m[c] *= bind.scale[c];
            m[3] = glm::vec4(bind.position, 1.0f);
            const glm::mat4 expected = m * model.skeleton.inverseBind[b];
            const std::string where = path + " bone " + model.skeleton.bones[b].name;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) ASSERT_NEAR(skinning[b][c][r], expected[c][r], 1e-4f) << where;
            if (restsInBind) {
                EXPECT_LT(test::MaxDeviationFromIdentity(skinning[b]), 1e-4f) << where;
            } else {
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r) EXPECT_NEAR(skinning[b][c][r], skinning[0][c][r], 1e-4f) << where;
            }
        }
    }
}

// The capture's skeleton, with the joints that join its pieces, skins to the identity at rest.
TEST(AnimRealModels, MotionCaptureSkeletonRestsInItsBind) {
    const std::string path = kAssimpModels + "BVH/01_01.bvh";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const asset::Model model = LoadReal(path);
    ASSERT_TRUE(model.loaded);
    Pose rest;
    CopyPose(rest, model.skeleton);
    glm::mat4 skinning[kMaxBones];
    ComputeBoneMatrices(rest, model.skeleton, skinning);
    for (uint32_t b = 0; b < model.skeleton.boneCount; ++b)
        EXPECT_LT(test::MaxDeviationFromIdentity(skinning[b]), 1e-4f) << model.skeleton.bones[b].name;
}

// Debian's Assimp cannot read this file's matrices; it fails with the importer's line and is
// left out of the tables above. A build whose Assimp reads it animates it like the others.
TEST(AnimRealModels, ColladaClipsLoadOrFailCleanly) {
    const std::string path = kAssimpModels + "Collada/library_animation_clips.dae";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const asset::Model model = LoadReal(path);
    if (model.loaded) {
        EXPECT_TRUE(model.skinned);
        EXPECT_GT(model.clips.size(), 1u);
    }
}

TEST(AnimRealModels, SamplingAClipAtItsKeyTimesReturnsItsKeys) {
    if (!std::filesystem::exists(kAssimpModels)) GTEST_SKIP() << "assimp-testmodels is not installed";
    std::vector<std::string> paths = RiggedModels();
    paths.push_back(kAssimpModels + "BVH/01_01.bvh");
    for (const std::string& path : paths) {
        const asset::Model model = LoadReal(path);
        if (!model.loaded && path.find(".dae") != std::string::npos) continue; // see ColladaClipsLoadOrFailCleanly
        ASSERT_TRUE(model.loaded) << path;
        ASSERT_FALSE(model.clips.empty()) << path;
        size_t checked = 0;
        for (const AnimClip& clip : model.clips) {
            Pose pose;
            CopyPose(pose, model.skeleton);
            for (const BoneTrack& track : clip.tracks) {
                for (size_t k = 0; k < track.keys.size(); ++k) {
                    // Of keys sharing a time, sampling gives the last.
                    if (k + 1 < track.keys.size() && track.keys[k + 1].time == track.keys[k].time) continue;
                    clip.SamplePose(track.keys[k].time, pose);
                    const BoneTransform& b = pose.bones[track.bone];
                    ASSERT_TRUE(Near(b.position, track.keys[k].position, 1e-4f * (1.0f + glm::length(b.position))))
                        << path << " " << clip.name << " bone " << track.bone << " key " << k;
                    ASSERT_TRUE(test::SameRotation(b.rotation, track.keys[k].rotation, 1e-4f))
                        << path << " " << clip.name << " bone " << track.bone << " key " << k;
                    ASSERT_TRUE(Near(b.scale, track.keys[k].scale, 1e-4f)) << path;
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 0u) << path;
    }
}

// The capture's hip travel, read from the file itself: the first three channels of every frame
// of the BVH file (its root, Hips) and its turn about +Y, made a root-motion track at the
// capture's 120 Hz. Stepping through it frame by frame adds up to the
// whole clip's delta, wrapped or not.
TEST(AnimRealModels, MotionCaptureRootMotionAddsUpFrameByFrame) {
    const std::string path = kAssimpModels + "BVH/01_01.bvh";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "assimp-testmodels is not installed";
    const asset::Model model = LoadReal(path);
    ASSERT_TRUE(model.loaded);
    ASSERT_EQ(model.clips.size(), 1u);

    std::ifstream in(path);
    std::string word;
    while (in >> word && word != "MOTION") {}
    int frames = 0;
    float frameTime = 0.0f;
    in >> word >> frames >> word >> word >> frameTime; // "Frames: N" "Frame Time: t"
    ASSERT_EQ(frames, 2752);
    ASSERT_NEAR(frameTime, 1.0f / 120.0f, 1e-6f);
    EXPECT_NEAR(model.clips[0].duration, frames * frameTime, 2.0f * frameTime);

    AnimClip clip;
    clip.duration = static_cast<float>(frames - 1) * frameTime;
    std::string line;
    std::getline(in, line);
    glm::vec3 first(0.0f);
    float firstYaw = 0.0f;
    for (int f = 0; f < frames && std::getline(in, line); ++f) {
        std::istringstream values(line);
        float x, y, z, rz, ry;
        values >> x >> y >> z >> rz >> ry; // Xposition Yposition Zposition Zrotation Yrotation ...
        const float yaw = glm::radians(ry);
        if (f == 0) first = {x, y, z}, firstYaw = yaw;
        const glm::vec3 d = glm::vec3(x, y, z) - first;
        const float c = std::cos(-firstYaw), s = std::sin(-firstYaw);
        clip.rootMotion.keys.push_back({f * frameTime, {c * d.x + s * d.z, d.y, -s * d.x + c * d.z}, yaw - firstYaw});
    }
    ASSERT_EQ(clip.rootMotion.keys.size(), static_cast<size_t>(frames));

    const RootDelta whole = clip.rootMotion.Delta(0.0f, clip.duration);
    EXPECT_GT(glm::length(glm::vec2(whole.position.x, whole.position.z)), 10.0f); // the subject walks
    for (bool loop : {false, true}) {
        clip.loop = loop;
        RootDelta stepped;
        const float dt = 1.0f / 60.0f;
        for (int i = 0; i * dt < clip.duration; ++i) {
            const float t = i * dt;
            stepped = ComposeRootDelta(stepped, clip.RootMotionDelta(t, std::min(dt, clip.duration - t)));
        }
        EXPECT_TRUE(Near(stepped.position, whole.position, 1e-2f)) << loop;
        EXPECT_NEAR(stepped.yaw, whole.yaw, 1e-3f) << loop;
    }
    // A step past the end of the looping clip goes on from its start.
    clip.loop = true;
    ExpectDelta(clip.RootMotionDelta(clip.duration - 0.5f, 1.0f),
                ComposeRootDelta(clip.rootMotion.Delta(clip.duration - 0.5f, clip.duration), clip.rootMotion.Delta(0.0f, 0.5f)),
                "wrapped capture");
}
