#include "physics/private/LayerFilter.h"

#include <btBulletDynamicsCommon.h>

namespace nyra::physics {
namespace {

const btCollisionObject* ObjectOf(const btBroadphaseProxy* proxy) {
    return static_cast<const btCollisionObject*>(proxy->m_clientObject);
}

void Wake(const btCollisionObject* object) {
    if (!object->isStaticOrKinematicObject()) const_cast<btCollisionObject*>(object)->activate(true);
}

struct DropForbidden final : btOverlapCallback {
    explicit DropForbidden(const LayerFilter& f) : filter(f) {}
    bool processOverlap(btBroadphasePair& pair) override {
        return !filter.needBroadphaseCollision(pair.m_pProxy0, pair.m_pProxy1);
    }
    const LayerFilter& filter;
};

struct AddAllowed final : btBroadphaseAabbCallback {
    AddAllowed(btOverlappingPairCache& c, btBroadphaseProxy* p) : cache(c), self(p) {}
    bool process(const btBroadphaseProxy* other) override {
        auto* proxy = const_cast<btBroadphaseProxy*>(other);
        if (proxy == self || cache.findPair(self, proxy)) return true;
        if (cache.addOverlappingPair(self, proxy)) {
            Wake(ObjectOf(self));
            Wake(ObjectOf(proxy));
        }
        return true;
    }
    btOverlappingPairCache& cache;
    btBroadphaseProxy* self;
};

} // namespace

bool LayerFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const {
    const btCollisionObject* a = ObjectOf(proxy0);
    const btCollisionObject* b = ObjectOf(proxy1);
    // Bodies that never move by the solver (static, kinematic) never meet each other, as the
    // library's own filter groups would have it.
    if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject()) return false;
    return LayersCollide(a->getUserIndex2(), b->getUserIndex2());
}

void LayerFilter::RefreshPairs(btDiscreteDynamicsWorld& world) const {
    btOverlappingPairCache& cache = *world.getPairCache();
    DropForbidden drop(*this);
    cache.processAllOverlappingPairs(&drop, world.getDispatcher());
    // The broad phase finds pairs only as bodies move; a pair the new table allows between
    // bodies at rest is added here. Objects in creation order keep this deterministic.
    btBroadphaseInterface& broadphase = *world.getBroadphase();
    const btCollisionObjectArray& objects = world.getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
        btBroadphaseProxy* proxy = objects[i]->getBroadphaseHandle();
        if (!proxy) continue;
        AddAllowed add(cache, proxy);
        broadphase.aabbTest(proxy->m_aabbMin, proxy->m_aabbMax, add);
    }
}

} // namespace nyra::physics
