/*
 * Drives the on-screen stick and buttons with scripted touches and checks what reaches the input
 * system. OnTouch maps window pixels to a 1920 x 1080 canvas, gives a finger to the stick or a
 * button on Down, and returns whether the touch was taken. WriteInput then copies the held state
 * to the pad, while Update does so per frame and also handles the HUD going away. The letterbox
 * mapping and the native touch queue are tested on their own.
 */
#include "core/TouchControls.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/InputSystem.h"
#include "core/NativeTouchQueue.h"

using namespace nyra::core;

TEST(CanvasLetterbox, BarsByAspectTable) {
    struct Case {
        float w, h;
        float scaleX, scaleY, offsetX, offsetY;
    };
    // Scale is canvas units per window pixel and offsets are window pixels. For 1000 x 1000 the
    // scale is 1920 / 1000 = 1.92, the picture is 1080 / 1.92 = 562.5 pixels high, and each bar is
    // (1000 - 562.5) / 2 = 218.75. A zero or negative size gives the identity mapping.
    const Case cases[] = {
        {2560, 1080, 1, 1, 320, 0},
        {1920, 1200, 1, 1, 0, 60},
        {1920, 1080, 1, 1, 0, 0},
        {960, 540, 2, 2, 0, 0},
        {1000, 1000, 1.92f, 1.92f, 0, 218.75f},
        {0, 1080, 1, 1, 0, 0},
        {1920, -5, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const CanvasLetterbox box = ComputeCanvasLetterbox(c.w, c.h);
        EXPECT_NEAR(box.scaleX, c.scaleX, 1e-4f) << c.w << "x" << c.h;
        EXPECT_NEAR(box.scaleY, c.scaleY, 1e-4f) << c.w << "x" << c.h;
        EXPECT_NEAR(box.offsetX, c.offsetX, 1e-3f) << c.w << "x" << c.h;
        EXPECT_NEAR(box.offsetY, c.offsetY, 1e-3f) << c.w << "x" << c.h;
    }
}

TEST(TouchControls, FloatingStickTravelsAtMostItsRadius) {
    TouchControls controls;
    // 150 units right of the centre: inside the hit radius of 170.
    ASSERT_TRUE(controls.OnTouch(4, TouchPhase::Down, 410, 820));
    EXPECT_EQ(controls.StickFinger(), 4);
    // The stick's base moves to where the finger landed, so a press away from the centre gives no
    // output yet.
    EXPECT_EQ(controls.StickOutputX(), 0.0f);
    // Full travel is 110 units, so 55 gives one half.
    ASSERT_TRUE(controls.OnTouch(4, TouchPhase::Move, 410 + 55, 820));
    EXPECT_FLOAT_EQ(controls.StickOutputX(), 0.5f);
    ASSERT_TRUE(controls.OnTouch(4, TouchPhase::Move, 410, 820 - 110));
    EXPECT_FLOAT_EQ(controls.StickOutputY(), -1.0f);
    // The drag (300, 400) is 500 long and is cut to the travel radius with its direction kept: 300
    // / 500 = 0.6 and 400 / 500 = 0.8, which puts the knob 66 and 88 units from the base.
    ASSERT_TRUE(controls.OnTouch(4, TouchPhase::Move, 410 + 300, 820 + 400));
    EXPECT_FLOAT_EQ(controls.StickOutputX(), 0.6f);
    EXPECT_FLOAT_EQ(controls.StickOutputY(), 0.8f);
    EXPECT_FLOAT_EQ(controls.KnobX(), 410 + 66.0f);
    EXPECT_FLOAT_EQ(controls.KnobY(), 820 + 88.0f);

    InputSystem input;
    controls.WriteInput(input);
    EXPECT_FLOAT_EQ(input.GetPadAxis(PadAxis::LeftX), 0.6f);
    EXPECT_FLOAT_EQ(input.GetPadAxis(PadAxis::LeftY), 0.8f);

    // The release is matched by finger id, so its position does not matter.
    ASSERT_TRUE(controls.OnTouch(4, TouchPhase::Up, 0, 0));
    EXPECT_EQ(controls.StickFinger(), TouchControls::kNoFinger);
    EXPECT_EQ(controls.StickOutputX(), 0.0f);
    EXPECT_EQ(controls.KnobX(), controls.stickCenterX);
    // Too far from the centre: not the stick, not a button.
    EXPECT_FALSE(controls.OnTouch(5, TouchPhase::Down, 260 + 171, 820));
    EXPECT_FALSE(controls.OnTouch(5, TouchPhase::Move, 260, 820));  // a finger it never took
}

TEST(TouchControls, ButtonsTakeOneFingerEachThroughTheLetterbox) {
    TouchControls controls;
    // A 2560 x 1080 window: the canvas sits 320 pixels in.
    controls.SetCanvasMapping(ComputeCanvasLetterbox(2560, 1080));
    ASSERT_TRUE(controls.OnTouch(0, TouchPhase::Down, 1690 + 320, 880));
    EXPECT_EQ(controls.ButtonFinger(0), 0);
    // A second finger on the held button is not taken and goes on to the input system.
    EXPECT_FALSE(controls.OnTouch(1, TouchPhase::Down, 1690 + 320, 880));
    ASSERT_TRUE(controls.OnTouch(2, TouchPhase::Down, 1870 + 320, 50));
    EXPECT_EQ(controls.ButtonFinger(4), 2);
    EXPECT_TRUE(controls.OnTouch(0, TouchPhase::Move, 0, 0));  // moving off keeps it held

    InputSystem input;
    controls.WriteInput(input);
    EXPECT_TRUE(input.IsPadButtonDown(PadButton::A));
    EXPECT_TRUE(input.IsPadButtonDown(PadButton::Start));
    EXPECT_FALSE(input.IsPadButtonDown(PadButton::B));

    const TouchOverlay overlay = controls.BuildOverlay();
    EXPECT_TRUE(overlay.buttons[0].pressed);
    EXPECT_STREQ(overlay.buttons[4].label, "II");
    EXPECT_FALSE(overlay.stickActive);
    // The overlay is in canvas units: the base stays at 260 without the 320 pixel bar.
    EXPECT_EQ(overlay.baseX, 260.0f);
    EXPECT_EQ(overlay.baseRadius, 170.0f);

    ASSERT_TRUE(controls.OnTouch(0, TouchPhase::Cancel, 0, 0));
    // WriteInput also writes buttons that are up; otherwise A would stay down in the input system
    // after the cancel.
    controls.WriteInput(input);
    EXPECT_FALSE(input.IsPadButtonDown(PadButton::A));
}

TEST(TouchControls, LeavingTheHudReleasesAndWritesNeutralOnce) {
    TouchControls controls;
    InputSystem input;
    ASSERT_TRUE(controls.OnTouch(1, TouchPhase::Down, 260, 820));
    controls.OnTouch(1, TouchPhase::Move, 260 + 110, 820);
    ASSERT_TRUE(controls.OnTouch(2, TouchPhase::Down, 1830, 760));
    controls.Update(input, true);
    EXPECT_FLOAT_EQ(input.GetPadAxis(PadAxis::LeftX), 1.0f);
    EXPECT_TRUE(input.IsPadButtonDown(PadButton::B));

    // The first inactive frame after an active one lets go of both fingers and writes a centred
    // stick and released buttons, so nothing stays held once the controls are gone.
    controls.Update(input, false);
    EXPECT_EQ(input.GetPadAxis(PadAxis::LeftX), 0.0f);
    EXPECT_FALSE(input.IsPadButtonDown(PadButton::B));
    EXPECT_EQ(controls.StickFinger(), TouchControls::kNoFinger);

    // Later inactive frames leave the pad state alone (a real controller may own it).
    input.SetPadButton(PadButton::B, true);
    controls.Update(input, false);
    EXPECT_TRUE(input.IsPadButtonDown(PadButton::B));
}

TEST(TouchControls, MouseEmulatesFingerZero) {
    TouchControls controls;
    InputSystem input;
    controls.EmulateMouse(true, 260, 820, true);  // press on the stick
    EXPECT_EQ(controls.StickFinger(), 0);
    controls.EmulateMouse(true, 260 + 55, 820, true);  // drag
    EXPECT_FLOAT_EQ(controls.StickOutputX(), 0.5f);
    controls.EmulateMouse(false, 0, 0, true);  // release
    EXPECT_EQ(controls.StickFinger(), TouchControls::kNoFinger);

    controls.EmulateMouse(true, 1690, 640, true);  // press on Y
    EXPECT_EQ(controls.ButtonFinger(3), 0);
    // Only the press itself can take a control; later calls with the button still down are moves
    // of finger 0, which Y already holds.
    controls.EmulateMouse(true, 260, 820, true);  // dragging over the stick takes nothing
    EXPECT_EQ(controls.StickFinger(), TouchControls::kNoFinger);
    controls.EmulateMouse(false, 0, 0, true);
    EXPECT_EQ(controls.ButtonFinger(3), TouchControls::kNoFinger);

    controls.EmulateMouse(true, 1690, 640, false);  // not showing: nothing is taken
    EXPECT_EQ(controls.ButtonFinger(3), TouchControls::kNoFinger);
    controls.EmulateMouse(false, 0, 0, false);
}

TEST(NativeTouchQueue, TakeAllEmptiesTheQueue) {
    NativeTouchQueue& queue = GetNativeTouchQueue();
    // The queue is shared by the whole process, so events left by other code are dropped before
    // counting.
    queue.TakeAll();
    queue.Push({3, 10, 20, TouchPhase::Down, 5.0});
    queue.Push({3, 12, 20, TouchPhase::Move, 6.0});
    const std::vector<NativeTouchEvent> taken = queue.TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].phase, TouchPhase::Move);
    EXPECT_TRUE(queue.TakeAll().empty());
}
