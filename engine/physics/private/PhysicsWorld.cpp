/*
 * Owns the simulation and is the entry point for creating, stepping and querying bodies. Init
 * builds the BulletWorld; before it and after Shutdown, calls change nothing and queries give
 * empty answers. AddBody and AddHeightField validate first, then take a table slot, build a
 * library body that carries the slot number, and return an id that later calls look up again.
 * Hulls and meshes are registered separately and named by their list index. Step advances the
 * simulation once per call and then runs the BulletWorld's own after-step work.
 */
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Log.h"
#include "physics/PhysicsSystem.h"
#include "physics/private/BodyShapes.h"
#include "physics/private/BulletMath.h"
#include "physics/private/BulletWorld.h"
#include "physics/private/FiniteInput.h"
#include "physics/private/HeightFieldMesh.h"

namespace nyra::physics {
namespace {

// The longest step the world takes; a longer one is a stall, not simulation time.
constexpr float kMaxStep = 0.25f;
// The friction and restitution of bodies that do not move by the solver.
constexpr float kFixedFriction = 0.2f;
constexpr float kFixedRestitution = 0.0f;
// Goes through ConvertDamping just like a dynamic body's value.
constexpr float kFixedDamping = 0.05f;
// Height fields and the default layer of scene bodies.
constexpr uint8_t kTerrainLayer = 5;

// The first value AddBody reads that is not finite (or, for a length, out of range) and why;
// null when every value is usable.
const char* FirstBadValue(const BodyDesc& desc, const glm::vec3& position, const glm::quat& rotation, bool dynamic,
                          const char*& problem) {
    // Finiteness is tested before range, so a NaN position is reported as not finite rather than
    // as too far away.
    problem = "is not finite";
    if (!IsFinite(position)) return "position";
    if (!IsFinite(rotation)) return "rotation";
    // Types 3 and 4, the hull and the mesh, are not checked for an offset, so a bad one there does
    // not refuse the body.
    const bool offsetUsed = desc.shapeType <= 2;
    if (offsetUsed && !IsFinite(desc.offset)) return "offset";
    // Static and kinematic bodies get the fixed constants instead of these fields, so bad values
    // in them do no harm there.
    if (dynamic) {
        if (!IsFinite(desc.friction)) return "friction";
        if (!IsFinite(desc.restitution)) return "restitution";
        if (!IsFinite(desc.mass)) return "mass";
        if (!IsFinite(desc.linearDamping)) return "linearDamping";
        if (!IsFinite(desc.angularDamping)) return "angularDamping";
        if (!IsFinite(desc.gravityFactor)) return "gravityFactor";
    }
    problem = "is out of range (beyond 1e8 m)";
    if (!InRange(position)) return "position";
    if (offsetUsed && !InRange(desc.offset)) return "offset";
    // The problem text is set even here; it means something only when a field name is returned.
    return nullptr;
}

// A value that is a finite, positive float whose reciprocal is a finite float too.
bool HasFiniteInverse(double v) {
    // Written as a negated comparison so that NaN is refused as well. The upper bound keeps the
    // cast to float in range.
    if (!(v > 0.0) || v > std::numeric_limits<float>::max()) return false;
    const float f = static_cast<float>(v);
    // A tiny double can become zero or have an inverse too large for a float: 1e-39 is positive,
    // but its inverse of 1e39 exceeds the float maximum of about 3.4e38, so it is refused.
    return f > 0.0f && std::isfinite(1.0f / f);
}

} // namespace

PhysicsWorld::PhysicsWorld() = default;

PhysicsWorld::~PhysicsWorld() { Shutdown(); }

bool PhysicsWorld::Init(const PhysicsSettings& settings) {
    // A second Init succeeds without reading its settings; the first ones stay until Shutdown.
    if (m_Initialized) return true;
    m_Settings = settings;
    if (!InRange(m_Settings.gravity)) {
        LogPhysics.Warn("Physics world: gravity ({}, {}, {}) is not finite or out of range; using (0, -9.81, 0)", settings.gravity.x,
                        settings.gravity.y, settings.gravity.z);
        m_Settings.gravity = glm::vec3(0.0f, -9.81f, 0.0f);
    }
    m_Impl.reset();
    // Built from the corrected copy, so a refused gravity does not reach the constructor either.
    m_Impl = std::make_unique<BulletWorld>(m_Settings);
    m_Impl->gravity = m_Settings.gravity;
    m_Impl->world->setGravity(ToBt(m_Settings.gravity));
    m_Initialized = true;
    LogPhysics.Info("Physics world initialized (max bodies: {})", m_Settings.maxBodies);
    return true;
}

void PhysicsWorld::Shutdown() {
    if (!m_Initialized) return;
    // Bodies, hulls, meshes and layer masks live in this object, so ids and shape indices handed
    // out earlier are meaningless afterwards.
    m_Impl.reset();
    m_Initialized = false;
    LogPhysics.Info("Physics world shut down");
}

void PhysicsWorld::SetGravity(const glm::vec3& gravity) {
    if (!m_Initialized) return;
    if (!InRange(gravity)) {
        LogPhysics.Warn("SetGravity: ({}, {}, {}) is not finite or out of range; gravity unchanged", gravity.x, gravity.y,
                        gravity.z);
        return;
    }
    // The gravity is held in three places, the settings, the BulletWorld and the library's world,
    // and they have to agree.
    m_Settings.gravity = gravity;
    m_Impl->gravity = gravity;
    m_Impl->world->setGravity(ToBt(gravity));
    // Each dynamic body carries its own gravity (its factor applied); the world's setting
    // does not reach it.
    BodyTable& bodies = m_Impl->bodies;
    for (uint32_t slot = 0; slot < bodies.SlotCount(); ++slot) {
        if (bodies.At(slot).live) m_Impl->ApplyGravity(bodies.At(slot));
    }
}

void PhysicsWorld::SetLayerPair(uint8_t layerA, uint8_t layerB, bool collide) {
    // There are eight layers, 0 to 7: one byte per layer, with bit b of row a saying whether a
    // collides with b.
    if (!m_Initialized || layerA >= 8 || layerB >= 8) return;
    std::array<uint8_t, 8> masks = m_Impl->layers.Masks();
    const auto setBit = [&](uint8_t row, uint8_t bit) {
        if (collide) masks[row] = static_cast<uint8_t>(masks[row] | (1u << bit));
        else masks[row] = static_cast<uint8_t>(masks[row] & ~(1u << bit));
    };
    // Both rows change, which keeps the matrix symmetric. Enabling the pair 2 and 5 sets bit 5
    // (value 32) in row 2 and bit 2 (value 4) in row 5.
    setBit(layerA, layerB);
    setBit(layerB, layerA);
    // Nothing changed, so the pair refresh is skipped.
    if (masks == m_Impl->layers.Masks()) return;
    m_Impl->layers.SetMasks(masks);
    // The library filters a pair when its boxes begin to overlap. Without a refresh, bodies
    // already overlapping would keep the old decision.
    m_Impl->layers.RefreshPairs(*m_Impl->world);
}

void PhysicsWorld::SetCollisionMatrix(const std::array<uint8_t, 8>& rows) {
    if (!m_Initialized) return;
    std::array<uint8_t, 8> masks = m_Impl->layers.Masks();
    for (uint8_t a = 0; a < 8; ++a) {
        // Starting at a reads only the diagonal and the upper half of the input, and mirrors it.
        // If rows[1] has bit 3 set, layers 1 and 3 collide even when rows[3] lacks bit 1; a bit
        // set only in the lower half is ignored.
        for (uint8_t b = a; b < 8; ++b) {
            const bool collide = (rows[a] >> b) & 1u;
            if (collide) {
                masks[a] = static_cast<uint8_t>(masks[a] | (1u << b));
                masks[b] = static_cast<uint8_t>(masks[b] | (1u << a));
            } else {
                masks[a] = static_cast<uint8_t>(masks[a] & ~(1u << b));
                masks[b] = static_cast<uint8_t>(masks[b] & ~(1u << a));
            }
        }
    }
    if (masks == m_Impl->layers.Masks()) return;
    m_Impl->layers.SetMasks(masks);
    m_Impl->layers.RefreshPairs(*m_Impl->world);
}

std::array<uint8_t, 8> PhysicsWorld::GetLayerMasks() const {
    // Before Init every layer reports that it collides with every other.
    if (!m_Initialized) return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return m_Impl->layers.Masks();
}

BodyId PhysicsWorld::AddBody(const BodyDesc& desc, const glm::vec3& position, const glm::quat& rotation) {
    if (!m_Initialized) return kNoBody;
    MaskFloatingPointExceptions();
    BulletWorld& impl = *m_Impl;
    // When the table is full the body is refused before any work, without a line.
    if (impl.bodies.IsFull()) return kNoBody;
    // Everything above kinematic is stored as 2, so a type of 7 becomes 2. Other methods compare
    // with exactly 2 and rely on this.
    const uint8_t motion = desc.motionType <= 1 ? desc.motionType : 2;
    const bool dynamic = motion == 2;
    const char* problem = nullptr;
    // Comes before the shape is built, so BuildBodyShape starts from a finite position, rotation
    // and, where used, offset.
    if (const char* field = FirstBadValue(desc, position, rotation, dynamic, problem)) {
        LogPhysics.Warn("AddBody: {} {}; no body", field, problem);
        return kNoBody;
    }
    std::optional<BodyShape> shape = BuildBodyShape(desc, dynamic, impl);
    if (!shape) return kNoBody;

    // Static and kinematic bodies keep a mass of zero, which the library treats as immovable.
    btScalar mass = 0.0f;
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    if (dynamic) {
        double m = shape->mass.mass;
        glm::dvec3 moments = shape->mass.inertia;
        // An override keeps the shape's mass distribution: the inertia scales with the mass.
        if (desc.mass > 0.0f) {
            // The factor needs the shape's own mass, so it is computed before m is overwritten. A
            // shape of 10 kg with a moment of 4, overridden to 5 kg, has the factor 0.5 and ends
            // with a moment of 2.
            moments *= static_cast<double>(desc.mass) / m;
            m = desc.mass;
        }
        // The simulation divides by the mass and the moments: each needs a finite inverse.
        if (!HasFiniteInverse(m) || !HasFiniteInverse(moments.x) || !HasFiniteInverse(moments.y) ||
            !HasFiniteInverse(moments.z)) {
            LogPhysics.Warn("AddBody: the body's mass ({:g} kg) or inertia is out of range; no body", m);
            return kNoBody;
        }
        mass = static_cast<btScalar>(m);
        inertia = btVector3(static_cast<float>(moments.x), static_cast<float>(moments.y), static_cast<float>(moments.z));
    }

    // Taken only after every check on the description has passed, so a refused body does not leave
    // a slot occupied.
    const std::optional<uint32_t> acquired = impl.bodies.Acquire();
    if (!acquired) return kNoBody;
    const uint32_t slot = *acquired;
    BodySlot& entry = impl.bodies.At(slot);
    // The library's body only points at its shape, so the slot keeps whatever was built for this
    // body alone.
    entry.ownShape = std::move(shape->owned);
    entry.frameOffset = shape->frameOffset;
    entry.frameRotation = shape->frameRotation;
    entry.hasFrame = shape->hasFrame;
    entry.motionType = motion;
    entry.layer = desc.layer;
    entry.gravityFactor = dynamic ? desc.gravityFactor : 1.0f;

    // No motion state is given, so poses are read from the body itself rather than through a
    // callback.
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape->shape, inertia);
    // The entry is passed in, so its frame fields have to be filled before this call.
    info.m_startWorldTransform = impl.SimulatedTransform(entry, position, NormalizedRotation(rotation));
    info.m_friction = dynamic ? desc.friction : kFixedFriction;
    info.m_restitution = dynamic ? desc.restitution : kFixedRestitution;
    info.m_linearDamping = impl.ConvertDamping(dynamic ? desc.linearDamping : kFixedDamping);
    info.m_angularDamping = impl.ConvertDamping(dynamic ? desc.angularDamping : kFixedDamping);
    entry.body = std::make_unique<btRigidBody>(info);
    btRigidBody& body = *entry.body;

    // This flag makes the library call its contact-added hook for contacts of this body.
    int flags = body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    if (motion == 1) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    // Contacts are still detected but push nothing. GetBodyProperties reads the same flag back as
    // isSensor.
    if (desc.isTrigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    body.setCollisionFlags(flags);
    // Keeps a kinematic body from falling asleep while nothing is moving it.
    if (motion == 1) body.setActivationState(DISABLE_DEACTIVATION);
    // Must be set before addRigidBody, which would otherwise give the body the world's gravity.
    // ApplyGravity sets the body's own gravity after it has been added.
    if (dynamic) body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body.setUserPointer(&impl);
    // Lets CastRay get from the object it hit back to the slot, and from there to the id.
    body.setUserIndex(static_cast<int>(slot));
    body.setUserIndex2(desc.layer);
    impl.world->addRigidBody(&body);
    impl.ApplyGravity(entry);
    return impl.bodies.IdOf(slot);
}

BodyId PhysicsWorld::AddHeightField(const float* samples, uint32_t sampleCount, const glm::vec3& offset,
                                    const glm::vec3& scale) {
    if (!m_Initialized || !samples) return kNoBody;
    if (sampleCount < 2 || sampleCount % 2 != 0) {
        LogPhysics.Error("AddHeightField: sampleCount {} must be >= 2 and even", sampleCount);
        return kNoBody;
    }
    if (!IsFinite(offset) || !IsFinite(scale)) {
        LogPhysics.Warn("AddHeightField: offset or scale is not finite; no body");
        return kNoBody;
    }
    MaskFloatingPointExceptions();
    BulletWorld& impl = *m_Impl;
    // Checked before the mesh is built, so a full table does not cost that work.
    if (impl.bodies.IsFull()) return kNoBody;
    std::string error;
    std::unique_ptr<TriangleMeshShape> mesh = BuildHeightFieldMesh(samples, sampleCount, offset, scale, error);
    if (!mesh) {
        LogPhysics.Error("AddHeightField: shape creation failed: {}", error);
        return kNoBody;
    }
    const std::optional<uint32_t> acquired = impl.bodies.Acquire();
    if (!acquired) return kNoBody;
    const uint32_t slot = *acquired;
    BodySlot& entry = impl.bodies.At(slot);
    // Moved into the slot first, because the body below points at the shape inside it and the mesh
    // has to live as long.
    entry.ownMesh = std::move(mesh);
    entry.motionType = 0;
    entry.layer = kTerrainLayer;

    // Mass zero makes it static. The offset and scale went into building the mesh, so the body
    // keeps the identity transform.
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, entry.ownMesh->Shape());
    info.m_friction = kFixedFriction;
    info.m_restitution = kFixedRestitution;
    entry.body = std::make_unique<btRigidBody>(info);
    btRigidBody& body = *entry.body;
    body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
    body.setUserPointer(&impl);
    body.setUserIndex(static_cast<int>(slot));
    body.setUserIndex2(kTerrainLayer);
    impl.world->addRigidBody(&body);
    return impl.bodies.IdOf(slot);
}

void PhysicsWorld::SetContinuousCollision(BodyId id, bool enabled) {
    if (!m_Initialized) return;
    BodySlot* entry = m_Impl->bodies.Find(id);
    if (!entry || entry->motionType != 2) return;
    btRigidBody& body = *entry->body;
    if (!enabled) {
        // A threshold of zero is the library's off state, and it is what HasContinuousCollision
        // tests.
        body.setCcdMotionThreshold(0.0f);
        body.setCcdSweptSphereRadius(0.0f);
        return;
    }
    // The shape's bounds at rest give its thinnest half size. The swept sphere stays inside
    // the shape, so it meets a surface no sooner than the shape would.
    btVector3 lo, hi;
    body.getCollisionShape()->getAabb(btTransform::getIdentity(), lo, hi);
    // Bounds of 2 x 0.1 x 1 give half sizes of 1, 0.05 and 0.5. The smallest, 0.05, becomes the
    // threshold, and the swept radius is 0.04.
    const btVector3 half = (hi - lo) * 0.5f;
    // The floor keeps a flat shape from getting a threshold of zero, which would turn the feature
    // off.
    const btScalar thinnest = std::max(half[half.minAxis()], btScalar(1e-3));
    // The sweep runs only when a body moves further than this in one step: with 0.05 and steps of
    // 1/60 s, from above 3 m/s.
    body.setCcdMotionThreshold(thinnest);
    body.setCcdSweptSphereRadius(0.8f * thinnest);
}

bool PhysicsWorld::HasContinuousCollision(BodyId id) const {
    if (!m_Initialized) return false;
    const BodySlot* entry = m_Impl->bodies.Find(id);
    return entry && entry->body->getCcdMotionThreshold() > 0.0f;
}

void PhysicsWorld::RemoveBody(BodyId id) {
    if (!m_Initialized) return;
    // The low 16 bits of an id are its slot number: 0x00030005 is slot 5. Find checks the whole id
    // first, so an id it does not accept cannot remove the body in that slot.
    if (m_Impl->bodies.Find(id)) m_Impl->Remove(id & 0xFFFFu);
}

void PhysicsWorld::GetBodyTransform(BodyId id, glm::vec3& position, glm::quat& rotation) const {
    if (!m_Initialized) return;
    // An unknown id leaves both outputs untouched, so the caller's previous pose survives.
    if (const BodySlot* entry = m_Impl->bodies.Find(id)) m_Impl->OriginOf(*entry, position, rotation);
}

void PhysicsWorld::SetLinearVelocity(BodyId id, const glm::vec3& velocity) {
    if (m_Initialized) m_Impl->system.SetLinearVelocity(id, velocity);
}

int32_t PhysicsWorld::RegisterConvexHull(const std::vector<glm::vec3>& points) {
    // Four points are the fewest that can enclose a volume. Points lying in one plane still pass
    // this check.
    if (points.size() < 4) {
        LogPhysics.Error("RegisterConvexHull: need >= 4 points, got {}", points.size());
        return -1;
    }
    if (!m_Initialized) return -1;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!InRange(points[i])) {
            LogPhysics.Error("RegisterConvexHull: point {} is not finite or out of range", i);
            return -1;
        }
    }
    // Stores a copy, so the caller's list may go away. The returned index is the copy's place in
    // the list.
    m_Impl->hulls.push_back(points);
    return static_cast<int32_t>(m_Impl->hulls.size() - 1);
}

int32_t PhysicsWorld::RegisterTriangleMesh(const std::vector<glm::vec3>& vertices, const std::vector<uint32_t>& indices) {
    if (!m_Initialized || vertices.empty() || indices.size() < 3) return -1;
    // The library's indices are signed ints, so a vertex number has to fit in one.
    if (vertices.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        LogPhysics.Error("RegisterTriangleMesh: {} vertices are more than a mesh can index", vertices.size());
        return -1;
    }
    std::vector<btScalar> points;
    points.reserve(vertices.size() * 3);
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!InRange(vertices[i])) {
            LogPhysics.Error("RegisterTriangleMesh: vertex {} is not finite or out of range", i);
            return -1;
        }
        points.push_back(vertices[i].x);
        points.push_back(vertices[i].y);
        points.push_back(vertices[i].z);
    }
    std::vector<int> triangles;
    // Rounds down to whole triangles: 8 indices reserve room for 6, and the loop below ignores the
    // last two.
    triangles.reserve(indices.size() / 3 * 3);
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle with an index past the vertices is dropped and the rest of the mesh is kept.
        // The test runs on the unsigned values, before the casts.
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size()) continue;
        triangles.push_back(static_cast<int>(a));
        triangles.push_back(static_cast<int>(b));
        triangles.push_back(static_cast<int>(c));
    }
    // The shape needs at least one triangle, so a mesh that lost all of them is refused.
    if (triangles.empty()) return -1;
    m_Impl->meshes.push_back(std::make_unique<TriangleMeshShape>(std::move(points), std::move(triangles)));
    return static_cast<int32_t>(m_Impl->meshes.size() - 1);
}

void PhysicsWorld::Step(float dt) {
    if (!m_Initialized) return;
    if (!std::isfinite(dt)) {
        LogPhysics.Warn("Step: dt {} is not finite; step skipped", dt);
        return;
    }
    // A zero or negative step is skipped without a warning.
    if (dt <= 0.0f) return;
    if (dt > kMaxStep) {
        // The flag belongs to the BulletWorld, so the warning appears once between Init and
        // Shutdown, not on each long frame.
        if (!m_Impl->clampWarned) {
            LogPhysics.Warn("Step: dt {} s is longer than {} s; clamped", dt, kMaxStep);
            m_Impl->clampWarned = true;
        }
        // Time beyond the limit is dropped, not made up later: a dt of 1 s advances the simulation
        // by 0.25 s.
        dt = kMaxStep;
    }
    MaskFloatingPointExceptions();
    // One simulation step of exactly dt: no sub-steps, no interpolated poses.
    m_Impl->world->stepSimulation(dt, 0);
    m_Impl->AfterStep();
}

// Points into the BulletWorld, so a kept pointer must not be used after Shutdown.
PhysicsSystem* PhysicsWorld::GetPhysicsSystem() { return m_Initialized ? &m_Impl->system : nullptr; }

void PhysicsWorld::SetBodyUserData(BodyId id, uint64_t userData) {
    if (!m_Initialized) return;
    if (BodySlot* entry = m_Impl->bodies.Find(id)) entry->userData = userData;
}

uint64_t PhysicsWorld::GetBodyUserData(BodyId id) const {
    if (!m_Initialized) return 0;
    const BodySlot* entry = m_Impl->bodies.Find(id);
    // Zero also stands for an unknown id, so it does not prove that the body exists.
    return entry ? entry->userData : 0;
}

bool PhysicsWorld::HasBody(BodyId id) const { return m_Initialized && m_Impl->bodies.Find(id) != nullptr; }

uint32_t PhysicsWorld::GetBodyCount() const { return m_Initialized ? m_Impl->bodies.LiveCount() : 0; }

std::optional<BodyProperties> PhysicsWorld::GetBodyProperties(BodyId id) const {
    if (!m_Initialized) return std::nullopt;
    const BodySlot* entry = m_Impl->bodies.Find(id);
    if (!entry) return std::nullopt;
    const btRigidBody& body = *entry->body;
    BodyProperties p;
    p.motionType = entry->motionType;
    p.layer = entry->layer;
    p.isSensor = (body.getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
    // The body stores the inverse mass: 0.5 reads as 2 kg. An immovable body stores 0 and is
    // reported with a mass of 0, which avoids dividing by zero.
    p.mass = body.getInvMass() > 0.0f ? 1.0f / body.getInvMass() : 0.0f;
    p.friction = body.getFriction();
    p.restitution = body.getRestitution();
    p.gravityFactor = entry->gravityFactor;
    p.userData = entry->userData;
    return p;
}

} // namespace nyra::physics
