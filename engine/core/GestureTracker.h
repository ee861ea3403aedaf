// Turns touch events into gestures: tap, double tap, pan, pinch, rotate and four swipes.
// Distances are in the touch coordinates, times in milliseconds. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::core {

enum class TouchPhase : uint8_t { Down = 0, Move = 1, Up = 2, Cancel = 3 };

enum class GestureType : uint8_t {
    Tap = 1, DoubleTap = 2,
    PanBegin = 4, PanUpdate = 5, PanEnd = 6,
    PinchBegin = 7, PinchUpdate = 8, PinchEnd = 9,
    RotateBegin = 10, RotateUpdate = 11, RotateEnd = 12,
    SwipeLeft = 13, SwipeRight = 14, SwipeUp = 15, SwipeDown = 16,
};

struct GestureEvent {
    GestureType type = GestureType::Tap;
    float x = 0, y = 0;
    float dx = 0, dy = 0;
    float scale = 1;
    float rotation = 0;  // radians
    int32_t fingerCount = 1;
    double time = 0;
};

class GestureTracker {
public:
    // Thresholds; the tap limits also decide when a touch counts as a mouse click.
    float tapMaxDistance = 10.0f;
    double tapMaxTime = 300.0;
    double doubleTapMaxInterval = 350.0;
    float doubleTapMaxDistance = 30.0f;
    float panStartDistance = 8.0f;
    float swipeMinDistance = 80.0f;
    double swipeMaxTime = 400.0;
    float pinchThreshold = 0.05f;   // relative change of the finger distance
    float rotateThreshold = 0.0873f; // radians, about 5 degrees

    // At most this many events are kept; beyond it the oldest are dropped.
    static constexpr size_t kMaxEvents = 256;

    // Any finger id is valid, 0 and negative ones included.
    void OnTouch(int32_t id, TouchPhase phase, float x, float y, double time);

    // Events in the order they were recognised since the last Clear (the input system clears
    // them at the start of each frame, so they are the gestures of the current frame).
    const std::vector<GestureEvent>& Events() const { return m_Events; }
    void ClearEvents() { m_Events.clear(); }
    // Forgets every finger and the last tap; the thresholds stay.
    void Reset();

private:
    struct Finger {
        int32_t id;
        float x, y;
        double time;
        float downX, downY;
        double downTime;
        float maxTravelSq;
    };

    Finger* FindFinger(int32_t id);
    void Emit(GestureEvent event);
    void DetectTapOrSwipe(const Finger& finger, float x, float y, double time);
    void UpdatePinchRotate(double time);

    std::vector<Finger> m_Fingers;  // active fingers in the order they came down
    std::vector<GestureEvent> m_Events;
    double m_LastTapTime = -1e18;
    float m_LastTapX = 0, m_LastTapY = 0;
    bool m_PanActive = false;
    int32_t m_PanFinger = 0;
    float m_PanLastX = 0, m_PanLastY = 0;
    bool m_TwoFingerBegun = false;
    bool m_HasPair = false;  // fingers A and B name a pair (ids alone cannot: 0 is a valid id)
    int32_t m_FingerA = 0, m_FingerB = 0;
    float m_StartDistance = 0, m_StartAngle = 0;
};

} // namespace nyra::core
