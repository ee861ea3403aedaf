// The cooldown of interactable scene objects. Main thread, as a world system.
#pragma once

#include "world/System.h"

namespace nyra::gameplay {

// "InteractionSystem" (Update, order 65): for every Interactable, runs `cooldownRemaining`
// down to exactly 0 and clears `triggered`. A trigger set by a system or script that runs
// after order 65 is therefore seen by everything until this system runs again.
core::SystemDescriptor MakeInteractionSystem();

} // namespace nyra::gameplay
