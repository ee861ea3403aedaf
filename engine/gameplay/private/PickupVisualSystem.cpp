#include "gameplay/PickupVisualSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <glm/gtc/quaternion.hpp>

#include "core/Log.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

constexpr float kPi = 3.14159f;

// NOTE: a double: a float clock stops advancing by 1/60 s after about 1.5 days.
double g_PickupClock = 0.0;

// A pickup whose bob or spin is not a finite number (a null in a scene reads as NaN) is repaired
// to the default during the walk and stays repaired; the warnings are written after it.
// NOTE: a log call inside the walk, even one never taken, slows every pickup's step: the walk
// only notes what it repaired.
struct PickupRepairs {
    static constexpr uint32_t kCapacity = 16;
    struct Note {
        EntityID id;
        Pickup before;
    };
    Note notes[kCapacity];
    uint32_t count = 0;
};

void LogRepairs(const PickupRepairs& repairs) {
    const Pickup defaults;
    const uint32_t logged = std::min(repairs.count, PickupRepairs::kCapacity);
    for (uint32_t i = 0; i < logged; ++i) {
        const PickupRepairs::Note& n = repairs.notes[i];
        const auto report = [&n](const char* field, float value, float fallback) {
            if (std::isfinite(value)) return;
            LogGameplay.Warn("Pickup of entity {}: {} {} is not a number; using {}", n.id.index, field, value, fallback);
        };
        report("bobSpeed", n.before.bobSpeed, defaults.bobSpeed);
        report("bobHeight", n.before.bobHeight, defaults.bobHeight);
        report("spinSpeed", n.before.spinSpeed, defaults.spinSpeed);
    }
    if (repairs.count > logged) {
        LogGameplay.Warn("{} more pickup(s) repaired to their defaults this step", repairs.count - logged);
    }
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
        PickupRepairs repairs;
        world.Each<Transform, Pickup>([dt, t, &repairs](EntityID id, Transform& transform, Pickup& p) {
            if (p.collected) return;
            if (!std::isfinite(p.bobSpeed) || !std::isfinite(p.bobHeight) || !std::isfinite(p.spinSpeed)) {
                if (repairs.count < PickupRepairs::kCapacity) repairs.notes[repairs.count] = {id, p};
                ++repairs.count;
                const Pickup defaults;
                if (!std::isfinite(p.bobSpeed)) p.bobSpeed = defaults.bobSpeed;
                if (!std::isfinite(p.bobHeight)) p.bobHeight = defaults.bobHeight;
                if (!std::isfinite(p.spinSpeed)) p.spinSpeed = defaults.spinSpeed;
            }
            // A change per tick rather than a height: the pickup swings about where it started,
            // and whatever else moves it keeps its effect.
            transform.position.y += static_cast<float>(std::sin(t * static_cast<double>(p.bobSpeed))) * p.bobHeight * dt;
            const float h = p.spinSpeed * kPi / 180.0f * dt / 2.0f;
            const glm::quat spin(std::cos(h), 0.0f, std::sin(h), 0.0f);
            // NOTE: the product's rounding grows the quaternion by about 2e-8 a step, 11% a day
            // at 60 Hz, and a longer quaternion scales the pickup: the turn is normalised.
            const glm::quat turned = spin * transform.rotation;
            const float length = glm::length(turned);
            transform.rotation = length > 0.0f ? turned / length : turned;
        });
        if (repairs.count > 0) LogRepairs(repairs);
    };
    return system;
}

} // namespace nyra::gameplay
