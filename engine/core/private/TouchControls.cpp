/*
 * Maps fingers, or the mouse standing in for one, to an on-screen stick and buttons, and writes
 * the result as pad input. Window positions are first converted to canvas units through the
 * letterbox mapping. A control belongs to the finger that took it until that finger ends or is
 * released, wherever it moves meanwhile. Update publishes the held state to the input system, and
 * BuildOverlay gives the same state to the drawing side.
 */
#include "core/TouchControls.h"

#include <algorithm>
#include <cmath>

#include "core/InputSystem.h"

namespace nyra::core {

namespace {

bool WithinCircle(float x, float y, float cx, float cy, float radius) {
    const float dx = x - cx, dy = y - cy;
    return std::sqrt(dx * dx + dy * dy) <= radius;
}

} // namespace

CanvasLetterbox ComputeCanvasLetterbox(float width, float height) {
    CanvasLetterbox box;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes; the divisions below need positive sizes.
    if (!(width > 0.0f) || !(height > 0.0f)) return box;
    float fittedWidth = width, fittedHeight = height;
    const float aspect = width / height;
    if (aspect > kCanvasAspect) {
        fittedWidth = height * kCanvasAspect;
        box.offsetX = (width - fittedWidth) * 0.5f;
    } else if (aspect < kCanvasAspect) {
        fittedHeight = width / kCanvasAspect;
        box.offsetY = (height - fittedHeight) * 0.5f;
    }
    box.scaleX = kCanvasWidth / fittedWidth;
    box.scaleY = kCanvasHeight / fittedHeight;
    return box;
}

bool TouchControls::OnTouch(int32_t finger, TouchPhase phase, float x, float y) {
    const float cx = (x - m_Mapping.offsetX) * m_Mapping.scaleX;
    const float cy = (y - m_Mapping.offsetY) * m_Mapping.scaleY;
    const bool ending = phase == TouchPhase::Up || phase == TouchPhase::Cancel;

    if (m_StickFinger != kNoFinger && finger == m_StickFinger) {
        if (ending) {
            ReleaseStick();
        } else {
            MoveStick(cx, cy);
        }
        return true;
    }
    const int held = FindButtonOfFinger(finger);
    if (held >= 0) {
        if (ending) m_ButtonFingers[static_cast<size_t>(held)] = kNoFinger;
        return true;
    }
    // Only a fresh press can take a control: a finger that slides onto a button from elsewhere is
    // left to the caller.
    if (phase != TouchPhase::Down) return false;
    return TryTake(finger, cx, cy);
}

bool TouchControls::TryTake(int32_t finger, float canvasX, float canvasY) {
    if (m_StickFinger == kNoFinger && WithinCircle(canvasX, canvasY, stickCenterX, stickCenterY, stickHitRadius)) {
        m_StickFinger = finger;
        // The stick is centred where the finger lands, so MoveStick starts from zero output
        // however far off the centre the touch was.
        m_OriginX = canvasX;
        m_OriginY = canvasY;
        MoveStick(canvasX, canvasY);
        return true;
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (!WithinCircle(canvasX, canvasY, buttons[i].x, buttons[i].y, buttons[i].radius)) continue;
        // The first button under the point decides; when another finger holds it the touch
        // goes on to the input system.
        if (m_ButtonFingers[i] != kNoFinger) return false;
        m_ButtonFingers[i] = finger;
        return true;
    }
    return false;
}

void TouchControls::MoveStick(float canvasX, float canvasY) {
    float dx = canvasX - m_OriginX, dy = canvasY - m_OriginY;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Beyond the travel radius the offset is shortened but keeps its direction. With a radius of
    // 50, a drag of (60, 80) has length 100, so k is 0.5, the knob moves (30, 40) and the output
    // is (0.6, 0.8).
    if (length > stickTravelRadius && length > 0.0f) {
        const float k = stickTravelRadius / length;
        dx *= k;
        dy *= k;
    }
    if (stickTravelRadius > 0.0f) {
        m_OutputX = dx / stickTravelRadius;
        m_OutputY = dy / stickTravelRadius;
    } else {
        m_OutputX = m_OutputY = 0.0f;
    }
    m_KnobX = m_OriginX + dx;
    m_KnobY = m_OriginY + dy;
}

void TouchControls::ReleaseStick() {
    m_StickFinger = kNoFinger;
    m_OutputX = m_OutputY = 0.0f;
    m_KnobX = stickCenterX;
    m_KnobY = stickCenterY;
}

int TouchControls::FindButtonOfFinger(int32_t finger) const {
    // Free buttons store kNoFinger, so searching for it would report a free button as held.
    if (finger == kNoFinger) return -1;
    for (size_t i = 0; i < m_ButtonFingers.size(); ++i) {
        if (m_ButtonFingers[i] == finger) return static_cast<int>(i);
    }
    return -1;
}

void TouchControls::ReleaseFinger(int32_t finger) {
    if (finger == kNoFinger) return;
    if (m_StickFinger == finger) {
        ReleaseStick();
        return;
    }
    const int held = FindButtonOfFinger(finger);
    if (held >= 0) m_ButtonFingers[static_cast<size_t>(held)] = kNoFinger;
}

void TouchControls::ReleaseAll() {
    ReleaseStick();
    m_ButtonFingers.fill(kNoFinger);
}

void TouchControls::EmulateMouse(bool leftDown, float windowX, float windowY, bool active) {
    constexpr int32_t kMouseFinger = 0;
    const float cx = (windowX - m_Mapping.offsetX) * m_Mapping.scaleX;
    const float cy = (windowY - m_Mapping.offsetY) * m_Mapping.scaleY;
    if (!leftDown) {
        if (m_MouseWasDown && m_MouseHoldsControl) ReleaseFinger(kMouseFinger);
        m_MouseHoldsControl = false;
        m_MouseWasDown = false;
        return;
    }
    // While the button stays down only the stick follows the mouse; a press that took nothing
    // cannot pick up a control later by dragging.
    if (m_MouseWasDown) {
        if (m_MouseHoldsControl && m_StickFinger == kMouseFinger) MoveStick(cx, cy);
        return;
    }
    m_MouseHoldsControl = false;
    if (active) {
        // Finger 0 may already hold a control through OnTouch. It is then adopted, since TryTake
        // would find that control occupied.
        if (m_StickFinger == kMouseFinger) {
            MoveStick(cx, cy);
            m_MouseHoldsControl = true;
        } else if (FindButtonOfFinger(kMouseFinger) >= 0) {
            m_MouseHoldsControl = true;
        } else {
            m_MouseHoldsControl = TryTake(kMouseFinger, cx, cy);
        }
    }
    // Set even when inactive, so a press begun while the controls were hidden does not grab one
    // when they appear.
    m_MouseWasDown = true;
}

void TouchControls::Update(InputSystem& input, bool active) {
    if (!active) {
        // After the one neutral write nothing more is sent, so hidden controls do not keep
        // overwriting the pad state.
        if (!m_WasActive) return;
        // The controls just went away: let go of everything and write neutral values once.
        ReleaseAll();
    }
    WriteInput(input);
    m_WasActive = active;
}

void TouchControls::WriteInput(InputSystem& input) const {
    input.SetPadAxis(PadAxis::LeftX, std::clamp(m_OutputX, -1.0f, 1.0f));
    input.SetPadAxis(PadAxis::LeftY, std::clamp(m_OutputY, -1.0f, 1.0f));
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (static_cast<int>(buttons[i].padButton) < kPadButtonCount) {
            input.SetPadButton(buttons[i].padButton, m_ButtonFingers[i] != kNoFinger);
        }
    }
}

TouchOverlay TouchControls::BuildOverlay() const {
    TouchOverlay overlay;
    overlay.stickActive = m_StickFinger != kNoFinger;
    // A held stick is drawn around the point where the finger landed, a free one at its configured
    // centre.
    overlay.baseX = overlay.stickActive ? m_OriginX : stickCenterX;
    overlay.baseY = overlay.stickActive ? m_OriginY : stickCenterY;
    overlay.baseRadius = stickHitRadius;
    overlay.knobX = overlay.stickActive ? m_KnobX : stickCenterX;
    overlay.knobY = overlay.stickActive ? m_KnobY : stickCenterY;
    overlay.knobRadius = knobRadius;
    for (size_t i = 0; i < buttons.size(); ++i) {
        overlay.buttons[i] = {buttons[i].x, buttons[i].y, buttons[i].radius, buttons[i].label,
                              m_ButtonFingers[i] != kNoFinger};
    }
    return overlay;
}

} // namespace nyra::core
