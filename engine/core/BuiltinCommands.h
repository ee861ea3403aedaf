// The built-in console commands every console gets from ConsoleSystem::RegisterBuiltinCommands,
// and the hooks through which higher layers give them their effect. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nyra::core {

// Installed by the engine: "quit" calls it to request an orderly shutdown. Until one is
// installed (or after an empty function is installed) "quit" only logs and replies.
void SetQuitHook(std::function<void()> hook);
bool HasQuitHook();

// The "stat.memory" reply for the given use and capacity of the frame allocator.
std::string FormatFrameAllocatorUsage(uint64_t usedBytes, uint64_t capacityBytes);

} // namespace nyra::core
