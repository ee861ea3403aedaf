/*
 * Drives a CameraDirector from outside: cameras are added, their priority, active flag, rotation
 * or shake fields are edited through GetCamera, and Update then picks the current camera and
 * writes position, rotation and fov. Blends and shakes carry their progress from one Update to the
 * next, so the order and the sizes of the steps matter. Large steps such as 0.25 or 0.5 are used
 * to land on points of a blend or shake that can be worked out by hand.
 */
#include "gameplay/CameraDirector.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

namespace nyra::gameplay {
namespace {

constexpr float kDt = 1.0f / 60.0f;

TEST(CameraDirector, NothingHappensWithoutCameras) {
    CameraDirector director;
    director.position = {1.0f, 2.0f, 3.0f};
    director.Update(kDt);
    EXPECT_EQ(director.current, CameraDirector::kNone);
    EXPECT_EQ(director.position, glm::vec3(1.0f, 2.0f, 3.0f));
}

TEST(CameraDirector, HighestActivePriorityWinsAndTiesGoToTheEarlierCamera) {
    struct Case {
        const char* name;
        int32_t priorities[3];
        bool active[3];
        uint32_t chosen;
    };
    const Case cases[] = {
        {"tie of 5 and 5", {5, 5, 1}, {true, true, true}, 0},
        {"highest", {1, 7, 3}, {true, true, true}, 1},
        {"inactive ones do not count", {1, 7, 3}, {true, false, true}, 2},
        {"at or below -999999 never chosen", {-999999, -1000000, -999999}, {true, true, true}, CameraDirector::kNone},
        {"all off", {1, 2, 3}, {false, false, false}, CameraDirector::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDirector director;
        for (int i = 0; i < 3; ++i) {
            // Camera i stands at (i, i, i), so the position after the update tells which camera is
            // shown.
            const uint32_t index = director.AddCamera("cam", glm::vec3(static_cast<float>(i)), 60.0f);
            director.GetCamera(index)->priority = c.priorities[i];
            director.GetCamera(index)->active = c.active[i];
        }
        director.Update(kDt);
        EXPECT_EQ(director.current, c.chosen);
        if (c.chosen != CameraDirector::kNone) {
            EXPECT_EQ(director.position, glm::vec3(static_cast<float>(c.chosen)));
        }
    }
}

TEST(CameraDirector, TheFirstCameraIsShownWithoutABlend) {
    CameraDirector director;
    const uint32_t a = director.AddCamera("A", {0.0f, 10.0f, -15.0f}, 75.0f);
    // A rotation other than the identity, so the comparison below cannot pass on an output that
    // was left untouched.
    director.GetCamera(a)->rotation = glm::angleAxis(0.4f, glm::vec3(0.0f, 1.0f, 0.0f));
    director.Update(kDt);
    EXPECT_EQ(director.previous, CameraDirector::kNone);
    EXPECT_EQ(director.position, glm::vec3(0.0f, 10.0f, -15.0f));
    EXPECT_EQ(director.rotation, director.GetCamera(a)->rotation);
    EXPECT_EQ(director.fov, 75.0f);
}

TEST(CameraDirector, RaisingAPriorityBlendsWithASmoothstepOverTheBlendTime) {
    CameraDirector director;
    const uint32_t a = director.AddCamera("A", {0.0f, 0.0f, 0.0f}, 60.0f);
    const uint32_t b = director.AddCamera("B", {10.0f, 4.0f, -2.0f}, 90.0f);
    director.GetCamera(b)->rotation = glm::angleAxis(1.0f, glm::vec3(0.0f, 1.0f, 0.0f));
    // Both cameras still have equal priorities, so the tie settles on A. Without this update B
    // would be the first camera shown and would appear without a blend.
    director.Update(kDt);
    ASSERT_EQ(director.current, a);

    director.GetCamera(b)->priority = 1;
    // The update that notices the new priority also starts the blend and already counts its own
    // time step.
    director.Update(0.25f);
    EXPECT_EQ(director.current, b);
    EXPECT_EQ(director.previous, a);
    // A quarter of the way in time: smoothstep 0.25² x (3 - 0.5) = 0.15625.
    EXPECT_NEAR(director.position.x, 10.0f * 0.15625f, 1e-5f);
    director.Update(0.25f);
    // Halfway in time the smoothstep factor is 0.5: the position lies halfway.
    EXPECT_NEAR(glm::length(director.position - glm::vec3(5.0f, 2.0f, -1.0f)), 0.0f, 1e-5f);
    // Halfway between 60 and 90 degrees.
    EXPECT_NEAR(director.fov, 75.0f, 1e-4f);
    EXPECT_NEAR(glm::angle(director.rotation), 0.5f, 1e-4f) << "the rotation is halfway too";
    // The steps add up to 0.25 + 0.25 + 0.5 = 1, the default blend time. From there on the output
    // is the target camera itself, which is why exact comparisons hold.
    director.Update(0.5f);
    EXPECT_EQ(director.position, glm::vec3(10.0f, 4.0f, -2.0f)) << "the blend is over at the blend time";
    EXPECT_EQ(director.fov, 90.0f);
}

TEST(CameraDirector, LinearBlendModeAndAZeroBlendTime) {
    CameraDirector director;
    director.AddCamera("A", {0.0f, 0.0f, 0.0f}, 60.0f);
    const uint32_t b = director.AddCamera("B", {8.0f, 0.0f, 0.0f}, 60.0f);
    // Mode 0 blends linearly: a quarter of the way to x = 8 is 2, where the smoothstep would give
    // 8 x 0.15625 = 1.25.
    director.blendMode = 0;
    director.Update(kDt);
    director.GetCamera(b)->priority = 3;
    director.Update(0.25f);
    EXPECT_NEAR(director.position.x, 2.0f, 1e-5f);

    // B drops below A's default priority, so the director has to switch back to A.
    director.GetCamera(b)->priority = -5;
    director.blendTime = 0.0f;
    // Elapsed time and blend time are both 0 here, so a plain quotient of the two would be 0/0.
    // The director must show A at once instead.
    director.Update(0.0f);
    EXPECT_EQ(director.position, glm::vec3(0.0f)) << "a blend time of 0 cuts";
}

TEST(CameraDirector, AllOffKeepsTheOutputAndTheNextCameraShowsAtOnce) {
    CameraDirector director;
    const uint32_t a = director.AddCamera("A", {1.0f, 1.0f, 1.0f}, 50.0f);
    const uint32_t b = director.AddCamera("B", {9.0f, 9.0f, 9.0f}, 70.0f);
    director.GetCamera(b)->active = false;
    director.Update(kDt);
    director.GetCamera(a)->active = false;
    // With no active camera there is nothing to follow: current becomes kNone while position and
    // fov hold what camera A last gave them.
    director.Update(kDt);
    EXPECT_EQ(director.current, CameraDirector::kNone);
    EXPECT_EQ(director.position, glm::vec3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(director.fov, 50.0f);
    director.GetCamera(b)->active = true;
    director.Update(kDt);
    EXPECT_EQ(director.current, b);
    EXPECT_EQ(director.previous, CameraDirector::kNone);
    EXPECT_EQ(director.position, glm::vec3(9.0f, 9.0f, 9.0f)) << "no blend without a previous camera";
}

TEST(CameraDirector, ShakeDecaysToNothingOverItsDuration) {
    CameraDirector director;
    const uint32_t a = director.AddCamera("A", {0.0f, 0.0f, 0.0f}, 60.0f);
    DirectorCamera& cam = *director.GetCamera(a);
    cam.shakeAmplitude = 1.0f;
    cam.shakeDuration = 2.0f;
    cam.shakeDecay = 2.0f;
    // The decay is applied before the offset is computed, so this first step already shakes with
    // 0.75 and not with 1.
    director.Update(0.5f);
    // (1 - 0.5/2)^(0.5 x 2) = 0.75
    EXPECT_NEAR(director.GetCamera(a)->shakeAmplitude, 0.75f, 1e-6f);
    // The phase is the shake time multiplied by 10. The y and z axes run at 1.3 and 0.7 times that
    // phase with 0.7 and 0.3 of the amplitude, which keeps the three axes from moving in step.
    const float angle = 0.5f * 10.0f;
    EXPECT_NEAR(director.position.x, std::sin(angle) * 0.75f, 1e-5f);
    EXPECT_NEAR(director.position.y, std::cos(1.3f * angle) * 0.75f * 0.7f, 1e-5f);
    EXPECT_NEAR(director.position.z, std::sin(0.7f * angle) * 0.75f * 0.3f, 1e-5f);
    // Three more steps bring the shake time to 2, its full duration. The shake then clears its own
    // amplitude and duration, so the camera is back at its exact position.
    for (int i = 0; i < 3; ++i) director.Update(0.5f);
    EXPECT_EQ(director.GetCamera(a)->shakeAmplitude, 0.0f);
    EXPECT_EQ(director.GetCamera(a)->shakeDuration, 0.0f);
    EXPECT_EQ(director.position, glm::vec3(0.0f));

    director.GetCamera(a)->shakeAmplitude = 0.001f; // at the floor: no offset
    director.Update(kDt);
    EXPECT_EQ(director.position, glm::vec3(0.0f));
}

TEST(CameraDirector, AShakeWithoutDurationIsAFixedOffset) {
    CameraDirector director;
    const uint32_t a = director.AddCamera("A", {0.0f, 5.0f, 0.0f}, 60.0f);
    director.GetCamera(a)->shakeAmplitude = 0.5f;
    director.Update(kDt);
    const glm::vec3 first = director.position;
    // Time does not advance: a = 0, so the offset is (0, 0.5 x 0.7, 0).
    EXPECT_NEAR(glm::length(first - glm::vec3(0.0f, 5.35f, 0.0f)), 0.0f, 1e-6f);
    // Without a duration there is neither decay nor a running clock, so any number of further
    // updates gives the identical position.
    for (int i = 0; i < 30; ++i) director.Update(kDt);
    EXPECT_EQ(director.position, first);
    EXPECT_EQ(director.GetCamera(a)->shakeTime, 0.0f);
}

TEST(CameraDirector, GetCameraAtTheEndIsNull) {
    CameraDirector director;
    EXPECT_EQ(director.GetCamera(0), nullptr);
    director.AddCamera("EditorCamera", {0.0f, 10.0f, -15.0f}, 60.0f);
    director.AddCamera("Other", {0.0f, 0.0f, 0.0f}, 60.0f);
    ASSERT_NE(director.GetCamera(1), nullptr);
    EXPECT_EQ(director.GetCamera(1)->name, "Other");
    EXPECT_EQ(director.GetCamera(2), nullptr);
    // The value current holds when no camera is chosen is out of range as an index, so looking it
    // up gives null. Callers must check the pointer before they use it.
    EXPECT_EQ(director.GetCamera(CameraDirector::kNone), nullptr);
    const CameraDirector& constant = director;
    EXPECT_EQ(constant.GetCamera(2), nullptr);
}

TEST(CameraDirector, SlerpTakesTheShortWayAndMixesNearlyEqualRotations) {
    const glm::quat a(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::quat b = glm::angleAxis(1.2f, glm::vec3(0.0f, 0.0f, 1.0f));
    // The dot product of a and -b is negative, so one side has to be negated before mixing.
    // Without that the halfway rotation would turn by pi - 0.6, about 2.54, instead of 0.6.
    const glm::quat half = DirectorSlerp(a, -b, 0.5f); // -b is the same rotation the long way
    EXPECT_NEAR(glm::angle(half), 0.6f, 1e-4f);
    // A positive w shows that the second rotation was negated and the result stays on the side of
    // a.
    EXPECT_GT(half.w, 0.0f);
    // Equal rotations have an angle of 0 between them, and the slerp weights would divide by its
    // sine. The plain mix avoids that and returns a exactly.
    const glm::quat same = DirectorSlerp(a, a, 0.3f);
    EXPECT_EQ(same, a);
}

} // namespace
} // namespace nyra::gameplay
