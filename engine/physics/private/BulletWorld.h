// The simulation behind PhysicsWorld: the physics library's world with its collision set-up,
// the body table, the registered hull and mesh shapes and the body calls of PhysicsSystem.
// One per PhysicsWorld initialisation; main thread only.
//
// The library runs single-threaded: one btDiscreteDynamicsWorld over a dynamic-tree broad
// phase, stepped once per fixed step with no sub-steps or interpolation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsSystem.h"
#include "physics/PhysicsTypes.h"
#include "physics/private/BodyTable.h"
#include "physics/private/LayerFilter.h"
#include "physics/private/TriangleMeshShape.h"

namespace nyra::physics {

// The most linear speed a body keeps after a step, an impulse or a velocity change.
inline constexpr float kMaxLinearSpeed = 500.0f;
// The most angular speed: a quarter turn per step at 60 steps per second.
inline constexpr float kMaxAngularSpeed = 0.25f * 3.14159265f * 60.0f;

struct BulletWorld {
    explicit BulletWorld(const PhysicsSettings& settings);
    ~BulletWorld();
    BulletWorld(const BulletWorld&) = delete;
    BulletWorld& operator=(const BulletWorld&) = delete;

    // Where the simulated frame of a body goes for an origin and rotation, and back.
    btTransform SimulatedTransform(const BodySlot& slot, const glm::vec3& position, const glm::quat& rotation) const;
    void OriginOf(const BodySlot& slot, glm::vec3& position, glm::quat& rotation) const;

    // Takes a live slot's body out of the simulation and frees the slot.
    void Remove(uint32_t slot);
    void RemoveAll();
    // Per-body gravity: the world's gravity times the body's factor.
    void ApplyGravity(BodySlot& slot);
    // Queues the contact event of two bodies that begin to touch.
    void OnContactStarted(int slotA, int slotB);
    // After each step: clamps speeds and removes bodies whose state stopped being finite.
    void AfterStep();
    // A damping rate per second as the library's per-step factor for the fixed step.
    float ConvertDamping(float perSecond) const;

    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    LayerFilter layers;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    BodyTable bodies;
    std::vector<std::vector<glm::vec3>> hulls;             // by convex hull id
    std::vector<std::unique_ptr<TriangleMeshShape>> meshes; // by triangle mesh id
    PhysicsSystem system{*this};
    glm::vec3 gravity{0.0f, -9.81f, 0.0f};
    float fixedStep = 1.0f / 60.0f;
    bool clampWarned = false;
};

// Masks every floating-point exception of the calling thread (the mask stays set): the
// library's arithmetic must never trap.
void MaskFloatingPointExceptions();

} // namespace nyra::physics
