/*
 * Turns raw touch events into taps, double taps, swipes, pans and two-finger pinches and
 * rotations. OnTouch keeps the list of fingers now down, and their number picks the path: with one
 * finger a move feeds the pan and a lift goes to DetectTapOrSwipe, while with two a move goes to
 * UpdatePinchRotate. Results pass through Emit into m_Events, in the order they happened. A Move
 * needs its Down first, because travel is measured from the down point.
 */
#include "core/GestureTracker.h"

#include <algorithm>
#include <cmath>

namespace nyra::core {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

float Length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

} // namespace

void GestureTracker::Reset() {
    m_Fingers.clear();
    m_Events.clear();
    // So far in the past that a first tap cannot pass as the second half of a double tap.
    m_LastTapTime = -1e18;
    m_LastTapX = m_LastTapY = 0;
    m_PanActive = false;
    m_PanFinger = 0;
    m_PanLastX = m_PanLastY = 0;
    m_TwoFingerBegun = false;
    m_HasPair = false;
    m_FingerA = m_FingerB = 0;
    m_StartDistance = m_StartAngle = 0;
}

GestureTracker::Finger* GestureTracker::FindFinger(int32_t id) {
    auto it = std::find_if(m_Fingers.begin(), m_Fingers.end(), [&](const Finger& f) { return f.id == id; });
    return it == m_Fingers.end() ? nullptr : &*it;
}

void GestureTracker::Emit(GestureEvent event) {
    // Nobody may drain the list for a while (a frame without a reader); keep the newest.
    if (m_Events.size() >= kMaxEvents) m_Events.erase(m_Events.begin(), m_Events.begin() + (m_Events.size() - kMaxEvents + 1));
    m_Events.push_back(event);
}

void GestureTracker::OnTouch(int32_t id, TouchPhase phase, float x, float y, double time) {
    switch (phase) {
        case TouchPhase::Down: {
            // A Down for an id that is already tracked restarts that finger in place, so an id
            // appears once in the list.
            Finger* finger = FindFinger(id);
            if (!finger) {
                m_Fingers.push_back({});
                finger = &m_Fingers.back();
            }
            *finger = Finger{id, x, y, time, x, y, time, 0.0f};
            if (m_Fingers.size() == 2) {
                const Finger& a = m_Fingers[0];
                const Finger& b = m_Fingers[1];
                m_FingerA = a.id;
                m_FingerB = b.id;
                m_HasPair = true;
                // The pair is measured when the second finger lands; later scale and rotation are
                // relative to this distance and angle, not to the previous move.
                m_StartDistance = Length(b.x - a.x, b.y - a.y);
                m_StartAngle = std::atan2(b.y - a.y, b.x - a.x);
                m_TwoFingerBegun = false;
                m_PanActive = false;  // a second finger turns a pan into a two-finger gesture, silently
            }
            break;
        }
        case TouchPhase::Move: {
            Finger* finger = FindFinger(id);
            if (!finger) break;
            finger->x = x;
            finger->y = y;
            finger->time = time;
            const float ddx = x - finger->downX, ddy = y - finger->downY;
            // Keeps the farthest distance from the down point, so a finger that wanders off and
            // comes back is not taken for a tap.
            finger->maxTravelSq = std::max(finger->maxTravelSq, ddx * ddx + ddy * ddy);

            if (m_Fingers.size() == 1 && !m_TwoFingerBegun) {
                if (!m_PanActive && Length(ddx, ddy) >= panStartDistance) {
                    m_PanActive = true;
                    m_PanFinger = id;
                    GestureEvent e;
                    e.type = GestureType::PanBegin;
                    // The first event carries the travel since the finger went down, so the deltas
                    // add up to the whole displacement: down at x 100, begin at 120 and update at
                    // 125 give 20 + 5 = 25.
                    e.x = x, e.y = y, e.dx = ddx, e.dy = ddy, e.time = time;
                    Emit(e);
                    m_PanLastX = x;
                    m_PanLastY = y;
                } else if (m_PanActive && id == m_PanFinger) {
                    GestureEvent e;
                    e.type = GestureType::PanUpdate;
                    e.x = x, e.y = y, e.dx = x - m_PanLastX, e.dy = y - m_PanLastY, e.time = time;
                    Emit(e);
                    m_PanLastX = x;
                    m_PanLastY = y;
                }
            } else if (m_Fingers.size() == 2 && m_HasPair) {
                UpdatePinchRotate(time);
            }
            break;
        }
        case TouchPhase::Up:
        case TouchPhase::Cancel: {
            // Lifting or cancelling either finger of the pair ends both gestures; a third finger
            // going up does not.
            if (m_TwoFingerBegun && m_HasPair && (id == m_FingerA || id == m_FingerB)) {
                GestureEvent e;
                e.fingerCount = 2;
                e.time = time;
                e.type = GestureType::PinchEnd;
                Emit(e);
                e.type = GestureType::RotateEnd;
                Emit(e);
                m_TwoFingerBegun = false;
                m_HasPair = false;
                m_FingerA = m_FingerB = 0;
                m_StartDistance = m_StartAngle = 0;
            }
            Finger* finger = FindFinger(id);
            if (phase == TouchPhase::Up && m_Fingers.size() == 1 && finger && !m_TwoFingerBegun) {
                // Must come before the pan is closed below, because DetectTapOrSwipe reads
                // m_PanActive to rule out a tap. A fast pan can therefore give a swipe followed by
                // PanEnd.
                DetectTapOrSwipe(*finger, x, y, time);
            }
            if (m_PanActive && m_PanFinger == id) {
                if (phase != TouchPhase::Cancel) {
                    GestureEvent e;
                    e.type = GestureType::PanEnd;
                    e.x = x, e.y = y, e.time = time;
                    Emit(e);
                }
                m_PanActive = false;
            }
            std::erase_if(m_Fingers, [&](const Finger& f) { return f.id == id; });
            break;
        }
    }
}

void GestureTracker::DetectTapOrSwipe(const Finger& finger, float x, float y, double time) {
    const double elapsed = time - finger.downTime;
    const float dx = x - finger.downX, dy = y - finger.downY;
    const float travel = std::sqrt(std::max(dx * dx + dy * dy, finger.maxTravelSq));

    GestureEvent e;
    e.x = x;
    e.y = y;
    e.time = time;
    if (!m_PanActive && elapsed <= tapMaxTime && travel <= tapMaxDistance) {
        if (time - m_LastTapTime <= doubleTapMaxInterval && Length(x - m_LastTapX, y - m_LastTapY) <= doubleTapMaxDistance) {
            e.type = GestureType::DoubleTap;
            m_LastTapTime = -1e18;  // a third tap starts afresh
        } else {
            e.type = GestureType::Tap;
            m_LastTapTime = time;
            m_LastTapX = x;
            m_LastTapY = y;
        }
        Emit(e);
        return;
    }
    if (elapsed <= swipeMaxTime && travel >= swipeMinDistance) {
        e.dx = dx;
        e.dy = dy;
        if (std::fabs(dx) > std::fabs(dy)) {
            e.type = dx > 0 ? GestureType::SwipeRight : GestureType::SwipeLeft;
        } else {
            e.type = dy > 0 ? GestureType::SwipeDown : GestureType::SwipeUp;  // screen y grows downwards
        }
        Emit(e);
    }
}

void GestureTracker::UpdatePinchRotate(double time) {
    const Finger* a = FindFinger(m_FingerA);
    const Finger* b = FindFinger(m_FingerB);
    // With three fingers down, one of the pair may have left before the gesture began, so its id
    // can be missing here. A start distance of zero would make the scale a division by zero.
    if (!a || !b || !(m_StartDistance > 0.0f)) return;

    const float distance = Length(b->x - a->x, b->y - a->y);
    float angle = std::atan2(b->y - a->y, b->x - a->x) - m_StartAngle;
    // Both angles lie between -pi and pi, so one turn is enough to bring the difference back to
    // the short way round. From 3.0 to -3.0 gives -6.0, which becomes about 0.28.
    if (angle > kPi) angle -= kTwoPi;
    if (angle < -kPi) angle += kTwoPi;
    const float scale = distance / m_StartDistance;

    GestureEvent e;
    e.x = (a->x + b->x) * 0.5f;
    e.y = (a->y + b->y) * 0.5f;
    e.fingerCount = 2;
    e.time = time;
    if (m_TwoFingerBegun) {
        e.scale = scale;
        e.rotation = angle;
        e.type = GestureType::PinchUpdate;
        Emit(e);
        e.type = GestureType::RotateUpdate;
        Emit(e);
        return;
    }
    // A scale of 1.25 means the fingers are a quarter farther apart than at the start. Crossing
    // either threshold starts the shared two-finger state, after which a move sends both updates;
    // one move can cross both and send both begins.
    if (std::fabs(scale - 1.0f) >= pinchThreshold) {
        e.type = GestureType::PinchBegin;
        e.scale = scale;
        e.rotation = 0;
        Emit(e);
        m_TwoFingerBegun = true;
    }
    if (std::fabs(angle) >= rotateThreshold) {
        e.type = GestureType::RotateBegin;
        e.scale = 1;
        e.rotation = angle;
        Emit(e);
        m_TwoFingerBegun = true;
    }
}

} // namespace nyra::core
