/*
 * Rebuilds the world matrix of entities tagged TransformDirty from their local Transform and their
 * parent's matrix, then clears the tags; it is registered as a PreUpdate system.
 */
#include "world/TransformSystem.h"

#include <vector>

#include "world/Transform.h"
#include "world/World.h"

namespace nyra::core {

void TransformSystem::Tick(World& world, double /*fixedStep*/) {
    // Collect before changing anything: removing the tag moves entities between archetypes.
    std::vector<EntityID> dirty;
    world.Each<Transform, WorldTransform, TransformDirty>(
        [&](EntityID id, Transform&, WorldTransform&, TransformDirty&) { dirty.push_back(id); });

    for (EntityID id : dirty) {
        const Transform* local = world.GetComponent<Transform>(id);
        WorldTransform* target = world.GetComponent<WorldTransform>(id);
        if (!local || !target) continue;
        glm::mat4 matrix = local->ToMatrix();
        if (const Parent* parent = world.GetComponent<Parent>(id); parent && parent->entity.IsValid()) {
            if (const WorldTransform* parentWorld = world.GetComponent<WorldTransform>(parent->entity))
                matrix = parentWorld->matrix * matrix;
        }
        // Without a valid parent that has a WorldTransform, the local matrix is the world matrix.
        target->matrix = matrix;
    }

    // Each removal moves the entity to another archetype, so component pointers fetched earlier
    // must not be used after this.
    for (EntityID id : dirty) world.RemoveComponent<TransformDirty>(id);
}

void RegisterTransformSystem(World& world) {
    world.AddSystem(SystemDescriptor{"TransformSystem", SystemPhase::PreUpdate, 0, &TransformSystem::Tick});
}

} // namespace nyra::core
