// IK jobs on small chains and the biped: the bone override, look-at, two-bone IK with a pole,
// and FABRIK chains, with the dispatch's refusals.
#include "anim/IKJobs.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "MotionFixtures.h"
#include "TestSupport.h"
#include "anim/AnimGraphInstance.h"

using namespace nyra;
using namespace nyra::anim;

namespace {

// A straight chain of `n` bones along +Y, 1 m apart, starting at the origin.
Skeleton Chain(uint32_t n) {
    Skeleton s;
    for (uint32_t i = 0; i < n; ++i)
        test::AddBone(s, "b" + std::to_string(i), static_cast<int32_t>(i) - 1, {0, i == 0 ? 0.0f : 1.0f, 0});
    return s;
}

glm::vec3 ModelPosition(const Pose& pose, const Skeleton& s, uint32_t bone) {
    glm::mat4 global[kMaxBones];
    ComputeGlobalMatrices(pose, s, glm::mat4(1.0f), global);
    return glm::vec3(global[bone][3]);
}

Pose Rest(const Skeleton& s) {
    Pose p;
    CopyPose(p, s);
    return p;
}

} // namespace

TEST(IKJobs, ModifyBoneReplacesOrAddsByItsWeight) {
    struct Case {
        uint8_t replace;
        float weight;
        glm::vec3 start;
        glm::vec3 expected;
    };
    const Case cases[] = {
        {1, 0.5f, {0, 0, 0}, {1, 0, 0}},  // halfway to (2, 0, 0)
        {0, 0.5f, {1, 0, 0}, {2, 0, 0}},  // halfway to (1, 0, 0) + (2, 0, 0)
        {1, 3.0f, {0, 0, 0}, {2, 0, 0}},  // a weight above 1 acts as 1
        {1, -1.0f, {0, 0, 0}, {0, 0, 0}}, // skipped
        {1, 0.0f, {5, 0, 0}, {5, 0, 0}},  // skipped
    };
    const Skeleton s = Chain(2);
    for (const Case& c : cases) {
        Pose pose = Rest(s);
        pose.bones[1].position = c.start;
        IKJob job;
        job.kind = IKJobKind::ModifyBone;
        job.bone = 1;
        job.weight = c.weight;
        job.replace = c.replace;
        job.applyTranslation = true;
        job.translation = {2, 0, 0};
        ApplyIKJobs(&job, 1, pose, s, glm::mat4(1.0f));
        EXPECT_TRUE(test::Near(pose.bones[1].position, c.expected)) << int(c.replace) << " " << c.weight;
    }
    // Rotation and scale: replace takes the value, add composes with it.
    Pose pose = Rest(s);
    IKJob job;
    job.bone = 0;
    job.applyRotation = job.applyScale = true;
    job.rotation = glm::angleAxis(0.6f, glm::vec3(0, 0, 1));
    job.scale = {2, 2, 2};
    ApplyIKJobs(&job, 1, pose, s, glm::mat4(1.0f));
    ApplyIKJobs(&job, 1, pose, s, glm::mat4(1.0f));
    EXPECT_TRUE(test::SameRotation(pose.bones[0].rotation, glm::angleAxis(1.2f, glm::vec3(0, 0, 1))));
    EXPECT_TRUE(test::Near(pose.bones[0].scale, glm::vec3(4.0f)));
}

TEST(IKJobs, TwoBoneReachesOrStraightensTowardTheTarget) {
    const Skeleton s = Chain(3); // upper 0, middle 1, end 2: 2 m of limb
    struct Case {
        glm::vec3 target;
        bool reachable;
    };
    for (const Case c : {Case{{1.2f, 0.8f, 0.0f}, true}, Case{{0.0f, 1.0f, 1.0f}, true}, Case{{3, 3, 0}, false},
                         Case{{0, -5, 0}, false}}) {
        Pose pose = Rest(s);
        SolveTwoBoneIKWithPole(pose, s, 0, 1, c.target, glm::vec3(0, 1, 2), glm::mat4(1.0f));
        const glm::vec3 end = ModelPosition(pose, s, 2);
        if (c.reachable) {
            EXPECT_LT(glm::length(end - c.target), 1e-3f) << c.target.x;
        } else {
            // Straight to within 1e-4 of the full length, pointing at the target.
            EXPECT_NEAR(glm::length(end), 2.0f, 1e-4f);
            EXPECT_GT(glm::dot(glm::normalize(end), glm::normalize(c.target)), 0.9999f);
        }
    }
}

TEST(IKJobs, TwoBoneBendsTowardThePoleOrFallsBackToPlusX) {
    const Skeleton s = Chain(3);
    const glm::vec3 target(0.0f, 1.5f, 0.0f);
    Pose pose = Rest(s);
    SolveTwoBoneIKWithPole(pose, s, 0, 1, target, glm::vec3(0, 1, 5), glm::mat4(1.0f));
    EXPECT_GT(ModelPosition(pose, s, 1).z, 0.1f); // the knee goes toward the pole
    // A pole on the line to the target: the bend axis is cross(dir, +X) = (0, 0, -1) for dir +Y,
    // which swings the middle joint toward -X.
    Pose onLine = Rest(s);
    SolveTwoBoneIKWithPole(onLine, s, 0, 1, target, glm::vec3(0, 3, 0), glm::mat4(1.0f));
    const glm::vec3 knee = ModelPosition(onLine, s, 1);
    EXPECT_NEAR(knee.z, 0.0f, 1e-4f);
    EXPECT_GT(std::abs(knee.x), 0.1f);
    EXPECT_LT(glm::length(ModelPosition(onLine, s, 2) - target), 1e-3f);
}

TEST(IKJobs, TwoBoneWithoutAnEndBoneChangesNothing) {
    const Skeleton s = Chain(2); // bone 1 has no child
    Pose pose = Rest(s);
    const Pose before = pose;
    SolveTwoBoneIKWithPole(pose, s, 0, 1, glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::mat4(1.0f));
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(pose.bones[i].rotation, before.bones[i].rotation);
}

TEST(IKJobs, LookAtTurnsTheBonesZAxisTowardThePoint) {
    const Skeleton s = Chain(2);
    for (const float weight : {1.0f, 0.5f}) {
        Pose pose = Rest(s);
        pose.bones[0].rotation = glm::angleAxis(0.4f, glm::vec3(0, 1, 0)); // the parent turned
        SolveLookAt(pose, s, 1, glm::vec3(5, 1, 0), glm::mat4(1.0f), weight);
        glm::mat4 global[kMaxBones];
        ComputeGlobalMatrices(pose, s, glm::mat4(1.0f), global);
        const glm::vec3 z = glm::normalize(glm::vec3(global[1][2]));
        const float angle = std::acos(std::clamp(glm::dot(z, glm::vec3(1, 0, 0)), -1.0f, 1.0f));
        const float start = std::acos(glm::dot(glm::angleAxis(0.4f, glm::vec3(0, 1, 0)) * glm::vec3(0, 0, 1), glm::vec3(1, 0, 0)));
        EXPECT_NEAR(angle, (1.0f - weight) * start, 1e-3f) << weight;
    }
}

TEST(IKJobs, ChainFollowsFabrik) {
    const Skeleton s = Chain(5); // 4 m
    const uint32_t bones[] = {0, 1, 2, 3, 4};
    // Reachable: the tip converges within the tolerance.
    Pose pose = Rest(s);
    const glm::vec3 target(1.5f, 2.0f, 0.8f);
    SolveChainIK(pose, s, bones, 5, target, glm::mat4(1.0f), 50, 0.01f);
    EXPECT_LT(glm::length(ModelPosition(pose, s, 4) - target), 0.01f);
    // Zero iterations leave a reachable chain where it is.
    Pose still = Rest(s);
    SolveChainIK(still, s, bones, 5, target, glm::mat4(1.0f), 0, 0.01f);
    EXPECT_TRUE(test::Near(ModelPosition(still, s, 4), glm::vec3(0, 4, 0), 1e-5f));
    // Unreachable: straightened toward the target whatever the iterations.
    for (const uint32_t iterations : {0u, 10u}) {
        Pose far = Rest(s);
        SolveChainIK(far, s, bones, 5, glm::vec3(10, 0, 0), glm::mat4(1.0f), iterations, 0.01f);
        EXPECT_TRUE(test::Near(ModelPosition(far, s, 4), glm::vec3(4, 0, 0), 1e-4f)) << iterations;
    }
}

// A Chain job holds 8 bones; a longer one would read past them and is refused with one warning
// per instance, as a chain of 1 is refused.
TEST(IKJobs, TheDispatchRefusesWhatItCannotSolve) {
    const Skeleton s = Chain(10);
    const Pose rest = Rest(s);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    IKJob chain;
    chain.kind = IKJobKind::Chain;
    for (uint32_t i = 0; i < kMaxIKChainBones; ++i) chain.chainBones[i] = i;
    chain.target = {3, 3, 0};
    struct Case {
        const char* what;
        IKJob job;
    };
    std::vector<Case> cases;
    IKJob j = chain;
    j.chainLength = 1;
    cases.push_back({"length 1", j});
    j.chainLength = 9;
    cases.push_back({"length 9", j});
    j.chainLength = 4;
    j.target.x = nan;
    cases.push_back({"NaN target", j});
    j = chain;
    j.chainLength = 4;
    j.enabled = false;
    cases.push_back({"disabled", j});
    IKJob two;
    two.kind = IKJobKind::TwoBone;
    two.upperBone = 0;
    two.midBone = 20;
    two.target = {1, 1, 0};
    cases.push_back({"bone outside the pose", two});
    two.midBone = 1;
    two.pole = {0, nan, 0};
    cases.push_back({"NaN pole", two});
    IKJob look;
    look.kind = IKJobKind::LookAt;
    look.bone = 2;
    look.lookTarget = {INFINITY, 0, 0};
    cases.push_back({"infinite look point", look});
    IKJob odd;
    odd.kind = static_cast<IKJobKind>(7);
    cases.push_back({"unknown kind", odd});
    for (const Case& c : cases) {
        test::LogCapture log;
        Pose pose = rest;
        bool warned = false;
        ApplyIKJobs(&c.job, 1, pose, s, glm::mat4(1.0f), &warned);
        ApplyIKJobs(&c.job, 1, pose, s, glm::mat4(1.0f), &warned);
        for (uint32_t b = 0; b < s.boneCount; ++b) EXPECT_EQ(pose.bones[b].rotation, rest.bones[b].rotation) << c.what;
        EXPECT_EQ(log.Count("IK chain job of 9 bones refused"), c.job.kind == IKJobKind::Chain && c.job.chainLength == 9 ? 1u : 0u)
            << c.what;
    }
    // The same chain of 8 is solved.
    Pose pose = rest;
    j = chain;
    j.chainLength = 8;
    ApplyIKJobs(&j, 1, pose, s, glm::mat4(1.0f));
    EXPECT_LT(glm::length(ModelPosition(pose, s, 7) - chain.target), 0.01f);
}

// Bones listed after their parents' index are roots: nothing reads a matrix not yet written.
TEST(IKJobs, GlobalMatricesTakeOutOfOrderParentsAsRoots) {
    Skeleton s = Chain(3);
    s.bones[1].parent = 2; // after itself
    const Pose pose = Rest(s);
    glm::mat4 global[kMaxBones];
    std::fill(std::begin(global), std::end(global), glm::mat4(std::numeric_limits<float>::quiet_NaN()));
    const glm::mat4 root = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 7));
    ComputeGlobalMatrices(pose, s, root, global);
    EXPECT_TRUE(test::Near(glm::vec3(global[1][3]), glm::vec3(0, 1, 7)));
    EXPECT_TRUE(test::Near(glm::vec3(global[2][3]), glm::vec3(0, 2, 7))); // parent 1, now a root
}

TEST(IKJobs, RunAsTheLastStepOfAnAnimGraphEvaluation) {
    const Skeleton s = Chain(3);
    AnimGraphInstance instance;
    CopyPose(instance.restPose, s);
    instance.hasRestPose = true;
    instance.boneCount = 3;
    IKJob job;
    job.kind = IKJobKind::ModifyBone;
    job.bone = 2;
    job.replace = 1;
    job.applyTranslation = true;
    job.translation = {0, 0, 3};
    instance.ikJobs.push_back(job);
    Pose out;
    instance.Evaluate(0.016f, out);
    EXPECT_EQ(out.bones[2].position, glm::vec3(0.0f)); // no IK skeleton: the jobs stay idle
    instance.ikSkeleton = &s;
    instance.Evaluate(0.016f, out);
    EXPECT_EQ(out.bones[2].position, glm::vec3(0, 0, 3));
}
