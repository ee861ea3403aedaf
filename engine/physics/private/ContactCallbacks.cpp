#include "physics/private/ContactCallbacks.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

#include "physics/private/BulletWorld.h"

namespace nyra::physics {
namespace {

// The library multiplies both coefficients; ours are the geometric mean of the frictions and
// the larger restitution. A negative friction counts as 0 rather than making the root NaN.
bool CombineMaterials(btManifoldPoint& point, const btCollisionObjectWrapper* wrap0, int, int,
                      const btCollisionObjectWrapper* wrap1, int, int) {
    const btCollisionObject* a = wrap0->getCollisionObject();
    const btCollisionObject* b = wrap1->getCollisionObject();
    point.m_combinedFriction = std::sqrt(std::max(btScalar(0), a->getFriction() * b->getFriction()));
    point.m_combinedRestitution = std::max(a->getRestitution(), b->getRestitution());
    return true;
}

void ContactStarted(btPersistentManifold* const& manifold) {
    const btCollisionObject* a = manifold->getBody0();
    const btCollisionObject* b = manifold->getBody1();
    auto* world = static_cast<BulletWorld*>(a->getUserPointer());
    if (!world || world != b->getUserPointer()) return;
    world->OnContactStarted(a->getUserIndex(), b->getUserIndex());
}

} // namespace

void InstallContactCallbacks() {
    gContactAddedCallback = &CombineMaterials;
    gContactStartedCallback = &ContactStarted;
}

} // namespace nyra::physics
