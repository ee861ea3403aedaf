// One world system: a named per-step routine with a phase and an order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nyra::core {

class World;

enum class SystemPhase : uint8_t { PreUpdate = 0, Update = 1, PostUpdate = 2 };

// Systems run once per fixed step in ascending (phase, order); systems with equal phase and
// order run in registration order. `tick` gets the World and the fixed step in seconds.
struct SystemDescriptor {
    std::string name; // capitalised words, e.g. "PhysicsStep"
    SystemPhase phase = SystemPhase::Update;
    int32_t order = 0; // lower runs earlier within the phase
    std::function<void(World&, double)> tick;
};

} // namespace nyra::core
