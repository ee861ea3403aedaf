// Knockback: a push that game code gives an entity, moving its Transform by a velocity that
// decays until it dies out; the component is removed then.
#pragma once

#include <glm/vec3.hpp>

#include "world/System.h"

namespace nyra::gameplay {

struct Knockback {
    glm::vec3 velocity{0.0f};  // metres per second
    float deceleration = 0.0f; // metres per second the push slows each second
    float duration = 0.0f;     // seconds the knockback counts as active
    float elapsed = 0.0f;      // seconds since it began
    bool active = true;        // true until `elapsed` reaches `duration`
};

// "KnockbackSystem" (Update, order 71): moves every entity with Transform and Knockback by
// dt x velocity, slows the push along its own direction (never reversing it; at 0.1 m/s or
// less it stops), and removes the component once it has stopped and is no longer active.
core::SystemDescriptor MakeKnockbackSystem();

} // namespace nyra::gameplay
