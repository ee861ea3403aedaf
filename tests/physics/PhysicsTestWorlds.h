// Small worlds the physics tests build: descriptions of the usual shapes, a ground box, steps.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"
#include "physics/PhysicsWorld.h"

namespace nyra::physics::test {

inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);
inline constexpr float kStep = 1.0f / 60.0f;

inline BodyDesc Box(glm::vec3 half, uint8_t motion = 2, uint8_t layer = 0) {
    BodyDesc d;
    d.shapeType = 1;
    d.halfExtents = half;
    d.motionType = motion;
    d.layer = layer;
    return d;
}

inline BodyDesc Sphere(float radius, uint8_t motion = 2, uint8_t layer = 0) {
    BodyDesc d;
    d.shapeType = 0;
    d.radius = radius;
    d.motionType = motion;
    d.layer = layer;
    return d;
}

inline BodyDesc Hull(int32_t id, uint8_t motion = 2) {
    BodyDesc d;
    d.shapeType = 3;
    d.convexHullId = static_cast<uint32_t>(id);
    d.motionType = motion;
    return d;
}

// A static box whose top face is at y = 0: 40 m square, 1 m thick.
inline BodyId AddGround(PhysicsWorld& world, uint8_t layer = 5) {
    return world.AddBody(Box({20.0f, 0.5f, 20.0f}, 0, layer), {0.0f, -0.5f, 0.0f}, kIdentity);
}

inline void StepN(PhysicsWorld& world, int steps) {
    for (int i = 0; i < steps; ++i) world.Step(kStep);
}

inline glm::vec3 PositionOf(const PhysicsWorld& world, BodyId id) {
    glm::vec3 p(0.0f);
    glm::quat q = kIdentity;
    world.GetBodyTransform(id, p, q);
    return p;
}

// The eight corners of an axis-aligned box from `low` to `high`.
inline std::vector<glm::vec3> BoxCorners(glm::vec3 low, glm::vec3 high) {
    std::vector<glm::vec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.emplace_back(i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z);
    return corners;
}

} // namespace nyra::physics::test
