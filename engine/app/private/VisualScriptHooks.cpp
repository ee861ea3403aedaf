/*
 * Answers whether an input action is down and pushes an entity's physics body, returning false
 * when there is no initialized physics world or no body.
 */
#include "app/VisualScriptHooks.h"

#include "core/InputSystem.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::app {

bool IsActionDown(const core::InputSystem& input, std::string_view action) {
    return core::IsDown(input.GetActionState(action));
}

bool AddImpulseToEntityBody(physics::PhysicsWorld* physics, core::World& world, EntityID entity,
                            const glm::vec3& impulse) {
    if (!physics || !physics->IsInitialized()) return false;
    const RigidBody* body = world.GetComponent<RigidBody>(entity);
    // A RigidBody component can still hold kNoBody, which is treated like having no component.
    if (!body || body->bodyId == physics::kNoBody) return false;
    if (physics::PhysicsSystem* system = physics->GetPhysicsSystem()) system->AddImpulse(body->bodyId, impulse);
    return true;
}

} // namespace nyra::app
