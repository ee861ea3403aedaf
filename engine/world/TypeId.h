// Process-wide ids of component and resource types.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace nyra::core {

// What TypeIdIfAssigned gives for a type that has no id yet; never a type's id.
inline constexpr uint32_t kUnassignedTypeId = 0xFFFFFFFFu;

namespace detail {
// Gives `slot` the next id of the one process-wide counter (starts at 0) unless another thread
// did first, and returns the slot's id. Any thread; takes a lock, once per type.
uint32_t AssignTypeId(std::atomic<uint32_t>& slot);

template <typename T>
struct TypeIdHolder {
    // Constant-initialised: it reads as unassigned before any code runs, static constructors
    // included, so reading it needs no guard.
    static inline std::atomic<uint32_t> id{kUnassignedTypeId};
};
} // namespace detail

// The 32-bit id of component or resource type T, taken from the shared counter the first time
// T is asked for and the same for the rest of the run. Ids follow the order of first use, so
// nothing may depend on their values; they are never written to files or sent to peers.
// Components and resources share the counter. Callable from any thread.
template <typename T>
uint32_t TypeId() {
    std::atomic<uint32_t>& slot = detail::TypeIdHolder<std::remove_cvref_t<T>>::id;
    const uint32_t id = slot.load(std::memory_order_relaxed);
    if (id != kUnassignedTypeId) [[likely]]
        return id;
    return detail::AssignTypeId(slot);
}

// T's id when TypeId<T>() has given it one, else kUnassignedTypeId; assigns nothing. For a
// cache test that compares with ids already in use: a type without an id cannot match them,
// and the test costs one load. Any thread.
template <typename T>
uint32_t TypeIdIfAssigned() {
    return detail::TypeIdHolder<std::remove_cvref_t<T>>::id.load(std::memory_order_relaxed);
}

} // namespace nyra::core
