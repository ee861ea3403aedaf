// The on-screen virtual gamepad: one floating analog stick and five round buttons laid out on
// the 1920 x 1080 UI canvas. It writes into the input system's gamepad state, so bindings such
// as "PadAxis:LeftX" and "Pad:A" work unchanged. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/GestureTracker.h"
#include "core/InputBinding.h"

namespace nyra::core {

class InputSystem;

inline constexpr float kCanvasWidth = 1920.0f;
inline constexpr float kCanvasHeight = 1080.0f;
inline constexpr float kCanvasAspect = 1.7777778f;

// canvas = (window - offset) * scale
struct CanvasLetterbox {
    float scaleX = 1, scaleY = 1;
    float offsetX = 0, offsetY = 0;
};

// The 16:9 canvas fitted into a width x height area with bars at the sides or at the top and
// bottom; identity for a size that is not positive.
CanvasLetterbox ComputeCanvasLetterbox(float width, float height);

struct TouchButtonOverlay {
    float x = 0, y = 0, radius = 0;
    const char* label = "";
    bool pressed = false;
};

struct TouchOverlay {
    bool visible = true;
    float baseX = 0, baseY = 0, baseRadius = 0;
    float knobX = 0, knobY = 0, knobRadius = 0;
    bool stickActive = false;
    std::array<TouchButtonOverlay, 5> buttons{};
};

class TouchControls {
public:
    struct Button {
        PadButton padButton;
        const char* label;
        float x, y, radius;
    };
    static constexpr int kButtonCount = 5;
    static constexpr int32_t kNoFinger = -1;

    // Layout, in canvas units.
    float stickCenterX = 260, stickCenterY = 820;
    float stickHitRadius = 170;    // a touch this close to the centre takes the stick
    float stickTravelRadius = 110; // the knob moves at most this far from where the finger landed
    float knobRadius = 62;
    std::array<Button, kButtonCount> buttons{{
        {PadButton::A, "A", 1690, 880, 72},
        {PadButton::B, "B", 1830, 760, 62},
        {PadButton::X, "X", 1550, 760, 62},
        {PadButton::Y, "Y", 1690, 640, 62},
        {PadButton::Start, "II", 1870, 50, 40},
    }};

    // The window-to-canvas mapping, refreshed every frame from the UI viewport.
    void SetCanvasMapping(const CanvasLetterbox& mapping) { m_Mapping = mapping; }
    const CanvasLetterbox& CanvasMapping() const { return m_Mapping; }

    // One touch in window pixels; true when the controls took it (then it goes no further).
    bool OnTouch(int32_t finger, TouchPhase phase, float x, float y);
    // Moves the stick towards a canvas point (clamped to the travel radius around its origin).
    void MoveStick(float canvasX, float canvasY);
    // A new finger at a canvas point: the stick when it is free and within reach, else the first
    // free button containing the point. False when nothing takes it.
    bool TryTake(int32_t finger, float canvasX, float canvasY);
    // Lets go of what `finger` holds: the stick first, else the first button it holds.
    void ReleaseFinger(int32_t finger);
    void ReleaseAll();

    // The mouse plays finger 0 on the desktop (no touch events are made): `leftDown` and the
    // pointer in window pixels, once per frame; `active` says whether the controls show.
    void EmulateMouse(bool leftDown, float windowX, float windowY, bool active);
    // The frame's write-back: while active, the stick and buttons go into the pad state; in the
    // first inactive frame everything is released and neutral values are written once.
    void Update(InputSystem& input, bool active);

    // LeftX / LeftY = the stick output; each button's pad button is down while it holds a finger.
    void WriteInput(InputSystem& input) const;
    TouchOverlay BuildOverlay() const;

    int32_t StickFinger() const { return m_StickFinger; }
    int32_t ButtonFinger(int index) const { return m_ButtonFingers[index]; }
    float StickOutputX() const { return m_OutputX; }
    float StickOutputY() const { return m_OutputY; }
    float KnobX() const { return m_KnobX; }
    float KnobY() const { return m_KnobY; }

private:
    void ReleaseStick();
    int FindButtonOfFinger(int32_t finger) const;

    CanvasLetterbox m_Mapping;
    int32_t m_StickFinger = kNoFinger;
    float m_OriginX = 0, m_OriginY = 0;
    float m_OutputX = 0, m_OutputY = 0;
    float m_KnobX = 260, m_KnobY = 820;
    std::array<int32_t, kButtonCount> m_ButtonFingers{kNoFinger, kNoFinger, kNoFinger, kNoFinger, kNoFinger};
    bool m_MouseWasDown = false;
    bool m_MouseHoldsControl = false;
    bool m_WasActive = false;
};

} // namespace nyra::core
