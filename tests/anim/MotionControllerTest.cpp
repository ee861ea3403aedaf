// The motion controller's start and transitions, the character registry, and a scripted driver
// that runs the game's fixed step over a small database.
#include "anim/MotionController.h"

#include <cmath>

#include <gtest/gtest.h>

#include "MotionDriver.h"
#include "MotionFixtures.h"
#include "anim/MotionLibrary.h"

using namespace nyra;
using namespace nyra::anim;

namespace {

// A library over the biped's clips, configured by `clipText`.
std::unique_ptr<MotionLibrary> Library(std::vector<AnimClip> clips, const char* clipText, TagFilter filter = {}) {
    const Skeleton s = test::Biped();
    MotionLibraryDesc desc;
    desc.model = "m";
    desc.filter = std::move(filter);
    auto library = std::make_unique<MotionLibrary>();
    std::string error;
    EXPECT_TRUE(LoadClipLibrary(*library, desc, s, std::move(clips), clipText, &error)) << error;
    return library;
}

} // namespace

TEST(MotionController, StartsHalfWayIntoTheFirstAdmittedIdle) {
    const Skeleton s = test::Biped();
    struct Case {
        float idleDuration;
        TagFilter filter;
        bool tagged;
        uint32_t clip;
        float time;
    };
    const Case cases[] = {
        {1.2f, {}, true, 1, 0.594f},           // 0.6 s: the entry at 18 * 0.033
        {4.0f, {}, true, 1, 0.990f},           // at most 1 s in: entry 30
        {1.2f, {{}, {"idle"}}, true, 0, 0.0f}, // the filter refuses the idle: entry 0
        {1.2f, {}, false, 0, 0.0f},            // no clip tagged "idle": entry 0
    };
    for (const Case& c : cases) {
        const char* text = c.tagged ? R"({"clips": {"idle": {"tags": ["idle"]}, "walk": {"tags": ["walk"]}}})"
                                    : R"({"clips": {"walk": {"tags": ["walk"]}}})";
        auto library = Library({test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f), test::BipedIdle(s, "idle", c.idleDuration)},
                               text, c.filter);
        auto controller = std::make_unique<MotionController>();
        controller->time = 5.0f;
        controller->searchRequested = false;
        controller->playbackRate = 2.0f;
        controller->Start(*library);
        EXPECT_EQ(controller->clip, c.clip) << c.idleDuration;
        EXPECT_NEAR(controller->time, c.time, 1e-3f) << c.idleDuration;
        EXPECT_EQ(controller->database, &library->database);
        EXPECT_TRUE(controller->searchRequested);
        EXPECT_EQ(controller->playbackRate, 2.0f); // Start leaves it alone
        EXPECT_EQ(controller->skeleton.boneCount, s.boneCount);
    }
}

TEST(MotionController, TransitionBeforeAnyPoseMovesOnlyClipAndTime) {
    const Skeleton s = test::Biped();
    auto library = Library({test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f), test::BipedIdle(s, "idle", 1.0f)}, "");
    auto c = std::make_unique<MotionController>();
    c->Start(*library);
    c->Transition(1, 0.5f);
    EXPECT_EQ(c->clip, 1u);
    EXPECT_EQ(c->time, 0.5f);
    for (uint32_t i = 0; i < kMaxBones; ++i) {
        ASSERT_EQ(c->positionOffset[i], glm::vec3(0.0f));
        ASSERT_EQ(c->rotationOffset[i], glm::vec3(0.0f));
    }
}

TEST(MotionController, TransitionRecordsTheOffsetsToTheNewClip) {
    const Skeleton s = test::Biped();
    auto library = Library({test::BipedWalk(s, "walk", 1.0f, 1.0f, 0.0f), test::BipedIdle(s, "idle", 1.0f)}, "");
    const AnimClip& walk = library->clips[0];
    auto c = std::make_unique<MotionController>();
    c->Start(*library);
    // The output is the walk itself at 0.5 s, and the step before it.
    CopyPose(c->pose, s);
    walk.SamplePose(0.5f, c->pose);
    CopyPose(c->previousPose, s);
    walk.SamplePose(0.5f - c->stepTime, c->previousPose);
    c->hasPose = true;
    c->Transition(0, 0.5f);
    for (uint32_t i = 0; i < s.boneCount; ++i) {
        EXPECT_LT(glm::length(c->positionOffset[i]), 1e-5f) << i;
        EXPECT_LT(glm::length(c->rotationOffset[i]), 1e-3f) << i;
        EXPECT_LT(glm::length(c->velocityOffset[i]), 1e-2f) << i;
    }
    // To the idle: the pelvis is off by the walk's travel at 0.5 s.
    c->Transition(1, 0.0f);
    const int32_t pelvis = test::FindBone(s, "pelvis");
    EXPECT_NEAR(c->positionOffset[pelvis].z, 0.5f, 1e-3f);
    EXPECT_NEAR(c->velocityOffset[pelvis].z, 1.0f, 0.05f); // walking at 1 m/s into a clip at rest
    EXPECT_EQ(c->clip, 1u);
    // A clip index outside the list measures against the rest pose.
    c->Transition(9, 0.0f);
    EXPECT_NEAR(c->positionOffset[pelvis].z, 0.5f, 1e-3f);
    EXPECT_EQ(c->clip, 9u);
}

TEST(MotionController, RotationOffsetsTakeTheShortWay) {
    struct Case {
        glm::quat q;
        float length;
    };
    const Case cases[] = {
        {glm::quat(0.0f, 0.0f, 1.0f, 0.0f), 3.1415927f},                           // 180 degrees
        {glm::angleAxis(4.0f, glm::vec3(1, 0, 0)), 2.0f * 3.1415927f - 4.0f},       // w < 0: the short way
        {glm::angleAxis(0.3f, glm::vec3(0, 0, 1)), 0.3f},
        {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), 0.0f},
    };
    for (const Case& c : cases) {
        const glm::vec3 v = QuatLog(c.q);
        EXPECT_NEAR(glm::length(v), c.length, 1e-5f);
        EXPECT_TRUE(test::SameRotation(QuatExp(v), c.q, 1e-5f));
    }
}

TEST(MotionCharacterRegistry, HandsOutIdsAndCountsChanges) {
    MotionCharacterRegistry registry; // a fresh one; Instance() is the process's
    MotionCharacter a, b;
    a.name = "a";
    b.name = "b";
    EXPECT_EQ(registry.Register(a), 1u);
    EXPECT_EQ(registry.Register(b), 2u);
    EXPECT_EQ(registry.version, 2);
    EXPECT_TRUE(registry.Remove(1));
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].name, "b");
    EXPECT_EQ(registry.version, 3);
    EXPECT_FALSE(registry.Remove(7));
    EXPECT_EQ(registry.version, 3);
    EXPECT_EQ(&MotionCharacterRegistry::Instance(), &MotionCharacterRegistry::Instance());
}

// The game's fixed step over a walk and an idle: standing, then asked to walk, the character
// searches at once, jumps into the walk and blends the jump away within a few half-lives.
TEST(MotionControllerDriver, AVelocityJumpForcesASearchAndTheBlendDecays) {
    const Skeleton s = test::Biped();
    // The idle stands with its knees bent forward: a pose far from any moment of the walk.
    AnimClip idle = test::BipedIdle(s, "idle", 2.0f);
    for (const char* thigh : {"thigh_l", "thigh_r"}) {
        const uint32_t bone = static_cast<uint32_t>(test::FindBone(s, thigh));
        const glm::quat bent = glm::angleAxis(-0.5f, glm::vec3(1, 0, 0));
        idle.tracks.push_back(BoneTrack{bone, {test::KeyAt(0.0f, s.bones[bone].restPosition, bent)}});
    }
    auto library = Library({test::BipedWalk(s, "walk", 2.0f, 1.2f, 0.0f), idle},
                           R"({"hip": "pelvis", "smoothing": 0, "clips": {"walk": {"rootMotion": true, "tags": ["walk"]},
                               "idle": {"rootMotion": true, "tags": ["idle"]}}})");
    auto controller = std::make_unique<MotionController>();
    test::MotionDriver driver;
    driver.Start(*library, *controller);
    ASSERT_EQ(controller->clip, 1u); // the idle
    const float dt = 1.0f / 60.0f;
    for (int i = 0; i < 60; ++i) driver.Step(dt, glm::vec3(0.0f));
    EXPECT_EQ(controller->clip, 1u);
    const int32_t searchesStanding = controller->searchCount;
    EXPECT_GE(searchesStanding, 5); // every 0.1 s
    const int32_t transitions = controller->transitionCount;
    controller->searchTimer = 1.0f; // only the velocity jump can ask for a search now
    const glm::vec3 walking(0.0f, 0.0f, 1.2f);
    driver.Step(dt, walking);
    EXPECT_EQ(controller->searchCount, searchesStanding + 1);
    // The regular searches take it into the walk once the predicted trajectory has grown.
    int steps = 0;
    while (controller->clip != 0 && steps < 60) {
        driver.Step(dt, walking);
        ++steps;
    }
    ASSERT_EQ(controller->clip, 0u);
    EXPECT_GT(controller->transitionCount, transitions);
    EXPECT_TRUE(controller->blending);
    // With no further jump the offsets decay and the blend ends within a few half-lives.
    controller->searchEnabled = false;
    const glm::vec3 start = driver.position;
    int blendSteps = 0;
    while (controller->blending && blendSteps < 600) {
        driver.Step(dt, walking);
        ++blendSteps;
    }
    EXPECT_FALSE(controller->blending);
    EXPECT_LT(blendSteps * dt, 8.0f * controller->transitionHalflife);
    // The character walked by root motion.
    EXPECT_GT(driver.position.z - start.z, 0.8f * 1.2f * blendSteps * dt);
}
