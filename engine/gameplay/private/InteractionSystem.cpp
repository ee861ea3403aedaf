/*
 * Counts each Interactable's cooldown down by the fixed step, stopping at zero, and clears its
 * triggered flag.
 */
#include "gameplay/InteractionSystem.h"

#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

core::SystemDescriptor MakeInteractionSystem() {
    core::SystemDescriptor system;
    system.name = "InteractionSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 65;
    system.tick = [](core::World& world, double fixedStep) {
        const auto dt = static_cast<float>(fixedStep);
        world.Each<Interactable>([dt](EntityID, Interactable& i) {
            if (i.cooldownRemaining > 0.0f) {
                i.cooldownRemaining -= dt;
                if (i.cooldownRemaining < 0.0f) i.cooldownRemaining = 0.0f;
            }
            // Cleared whether or not a cooldown is running, so a trigger lasts at most until this
            // system's next tick.
            i.triggered = false;
        });
    };
    return system;
}

} // namespace nyra::gameplay
