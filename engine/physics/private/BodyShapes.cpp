/*
 * Turns a body description into a collider, its mass and the frame it takes inside the body.
 * BuildBodyShape picks one builder by shape type, and a builder that refuses logs one line and
 * returns an empty result. Spheres, boxes and capsules come back with just the owned shape and
 * mass; the shared end of BuildBodyShape adds the offset and the plain pointer. Hulls and meshes
 * complete their own result and skip that end.
 */
#include "physics/private/BodyShapes.h"

#include <algorithm>
#include <string>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include "core/Log.h"
#include "physics/private/BulletMath.h"
#include "physics/private/BulletWorld.h"
#include "physics/private/ConvexHull.h"
#include "physics/private/FiniteInput.h"

namespace nyra::physics {
namespace {

// A box's rounding radius: at most 5 cm, never more than its thinnest half extent.
constexpr float kBoxConvexRadius = 0.05f;

// NaN fails the comparison as well, so a size that passes is a real positive length.
bool Positive(float v) { return InRange(v) && v > 0.0f; }

std::optional<BodyShape> Refuse() { return std::nullopt; }

std::optional<BodyShape> Sphere(const BodyDesc& desc) {
    if (!Positive(desc.radius)) {
        LogPhysics.Warn("AddBody: sphere radius {} must be finite, above 0 and at most 1e8; no body", desc.radius);
        return Refuse();
    }
    BodyShape result;
    result.owned = std::make_unique<btSphereShape>(desc.radius);
    result.mass = SphereMass(desc.radius);
    return result;
}

std::optional<BodyShape> Box(const BodyDesc& desc) {
    const glm::vec3& h = desc.halfExtents;
    if (!Positive(h.x) || !Positive(h.y) || !Positive(h.z)) {
        LogPhysics.Warn("AddBody: box half extents ({}, {}, {}) must be finite, above 0 and at most 1e8; no body", h.x, h.y, h.z);
        return Refuse();
    }
    BodyShape result;
    auto box = std::make_unique<btBoxShape>(ToBt(h));
    // Half extents (1, 1, 1) get a margin of 0.05, (0.02, 1, 1) get 0.02. btBoxShape takes the
    // margin out of its inner box, so the outer size stays as described.
    box->setMargin(std::min({kBoxConvexRadius, h.x, h.y, h.z}));
    result.owned = std::move(box);
    result.mass = BoxMass(glm::dvec3(h));
    return result;
}

std::optional<BodyShape> Capsule(const BodyDesc& desc) {
    if (!Positive(desc.capsuleRadius) || !Positive(desc.capsuleHalfHeight)) {
        LogPhysics.Warn("AddBody: capsule radius {} and half height {} must be finite, above 0 and at most 1e8; no body",
                        desc.capsuleRadius, desc.capsuleHalfHeight);
        return Refuse();
    }
    BodyShape result;
    // btCapsuleShape wants the full distance between the cap centres: radius 0.3 and half height
    // 0.5 pass 1.0, for a capsule 1.6 tall.
    result.owned = std::make_unique<btCapsuleShape>(desc.capsuleRadius, 2.0f * desc.capsuleHalfHeight);
    result.mass = CapsuleMass(desc.capsuleRadius, desc.capsuleHalfHeight);
    return result;
}

std::optional<BodyShape> Hull(const BodyDesc& desc, BulletWorld& world) {
    // The -1 of a failed registration compares as a huge unsigned value, so it is refused here
    // too.
    if (desc.convexHullId >= world.hulls.size()) {
        LogPhysics.Error("AddBody: invalid convex hull id {}", desc.convexHullId);
        return Refuse();
    }
    std::string error;
    std::optional<HullShape> hull = BuildConvexHull(world.hulls[desc.convexHullId], error);
    if (!hull) {
        LogPhysics.Error("AddBody: convex hull creation failed: {}", error);
        return Refuse();
    }
    BodyShape result;
    result.mass = hull->mass;
    result.owned = std::move(hull->shape);
    result.shape = result.owned.get();
    // The library simulates a body about its centre of mass along its principal axes; a hull
    // whose centre is not the origin sits inside the body at that centre.
    result.frameOffset = glm::vec3(result.mass.centre);
    result.frameRotation = glm::quat(result.mass.principal);
    result.hasFrame = result.frameOffset != glm::vec3(0.0f) || result.frameRotation != glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return result;
}

std::optional<BodyShape> Mesh(const BodyDesc& desc, bool dynamic, BulletWorld& world) {
    if (desc.triangleMeshId >= world.meshes.size()) {
        LogPhysics.Error("AddBody: invalid triangle mesh id {}", desc.triangleMeshId);
        return Refuse();
    }
    if (dynamic) {
        LogPhysics.Warn("AddBody: an exact (triangle mesh) collider must be Static or Kinematic; use a convex hull for "
                        "moving bodies");
        return Refuse();
    }
    BodyShape result;
    // The pointer is borrowed and `owned` stays null: bodies can share one registered mesh, which
    // must outlive them.
    result.shape = world.meshes[desc.triangleMeshId]->Shape();
    return result;
}

} // namespace

std::optional<BodyShape> BuildBodyShape(const BodyDesc& desc, bool dynamic, BulletWorld& world) {
    std::optional<BodyShape> result;
    switch (desc.shapeType) {
    case 0: result = Sphere(desc); break;
    case 1: result = Box(desc); break;
    case 2: result = Capsule(desc); break;
    // Hulls and meshes must return here. The code below would replace a hull's centre of mass with
    // the description's offset, and a mesh's pointer with the null of its empty `owned`.
    case 3: return Hull(desc, world);
    case 4: return Mesh(desc, dynamic, world);
    default:
        LogPhysics.Error("AddBody: unknown shape type {}; no body", desc.shapeType);
        return Refuse();
    }
    // An offset of (0, 1, 0) puts the shape 1 m above the body's origin, with no rotation.
    if (result && desc.offset != glm::vec3(0.0f)) {
        result->frameOffset = desc.offset;
        result->hasFrame = true;
    }
    if (result) result->shape = result->owned.get();
    return result;
}

} // namespace nyra::physics
