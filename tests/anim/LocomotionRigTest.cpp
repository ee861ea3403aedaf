// The locomotion rig on the synthetic biped: leg IK and model-space bone rotation, warping, foot
// locking against a scripted ground probe, the hip drop and the head look-at.
#include "anim/LocomotionRig.h"

#include <cmath>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "MotionDriver.h"
#include "MotionFixtures.h"

using namespace nyra;
using namespace nyra::anim;

namespace {

std::unique_ptr<LocomotionRig> BipedRig() {
    auto rig = std::make_unique<LocomotionRig>();
    rig->skeleton = test::Biped();
    rig->bones = FindLegBones(rig->skeleton);
    rig->valid = rig->bones.IsComplete();
    rig->feet[0].restHeight = Skeleton::ModelSpaceTransform(rig->skeleton, rig->bones.left.foot).position.y;
    rig->feet[1].restHeight = Skeleton::ModelSpaceTransform(rig->skeleton, rig->bones.right.foot).position.y;
    rig->Reset();
    return rig;
}

Pose RestPose(const LocomotionRig& rig) {
    Pose p;
    CopyPose(p, rig.skeleton);
    return p;
}

// The rig's model space brought up to `pose`.
void Refresh(LocomotionRig& rig, const Pose& pose) { LocalToModel(pose, rig.skeleton, rig.modelSpace); }

float Yaw(const glm::quat& q) {
    const glm::vec3 f = q * glm::vec3(0, 0, 1);
    return std::atan2(f.x, f.z);
}

} // namespace

TEST(LegIK, ATargetAtTheFootChangesNothing) {
    auto rig = BipedRig();
    Pose pose = RestPose(*rig);
    // A bent leg first, so that the solve has angles to keep.
    pose.bones[rig->bones.left.thigh].rotation = glm::angleAxis(-0.4f, glm::vec3(1, 0, 0));
    pose.bones[rig->bones.left.calf].rotation = glm::angleAxis(0.7f, glm::vec3(1, 0, 0));
    Refresh(*rig, pose);
    const Pose before = pose;
    rig->SolveLegIK(pose, rig->bones.left, rig->modelSpace[rig->bones.left.foot].position);
    for (const int32_t b : {rig->bones.left.thigh, rig->bones.left.calf, rig->bones.left.foot})
        EXPECT_TRUE(test::SameRotation(pose.bones[b].rotation, before.bones[b].rotation, 1e-5f)) << b;
}

TEST(LegIK, AStraightLegBendsItsKneeForward) {
    auto rig = BipedRig();
    Pose pose = RestPose(*rig);
    Refresh(*rig, pose);
    const glm::vec3 foot = rig->modelSpace[rig->bones.left.foot].position;
    rig->SolveLegIK(pose, rig->bones.left, foot + glm::vec3(0, 0.2f, 0)); // closer to the hip
    const glm::vec3 knee = rig->modelSpace[rig->bones.left.calf].position;
    EXPECT_GT(knee.z, 0.05f); // forward is +Z
    EXPECT_NEAR(knee.x, 0.1f, 1e-3f);
    EXPECT_LT(glm::length(rig->modelSpace[rig->bones.left.foot].position - (foot + glm::vec3(0, 0.2f, 0))), 1e-4f);
    // The character turned by the pelvis: the knee follows its forward.
    Pose turned = RestPose(*rig);
    turned.bones[rig->bones.pelvis].rotation = test::QuatY(1.5707964f);
    Refresh(*rig, turned);
    const glm::vec3 turnedFoot = rig->modelSpace[rig->bones.left.foot].position;
    rig->SolveLegIK(turned, rig->bones.left, turnedFoot + glm::vec3(0, 0.2f, 0));
    EXPECT_GT(rig->modelSpace[rig->bones.left.calf].position.x - turnedFoot.x, 0.05f);
}

TEST(LegIK, AnUnreachableTargetStraightensTheLegTo0999OfItsLength) {
    auto rig = BipedRig();
    Pose pose = RestPose(*rig);
    pose.bones[rig->bones.left.calf].rotation = glm::angleAxis(0.9f, glm::vec3(1, 0, 0));
    Refresh(*rig, pose);
    const glm::vec3 hip = rig->modelSpace[rig->bones.left.thigh].position;
    const glm::vec3 target = hip + glm::vec3(0.5f, -2.0f, 0.3f);
    rig->SolveLegIK(pose, rig->bones.left, target);
    const glm::vec3 foot = rig->modelSpace[rig->bones.left.foot].position;
    EXPECT_NEAR(glm::length(foot - hip), 0.9f * 0.999f, 1e-4f);
    EXPECT_GT(glm::dot(glm::normalize(foot - hip), glm::normalize(target - hip)), 0.99999f);
}

TEST(LegIK, ReachableTargetsAreMet) {
    auto rig = BipedRig();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < 200; ++k) {
        Pose pose = RestPose(*rig);
        pose.bones[rig->bones.left.thigh].rotation = glm::normalize(glm::quat(1.0f, 0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng)));
        pose.bones[rig->bones.left.calf].rotation = glm::angleAxis(0.2f + 0.8f * std::abs(u(rng)), glm::vec3(1, 0, 0));
        Refresh(*rig, pose);
        const glm::vec3 hip = rig->modelSpace[rig->bones.left.thigh].position;
        glm::vec3 dir(u(rng), -1.0f - std::abs(u(rng)), u(rng));
        dir = glm::normalize(dir);
        const glm::vec3 target = hip + dir * (0.15f + 0.7f * std::abs(u(rng))); // within 0.85 of 0.9 m
        const glm::quat wanted = glm::normalize(glm::quat(1.0f, 0.2f * u(rng), 0.2f * u(rng), 0.2f * u(rng)));
        rig->SolveLegIK(pose, rig->bones.left, target, &wanted);
        ASSERT_LT(glm::length(rig->modelSpace[rig->bones.left.foot].position - target), 1e-4f) << k;
        ASSERT_TRUE(test::SameRotation(rig->modelSpace[rig->bones.left.foot].rotation, wanted, 1e-4f)) << k;
    }
}

TEST(LegIK, RotateBoneTurnsEverythingBelowIt) {
    auto rig = BipedRig();
    Pose pose = RestPose(*rig);
    Refresh(*rig, pose);
    BoneTransform before[kMaxBones];
    std::copy(std::begin(rig->modelSpace), std::end(rig->modelSpace), before);
    rig->RotateBone(pose, rig->bones.pelvis, glm::quat(1, 0, 0, 0));
    for (uint32_t b = 0; b < rig->skeleton.boneCount; ++b) EXPECT_TRUE(test::Near(rig->modelSpace[b].position, before[b].position));
    rig->RotateBone(pose, rig->bones.pelvis, test::QuatY(0.3f));
    const glm::vec3 pivot = before[rig->bones.pelvis].position;
    for (uint32_t b = 0; b < rig->skeleton.boneCount; ++b) {
        bool below = false;
        for (int32_t p = static_cast<int32_t>(b); p >= 0; p = rig->skeleton.bones[p].parent) below = below || p == rig->bones.pelvis;
        const glm::vec3 expected = below ? pivot + test::TurnY(0.3f, before[b].position - pivot) : before[b].position;
        EXPECT_TRUE(test::Near(rig->modelSpace[b].position, expected, 1e-5f)) << rig->skeleton.bones[b].name;
    }
}

TEST(LocomotionRig, WarpSplitsTheSpeedRatioIntoRateAndStride) {
    struct Case {
        glm::vec3 desired, clip;
        float rate, stride, turn;
        glm::vec3 direction;
    };
    const Case cases[] = {
        {{0, 0, 3}, {0, 0, 1.5f}, 1.4f, 2.0f / 1.4f, 0.0f, {0, 0, 1}},                    // rate clamped
        {{0, 0, 0.03f}, {0, 0, 1.5f}, 1.0f, 1.0f, 0.0f, {0, 0, 1}},                       // too slow to ask
        {{0, 0, 2}, {0.1f, 0, 0}, 1.0f, 1.0f, 0.0f, {0, 0, 1}},                           // clip at 0.1 m/s
        {{2 * std::sin(2.5f), 0, 2 * std::cos(2.5f)}, {0, 0, 2}, 1.0f, 1.0f, 0.0f, {0, 0, 1}}, // 2.5 rad off: no turn
        {{1.5f * std::sin(0.5f), 0, 1.5f * std::cos(0.5f)}, {0, 0, 1.5f}, 1.0f, 1.0f, 0.5f, {0, 0, 1}},
        {{0, 0, 1}, {0, 0, 4}, 0.85f, 0.8f, 0.0f, {0, 0, 1}},                              // both clamped below
    };
    for (const Case& c : cases) {
        auto rig = BipedRig();
        rig->UpdateWarp(1.0f / 60.0f, c.desired, c.clip);
        EXPECT_NEAR(rig->targetRate, c.rate, 1e-4f) << c.desired.z;
        EXPECT_NEAR(rig->targetStride, c.stride, 1e-4f) << c.desired.z;
        EXPECT_NEAR(rig->targetTurn, c.turn, 1e-4f) << c.desired.z;
        // The springs settle on the targets.
        for (int k = 0; k < 300; ++k) rig->UpdateWarp(1.0f / 60.0f, c.desired, c.clip);
        EXPECT_NEAR(rig->playbackRate, c.rate, 1e-3f);
        EXPECT_NEAR(rig->strideScale, c.stride, 1e-3f);
        EXPECT_NEAR(rig->turn, c.turn, 1e-3f);
        if (glm::length(c.clip) <= 0.1f) {
            EXPECT_EQ(rig->moveDirection, glm::vec3(0, 0, 1));
        } else {
            EXPECT_NEAR(rig->moveDirection.x, std::sin(c.turn), 1e-3f);
        }
    }
}

// A switch to another clip keeps the speed shown: the walk settled at 3 m/s (rate 1.4, stride
// 1.43 on 1.5 m/s) hands over to the new clip with the rate and stride that show it at 3 m/s
// too, the springs at rest, where the old warp on the new clip would have shown far more.
TEST(LocomotionRig, ASwitchOfClipKeepsTheSpeedShown) {
    struct Case {
        const char* what;
        glm::vec3 from, to; // the clips' velocities
        float shown;        // m/s after the switch; 0: the warp is kept as it was
    };
    const Case cases[] = {
        {"walk warped to a jog, then a run", {0, 0, 1.5f}, {0, 0, 3.0f}, 3.0f},
        {"walk warped to a jog, then a slower walk", {0, 0, 1.5f}, {0, 0, 1.4f}, 3.0f},
        {"beyond the warp's reach: clamped", {0, 0, 1.5f}, {0, 0, 6.0f}, 6.0f * 0.85f * 0.8f},
        {"the new clip stands", {0, 0, 1.5f}, {0, 0, 0.05f}, 0.0f},
        {"the old clip stood", {0, 0, 0.05f}, {0, 0, 3.0f}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = BipedRig();
        for (int k = 0; k < 300; ++k) rig->UpdateWarp(1.0f / 60.0f, glm::vec3(0, 0, 3.0f), c.from);
        const float rate = rig->playbackRate, stride = rig->strideScale;
        rig->CarryWarp(c.to);
        if (c.shown == 0.0f) {
            EXPECT_EQ(rig->playbackRate, rate);
            EXPECT_EQ(rig->strideScale, stride);
            continue;
        }
        EXPECT_NEAR(rig->playbackRate * rig->strideScale * glm::length(c.to), c.shown, 1e-3f);
        EXPECT_NEAR(rig->playbackRate, std::clamp(std::sqrt(c.shown / glm::length(c.to)), 0.85f, 1.4f), 1e-4f);
        EXPECT_EQ(rig->playbackRateVelocity, 0.0f);
        EXPECT_EQ(rig->strideScaleVelocity, 0.0f);
    }
}

TEST(LocomotionRig, APlantedFootLocksAndHoldsItsLock) {
    auto rig = BipedRig();
    GroundProbe flat = [](const glm::vec3&) { return GroundSample{0.0f, {0, 1, 0}, true}; };
    FootIKInput in;
    in.deltaTime = 1.0f / 60.0f;
    in.groundProbe = &flat;
    const auto step = [&](float pelvisLift, glm::vec3 root, float weight) {
        Pose pose = RestPose(*rig);
        pose.bones[rig->bones.pelvis].position.y += pelvisLift;
        in.rootPosition = root;
        in.weight = weight;
        rig->UpdateFootIK(pose, in);
        return rig->feet[0].locked;
    };
    EXPECT_FALSE(step(0, {0, 0, 0}, 1)); // no previous position yet: no speed to judge
    EXPECT_TRUE(step(0, {0, 0, 0}, 1));  // at rest on the ground: locks
    struct Case {
        const char* what;
        float lift;
        glm::vec3 root;
        float weight;
        bool locked;
    };
    const Case cases[] = {
        {"0.06 m up", 0.06f, {0, 0, 0}, 1.0f, true},  // within 0.04 + 0.025
        {"0.25 m on", 0.0f, {0, 0, 0.25f}, 1.0f, true},
        {"weight 0.5", 0.0f, {0, 0, 0}, 0.5f, true},  // keeps a lock
        {"0.07 m up", 0.07f, {0, 0, 0}, 1.0f, false},
    };
    for (const Case& c : cases) EXPECT_EQ(step(c.lift, c.root, c.weight), c.locked) << c.what;
    // Unlocked, a weight of exactly 0.5 cannot start a lock; above it can.
    step(0, {0, 0, 0}, 0.5f);
    EXPECT_FALSE(step(0, {0, 0, 0}, 0.5f));
    EXPECT_TRUE(step(0, {0, 0, 0}, 0.51f));
    // Drifting more than 0.3 m from the lock spot unlocks.
    EXPECT_TRUE(step(0, {0, 0, 0.29f}, 1));
    EXPECT_FALSE(step(0, {0, 0, 0.61f}, 1));
    // While locked the foot's weight springs toward 1.
    rig->Reset();
    for (int k = 0; k < 60; ++k) step(0, {0, 0, 0}, 1);
    EXPECT_GT(rig->feet[0].lockWeight, 0.99f);
    EXPECT_TRUE(rig->footStatus[0].locked);
}

// The root carried on at 2 m/s with the pose at rest: the feet's targets run through the world
// eight times faster than a foot may lock at. The clip's contacts lock a foot all the same and
// hold it where it stood until the clip lifts it; without them it never locks.
TEST(LocomotionRig, OnTheClipsContactsAFootLocksHoweverFastItsTargetMoves) {
    struct Case {
        const char* what;
        bool hasContacts;
        bool contact;
        bool locks;
    };
    const Case cases[] = {
        {"no contacts given", false, false, false},
        {"the clip plants the foot", true, true, true},
        {"the clip lifts the foot", true, false, false},
    };
    GroundProbe flat = [](const glm::vec3&) { return GroundSample{0.0f, {0, 1, 0}, true}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = BipedRig();
        FootIKInput in;
        in.deltaTime = 1.0f / 60.0f;
        in.groundProbe = &flat;
        in.hasContacts = c.hasContacts;
        in.contacts[0] = in.contacts[1] = c.contact;
        glm::vec3 held(0.0f);
        for (int k = 0; k < 8; ++k) { // 0.27 m of travel: within the unlock distance
            Pose pose = RestPose(*rig);
            in.rootPosition = glm::vec3(0.0f, 0.0f, 2.0f * k / 60.0f);
            rig->UpdateFootIK(pose, in);
            if (k == 1) held = rig->footStatus[0].target;
            if (k >= 1) {
                EXPECT_EQ(rig->feet[0].locked, c.locks) << k;
                if (c.locks) EXPECT_NEAR(glm::length(rig->footStatus[0].target - held), 0.0f, 1e-4f) << k;
            }
        }
        // The clip lifts the foot: the lock lets go.
        in.hasContacts = true;
        in.contacts[0] = in.contacts[1] = false;
        Pose pose = RestPose(*rig);
        rig->UpdateFootIK(pose, in);
        EXPECT_FALSE(rig->feet[0].locked);
    }
}

// A lock takes the foot where it was shown and holds it at once: the first lock does not slide
// the foot in over several steps, and a foot re-locking while its last lock still pulls it does
// not jump to its target.
TEST(LocomotionRig, ALockHoldsTheFootWhereItWasShownAtOnce) {
    auto rig = BipedRig();
    GroundProbe flat = [](const glm::vec3&) { return GroundSample{0.0f, {0, 1, 0}, true}; };
    FootIKInput in;
    in.deltaTime = 1.0f / 60.0f;
    in.groundProbe = &flat;
    const auto step = [&](float pelvisLift, glm::vec3 root) {
        Pose pose = RestPose(*rig);
        pose.bones[rig->bones.pelvis].position.y += pelvisLift;
        in.rootPosition = root;
        const glm::vec3 before = rig->footStatus[0].target;
        rig->UpdateFootIK(pose, in);
        return glm::length(glm::vec2(rig->footStatus[0].target.x - before.x, rig->footStatus[0].target.z - before.z));
    };
    step(0.0f, glm::vec3(0.0f));
    step(0.0f, glm::vec3(0.0f));
    ASSERT_TRUE(rig->feet[0].locked);
    EXPECT_EQ(rig->feet[0].lockWeight, 1.0f);
    // Carried 0.25 m on, the foot stays; lifted, it lets go and starts back toward its target.
    EXPECT_LT(step(0.0f, glm::vec3(0.0f, 0.0f, 0.25f)), 1e-4f);
    step(0.07f, glm::vec3(0.0f, 0.0f, 0.25f));
    ASSERT_FALSE(rig->feet[0].locked);
    ASSERT_GT(rig->feet[0].lockWeight, 0.5f);
    // Put down again: it locks where it is shown, 0.2 m short of its target.
    EXPECT_LT(step(0.0f, glm::vec3(0.0f, 0.0f, 0.25f)), 0.01f);
    EXPECT_TRUE(rig->feet[0].locked);
    EXPECT_EQ(rig->feet[0].lockWeight, 1.0f);
    EXPECT_GT(glm::length(rig->footStatus[0].target - rig->footStatus[0].animated), 0.2f);
}

TEST(LocomotionRig, GroundUnderAFootLiftsItByTheWeight) {
    for (const float weight : {1.0f, 0.5f}) {
        auto rig = BipedRig();
        // 0.2 m of ground under the left foot (x > 0) only.
        GroundProbe step = [](const glm::vec3& p) { return GroundSample{p.x > 0.0f ? 0.2f : 0.0f, {0, 1, 0}, true}; };
        FootIKInput in;
        in.deltaTime = 1.0f / 60.0f;
        in.groundProbe = &step;
        in.weight = weight;
        Pose pose = RestPose(*rig);
        Refresh(*rig, pose);
        const float restY = rig->modelSpace[rig->bones.left.foot].position.y;
        rig->UpdateFootIK(pose, in);
        EXPECT_NEAR(rig->footStatus[0].lift, 0.2f * weight, 1e-5f);
        EXPECT_NEAR(rig->footStatus[1].lift, 0.0f, 1e-5f);
        if (weight == 1.0f) {
            EXPECT_NEAR(rig->modelSpace[rig->bones.left.foot].position.y - restY, 0.2f, 1e-3f);
        }
        EXPECT_NEAR(rig->modelSpace[rig->bones.right.foot].position.y, restY, 1e-3f);
    }
}

TEST(LocomotionRig, TheHipsDropForAFarGroundAndSpringBack) {
    auto rig = BipedRig();
    float ground = -0.3f;
    GroundProbe probe = [&](const glm::vec3&) { return GroundSample{ground, {0, 1, 0}, true}; };
    FootIKInput in;
    in.deltaTime = 1.0f / 60.0f;
    in.groundProbe = &probe;
    for (int k = 0; k < 60; ++k) {
        Pose pose = RestPose(*rig);
        rig->UpdateFootIK(pose, in);
    }
    EXPECT_LT(rig->hipOffset, -0.2f);
    EXPECT_GE(rig->hipOffset, -rig->hipMaxDrop - 1e-3f);
    // The rest legs are straight and only 98% of a leg counts as reach: ground 3 cm up is within it.
    ground = 0.03f;
    for (int k = 0; k < 120; ++k) {
        Pose pose = RestPose(*rig);
        rig->UpdateFootIK(pose, in);
    }
    EXPECT_NEAR(rig->hipOffset, 0.0f, 1e-3f);
    EXPECT_EQ(rig->shownHipOffset, rig->hipOffset);
}

TEST(LocomotionRig, TheHeadLooksAtTargetsItCanTurnTo) {
    struct Case {
        const char* what;
        glm::vec3 target; // relative to the head
        bool looks;
    };
    const Case cases[] = {
        {"ahead and aside", {1.0f, 0.0f, 2.0f}, true},
        {"0.1 m away", {0.05f, 0.0f, 0.08f}, false},
        {"behind", {std::sin(1.7f) * 3.0f, 0.0f, std::cos(1.7f) * 3.0f}, false},
    };
    for (const Case& c : cases) {
        auto rig = BipedRig();
        FootIKInput in;
        in.deltaTime = 1.0f / 60.0f;
        in.lookEnabled = true;
        Pose pose = RestPose(*rig);
        Refresh(*rig, pose);
        in.lookTarget = rig->modelSpace[rig->bones.head].position + c.target;
        rig->lookWeight = 1.0f; // from full weight: a target it cannot look at sends it to 0
        for (int k = 0; k < 90; ++k) {
            pose = RestPose(*rig);
            rig->UpdateFootIK(pose, in);
        }
        EXPECT_NEAR(rig->lookWeight, c.looks ? 1.0f : 0.0f, 1e-3f) << c.what;
        if (c.looks) {
            EXPECT_NEAR(Yaw(rig->modelSpace[rig->bones.head].rotation), std::atan2(1.0f, 2.0f), 2e-3f);
        }
    }
}

TEST(LocomotionRig, WithoutANeckTheHeadTakesTheWholeLook) {
    auto rig = BipedRig();
    const int32_t neck = rig->bones.neck;
    rig->bones.neck = -1;
    FootIKInput in;
    in.deltaTime = 1.0f / 60.0f;
    in.lookEnabled = true;
    Pose pose = RestPose(*rig);
    Refresh(*rig, pose);
    in.lookTarget = rig->modelSpace[rig->bones.head].position + glm::vec3(1.0f, 0.0f, 2.0f);
    for (int k = 0; k < 90; ++k) {
        pose = RestPose(*rig);
        rig->UpdateFootIK(pose, in);
    }
    EXPECT_NEAR(Yaw(rig->modelSpace[rig->bones.head].rotation), std::atan2(1.0f, 2.0f), 2e-3f);
    EXPECT_NEAR(Yaw(rig->modelSpace[neck].rotation), 0.0f, 1e-5f);
    // With the neck it shares: 0.4 of the turn.
    rig->bones.neck = neck;
    for (int k = 0; k < 10; ++k) {
        pose = RestPose(*rig);
        rig->UpdateFootIK(pose, in);
    }
    EXPECT_NEAR(Yaw(rig->modelSpace[neck].rotation), 0.4f * std::atan2(1.0f, 2.0f), 2e-3f);
}

TEST(LocomotionRig, AnInvalidRigTouchesNothing) {
    auto rig = BipedRig();
    rig->valid = false;
    Pose pose = RestPose(*rig);
    pose.bones[rig->bones.left.thigh].rotation = glm::angleAxis(0.3f, glm::vec3(1, 0, 0));
    const Pose before = pose;
    FootIKInput in;
    in.rootPosition = {0, 0.5f, 0};
    rig->UpdateFootIK(pose, in);
    for (uint32_t b = 0; b < pose.boneCount; ++b) EXPECT_EQ(pose.bones[b].rotation, before.bones[b].rotation);
    rig->valid = true;
    pose.boneCount = 5; // fewer bones than the skeleton
    rig->UpdateFootIK(pose, in);
    for (uint32_t b = 0; b < 5; ++b) EXPECT_EQ(pose.bones[b].rotation, before.bones[b].rotation);
}
