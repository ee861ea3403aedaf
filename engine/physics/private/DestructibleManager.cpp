/*
 * Owns the destructible collections and runs an explosion on one of them from damage to flying
 * debris. Detonate breaks pieces, releases those left without support, gives the released pieces
 * bodies and then pushes the bodies. That order matters, since an impulse can act on a piece only
 * once its body exists. Clear takes down bodies and entities before the collections that list
 * them.
 */
#include "physics/DestructibleManager.h"

#include "physics/DestructionDamage.h"
#include "physics/ImpulseField.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "world/World.h"

namespace nyra::gameplay {

uint32_t DestructibleManager::AddCollection(std::unique_ptr<DestructibleCollection> collection) {
    m_Collections.push_back(std::move(collection));
    // The returned index stays valid until Clear, because collections are only appended.
    return static_cast<uint32_t>(m_Collections.size() - 1);
}

uint32_t DestructibleManager::Detonate(uint32_t index, const glm::vec3& center, float radius, float damage) {
    if (index >= m_Collections.size() || !m_Collections[index]) return 0;
    DestructibleCollection& collection = *m_Collections[index];
    const std::vector<uint32_t> broken = ApplyDamage(collection, DamageRequest{center, damage, radius});
    ReleaseDisconnected(collection);
    DestructiblePhysicsProxy& proxy = collection.physicsProxy;
    proxy.CreateBodies();

    // The push reaches twice as far as the damage.
    ImpulseField field;
    field.mode = ImpulseFieldMode::Radial;
    field.center = center;
    field.direction = {0.0f, 1.0f, 0.0f};
    field.magnitude = 0.5f * damage;
    // Damage 10 with radius 2 gives a push of magnitude 5 with radius 4.
    field.radius = 2.0f * radius;
    field.seed = 0xDEADBEEFull;
    const std::vector<PieceImpulse> impulses = ComputeImpulses(collection, field);
    if (proxy.physics && proxy.collection) {
        for (const PieceImpulse& impulse : impulses) {
            const physics::BodyId body = proxy.BodyOf(impulse.id);
            // Pieces without a body, such as those still attached, are skipped.
            if (body == physics::kNoBody || !proxy.physics->IsInitialized()) continue;
            proxy.physics->GetPhysicsSystem()->AddImpulse(body, impulse.impulse);
        }
    }
    // Counts the pieces broken by damage, not those that ReleaseDisconnected let go.
    return static_cast<uint32_t>(broken.size());
}

void DestructibleManager::Clear() {
    for (const std::unique_ptr<DestructibleCollection>& collection : m_Collections) {
        if (!collection) continue;
        collection->physicsProxy.RemoveBodies();
        if (!m_World) continue;
        for (const auto& [piece, entity] : collection->entityOfPiece) {
            // An entity may have been destroyed elsewhere already, hence the check.
            if (m_World->IsAlive(entity)) m_World->DestroyEntity(entity);
        }
    }
    m_Collections.clear();
}

} // namespace nyra::gameplay
