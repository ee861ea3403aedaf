// Process-wide ids of component and resource types.
#pragma once

#include <cstdint>
#include <type_traits>

namespace nyra::core {

namespace detail {
// Takes the next id from the one process-wide atomic counter (starts at 0). Any thread.
uint32_t NextTypeId();

template <typename T>
struct TypeIdHolder {
    // A function-local static: its initialisation is thread-safe, so a type gets one id even
    // when two threads ask for it first at once.
    static uint32_t Get() {
        static const uint32_t id = NextTypeId();
        return id;
    }
};
} // namespace detail

// The 32-bit id of component or resource type T, taken from the shared counter the first time
// T is asked for and the same for the rest of the run. Ids follow the order of first use, so
// nothing may depend on their values; they are never written to files or sent to peers.
// Components and resources share the counter. Callable from any thread.
template <typename T>
uint32_t TypeId() {
    return detail::TypeIdHolder<std::remove_cvref_t<T>>::Get();
}

} // namespace nyra::core
