#include "gameplay/ProjectileSystem.h"

#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "world/Transform.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

void StepBallistic(Projectile& p, Transform& t, float dt) {
    p.velocity.y += dt * p.gravity;
    if (p.drag > 0.0f) p.velocity *= 1.0f - dt * p.drag;
    const glm::vec3 step = dt * p.velocity;
    t.position += step;
    p.distanceTravelled += glm::length(step);
    const float speed = glm::length(p.velocity);
    // Slower than this the direction of travel is noise; the projectile keeps its facing.
    // NOTE: quatLookAtLH raises the side axis' squared length to 0.00001 before normalising,
    // so straight up or down gives a finite rotation.
    if (speed > 0.1f) t.rotation = glm::quatLookAtLH(p.velocity / speed, glm::vec3(0.0f, 1.0f, 0.0f));
}

void StepHoming(core::World& world, Projectile& p, Transform& t, float dt) {
    if (p.target.Value() != 0) {
        if (const Transform* target = world.GetComponent<Transform>(p.target)) {
            const glm::vec3 to = target->position - t.position;
            const float d = glm::length(to);
            const float s = glm::length(p.velocity);
            // Without a speed or with the target on top of it there is no direction to turn
            // from or to: the velocity stays as it is for this step.
            if (d > 0.0f && s > 0.0f) {
                const float k = dt * p.turnRate;
                const glm::vec3 n = (to / d) * k + (p.velocity / s) * (1.0f - k);
                const float length = glm::length(n);
                if (length > 0.0f) p.velocity = n / length * s;
            }
        }
    }
    const glm::vec3 step = dt * p.velocity;
    t.position += step;
    p.distanceTravelled += glm::length(step);
}

} // namespace

core::SystemDescriptor MakeProjectileSystem() {
    core::SystemDescriptor system;
    system.name = "ProjectileSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 55;
    // The destroy list is kept between ticks so that a steady stream of projectiles does not
    // allocate every step.
    system.tick = [spent = std::vector<EntityID>()](core::World& world, double fixedStep) mutable {
        const auto dt = static_cast<float>(fixedStep);
        spent.clear();
        world.Each<Transform, Projectile>([&](EntityID id, Transform& t, Projectile& p) {
            if (!p.active) {
                spent.push_back(id);
                return;
            }
            p.age += dt;
            if (p.age >= p.lifetime || p.distanceTravelled >= p.maxDistance) {
                p.active = false;
                spent.push_back(id);
                return;
            }
            switch (static_cast<ProjectileKind>(p.kind)) {
            case ProjectileKind::Ballistic: StepBallistic(p, t, dt); break;
            case ProjectileKind::Instant:
                p.active = false;
                spent.push_back(id);
                break;
            case ProjectileKind::Homing: StepHoming(world, p, t, dt); break;
            default: break;
            }
        });
        for (EntityID id : spent) world.DestroyEntity(id);
    };
    return system;
}

} // namespace nyra::gameplay
