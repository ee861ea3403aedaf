// The small records the physics world hands across its boundary: body ids, the body
// description, the world's settings, contact events and ray hits. No physics-library type
// appears here.
#pragma once

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "world/Components.h"
#include "world/EntityID.h"

namespace nyra::physics {

// A body of the physics world: the low 16 bits are its slot, the high 16 bits the slot's
// generation (never 0, raised each time the slot is reused). An id whose body was removed is
// stale; every operation ignores stale ids. kNoBody (all bits set) never names a body.
using BodyId = uint32_t;
inline constexpr BodyId kNoBody = 0xFFFFFFFFu;

// What a body is made of. It is the scene's RigidBody record itself (one type, not a copy), so
// the physics systems hand the component straight to PhysicsWorld::AddBody.
//   motionType 0 static, 1 kinematic, anything else dynamic;
//   shapeType 0 sphere, 1 box, 2 capsule (Y up), 3 convex hull (convexHullId),
//             4 triangle mesh (triangleMeshId; static or kinematic only).
using BodyDesc = ::nyra::RigidBody;

// Given to PhysicsWorld::Init; the engine passes these defaults.
struct PhysicsSettings {
    glm::vec3 gravity{0.0f, -9.81f, 0.0f};
    uint32_t maxBodies = 10240;             // live bodies at once (at most 65535)
    uint32_t maxBodyPairs = 10240;          // sizes the contact pools; they grow past it
    uint32_t maxContactConstraints = 10240; // kept; the solver sizes itself
    float fixedStep = 1.0f / 60.0f;         // the step damping is tuned for; Step takes its own dt
    int32_t collisionSteps = 1;             // kept; every step is one simulation step
};

// Queued on the event bus (EventBus::Enqueue) when two bodies begin to touch, during the step;
// delivered at the frame's DispatchQueued. The entities are the bodies' user data (the entity
// whose RigidBody made the body, or 0).
struct PhysicsContactEvent {
    EntityID entityA{};
    EntityID entityB{};
    glm::vec3 point{0.0f, 0.0f, 0.0f};
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
    float impulse = 0.0f;
    bool began = true;
};
static_assert(sizeof(PhysicsContactEvent) == 48);

// The closest hit of a ray cast.
struct RayHit {
    BodyId body = kNoBody;
    float fraction = 0.0f;        // along the cast's direction vector, 0..1
    glm::vec3 point{0.0f};        // origin + fraction * direction
    glm::vec3 normal{0.0f, 1.0f, 0.0f};
};

// What a live body is, as the world built it (PhysicsWorld::GetBodyProperties).
struct BodyProperties {
    uint8_t motionType = 0; // 0 static, 1 kinematic, 2 dynamic
    uint8_t layer = 0;
    bool isSensor = false;
    float mass = 0.0f;      // 0 for static and kinematic bodies
    float friction = 0.0f;
    float restitution = 0.0f;
    float gravityFactor = 1.0f;
    uint64_t userData = 0;
};

} // namespace nyra::physics
