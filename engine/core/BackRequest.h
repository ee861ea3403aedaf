// The platform's back request: a phone's back button, which SDL delivers as the AC Back key.
// Any thread may ask; the engine answers the pending requests once a frame on the main thread
// (Engine::ProcessTouchInput), where a back request reads as an Escape press.
#pragma once

#include <cstdint>

namespace nyra::core {

// Counts one request. Lock-free; safe from any thread.
void RequestPlatformBack();
// The requests since the last call; the count goes back to 0.
uint32_t TakePlatformBackRequests();

} // namespace nyra::core
