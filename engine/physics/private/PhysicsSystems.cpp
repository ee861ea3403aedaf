/*
 * Connects entities to the physics world through two update systems that share one SystemState.
 * The first drops bodies their entities no longer name, then builds bodies for entities tagged
 * RigidBodyPending and swaps that tag for PhysicsBodyCreated. The second visits only entities with
 * the new tag: it pushes kinematic Transforms into the simulation, steps it, and copies dynamic
 * poses back. An entity whose body was refused keeps the id kNoBody, which the second system
 * skips.
 */
#include "physics/PhysicsSystems.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Log.h"
#include "physics/PhysicalMaterial.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "physics/private/FiniteInput.h"
#include "world/Components.h"
#include "world/FixedText.h"
#include "world/System.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

// What one registration's two systems share.
struct SystemState {
    // Not owned, so the world must outlive the systems that use it. Null turns both systems into
    // no-ops.
    PhysicsWorld* physics = nullptr;
    // Every body "PhysicsAddBodies" made and has not removed, with its entity. Ordered, so
    // removals reach the simulation in the same order in every run.
    std::map<BodyId, EntityID> bodies;
    // Kinematic bodies whose entity's Transform was not finite, reported once each.
    std::unordered_set<BodyId> reported;
};

// One provider for the whole process, shared by every registration and created on first use.
ShapeProvider& Provider() {
    static ShapeProvider provider;
    return provider;
}

// Any motion type past kinematic is dynamic, as AddBody treats it.
bool IsDynamic(const RigidBody& body) { return body.motionType >= 2; }

// Shape types 3 and 4 refer to a registered hull or mesh; kNoBody in that field means none has
// been given yet.
bool NeedsModelShape(const RigidBody& body) {
    return (body.shapeType == 3 && body.convexHullId == kNoBody) || (body.shapeType == 4 && body.triangleMeshId == kNoBody);
}

// Keeps a body only while its entity's RigidBody still names that id. A missing component or a
// different id removes it.
void RemoveStaleBodies(core::World& world, SystemState& state) {
    for (auto it = state.bodies.begin(); it != state.bodies.end();) {
        const RigidBody* body = world.GetComponent<RigidBody>(it->second);
        if (body && body->bodyId == it->first) {
            ++it;
            continue;
        }
        state.physics->RemoveBody(it->first);
        state.reported.erase(it->first);
        // Erasing returns the next entry, so the iterator moves forward by hand only in the branch
        // that keeps the body.
        it = state.bodies.erase(it);
    }
}

void AddBodies(core::World& world, SystemState& state) {
    if (!state.physics || !state.physics->IsInitialized()) return;
    PhysicsWorld& physics = *state.physics;
    // Runs before anything is added, so abandoned bodies are gone when new ones ask for a slot.
    RemoveStaleBodies(world, state);

    PhysicalMaterialRegistry& materials = PhysicalMaterialRegistry::Get();
    std::vector<EntityID> handled;
    world.Each<RigidBody, Transform, RigidBodyPending>([&](EntityID id, RigidBody& body, Transform& transform,
                                                           RigidBodyPending&) {
        // Noted before the outcome is known: an entity whose body is refused loses its pending tag
        // too, and is not tried again every update.
        handled.push_back(id);
        // A RigidBody written again (a scene reload keeps the old id) replaces its body.
        if (const auto it = state.bodies.find(body.bodyId); it != state.bodies.end() && it->second == id) {
            physics.RemoveBody(body.bodyId);
            state.reported.erase(body.bodyId);
            state.bodies.erase(it);
        }
        if (body.physicalMaterial[0] != '\0') {
            const std::string path(FixedTextView(body.physicalMaterial));
            // Writes into the component itself, so the material's values replace the ones set
            // there. If the material cannot be resolved, the component's own values are used.
            if (materials.Resolve(path)) materials.Apply(path, body);
        }
        if (NeedsModelShape(body)) {
            const ShapeProvider& provider = Provider();
            if (!provider || !provider(world, id, body)) {
                LogPhysics.Warn("Entity {}: its collider needs a model (Mesh Asset) for its shape; no body", id.index);
                body.bodyId = kNoBody;
                return;
            }
        }
        body.bodyId = physics.AddBody(body, transform.position, transform.rotation);
        if (body.bodyId == kNoBody) return;
        state.bodies[body.bodyId] = id;
        physics.SetBodyUserData(body.bodyId, id.Value());
        if (IsDynamic(body) && body.initialVelocity != glm::vec3(0.0f))
            physics.SetLinearVelocity(body.bodyId, body.initialVelocity);
    });

    // Tags change archetypes: after the walk.
    for (EntityID id : handled) {
        if (!world.IsAlive(id)) continue;
        world.RemoveComponent<RigidBodyPending>(id);
        // An entity whose body was replaced already has this tag from the first time.
        if (!world.HasComponent<PhysicsBodyCreated>(id)) world.AddComponent(id, PhysicsBodyCreated{});
    }
}

void StepBodies(core::World& world, SystemState& state, double dt) {
    if (!state.physics || !state.physics->IsInitialized()) return;
    PhysicsWorld& physics = *state.physics;
    // GetPhysicsSystem returns null only while the world is not initialized, which the check above
    // rules out.
    PhysicsSystem& system = *physics.GetPhysicsSystem();

    world.Each<RigidBody, Transform, PhysicsBodyCreated>([&](EntityID id, RigidBody& body, Transform& transform,
                                                             PhysicsBodyCreated&) {
        if (body.motionType != 1 || body.bodyId == kNoBody) return;
        if (!IsFinite(transform.position) || !IsFinite(transform.rotation)) {
            // The insert succeeds only the first time, giving one warning per body rather than one
            // per step. Removing the body clears the entry.
            if (state.reported.insert(body.bodyId).second)
                LogPhysics.Warn("Entity {}: its Transform is not finite; its kinematic body stays where it is", id.index);
            return;
        }
        // Has to happen before the step, so that dynamic bodies collide with kinematic ones at
        // their current places.
        system.SetPositionAndRotation(body.bodyId, transform.position, transform.rotation, true);
    });

    physics.Step(static_cast<float>(dt));

    world.Each<RigidBody, Transform, PhysicsBodyCreated>([&](EntityID, RigidBody& body, Transform& transform,
                                                             PhysicsBodyCreated&) {
        // Only dynamic poses flow back; static and kinematic Transforms stay as the entity's owner
        // set them.
        if (IsDynamic(body) && body.bodyId != kNoBody) physics.GetBodyTransform(body.bodyId, transform.position, transform.rotation);
    });
}

} // namespace

void RegisterPhysicsSystems(core::World& world, PhysicsWorld* physics) {
    // Both lambdas hold a reference, so the state lives as long as either system does.
    auto state = std::make_shared<SystemState>();
    state->physics = physics;
    world.AddSystem(core::SystemDescriptor{"PhysicsAddBodies", core::SystemPhase::Update, -10,
                                           [state](core::World& w, double) { AddBodies(w, *state); }});
    world.AddSystem(core::SystemDescriptor{"PhysicsStep", core::SystemPhase::Update, 0,
                                           [state](core::World& w, double dt) { StepBodies(w, *state, dt); }});
    LogPhysics.Info("Physics system registered with ECS world");
}

// Replaces the provider for later AddBodies runs. With an empty one, colliders that need a model
// get a warning and no body.
void SetShapeProvider(ShapeProvider provider) { Provider() = std::move(provider); }

} // namespace nyra::physics
