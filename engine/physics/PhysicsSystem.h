// The body calls that code outside the physics systems makes on bodies it holds by id: the Lua
// bindings, the visual-script impulse hook and destruction. Reached through
// PhysicsWorld::GetPhysicsSystem, which is null before Init; use it only while
// PhysicsWorld::IsInitialized holds.
//
//   if (PhysicsSystem* system = physics.GetPhysicsSystem()) system->AddImpulse(body, {0, 5, 0});
//
// Main thread only. Stale ids are ignored (reads give zero). Non-finite arguments are refused
// with one Physics warning.
#pragma once

#include <optional>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"

namespace nyra::physics {

struct BulletWorld;

class PhysicsSystem {
public:
    explicit PhysicsSystem(BulletWorld& world) : m_World(world) {}

    // A dynamic body's velocity grows by impulse / mass (clamped to 500 m/s) and it wakes;
    // static and kinematic bodies ignore it.
    void AddImpulse(BodyId id, const glm::vec3& impulse);
    // A force on a dynamic body's centre of mass for the next step; wakes the body.
    void AddForce(BodyId id, const glm::vec3& force);
    glm::vec3 GetLinearVelocity(BodyId id) const;
    void SetLinearVelocity(BodyId id, const glm::vec3& velocity);
    // Places the body's origin and rotation (normalised; length 0 is the identity) at once. A
    // kinematic body gets no velocity from the move; a dynamic body keeps its velocity. With
    // `activate` the body wakes.
    void SetPositionAndRotation(BodyId id, const glm::vec3& position, const glm::quat& rotation, bool activate = true);
    // The closest body along origin -> origin + direction (the direction's length is the ray's
    // length), sensors included; none for a zero direction.
    std::optional<RayHit> CastRay(const glm::vec3& origin, const glm::vec3& direction) const;

private:
    BulletWorld& m_World;
};

} // namespace nyra::physics
