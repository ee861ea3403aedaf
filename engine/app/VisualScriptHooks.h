// The three engine services a visual script reaches input, sound and physics through. The
// engine builds them once at start-up (Engine::MakeVisualScriptHooks) for the visual-script
// runtime; each keeps a pointer to the engine and reads its members at every call, so it
// follows what the engine holds at that moment. Main thread, inside the runtime's system.
// None of them logs: a missing prerequisite is a false answer or nothing played.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "world/EntityID.h"

namespace nyra::core {
class InputSystem;
class World;
}
namespace nyra::physics {
class PhysicsWorld;
}

namespace nyra::app {

struct VisualScriptHooks {
    // True while the named action is down (pressed this frame or held); false for an action no
    // input context binds, on its release frame and while the input is captured.
    std::function<bool(const std::string& action)> actionActive;
    // Plays a sound file, or a ".nyracue" sound cue, at volume 1 on the sfx bus, spatialized at
    // the position. Nothing without a running audio engine or with an empty name.
    std::function<void(const std::string& name, const glm::vec3& position)> playSound;
    // Adds a world-space impulse to the entity's physics body. True when a body was there to
    // take it (a static or kinematic body ignores it); false without an initialised physics
    // world, for an entity that is not alive in `world`, without a RigidBody, or before
    // "PhysicsAddBodies" has made its body.
    std::function<bool(core::World& world, EntityID entity, const glm::vec3& impulse)> addImpulse;
};

// The input query: the action's state is Pressed or Held.
bool IsActionDown(const core::InputSystem& input, std::string_view action);

// The impulse, as `addImpulse` describes it, on a given physics world (null: none).
bool AddImpulseToEntityBody(physics::PhysicsWorld* physics, core::World& world, EntityID entity,
                            const glm::vec3& impulse);

} // namespace nyra::app
