// The built-in console commands every console gets from ConsoleSystem::RegisterBuiltinCommands,
// and the hooks through which higher layers give them their effect. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/VirtualPath.h"

namespace nyra::core {

// Installed by the engine: "quit" calls it to request an orderly shutdown. Until one is
// installed (or after an empty function is installed) "quit" only logs and replies.
void SetQuitHook(std::function<void()> hook);
bool HasQuitHook();

// Installed by the subsystems that can act on "exec" (the script host) and "spawn" (the
// prefab loader): given the command's first argument and the origin of the line (a Content
// line's path is a content path; the lines of a script "exec" runs are Content lines), they
// return whether it worked. Without a hook the command replies that nothing can run it,
// rather than claiming success.
using ContentCommandHook = std::function<bool(const std::string& argument, FileOrigin origin)>;
void SetExecHook(ContentCommandHook hook);
void SetSpawnHook(ContentCommandHook hook);

// The "stat.memory" reply for the given use and capacity of the frame allocator.
std::string FormatFrameAllocatorUsage(uint64_t usedBytes, uint64_t capacityBytes);

} // namespace nyra::core
