// The collider of a body description: sphere, box, Y-up capsule, a hull of registered points
// or a registered triangle mesh, with its mass properties at 1000 kg/m3 and the frame the
// simulated shape takes inside the body (an offset, or a hull's centre of mass and axes).
#pragma once

#include <memory>
#include <optional>

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"
#include "physics/private/MassProperties.h"

namespace nyra::physics {

struct BulletWorld;

struct BodyShape {
    std::unique_ptr<btCollisionShape> owned; // null for a registered mesh
    btCollisionShape* shape = nullptr;
    MassProperties mass;                     // zero for a mesh
    glm::vec3 frameOffset{0.0f};
    glm::quat frameRotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool hasFrame = false;
};

// Empty, after one Physics line, when the description's shape cannot be built: a size that is
// not finite and above 0, an unregistered hull or mesh id, a hull without volume, a dynamic
// mesh, an unknown shape type.
std::optional<BodyShape> BuildBodyShape(const BodyDesc& desc, bool dynamic, BulletWorld& world);

} // namespace nyra::physics
