#include "gameplay/DoorSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

constexpr float kRestTolerance = 0.1f; // degrees
constexpr float kPi = 3.14159f;

// Values a scene file can carry (a null reads as NaN) that would make the door spin away or
// write NaN into its Transform are repaired to the default during the walk and stay repaired in
// the component; the warnings are written after it.
// NOTE: a log call inside the walk, even one never taken, costs every door's step a tenth of
// its time: the walk only notes what it repaired.
enum DoorFault : uint8_t { kBadAngle = 1, kBadSpeed = 2, kBadAxis = 4 };

struct DoorRepair {
    EntityID id;
    Door before;
    uint8_t faults = 0;
};

// The repairs of one step; more than fit are counted.
struct DoorRepairs {
    static constexpr uint32_t kCapacity = 16;
    DoorRepair notes[kCapacity];
    uint32_t count = 0;

    void Note(EntityID id, const Door& before, uint8_t faults) {
        if (count < kCapacity) notes[count] = {id, before, faults};
        ++count;
    }
};

void LogRepairs(const DoorRepairs& repairs) {
    const Door defaults;
    const uint32_t logged = std::min(repairs.count, DoorRepairs::kCapacity);
    for (uint32_t i = 0; i < logged; ++i) {
        const DoorRepair& r = repairs.notes[i];
        if (r.faults & kBadAngle) {
            LogGameplay.Warn("Door of entity {}: openAngle {} is not an angle; using {}", r.id.index, r.before.openAngle,
                             defaults.openAngle);
        }
        if (r.faults & kBadSpeed) {
            LogGameplay.Warn("Door of entity {}: openSpeed {} is not a speed in degrees per second; using {}",
                             r.id.index, r.before.openSpeed, defaults.openSpeed);
        }
        if (r.faults & kBadAxis) {
            LogGameplay.Warn("Door of entity {}: hingeAxis ({}, {}, {}) has no direction; using (0, 1, 0)", r.id.index,
                             r.before.hingeAxis.x, r.before.hingeAxis.y, r.before.hingeAxis.z);
        }
    }
    if (repairs.count > logged) {
        LogGameplay.Warn("{} more door(s) repaired to their defaults this step", repairs.count - logged);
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
        DoorRepairs repairs;
        world.Each<Transform, Door>([dt, &repairs](EntityID id, Transform& t, Door& door) {
            const Door defaults;
            const bool badAngle = !std::isfinite(door.openAngle);
            const bool badSpeed = !(door.openSpeed >= 0.0f && std::isfinite(door.openSpeed));
            if (badAngle || badSpeed) {
                repairs.Note(id, door, static_cast<uint8_t>((badAngle ? kBadAngle : 0) | (badSpeed ? kBadSpeed : 0)));
                if (badAngle) door.openAngle = defaults.openAngle;
                if (badSpeed) door.openSpeed = defaults.openSpeed;
            }
            const float target = door.isOpen ? door.openAngle : 0.0f;
            const float diff = target - door.currentAngle;
            // At rest the last written angle stays: the door does not snap onto the target.
            if (std::fabs(diff) <= kRestTolerance) return;
            const float step = dt * door.openSpeed;
            if (std::fabs(diff) >= step) door.currentAngle += diff > 0.0f ? step : -step;
            else door.currentAngle = target;
            // The axis is normalised: a longer one would give a quaternion that also scales the
            // door.
            float length = glm::length(door.hingeAxis);
            if (!(length > 0.0f && std::isfinite(length))) {
                repairs.Note(id, door, kBadAxis);
                door.hingeAxis = defaults.hingeAxis;
                length = 1.0f;
            }
            const glm::vec3 axis = door.hingeAxis / length;
            const float half = door.currentAngle * kPi / 180.0f * 0.5f;
            const float s = std::sin(half);
            t.rotation = glm::quat(std::cos(half), axis.x * s, axis.y * s, axis.z * s);
        });
        if (repairs.count > 0) LogRepairs(repairs);
    };
    return system;
}

} // namespace nyra::gameplay
