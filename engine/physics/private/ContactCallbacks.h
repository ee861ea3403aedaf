// The physics library's process-wide contact hooks, installed once: material combination for
// every new contact point, and the "began" event of a pair whose manifold gains its first
// point. A body's collision object names its world (user pointer) and slot (user index), so
// several worlds in one process each hear only their own bodies.
#pragma once

namespace nyra::physics {

void InstallContactCallbacks();

} // namespace nyra::physics
