// The pose and its transform maths on a three-bone chain built here: reset and copy, blending,
// model space, skinning matrices, rest transforms and the root frame.
#include "anim/Pose.h"

#include <cmath>

#include <gtest/gtest.h>

#include "AnimFixtures.h"

using namespace nyra;
using namespace nyra::anim;
using test::IsIdentity;
using test::Near;

namespace {
// Half a radian about Z, a turn large enough that it cannot pass for the identity within the
// tolerances used here.
const glm::quat kTurnZ = glm::angleAxis(0.5f, glm::vec3(0, 0, 1));

// Fills the whole bone array whatever the count, so a test can tell which entries a function
// wrote, including those past boneCount.
Pose Dirty(uint32_t count) {
    Pose p;
    for (BoneTransform& b : p.bones) b = BoneTransform{{7, 8, 9}, kTurnZ, {2, 2, 2}};
    p.boneCount = count;
    return p;
}
} // namespace

// Reset returns the pose itself so calls can be chained. It has to clear the unused entries too,
// because a later count increase would expose whatever they held.
TEST(Pose, ResetMakesEveryEntryIdentityAndTheCountZero) {
    Pose p = Dirty(200);
    Pose& back = p.Reset();
    EXPECT_EQ(&back, &p);
    EXPECT_EQ(p.boneCount, 0u);
    for (const BoneTransform& b : p.bones) EXPECT_TRUE(IsIdentity(b));
}

// The count starts at 0 and must come from the skeleton, not from the pose that is overwritten.
TEST(Pose, CopyPoseTakesTheRestTransformsAndLeavesTheOtherEntries) {
    const Skeleton s = test::ThreeBoneChain();
    Pose p = Dirty(0);
    CopyPose(p, s);
    EXPECT_EQ(p.boneCount, 3u);
    EXPECT_TRUE(Near(p.bones[1].position, {0, 1, 0}));
    EXPECT_TRUE(Near(p.bones[2].position, {0, 1, 0}));
    EXPECT_TRUE(Near(p.bones[0].position, {0, 0, 0}));
    // Entries from the skeleton's bone count upward keep their old values. After CopyPose nothing
    // may rely on them being identity; that needs a Reset first.
    for (uint32_t i = 3; i < kMaxBones; ++i) EXPECT_EQ(p.bones[i].position, glm::vec3(7, 8, 9)) << i;
}

// BlendPoses writes its result into the first pose. Weights below 0 give that pose unchanged and
// weights above 1 give the second one, without extrapolating.
TEST(Pose, BlendPosesClampsItsWeightAndKeepsTheCount) {
    struct Case {
        float w;
        glm::vec3 position;
        float scale;
        float angle; // about Z
    };
    // a: at the origin, unturned, scale 1; b: at (4, 0, 0), turned 0.5 rad, scale 3.
    const Case cases[] = {
        {-1.0f, {0, 0, 0}, 1.0f, 0.0f}, {0.0f, {0, 0, 0}, 1.0f, 0.0f}, {0.25f, {1, 0, 0}, 1.5f, 0.125f},
        {1.0f, {4, 0, 0}, 3.0f, 0.5f},  {2.0f, {4, 0, 0}, 3.0f, 0.5f},
    };
    // At weight 0.25 the position is 4 * 0.25 = 1, the scale 1 + (3 - 1) * 0.25 = 1.5 and the
    // angle 0.5 * 0.25 = 0.125.
    for (const Case& c : cases) {
        Pose a;
        a.boneCount = 2;
        Pose b;
        b.boneCount = 2;
        for (int i = 0; i < 2; ++i) b.bones[i] = BoneTransform{{4, 0, 0}, kTurnZ, {3, 3, 3}};
        BlendPoses(a, b, c.w);
        EXPECT_EQ(a.boneCount, 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(Near(a.bones[i].position, c.position)) << c.w;
            EXPECT_TRUE(Near(a.bones[i].scale, glm::vec3(c.scale))) << c.w;
            EXPECT_TRUE(test::SameRotation(a.bones[i].rotation, glm::angleAxis(c.angle, glm::vec3(0, 0, 1)))) << c.w;
        }
    }
}

// With unequal counts the smaller one bounds the blend, and the first pose keeps its own count.
TEST(Pose, BlendPosesOfTenAgainstFourBonesBlendsTheFirstFour) {
    Pose a;
    a.boneCount = 10;
    Pose b;
    b.boneCount = 4;
    // The whole array is set, past b's count of 4 as well. A blend that ran over all ten bones
    // would therefore put x = 1 into entries 4 to 9, where 0 is expected.
    for (BoneTransform& t : b.bones) t.position = glm::vec3(2, 0, 0);
    BlendPoses(a, b, 0.5f);
    EXPECT_EQ(a.boneCount, 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(a.bones[i].position.x, i < 4 ? 1.0f : 0.0f) << i;
}

// A skinning matrix carries a point from the rest pose to the current pose, so in the rest pose
// itself it must be the identity.
TEST(Pose, RestPoseSkinsToTheIdentityAndNoBonesWriteNothing) {
    const Skeleton s = test::ThreeBoneChain();
    Pose rest;
    CopyPose(rest, s);
    glm::mat4 out[kMaxBones];
    // The value 5 marks matrices that were not written. Any that still hold it afterwards were
    // left alone.
    for (glm::mat4& m : out) m = glm::mat4(5.0f);
    ComputeBoneMatrices(rest, s, out);
    for (int i = 0; i < 3; ++i) EXPECT_LT(test::MaxDeviationFromIdentity(out[i]), 1e-6f) << i;
    // Output stops at the pose's bone count, so the caller must not upload or read matrices beyond
    // it.
    EXPECT_EQ(out[3], glm::mat4(5.0f));

    Pose none;
    for (glm::mat4& m : out) m = glm::mat4(5.0f);
    ComputeBoneMatrices(none, s, out);
    for (const glm::mat4& m : out) EXPECT_EQ(m, glm::mat4(5.0f));
}

TEST(Pose, BoneMatricesFollowTheChain) {
    // Mid turned a quarter about Z: the tip swings from (0, 2, 0) to (-1, 1, 0).
    const Skeleton s = test::ThreeBoneChain();
    Pose p;
    CopyPose(p, s);
    p.bones[1].rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
    glm::mat4 out[kMaxBones];
    ComputeBoneMatrices(p, s, out);
    // The skinning matrix takes a point in rest model space, so the tip's rest position (0, 2, 0)
    // goes in. The middle bone stays at (0, 1, 0), and the tip's offset (0, 1, 0) turns to (-1, 0,
    // 0), which adds up to (-1, 1, 0).
    const glm::vec4 tip = out[2] * glm::vec4(0, 2, 0, 1);
    EXPECT_TRUE(Near(glm::vec3(tip), {-1, 1, 0}));
    BoneTransform model[kMaxBones];
    LocalToModel(p, s, model);
    EXPECT_TRUE(Near(model[2].position, {-1, 1, 0}));
    // A bone's own origin, put through its model transform, must land on the bone's model
    // position. This ties TransformPoint to LocalToModel.
    EXPECT_TRUE(Near(TransformPoint(model[2], {0, 0, 0}), {-1, 1, 0}));
}

// A parent needs a lower index than its child for its model transform to be ready in time. A bone
// that breaks this order is treated as having no parent.
TEST(Pose, ABoneWhoseParentIsNotBeforeItIsARoot) {
    Skeleton s = test::ThreeBoneChain();
    s.bones[1].parent = 2;
    Pose p;
    CopyPose(p, s);
    BoneTransform model[kMaxBones];
    LocalToModel(p, s, model);
    // Bone 1 keeps its local position as its model position. Bone 2 still hangs from bone 1, so it
    // ends at 1 + 1 = 2 units up.
    EXPECT_TRUE(Near(model[1].position, {0, 1, 0}));
    EXPECT_TRUE(Near(model[2].position, {0, 2, 0}));
    glm::mat4 skinning[kMaxBones];
    ComputeBoneMatrices(p, s, skinning);
    EXPECT_LT(test::MaxDeviationFromIdentity(skinning[1]), 1e-6f); // its own rest, unbent by bone 2
}

// The indices cover a negative one, the first one past the end, and two far outside. They must
// give the identity instead of reading beyond the skeleton's bones.
TEST(Pose, ModelSpaceTransformOutsideTheSkeletonIsTheIdentity) {
    const Skeleton s = test::ThreeBoneChain();
    for (int32_t index : {-1, 3, 255, 1000}) EXPECT_TRUE(IsIdentity(Skeleton::ModelSpaceTransform(s, index))) << index;
    EXPECT_TRUE(Near(Skeleton::ModelSpaceTransform(s, 2).position, {0, 2, 0}));
}

// Following parent links around a loop never reaches a root, so the walk needs a limit. The result
// has no useful meaning; what matters is that the call returns with finite numbers.
TEST(Pose, ModelSpaceTransformOfAParentCycleEnds) {
    Skeleton s = test::ThreeBoneChain();
    s.bones[0].parent = 1; // 1 -> 0 -> 1 -> ...
    const BoneTransform t = Skeleton::ModelSpaceTransform(s, 1);
    EXPECT_TRUE(std::isfinite(t.position.y));
    EXPECT_NEAR(t.position.y, 128.0f, 1e-3f); // 256 bones of the chain, half of them one unit up
}

// The root frame takes the hip's ground position, with y set to 0, and the heading of the forward
// axis. A heading needs a horizontal part, and an axis along +Y has none.
TEST(Pose, RootFrameOfAnUpwardAxisHasNoYaw) {
    const Skeleton s = test::ThreeBoneChain();
    BoneTransform hip;
    hip.position = {2, 1.5f, -3};
    const RootFrame up = ComputeRootFrame(s, 0, hip, {0, 1, 0});
    EXPECT_TRUE(Near(up.position, {2, 0, -3}));
    EXPECT_EQ(up.yaw, 0.0f);
    // The forward axis turned up to within a hair of +Y has no heading either.
    hip.rotation = glm::angleAxis(2e-5f, glm::vec3(0, 0, 1)) * glm::angleAxis(-glm::half_pi<float>(), glm::vec3(1, 0, 0));
    // The rotated axis is about (-2e-5, 1, 0). Taking an angle from so short a horizontal part
    // would give a yaw of -pi/2 from mere noise, so it counts as no heading and yields 0.
    EXPECT_EQ(ComputeRootFrame(s, 0, hip, {0, 0, 1}).yaw, 0.0f);

    // Turned a quarter about +Y, the forward axis +Z points at +X: yaw pi/2.
    hip.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));
    EXPECT_NEAR(ComputeRootFrame(s, 0, hip, {0, 0, 1}).yaw, glm::half_pi<float>(), 1e-5f);
    // A hip index of -1 is accepted and gives the same yaw as bone 0 on this skeleton.
    EXPECT_NEAR(ComputeRootFrame(s, -1, hip, {0, 0, 1}).yaw, glm::half_pi<float>(), 1e-5f);
}

// The scale is uniform on purpose: the inverse of a rotation combined with unequal scales contains
// shear, which a position, rotation and scale cannot hold.
TEST(Pose, InverseTransformUndoesAUniformlyScaledTransform) {
    // The four numbers, w first, have a squared length of 0.99, so they are normalised to make a
    // proper rotation.
    const BoneTransform t{{1, -2, 3}, glm::normalize(glm::quat(0.8f, 0.1f, -0.5f, 0.3f)), {2, 2, 2}};
    const BoneTransform i = ComposeTransforms(t, InverseTransform(t));
    EXPECT_TRUE(Near(i.position, {0, 0, 0}));
    EXPECT_TRUE(test::SameRotation(i.rotation, glm::quat(1, 0, 0, 0)));
    EXPECT_TRUE(Near(i.scale, {1, 1, 1}));
    // The round trip goes through two transforms and a scale of 2, so its tolerance is given
    // explicitly.
    EXPECT_TRUE(Near(TransformPoint(InverseTransform(t), TransformPoint(t, {0.5f, 4, -1})), {0.5f, 4, -1}, 1e-4f));
}
