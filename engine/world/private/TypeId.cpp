#include "world/TypeId.h"

#include <mutex>

namespace nyra::core::detail {

uint32_t AssignTypeId(std::atomic<uint32_t>& slot) {
    // One lock for the counter and the slot: two threads asking for a new type at once give it
    // one id, and ids stay dense in order of first use.
    static std::mutex mutex;
    static uint32_t next = 0;
    const std::lock_guard<std::mutex> lock(mutex);
    uint32_t id = slot.load(std::memory_order_relaxed);
    if (id == kUnassignedTypeId) {
        id = next++;
        slot.store(id, std::memory_order_relaxed);
    }
    return id;
}

} // namespace nyra::core::detail
