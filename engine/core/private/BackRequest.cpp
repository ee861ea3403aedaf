/*
 * Counts back requests in one atomic; a take returns the count and zeroes it in the same step.
 */
#include "core/BackRequest.h"

#include <atomic>

namespace nyra::core {
namespace {
std::atomic<uint32_t> g_BackRequests{0};
}

void RequestPlatformBack() { g_BackRequests.fetch_add(1); }

uint32_t TakePlatformBackRequests() { return g_BackRequests.exchange(0); }

} // namespace nyra::core
