// Mass, centre of mass and principal inertia of the collider shapes, computed here rather than
// by the physics library so that every shape has the same density and a hull's inertia is
// exact. Double precision throughout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace nyra::physics {

// Every shape is built at this density; a body's own density setting does not change it.
inline constexpr double kShapeDensity = 1000.0;

struct MassProperties {
    double mass = 0.0;
    glm::dvec3 inertia{0.0};      // principal moments
    glm::dvec3 centre{0.0};       // centre of mass in shape space
    glm::dquat principal{1.0, 0.0, 0.0, 0.0}; // the principal axes: principal frame -> shape space
};

MassProperties SphereMass(double radius);
MassProperties BoxMass(const glm::dvec3& halfExtents);
// A capsule along Y: a cylinder of 2 x halfHeight with a hemisphere on each end.
MassProperties CapsuleMass(double radius, double halfHeight);
// A closed surface of triangles wound counter-clockwise seen from outside. A mass of 0 or
// below means the triangles enclose no volume.
MassProperties PolyhedronMass(const std::vector<glm::dvec3>& vertices,
                              const std::vector<std::array<uint32_t, 3>>& triangles);

} // namespace nyra::physics
