// Projectiles: entities that fly by their own velocity, age, and are destroyed when their time
// or range runs out. They do not use the physics world and test no collisions; game code adds
// a Projectile to an entity that has a Transform, the world system moves it.
//
//   world.AddComponent(bullet, Transform{muzzle});
//   Projectile p;
//   p.velocity = aim * 40.0f;
//   world.AddComponent(bullet, p);
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "world/EntityID.h"
#include "world/System.h"

namespace nyra::gameplay {

enum class ProjectileKind : uint8_t {
    Ballistic = 0, // gravity and drag, faces its direction of travel
    Instant = 1,   // lives for exactly one tick
    Homing = 2,    // turns toward `target` at a constant speed
};

struct Projectile {
    uint8_t kind = 0;              // a ProjectileKind; other values only age
    glm::vec3 velocity{0.0f};      // metres per second
    float gravity = -9.81f;        // added to velocity.y per second (Ballistic)
    float drag = 0.0f;             // share of the velocity removed per second (Ballistic, when > 0)
    EntityID target{};             // what a Homing projectile steers toward; null for none
    float turnRate = 2.0f;         // share of the turn toward the target per second (Homing)
    float lifetime = 5.0f;         // seconds
    float age = 0.0f;              // seconds lived so far
    float maxDistance = 1000.0f;   // metres
    float distanceTravelled = 0.0f;
    bool active = true;            // false once spent; an inactive projectile is destroyed
};

// "ProjectileSystem" (Update, order 55): moves every entity with Transform and Projectile,
// ages it, and destroys it at the end of the tick once it is spent (lifetime or range reached,
// an Instant projectile's one tick, `active` cleared by game code). A Homing projectile keeps
// its velocity for a step in which it cannot steer (no speed, or the target at its position).
core::SystemDescriptor MakeProjectileSystem();

} // namespace nyra::gameplay
