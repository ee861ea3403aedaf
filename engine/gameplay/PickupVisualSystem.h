// Pickups bob up and down and spin about world up until they are collected. Main thread, as a
// world system.
#pragma once

#include "world/System.h"

namespace nyra::gameplay {

// "PickupVisualSystem" (Update, order 67): advances the pickup clock by the step, then for
// every entity with Transform and Pickup that is not `collected` adds
// sin(clock x bobSpeed) x bobHeight x dt to position.y (a swing of amplitude
// bobHeight / bobSpeed) and turns it by spinSpeed degrees per second about
// world +Y, after its existing rotation; the result is normalised, so that rounding never grows
// it into a scale.
//
// A pickup whose bobSpeed, bobHeight or spinSpeed is not a finite number is repaired in place
// to the default (2, 0.2, 90) with one Gameplay warning.
core::SystemDescriptor MakePickupVisualSystem();

// The pickup clock: the seconds every "PickupVisualSystem" of the process has accumulated
// since start-up. Kept in double precision, so the bob never freezes however long a run lasts.
double PickupClock();

} // namespace nyra::gameplay
