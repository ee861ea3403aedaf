#include "physics/private/BulletWorld.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "core/EventBus.h"
#include "core/Log.h"
#include "physics/private/BulletMath.h"
#include "physics/private/ContactCallbacks.h"

namespace nyra::physics {
namespace {

bool IsFiniteVector(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

bool IsFiniteState(const btRigidBody& body) {
    const btTransform& t = body.getWorldTransform();
    const btMatrix3x3& basis = t.getBasis();
    return IsFiniteVector(t.getOrigin()) && IsFiniteVector(basis[0]) && IsFiniteVector(basis[1]) &&
           IsFiniteVector(basis[2]) && IsFiniteVector(body.getLinearVelocity()) &&
           IsFiniteVector(body.getAngularVelocity());
}

// The vector shortened to `limit` when longer. Scaled by its largest component first, so that
// a huge but finite vector is not squared into infinity.
btVector3 ClampLength(const btVector3& v, btScalar limit) {
    const btScalar largest = std::max({std::abs(v.x()), std::abs(v.y()), std::abs(v.z())});
    if (largest <= limit) return v;
    const btVector3 unit = v / largest;
    const btScalar length = largest * unit.length();
    return length > limit ? unit * (limit / unit.length()) : v;
}

} // namespace

void MaskFloatingPointExceptions() { fedisableexcept(FE_ALL_EXCEPT); }

BulletWorld::BulletWorld(const PhysicsSettings& settings) {
    InstallContactCallbacks();
    btDefaultCollisionConstructionInfo info;
    // The contact pools start at the pair capacity; the library grows past it when it must.
    const int pairs = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(settings.maxBodyPairs, 64u), 1u << 20));
    info.m_defaultMaxPersistentManifoldPoolSize = pairs;
    info.m_defaultMaxCollisionAlgorithmPoolSize = pairs;
    configuration = std::make_unique<btDefaultCollisionConfiguration>(info);
    dispatcher = std::make_unique<btCollisionDispatcher>(configuration.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&layers);
    solver = std::make_unique<btSequentialImpulseConstraintSolver>();
    world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                      configuration.get());
    world->getSolverInfo().m_numIterations = 10;
    // Bodies at rest keep their bounds; every call that moves one refreshes them.
    world->setForceUpdateAllAabbs(false);
    bodies.Reset(settings.maxBodies);
    fixedStep = std::isfinite(settings.fixedStep) && settings.fixedStep > 0.0f ? settings.fixedStep : 1.0f / 60.0f;
}

BulletWorld::~BulletWorld() { RemoveAll(); }

btTransform BulletWorld::SimulatedTransform(const BodySlot& slot, const glm::vec3& position,
                                            const glm::quat& rotation) const {
    if (!slot.hasFrame) return btTransform(ToBt(rotation), ToBt(position));
    const glm::quat simulated = rotation * slot.frameRotation;
    return btTransform(ToBt(glm::normalize(simulated)), ToBt(position + rotation * slot.frameOffset));
}

void BulletWorld::OriginOf(const BodySlot& slot, glm::vec3& position, glm::quat& rotation) const {
    const btTransform& t = slot.body->getWorldTransform();
    const glm::quat simulated = ToGlm(t.getRotation());
    const glm::vec3 centre = ToGlm(t.getOrigin());
    if (!slot.hasFrame) {
        position = centre;
        rotation = simulated;
        return;
    }
    rotation = glm::normalize(simulated * glm::inverse(slot.frameRotation));
    position = centre - rotation * slot.frameOffset;
}

void BulletWorld::Remove(uint32_t slot) {
    BodySlot& entry = bodies.At(slot);
    if (entry.body) world->removeRigidBody(entry.body.get());
    bodies.Release(slot);
}

void BulletWorld::RemoveAll() {
    for (uint32_t slot = 0; slot < bodies.SlotCount(); ++slot) {
        if (bodies.At(slot).live) Remove(slot);
    }
}

void BulletWorld::ApplyGravity(BodySlot& slot) {
    if (slot.motionType == 2) slot.body->setGravity(ToBt(gravity * slot.gravityFactor));
}

void BulletWorld::OnContactStarted(int slotA, int slotB) {
    if (slotA < 0 || slotB < 0) return;
    const uint32_t a = static_cast<uint32_t>(slotA), b = static_cast<uint32_t>(slotB);
    if (a >= bodies.SlotCount() || b >= bodies.SlotCount()) return;
    PhysicsContactEvent event;
    event.entityA = EntityID::FromValue(bodies.At(a).userData);
    event.entityB = EntityID::FromValue(bodies.At(b).userData);
    core::EventBus::Get().Enqueue(event);
}

void BulletWorld::AfterStep() {
    std::vector<uint32_t> broken;
    // Every body the solver writes, kinematic ones included (a spoilt contact reaches them
    // too), sleeping and disabled ones as well: a contact may have spoilt one in the step it
    // stopped. Static bodies are never written.
    const btCollisionObjectArray& objects = world->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
        btRigidBody* body = btRigidBody::upcast(objects[i]);
        if (!body || (body->isStaticObject() && !body->isKinematicObject())) continue;
        if (!IsFiniteState(*body)) {
            broken.push_back(static_cast<uint32_t>(body->getUserIndex()));
            continue;
        }
        if (body->isKinematicObject()) continue;
        body->setLinearVelocity(ClampLength(body->getLinearVelocity(), kMaxLinearSpeed));
        body->setAngularVelocity(ClampLength(body->getAngularVelocity(), kMaxAngularSpeed));
    }
    for (uint32_t slot : broken) {
        LogPhysics.Warn("Body {} left the finite range (position or velocity not finite); removed", bodies.IdOf(slot));
        Remove(slot);
    }
}

float BulletWorld::ConvertDamping(float perSecond) const {
    // The engine's damping scales a velocity by (1 - c dt) each step; the library scales it by
    // (1 - d)^dt. Equal for the fixed step when d = 1 - (1 - c dt)^(1 / dt).
    const double keep = 1.0 - std::max(0.0, static_cast<double>(perSecond)) * fixedStep;
    if (keep <= 0.0) return 1.0f;
    return static_cast<float>(1.0 - std::pow(keep, 1.0 / fixedStep));
}

} // namespace nyra::physics
