#include "gameplay/StatusEffectSystem.h"

#include <cmath>
#include <vector>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {

namespace {

// More damage ticks than this in one step are dealt as one sum: an interval that small would
// otherwise loop for millions of rounds, or forever once it is too small to lower the timer.
constexpr float kMaxTicksPerStep = 1024.0f;

} // namespace

core::SystemDescriptor MakeStatusEffectSystem() {
    core::SystemDescriptor system;
    system.name = "StatusEffectSystem";
    system.phase = core::SystemPhase::Update;
    system.order = 70;
    system.tick = [expired = std::vector<EntityID>()](core::World& world, double fixedStep) mutable {
        const auto dt = static_cast<float>(fixedStep);
        expired.clear();
        world.Each<StatusEffect>([&](EntityID id, StatusEffect& e) {
            e.elapsed += dt;
            if (e.elapsed >= e.duration) {
                expired.push_back(id);
                return;
            }
            // NOTE: an interval of 0 or less (or NaN) has no ticks to count: the effect does no
            // damage and still expires.
            if (!(e.magnitude > 0.0f) || !(e.interval > 0.0f)) return;
            e.tickTimer += dt;
            Character* character = world.GetComponent<Character>(id);
            if (e.tickTimer < e.interval) return;
            if (e.tickTimer / e.interval <= kMaxTicksPerStep) {
                // One subtraction per tick, as the damage is dealt.
                while (e.tickTimer >= e.interval) {
                    e.tickTimer -= e.interval;
                    if (character) character->health -= e.interval * e.magnitude;
                }
                return;
            }
            const float ticks = std::floor(e.tickTimer / e.interval);
            e.tickTimer = std::fmod(e.tickTimer, e.interval);
            if (character) character->health -= ticks * e.interval * e.magnitude;
        });
        for (EntityID id : expired) {
            if (world.HasComponent<StatusEffect>(id)) world.RemoveComponent<StatusEffect>(id);
        }
    };
    return system;
}

} // namespace nyra::gameplay
