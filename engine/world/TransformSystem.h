// The World's own system: recomputes the WorldTransform of entities tagged TransformDirty.
#pragma once

namespace nyra::core {

class World;

class TransformSystem {
public:
    // For every entity with Transform, WorldTransform and TransformDirty (archetype order, then
    // row order): WorldTransform = parent's WorldTransform * local matrix when the entity has an
    // alive parent with a WorldTransform, else the local matrix; then the tag is removed.
    // A child handled before its parent in the same tick uses the parent's previous matrix.
    // The step length is not read.
    static void Tick(World& world, double fixedStep);
};

// Adds "TransformSystem" (phase PreUpdate, order 0). Called once, right after the engine
// creates its World.
void RegisterTransformSystem(World& world);

} // namespace nyra::core
