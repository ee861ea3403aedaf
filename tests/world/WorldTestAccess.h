// Reaches into the World for the cases no public operation can set up in a test's time: a
// slot at its last generation, and a set hash that makes every archetype collide; and for
// the work MarkTransformDirty has done.
#pragma once

#include "world/World.h"

namespace nyra::core {

struct WorldTestAccess {
    static void SetGeneration(World& world, uint32_t index, uint32_t generation) {
        world.m_Slots[index].generation = generation;
    }
    // Only before the first archetype exists: the index is keyed by the hash in use.
    static void SetSetHash(World& world, ArchetypeSetHashFn hash) { world.m_SetHash = hash; }
    // Entities MarkTransformDirty has visited (tagged or found tagged) since the World began.
    static uint64_t DirtyMarksVisited(const World& world) { return world.m_DirtyMarksVisited; }
};

} // namespace nyra::core
