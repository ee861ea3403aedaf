// Convex-hull colliders: the hull of a registered point list, its mass properties, and the
// physics library's hull shape placed in the hull's principal frame (centre of mass at the
// origin, principal axes along x, y, z), as the library expects of a body's shape.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <glm/vec3.hpp>

#include "physics/private/MassProperties.h"

namespace nyra::physics {

struct HullShape {
    std::unique_ptr<btConvexHullShape> shape;
    // Of the exact hull, in the points' space: `centre` and `principal` place the shape.
    MassProperties mass;
};

// Empty, with `error` saying why, when the points span no volume (fewer than four corners, or
// all on one plane). The points are finite.
std::optional<HullShape> BuildConvexHull(const std::vector<glm::vec3>& points, std::string& error);

} // namespace nyra::physics
