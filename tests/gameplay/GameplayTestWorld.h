// Small worlds the gameplay tests build: one system over a World, ticked at a fixed step.
#pragma once

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "world/System.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::gameplay::test {

inline constexpr double kStep = 1.0 / 60.0;
// The step narrowed to float, for expected values computed in float.
inline constexpr float kStepF = static_cast<float>(kStep);

// Calls the system's tick directly, with no scheduler, so its phase and order have no effect here.
struct SystemWorld {
    explicit SystemWorld(core::SystemDescriptor descriptor) : system(std::move(descriptor)) {}

    // Adds a Transform and nothing else; tests attach the component under test themselves.
    EntityID Spawn(const glm::vec3& position = glm::vec3(0.0f)) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(id, t);
        return id;
    }
    void Tick(int steps = 1, double dt = kStep) {
        for (int i = 0; i < steps; ++i) system.tick(world, dt);
    }
    // Dereferences without a check: the entity must have a Transform, as those from Spawn do.
    Transform& TransformOf(EntityID id) { return *world.GetComponent<Transform>(id); }

    core::World world;
    core::SystemDescriptor system;
};

// One NaN or infinite component is enough to fail.
inline bool IsFinite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace nyra::gameplay::test
