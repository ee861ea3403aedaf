// Touch events from a platform's touch source, which may append from any thread; the engine
// drains the queue once per frame on the main thread. The desktop platform has no source.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/GestureTracker.h"

namespace nyra::core {

struct NativeTouchEvent {
    int32_t finger = 0;
    float x = 0, y = 0;  // window pixels
    TouchPhase phase = TouchPhase::Down;
    double time = 0;     // milliseconds from any fixed origin
};

struct NativeTouchQueue {
    std::mutex mutex;
    std::vector<NativeTouchEvent> events;

    void Push(const NativeTouchEvent& event);
    // Moves every queued event out, leaving the queue empty; the lock is held only for the move.
    std::vector<NativeTouchEvent> TakeAll();
};

NativeTouchQueue& GetNativeTouchQueue();

} // namespace nyra::core
