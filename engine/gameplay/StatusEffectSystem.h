// Damage over time: a StatusEffect that game code adds to an entity takes health from its
// Character at a fixed interval until the effect expires and is removed.
//
//   StatusEffect burn;
//   burn.magnitude = 5.0f; // health per second
//   burn.duration = 3.0f;
//   burn.interval = 0.5f;
//   world.AddComponent(target, burn);
#pragma once

#include "world/System.h"

namespace nyra::gameplay {

struct StatusEffect {
    float magnitude = 0.0f; // health removed per second; 0 or less for an effect without damage
    float duration = 1.0f;  // seconds the effect lasts
    float elapsed = 0.0f;   // seconds since it began
    float interval = 1.0f;  // seconds between two damage ticks; an effect of 0 or less does no damage
    float tickTimer = 0.0f; // seconds accumulated toward the next damage tick
};

// "StatusEffectSystem" (Update, order 70): ages every StatusEffect; the tick that reaches
// `duration` removes the component (after the walk) and does no damage. Otherwise each whole
// `interval` accumulated takes interval x magnitude from the entity's Character health (an
// entity without Character takes the ticks without effect). Health is not clamped.
core::SystemDescriptor MakeStatusEffectSystem();

} // namespace nyra::gameplay
