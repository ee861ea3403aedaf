/*
 * Keeps one process-wide set of insets behind a mutex; getter and setter copy the whole struct
 * under the lock, so no reader sees half of an update.
 */
#include "core/SafeAreaInsets.h"

#include <mutex>

namespace nyra::core {

namespace {

std::mutex& InsetsMutex() {
    static std::mutex mutex;
    return mutex;
}

SafeAreaInsets& Insets() {
    static SafeAreaInsets insets;  // the desktop has no notch: all 0
    return insets;
}

} // namespace

SafeAreaInsets GetSafeAreaInsets() {
    std::lock_guard<std::mutex> lock(InsetsMutex());
    return Insets();
}

void SetSafeAreaInsets(const SafeAreaInsets& insets) {
    std::lock_guard<std::mutex> lock(InsetsMutex());
    Insets() = insets;
}

} // namespace nyra::core
