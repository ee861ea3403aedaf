// The engine's gameplay services: the visual-script runtime's three hooks over this engine.
#include "app/Engine.h"

#include "core/InputSystem.h"

namespace nyra::app {

VisualScriptHooks Engine::MakeVisualScriptHooks() {
    VisualScriptHooks hooks;
    hooks.actionActive = [](const std::string& action) { return IsActionDown(core::InputSystem::Get(), action); };
    hooks.playSound = [this](const std::string& name, const glm::vec3& position) { PlaySoundCue(name, 1.0f, position); };
    // The physics world is read at every call: the hook follows the one the engine holds then.
    hooks.addImpulse = [this](core::World& world, EntityID entity, const glm::vec3& impulse) {
        return AddImpulseToEntityBody(m_PhysicsWorld.get(), world, entity, impulse);
    };
    return hooks;
}

} // namespace nyra::app
