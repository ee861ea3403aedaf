#include "gameplay/DoorSystem.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

constexpr float kRestTolerance = 0.1f; // degrees
constexpr float kPi = 3.14159f;

bool IsFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Values a scene file can carry (a null reads as NaN) that would make the door spin away or
// write NaN into its Transform. Each is logged once: the repaired value stays in the component.
void RepairDoor(EntityID id, Door& door) {
    const Door defaults;
    if (!std::isfinite(door.openAngle)) {
        LogGameplay.Warn("Door of entity {}: openAngle {} is not an angle; using {}", id.index, door.openAngle,
                         defaults.openAngle);
        door.openAngle = defaults.openAngle;
    }
    if (!std::isfinite(door.openSpeed) || door.openSpeed < 0.0f) {
        LogGameplay.Warn("Door of entity {}: openSpeed {} is not a speed in degrees per second; using {}", id.index,
                         door.openSpeed, defaults.openSpeed);
        door.openSpeed = defaults.openSpeed;
    }
    if (!IsFinite(door.hingeAxis) || glm::length(door.hingeAxis) <= 0.0f) {
        LogGameplay.Warn("Door of entity {}: hingeAxis ({}, {}, {}) has no direction; using (0, 1, 0)", id.index,
                         door.hingeAxis.x, door.hingeAxis.y, door.hingeAxis.z);
        door.hingeAxis = defaults.hingeAxis;
    }
}

} // namespace

core::SystemDescriptor MakeDoorSystem() {
    core::SystemDescriptor system;
    system.name = "DoorSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 66;
    system.tick = [](core::World& world, double fixedStep) {
        const auto dt = static_cast<float>(fixedStep);
        world.Each<Transform, Door>([dt](EntityID id, Transform& t, Door& door) {
            RepairDoor(id, door);
            const float target = door.isOpen ? door.openAngle : 0.0f;
            const float diff = target - door.currentAngle;
            // At rest the last written angle stays: the door does not snap onto the target.
            if (std::fabs(diff) <= kRestTolerance) return;
            const float step = dt * door.openSpeed;
            if (std::fabs(diff) >= step) door.currentAngle += diff > 0.0f ? step : -step;
            else door.currentAngle = target;
            // The axis is normalised: a longer one would give a quaternion that also scales the
            // door.
            const glm::vec3 axis = glm::normalize(door.hingeAxis);
            const float half = door.currentAngle * kPi / 180.0f * 0.5f;
            const float s = std::sin(half);
            t.rotation = glm::quat(std::cos(half), axis.x * s, axis.y * s, axis.z * s);
        });
    };
    return system;
}

} // namespace nyra::gameplay
