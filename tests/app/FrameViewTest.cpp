/*
 * Checks which view a frame is drawn with: the fixed default, or the one held by the camera
 * director. The director has to be updated first, since that is when it picks a camera and sets
 * its own position and rotation. The choice then reads that result and falls back to the default
 * when there is no director, no pick, or a pick that does not qualify.
 */
#include "app/FrameView.h"

#include <gtest/gtest.h>

#include "app/FrameCamera.h"
#include "gameplay/CameraDirector.h"

using nyra::app::ChooseFrameView;
using nyra::app::DefaultFrameView;
using nyra::app::FrameView;
using nyra::gameplay::CameraDirector;

namespace {

TEST(FrameView, TheDefaultViewIsTheFixedOne) {
    const FrameView frame = DefaultFrameView();
    EXPECT_EQ(frame.eye, glm::vec3(0.0f, 10.0f, -15.0f));
    EXPECT_EQ(frame.fovDeg, 60.0f);
    EXPECT_FALSE(frame.fromDirector);
    // Exact equality holds only while the default view is built from these same inputs by the same
    // functions.
    const glm::mat4 expected = nyra::app::MakeLookAtView(frame.eye, nyra::app::ForwardFromYawPitch(0.0f, 0.3f));
    EXPECT_EQ(frame.view, expected);
}

// Only an active camera of priority above 0 takes over; "EditorCamera" (0) never does.
TEST(FrameView, TheDirectorTakesOverOnlyWithAnActiveCameraAbovePriorityZero) {
    struct Case {
        const char* name;
        int32_t priority;
        bool active;
        bool takesOver;
    };
    const Case cases[] = {
        {"priority 0 like EditorCamera", 0, true, false},
        {"negative priority", -3, true, false},
        {"priority 1", 1, true, true},
        {"priority 110", 110, true, true},
        {"inactive after the update", 5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraDirector director;
        const uint32_t cam = director.AddCamera("Cam", {3.0f, 2.0f, 1.0f}, 45.0f);
        director.GetCamera(cam)->priority = c.priority;
        director.GetCamera(cam)->rotation = glm::angleAxis(0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
        director.Update(1.0f / 60.0f);
        // Clearing the flag after Update leaves the director with a camera already chosen, so the
        // frame's choice must look at the flag again. Priority 5 would otherwise take over.
        director.GetCamera(cam)->active = c.active; // switched off between update and frame
        const FrameView frame = ChooseFrameView(&director);
        EXPECT_EQ(frame.fromDirector, c.takesOver);
        if (c.takesOver) {
            EXPECT_EQ(frame.eye, glm::vec3(3.0f, 2.0f, 1.0f));
            EXPECT_EQ(frame.fovDeg, 45.0f);
            // The matrix comes from the director's own pose, not from the camera's fields.
            EXPECT_EQ(frame.view, nyra::app::MakeViewFromRotation(director.position, director.rotation));
        } else {
            EXPECT_EQ(frame.eye, DefaultFrameView().eye);
            EXPECT_EQ(frame.view, DefaultFrameView().view);
        }
    }
}

TEST(FrameView, NoDirectorOrNoChosenCameraIsTheDefaultView) {
    EXPECT_FALSE(ChooseFrameView(nullptr).fromDirector);
    CameraDirector director;
    EXPECT_FALSE(ChooseFrameView(&director).fromDirector) << "no camera";
    director.AddCamera("Cam", {1.0f, 1.0f, 1.0f}, 50.0f);
    // The first camera added has id 0. Its priority of 4 would be enough, so the missing Update is
    // what keeps the default view.
    director.GetCamera(0)->priority = 4;
    EXPECT_FALSE(ChooseFrameView(&director).fromDirector) << "not updated yet: nothing chosen";
}

} // namespace
