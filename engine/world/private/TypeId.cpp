#include "world/TypeId.h"

#include <atomic>

namespace nyra::core::detail {

uint32_t NextTypeId() {
    static std::atomic<uint32_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace nyra::core::detail
