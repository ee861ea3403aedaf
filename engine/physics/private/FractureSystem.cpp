/*
 * Ages fracture debris in a PostUpdate system and destroys the pieces whose lifetime has run out,
 * taking each one off the manager's live count.
 */
#include "physics/FractureSystem.h"

#include <vector>

#include "core/Log.h"
#include "physics/FractureManager.h"
#include "world/System.h"
#include "world/World.h"

namespace nyra::physics::fracture_system {
namespace {

void Tick(core::World& world, FractureManager& manager, double dt) {
    const float step = static_cast<float>(dt);
    std::vector<EntityID> expired;
    world.Each<FractureDebris>([step, &expired](EntityID id, FractureDebris& debris) {
        // Age grows even for debris with a lifetime of 0 or less, which never expires here.
        debris.age += step;
        if (debris.lifetime > 0.0f && debris.age >= debris.lifetime) [[unlikely]]
            expired.push_back(id);
    });
    // Destroyed after the walk, so the rows stay put while they are visited.
    for (EntityID id : expired) {
        world.DestroyEntity(id);
        // The check stops the count at 0 when more debris expires than was counted.
        if (manager.liveDebrisCount > 0) --manager.liveDebrisCount;
    }
}

} // namespace

void Register(core::World& world, FractureManager& manager) {
    // The manager must outlive the system, which keeps this pointer.
    FractureManager* target = &manager;
    world.AddSystem(core::SystemDescriptor{"FractureUpdate", core::SystemPhase::PostUpdate, 80,
                                           [target](core::World& w, double dt) { Tick(w, *target, dt); }});
    LogPhysics.Info("Fracture system registered");
}

} // namespace nyra::physics::fracture_system
