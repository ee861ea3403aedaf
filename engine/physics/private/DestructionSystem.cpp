/*
 * Copies the pose of released destructible pieces from their physics bodies to the entities that
 * show them. Registration adds a PostUpdate system, which walks the leaf pieces of the manager's
 * collections on each run and overwrites position and rotation. A leaf that is not released, or
 * has no body, entity or Transform, is passed over and keeps the pose it had.
 */
#include "physics/DestructionSystem.h"

#include "physics/DestructibleManager.h"
#include "physics/PhysicsWorld.h"
#include "world/System.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::gameplay::destruction_system {
namespace {

void Tick(DestructibleManager& manager) {
    core::World* world = manager.GetWorld();
    physics::PhysicsWorld* physics = manager.GetPhysics();
    if (!world || !physics || !physics->IsInitialized()) return;
    for (const std::unique_ptr<DestructibleCollection>& collection : manager.Collections()) {
        if (!collection) continue;
        for (uint32_t id : collection->leafIds) {
            const DestructiblePiece* piece = collection->FindPiece(id);
            if (!piece || !piece->released) continue;
            const physics::BodyId body = collection->physicsProxy.BodyOf(id);
            if (body == physics::kNoBody) continue;
            const auto entity = collection->entityOfPiece.find(id);
            if (entity == collection->entityOfPiece.end()) continue;
            Transform* transform = world->GetComponent<Transform>(entity->second);
            if (!transform) continue; // dead, or its Transform removed
            physics->GetBodyTransform(body, transform->position, transform->rotation);
        }
    }
}

} // namespace

void Register(core::World& world, DestructibleManager& manager) {
    // The system holds this pointer rather than a copy, so the manager has to live for as long as
    // the world can run the system.
    DestructibleManager* target = &manager;
    world.AddSystem(core::SystemDescriptor{"DestructionTick", core::SystemPhase::PostUpdate, 85,
                                           [target](core::World&, double) { Tick(*target); }});
}

} // namespace nyra::gameplay::destruction_system
