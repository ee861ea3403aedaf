/*
 * Acts on single bodies and casts rays, finding each body by id in the BulletWorld's table. Input
 * that is not finite is logged and refused before it reaches the simulation. Velocity and force
 * calls apply to dynamic bodies only and silently ignore others, while placement works on any body
 * found. Impulses and set velocities share one speed clamp; forces do not pass through it.
 */
#include "physics/PhysicsSystem.h"

#include <cmath>

#include "core/Log.h"
#include "physics/private/BulletMath.h"
#include "physics/private/BulletWorld.h"
#include "physics/private/FiniteInput.h"

namespace nyra::physics {
namespace {

// The velocity after adding `delta`, clamped to the speed limit. In double precision, so a
// huge impulse on a light body is clamped instead of overflowing.
btVector3 ClampedVelocity(const btVector3& velocity, const glm::dvec3& delta) {
    const glm::dvec3 v = glm::dvec3(velocity.x(), velocity.y(), velocity.z()) + delta;
    const double speed = glm::length(v);
    // Such a speed cannot be scaled back to the limit, so the body keeps the velocity it had.
    if (!std::isfinite(speed)) return velocity;
    // Scaling the whole vector keeps its direction: at twice the limit, each component is halved.
    const glm::dvec3 clamped = speed > kMaxLinearSpeed ? v * (kMaxLinearSpeed / speed) : v;
    return btVector3(static_cast<float>(clamped.x), static_cast<float>(clamped.y), static_cast<float>(clamped.z));
}

// Null for an unknown id as well as for a static or kinematic body, so callers need a single
// check.
BodySlot* Dynamic(BulletWorld& world, BodyId id) {
    BodySlot* slot = world.bodies.Find(id);
    return slot && slot->motionType == 2 ? slot : nullptr;
}

} // namespace

void PhysicsSystem::AddImpulse(BodyId id, const glm::vec3& impulse) {
    if (!IsFinite(impulse)) {
        LogPhysics.Warn("AddImpulse: ({}, {}, {}) is not finite; body {} unchanged", impulse.x, impulse.y, impulse.z, id);
        return;
    }
    BodySlot* slot = Dynamic(m_World, id);
    if (!slot) return;
    btRigidBody& body = *slot->body;
    // The velocity change is impulse times inverse mass: 10 on a 2 kg body (inverse 0.5) adds 5
    // m/s.
    body.setLinearVelocity(ClampedVelocity(body.getLinearVelocity(), glm::dvec3(impulse) * double(body.getInvMass())));
    // Setting a velocity does not wake a sleeping body, and a sleeping body is not moved.
    body.activate(true);
}

void PhysicsSystem::AddForce(BodyId id, const glm::vec3& force) {
    if (!IsFinite(force)) {
        LogPhysics.Warn("AddForce: ({}, {}, {}) is not finite; body {} unchanged", force.x, force.y, force.z, id);
        return;
    }
    BodySlot* slot = Dynamic(m_World, id);
    if (!slot) return;
    // Forces from several calls add up on the body until the next step uses them.
    slot->body->applyCentralForce(ToBt(force));
    slot->body->activate(true);
}

glm::vec3 PhysicsSystem::GetLinearVelocity(BodyId id) const {
    const BodySlot* slot = m_World.bodies.Find(id);
    // Other bodies and unknown ids read as zero, the same as a dynamic body at rest.
    return slot && slot->motionType == 2 ? ToGlm(slot->body->getLinearVelocity()) : glm::vec3(0.0f);
}

void PhysicsSystem::SetLinearVelocity(BodyId id, const glm::vec3& velocity) {
    if (!IsFinite(velocity)) {
        LogPhysics.Warn("SetLinearVelocity: ({}, {}, {}) is not finite; body {} unchanged", velocity.x, velocity.y,
                        velocity.z, id);
        return;
    }
    BodySlot* slot = Dynamic(m_World, id);
    if (!slot) return;
    btRigidBody& body = *slot->body;
    body.setLinearVelocity(ClampedVelocity(btVector3(0.0f, 0.0f, 0.0f), glm::dvec3(velocity)));
    // The limit applies to the squared length, so it stands for 1e-6 m/s: stopping a sleeping body
    // does not wake it.
    if (glm::dot(velocity, velocity) > 1e-12f) body.activate(true);
}

void PhysicsSystem::SetPositionAndRotation(BodyId id, const glm::vec3& position, const glm::quat& rotation,
                                           bool activate) {
    if (!InRange(position) || !IsFinite(rotation)) {
        LogPhysics.Warn("SetPositionAndRotation: position or rotation is not finite or out of range; body {} not moved", id);
        return;
    }
    BodySlot* slot = m_World.bodies.Find(id);
    if (!slot) return;
    btRigidBody& body = *slot->body;
    const btTransform placed = m_World.SimulatedTransform(*slot, position, NormalizedRotation(rotation));
    body.setWorldTransform(placed);
    // The library derives a kinematic body's velocity from its last two placements; with both
    // set here the move is a teleport that pushes nothing.
    body.setInterpolationWorldTransform(placed);
    // Refreshes the body's broadphase box at once, so a ray cast before the next step finds it in
    // its new place.
    m_World.world->updateSingleAabb(&body);
    if (activate && slot->motionType != 0) body.activate(true);
}

std::optional<RayHit> PhysicsSystem::CastRay(const glm::vec3& origin, const glm::vec3& direction) const {
    if (!InRange(origin) || !InRange(direction)) {
        LogPhysics.Warn("CastRay: origin or direction is not finite or out of range; no hit");
        return std::nullopt;
    }
    if (direction == glm::vec3(0.0f)) return std::nullopt;
    const btVector3 from = ToBt(origin);
    // The direction is not normalized: its length is the reach of the ray.
    const btVector3 to = ToBt(origin + direction);
    btCollisionWorld::ClosestRayResultCallback closest(from, to);
    m_World.world->rayTest(from, to, closest);
    if (!closest.hasHit() || !closest.m_collisionObject) return std::nullopt;
    // AddBody and AddHeightField store the slot number here; the range check below rejects an
    // object without a valid one.
    const int slot = closest.m_collisionObject->getUserIndex();
    if (slot < 0 || static_cast<uint32_t>(slot) >= m_World.bodies.SlotCount()) return std::nullopt;
    RayHit hit;
    hit.body = m_World.bodies.IdOf(static_cast<uint32_t>(slot));
    hit.fraction = closest.m_closestHitFraction;
    // The fraction runs along the whole direction: (0, -10, 0) with 0.25 gives a point 2.5 below
    // the origin.
    hit.point = origin + direction * hit.fraction;
    hit.normal = ToGlm(closest.m_hitNormalWorld);
    return hit;
}

} // namespace nyra::physics
