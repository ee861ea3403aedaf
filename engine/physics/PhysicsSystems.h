// The physics world's part in the entity world: two systems run every fixed step, and the
// provider that gives hull and mesh colliders their shapes from an entity's model.
//
//   "PhysicsAddBodies" (Update, order -10): every entity with RigidBody, Transform and the
//     RigidBodyPending tag gets its body (its physical material applied first), placed at its
//     Transform; the tag is removed and PhysicsBodyCreated added, body or not. Bodies whose
//     entity died, lost its RigidBody or got a new body are removed first.
//   "PhysicsStep" (Update, order 0): kinematic bodies are placed at their entities'
//     Transforms, the world steps once, dynamic bodies write their pose into their Transforms
//     (scale untouched). Static bodies stay where they were made.
//
// Main thread, inside the fixed step.
#pragma once

#include <functional>

#include "physics/PhysicsTypes.h"

namespace nyra::core {
class World;
}

namespace nyra::physics {

class PhysicsWorld;

// Given an entity whose description has shapeType 3 or 4 and no shape id yet, fills
// convexHullId or triangleMeshId and answers true, or answers false.
using ShapeProvider = std::function<bool(core::World& world, EntityID entity, BodyDesc& desc)>;

// Adds the two systems to `world`, stepping `physics` (kept, not owned; it must outlive the
// world's ticks), and logs "Physics system registered with ECS world". Each registration has
// its own record of the bodies it made.
void RegisterPhysicsSystems(core::World& world, PhysicsWorld* physics);
// Replaces the process-wide shape provider; an empty one turns model colliders off.
void SetShapeProvider(ShapeProvider provider);

} // namespace nyra::physics
