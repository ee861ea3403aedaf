// The destructibles of the engine's world: damage, release, bodies and the push.
//
//   DestructibleManager destructible(&world, &physics);
//   destruction_system::Register(world, destructible);
//   uint32_t index = destructible.AddCollection(std::move(collection));
//   uint32_t broken = destructible.Detonate(index, centre, 3.0f, 5.0f);
//
// The manager keeps plain pointers to the world and the physics world, which must outlive its
// calls; either may be null (nothing is simulated then). Destroying the manager touches neither
// bodies nor entities: Clear removes them. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "physics/DestructibleCollection.h"

namespace nyra::core {
class World;
}
namespace nyra::physics {
class PhysicsWorld;
}

namespace nyra::gameplay {

class DestructibleManager {
public:
    DestructibleManager(core::World* world, physics::PhysicsWorld* physics) : m_World(world), m_Physics(physics) {}
    DestructibleManager(const DestructibleManager&) = delete;
    DestructibleManager& operator=(const DestructibleManager&) = delete;

    core::World* GetWorld() const { return m_World; }
    physics::PhysicsWorld* GetPhysics() const { return m_Physics; }

    // Appends the collection; returns its index, which Detonate takes.
    uint32_t AddCollection(std::unique_ptr<DestructibleCollection> collection);
    // Damage (linear falloff to `radius`), release of what broke and of what it cut off,
    // bodies for the released pieces and a radial push of 0.5 * damage reaching 2 * radius.
    // Returns the number of pieces the damage broke (cut-off pieces are not counted); 0 for
    // an index past the end, which changes nothing.
    uint32_t Detonate(uint32_t index, const glm::vec3& center, float radius, float damage);
    // Removes every destructible with its bodies and its pieces' entities.
    void Clear();

    const std::vector<std::unique_ptr<DestructibleCollection>>& Collections() const { return m_Collections; }

private:
    core::World* m_World;
    physics::PhysicsWorld* m_Physics;
    std::vector<std::unique_ptr<DestructibleCollection>> m_Collections;
};

} // namespace nyra::gameplay
