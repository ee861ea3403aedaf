/*
 * Collects touch events under a mutex until a reader takes the whole batch in arrival order.
 */
#include "core/NativeTouchQueue.h"

namespace nyra::core {

void NativeTouchQueue::Push(const NativeTouchEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
}

std::vector<NativeTouchEvent> NativeTouchQueue::TakeAll() {
    std::vector<NativeTouchEvent> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping with an empty vector empties the queue without copying events under the lock.
        taken.swap(events);
    }
    return taken;
}

NativeTouchQueue& GetNativeTouchQueue() {
    static NativeTouchQueue queue;
    return queue;
}

} // namespace nyra::core
