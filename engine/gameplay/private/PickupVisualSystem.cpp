#include "gameplay/PickupVisualSystem.h"

#include <cmath>

#include "core/Log.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

constexpr float kPi = 3.14159f;

// NOTE: a double: a float clock stops advancing by 1/60 s after about 1.5 days.
double g_PickupClock = 0.0;

void RepairPickup(EntityID id, Pickup& p) {
    const Pickup defaults;
    const auto repair = [id](const char* field, float& value, float fallback) {
        if (std::isfinite(value)) return;
        LogGameplay.Warn("Pickup of entity {}: {} {} is not a number; using {}", id.index, field, value, fallback);
        value = fallback;
    };
    repair("bobSpeed", p.bobSpeed, defaults.bobSpeed);
    repair("bobHeight", p.bobHeight, defaults.bobHeight);
    repair("spinSpeed", p.spinSpeed, defaults.spinSpeed);
}

} // namespace

double PickupClock() { return g_PickupClock; }

core::SystemDescriptor MakePickupVisualSystem() {
    core::SystemDescriptor system;
    system.name = "PickupVisualSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 67;
    system.tick = [](core::World& world, double fixedStep) {
        const auto dt = static_cast<float>(fixedStep);
        // Every tick, with or without pickups: the bob phase is the process's time.
        g_PickupClock += static_cast<double>(dt);
        const double t = g_PickupClock;
        world.Each<Transform, Pickup>([dt, t](EntityID id, Transform& transform, Pickup& p) {
            if (p.collected) return;
            RepairPickup(id, p);
            // A change per tick rather than a height: the pickup swings about where it started,
            // and whatever else moves it keeps its effect.
            transform.position.y += static_cast<float>(std::sin(t * static_cast<double>(p.bobSpeed))) * p.bobHeight * dt;
            const float h = p.spinSpeed * kPi / 180.0f * dt / 2.0f;
            const glm::quat spin(std::cos(h), 0.0f, std::sin(h), 0.0f);
            transform.rotation = spin * transform.rotation;
        });
    };
    return system;
}

} // namespace nyra::gameplay
