#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyra::core {

// Names the calling thread for debuggers, `top -H` and crash reports. Linux keeps at most
// 15 bytes, so longer names are cut at a UTF-8 character boundary.
void SetCurrentThreadName(std::string_view name);

// The cut SetCurrentThreadName applies: at most maxBytes, never inside a UTF-8 sequence.
std::string TruncateUtf8(std::string_view text, size_t maxBytes);

// Gives the calling thread an alternate signal stack, so that a fatal-signal handler still
// runs after the thread overflowed its own stack, and records the thread's stack bounds.
// Once per thread (later calls do nothing); the signal stack is released when the thread
// ends. Engine threads call it as they start; the crash reporter calls it for the main thread.
void PrepareSignalStack();

// The calling thread's stack as PrepareSignalStack recorded it: [low, high). The main
// thread's high end stops below the program's arguments and environment. False for a thread
// that never prepared. Async-signal-safe.
bool GetThreadStackBounds(uintptr_t& low, uintptr_t& high);

} // namespace nyra::core
