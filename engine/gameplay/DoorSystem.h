// Doors swing toward their open or closed angle about their hinge axis. Main thread, as a
// world system.
#pragma once

#include "world/System.h"

namespace nyra::gameplay {

// "DoorSystem" (Update, order 66): for every entity with Transform and Door, moves
// `currentAngle` toward `openAngle` (isOpen) or 0 at `openSpeed` degrees per second, landing
// exactly on the target when less than one step is left, and stops writing once within 0.1
// degree of it. While it moves, the Transform's rotation is replaced by the turn of
// `currentAngle` about the normalised hinge axis (closed is the identity).
//
// A door whose angle or speed is not a finite number, whose speed is negative, or whose hinge
// axis is zero or not finite is repaired in place to the default value (90, 2, +Y) with one
// Gameplay warning.
core::SystemDescriptor MakeDoorSystem();

} // namespace nyra::gameplay
