/*
 * Moves entities by their knockback velocity, brakes them at a constant rate and removes the
 * component once the motion has stopped and its duration has passed.
 */
#include "gameplay/KnockbackSystem.h"

#include <algorithm>
#include <vector>

#include <glm/geometric.hpp>

#include "world/Transform.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {
constexpr float kStopSpeed = 0.1f; // m/s
}

core::SystemDescriptor MakeKnockbackSystem() {
    core::SystemDescriptor system;
    system.name = "KnockbackSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 71;
    // The list lives in the mutable lambda so its memory is reused between steps.
    system.tick = [finished = std::vector<EntityID>()](core::World& world, double fixedStep) mutable {
        const auto dt = static_cast<float>(fixedStep);
        finished.clear();
        world.Each<Transform, Knockback>([&](EntityID id, Transform& t, Knockback& k) {
            t.position += dt * k.velocity;
            const float s = glm::length(k.velocity);
            // The min stops braking from reversing the motion: at 0.5 m/s with 0.8 to remove, 0.5
            // is removed.
            if (s > kStopSpeed) k.velocity -= (k.velocity / s) * std::min(s, dt * k.deceleration);
            else k.velocity = glm::vec3(0.0f);
            if (k.active) {
                k.elapsed += dt;
                if (k.elapsed >= k.duration) k.active = false;
            }
            // Tests the speed from before this step's braking.
            if (s <= kStopSpeed && !k.active) finished.push_back(id);
        });
        for (EntityID id : finished) {
            if (world.HasComponent<Knockback>(id)) world.RemoveComponent<Knockback>(id);
        }
    };
    return system;
}

} // namespace nyra::gameplay
