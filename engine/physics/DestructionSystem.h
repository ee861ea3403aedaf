// "DestructionTick" (PostUpdate, order 85, after the physics step): every released leaf
// piece with a body and a live entity copies the body's position and rotation into the
// entity's Transform; the scale stays as spawned. Intact pieces keep their placement.
#pragma once

namespace nyra::core {
class World;
}

namespace nyra::gameplay {

class DestructibleManager;

namespace destruction_system {
// Adds the system to `world`. The tick keeps a plain pointer to `manager`, which must outlive
// the world's ticks. Logs nothing.
void Register(core::World& world, DestructibleManager& manager);
} // namespace destruction_system

} // namespace nyra::gameplay
