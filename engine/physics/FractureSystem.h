// "FractureUpdate" (PostUpdate, order 80): ages every FractureDebris entity by the fixed step
// and destroys, after the walk, those whose positive lifetime is reached, lowering the
// manager's live count (never below 0).
#pragma once

namespace nyra::core {
class World;
}

namespace nyra::physics {

class FractureManager;

namespace fracture_system {
// Adds the system to `world` and logs "Fracture system registered". The tick keeps a plain
// pointer to `manager`, which must outlive the world's ticks.
void Register(core::World& world, FractureManager& manager);
} // namespace fracture_system

} // namespace nyra::physics
