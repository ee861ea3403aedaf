// The six gameplay systems, each over 10,000 entities per fixed step, against a plain
// World::Each loop doing the same arithmetic (value checks and end-of-life lists included) on an
// identical world in the same iteration.
//   ratio = plain time / system time (goal: at least 0.9)
// String tables: a file of 10,000 and one of 80,000 keys read by ParseStringTableJson against
// the same text parsed into a plain JSON document (no table built) in the same iteration.
//   ratio_vs_json = JSON parse time / table read time (goal: at least 0.3 at both sizes; a read
//   that grew with the square of the keys would fall eight times lower at 80,000)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "gameplay/DoorSystem.h"
#include "gameplay/InteractionSystem.h"
#include "gameplay/KnockbackSystem.h"
#include "gameplay/Localization.h"
#include "gameplay/PickupVisualSystem.h"
#include "gameplay/ProjectileSystem.h"
#include "gameplay/StatusEffectSystem.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;
using nyra::core::World;

constexpr int kEntities = 10000;
// The fixed step, read at run time by both sides as a system reads the step it is given.
double g_Step = 1.0 / 60.0;

template <typename F>
double TimeNs(F&& f) {
    // The callable runs exactly once between two reads of a monotonic clock, so anything that must
    // not be measured has to stay outside it.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Builds two identical worlds with `spawn`, then times the system on one and `plain` on the
// other once each per iteration.
template <typename Spawn, typename Plain>
void RunAgainstPlain(benchmark::State& state, core::SystemDescriptor system, Spawn&& spawn, Plain&& plain) {
    World ours, peer;
    // The worlds match only if spawn depends on nothing but the world and the index it is given.
    for (int i = 0; i < kEntities; ++i) {
        spawn(ours, i);
        spawn(peer, i);
    }
    // One untimed step on each side warms up memory and keeps both worlds at the same step count
    // when timing starts.
    system.tick(ours, g_Step);
    plain(peer);
    double oursNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { system.tick(ours, g_Step); });
        // Forces the compiler to treat the component writes as visible, so the work just timed
        // can't be dropped or moved past this point.
        benchmark::ClobberMemory();
        const double b = TimeNs([&] { plain(peer); });
        benchmark::ClobberMemory();
        // Manual time is given in seconds and covers the system alone; the plain loop shows up
        // only in the counters.
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["system_us"] = oursNs / steps / 1e3;
    state.counters["plain_us"] = plainNs / steps / 1e3;
    state.counters["ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}

EntityID SpawnAt(World& world, int i) {
    const EntityID id = world.CreateEntity();
    Transform t;
    // Lays the entities out in rows of 100 at height 1: index 250 lands at x = 50, z = 2.
    t.position = {static_cast<float>(i % 100), 1.0f, static_cast<float>(i / 100)};
    world.AddComponent(id, t);
    return id;
}

void BM_Projectiles(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        const EntityID id = SpawnAt(world, i);
        gameplay::Projectile p;
        p.velocity = {10.0f, 5.0f + static_cast<float>(i % 7), 0.0f};
        p.drag = 0.1f;
        // The huge lifetime and distance keep all projectiles alive through the 601 steps (about
        // 10 seconds), so the entity count stays constant.
        p.lifetime = 1e9f;
        p.maxDistance = 1e9f;
        world.AddComponent(id, p);
    };
    // Lives outside the loop so that clear() keeps its capacity and later steps need no new
    // allocation for it.
    std::vector<EntityID> spent;
    const auto plain = [&spent](World& world) {
        const auto dt = static_cast<float>(g_Step);
        spent.clear();
        world.Each<Transform, gameplay::Projectile>([&spent, dt](EntityID id, Transform& t, gameplay::Projectile& p) {
            // push_back returns void, so this both records the entity and leaves the callback
            // before any movement.
            if (!p.active) return spent.push_back(id);
            p.age += dt;
            if (p.age >= p.lifetime || p.distanceTravelled >= p.maxDistance) return spent.push_back(id);
            // Velocity changes before position, so the step below already uses this step's gravity
            // and drag. A drag of 0.1 scales velocity by 1 - 0.1 / 60, about 0.9983.
            p.velocity.y += dt * p.gravity;
            if (p.drag > 0.0f) p.velocity *= 1.0f - dt * p.drag;
            const glm::vec3 step = dt * p.velocity;
            t.position += step;
            p.distanceTravelled += glm::length(step);
            const float speed = glm::length(p.velocity);
            // The threshold also keeps the division away from zero; a nearly still projectile
            // keeps its last rotation.
            if (speed > 0.1f) t.rotation = glm::quatLookAtLH(p.velocity / speed, glm::vec3(0.0f, 1.0f, 0.0f));
        });
        // Destruction waits until Each has returned, so the world isn't changed while it is being
        // iterated.
        for (EntityID id : spent) world.DestroyEntity(id);
    };
    RunAgainstPlain(state, gameplay::MakeProjectileSystem(), spawn, plain);
}
BENCHMARK(BM_Projectiles)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Interactables(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        Interactable interactable;
        // Large enough that the cooldown stays above zero for the whole run, so each step takes
        // the countdown branch and not the clamp.
        interactable.cooldownRemaining = 1e6f + static_cast<float>(i);
        world.AddComponent(SpawnAt(world, i), interactable);
    };
    const auto plain = [](World& world) {
        const auto dt = static_cast<float>(g_Step);
        world.Each<Interactable>([dt](EntityID, Interactable& i) {
            if (i.cooldownRemaining > 0.0f) {
                i.cooldownRemaining -= dt;
                if (i.cooldownRemaining < 0.0f) i.cooldownRemaining = 0.0f;
            }
            // Cleared whether or not a cooldown is running, so a trigger lasts no longer than the
            // step that sees it.
            i.triggered = false;
        });
    };
    RunAgainstPlain(state, gameplay::MakeInteractionSystem(), spawn, plain);
}
BENCHMARK(BM_Interactables)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Doors(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        Door door;
        door.isOpen = true;
        // At 2 to 6 degrees per second a door turns about 60 degrees at most in the run, far from
        // this target, so none settles and takes the early return.
        door.openAngle = 1e6f;
        door.openSpeed = 2.0f + static_cast<float>(i % 5);
        world.AddComponent(SpawnAt(world, i), door);
    };
    const auto plain = [](World& world) {
        const auto dt = static_cast<float>(g_Step);
        world.Each<Transform, Door>([dt](EntityID, Transform& t, Door& door) {
            if (!std::isfinite(door.openAngle)) door.openAngle = 90.0f;
            // Written as a negated condition so that NaN, which fails every comparison, is
            // replaced along with negative and infinite speeds.
            if (!(door.openSpeed >= 0.0f && std::isfinite(door.openSpeed))) door.openSpeed = 2.0f;
            const float target = door.isOpen ? door.openAngle : 0.0f;
            const float diff = target - door.currentAngle;
            if (std::fabs(diff) <= 0.1f) return;
            const float step = dt * door.openSpeed;
            // Moves a full step only when at least that much is left; otherwise the door lands
            // exactly on the target and can't swing past it. At speed 2 a step is about 0.033
            // degrees.
            if (std::fabs(diff) >= step) door.currentAngle += diff > 0.0f ? step : -step;
            else door.currentAngle = target;
            float length = glm::length(door.hingeAxis);
            // Catches a zero, NaN or infinite length before the division below and falls back to
            // the vertical axis.
            if (!(length > 0.0f && std::isfinite(length))) {
                door.hingeAxis = {0.0f, 1.0f, 0.0f};
                length = 1.0f;
            }
            const glm::vec3 axis = door.hingeAxis / length;
            // A quaternion holds half the rotation angle, in radians: 90 degrees gives about
            // 0.785.
            const float half = door.currentAngle * 3.14159f / 180.0f * 0.5f;
            const float s = std::sin(half);
            t.rotation = glm::quat(std::cos(half), axis.x * s, axis.y * s, axis.z * s);
        });
    };
    RunAgainstPlain(state, gameplay::MakeDoorSystem(), spawn, plain);
}
BENCHMARK(BM_Doors)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Pickups(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        Pickup pickup;
        pickup.spinSpeed = 90.0f + static_cast<float>(i % 11);
        world.AddComponent(SpawnAt(world, i), pickup);
    };
    // Kept across calls through the reference capture, so the bobbing phase moves on by one step
    // each time the loop runs.
    double clock = 0.0;
    const auto plain = [&clock](World& world) {
        const auto dt = static_cast<float>(g_Step);
        clock += static_cast<double>(dt);
        const double t = clock;
        world.Each<Transform, Pickup>([t, dt](EntityID, Transform& transform, Pickup& p) {
            if (p.collected) return;
            if (!std::isfinite(p.bobSpeed)) p.bobSpeed = 2.0f;
            if (!std::isfinite(p.bobHeight)) p.bobHeight = 0.2f;
            if (!std::isfinite(p.spinSpeed)) p.spinSpeed = 90.0f;
            // Adds a sine-shaped speed times dt to the current height, so no resting height has to
            // be stored.
            transform.position.y += static_cast<float>(std::sin(t * static_cast<double>(p.bobSpeed))) * p.bobHeight * dt;
            // Half of this step's turn in radians: 90 degrees per second is 1.5 degrees a step, so
            // h is 0.75 degrees, about 0.0131.
            const float h = p.spinSpeed * 3.14159f / 180.0f * dt / 2.0f;
            // Multiplying from the left turns the pickup about the world's Y axis, whatever its
            // present tilt.
            const glm::quat turned = glm::quat(std::cos(h), 0.0f, std::sin(h), 0.0f) * transform.rotation;
            const float length = glm::length(turned);
            // Normalising each step stops rounding errors from building up over many
            // multiplications; a zero quaternion is left alone to avoid dividing by zero.
            transform.rotation = length > 0.0f ? turned / length : turned;
        });
    };
    RunAgainstPlain(state, gameplay::MakePickupVisualSystem(), spawn, plain);
}
BENCHMARK(BM_Pickups)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StatusEffects(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        const EntityID id = SpawnAt(world, i);
        world.AddComponent(id, Character{});
        gameplay::StatusEffect effect;
        effect.magnitude = 2.0f;
        effect.duration = 1e9f;
        effect.interval = 0.25f;
        // An interval of 0.25 s is 15 steps, so starting the timers 0 to 14 steps in spreads the
        // ticks: roughly 667 of the 10,000 effects fire per step instead of all at once.
        effect.tickTimer = static_cast<float>(i % 15) * static_cast<float>(g_Step);
        world.AddComponent(id, effect);
    };
    std::vector<EntityID> expired;
    const auto plain = [&expired](World& world) {
        const auto dt = static_cast<float>(g_Step);
        expired.clear();
        world.Each<gameplay::StatusEffect>([&](EntityID id, gameplay::StatusEffect& e) {
            e.elapsed += dt;
            // An effect that expires leaves before its timer advances, so it deals no damage on
            // its last step.
            if (e.elapsed >= e.duration) return expired.push_back(id);
            // The interval must be positive here, or the while loop below would never end; the
            // negated tests stop NaN too.
            if (!(e.magnitude > 0.0f) || !(e.interval > 0.0f)) return;
            e.tickTimer += dt;
            // Looked up by id because Each visits effects alone; an entity without a Character
            // still has its timer run down.
            Character* character = world.GetComponent<Character>(id);
            // A loop, not a single test, so a step longer than the interval pays out each tick it
            // covers. Here one tick takes 0.25 * 2 = 0.5 health.
            while (e.tickTimer >= e.interval) {
                e.tickTimer -= e.interval;
                if (character) character->health -= e.interval * e.magnitude;
            }
        });
        for (EntityID id : expired) world.RemoveComponent<gameplay::StatusEffect>(id);
    };
    RunAgainstPlain(state, gameplay::MakeStatusEffectSystem(), spawn, plain);
}
BENCHMARK(BM_StatusEffects)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Knockbacks(benchmark::State& state) {
    const auto spawn = [](World& world, int i) {
        gameplay::Knockback k;
        // With a deceleration of 1 the speed stays near 1e6 for the whole run, so no knockback
        // finishes and the component count holds.
        k.velocity = {1e6f + static_cast<float>(i), 0.0f, 0.0f};
        k.deceleration = 1.0f;
        k.duration = 1e9f;
        world.AddComponent(SpawnAt(world, i), k);
    };
    std::vector<EntityID> finished;
    const auto plain = [&finished](World& world) {
        const auto dt = static_cast<float>(g_Step);
        finished.clear();
        world.Each<Transform, gameplay::Knockback>([&finished, dt](EntityID id, Transform& t, gameplay::Knockback& k) {
            // Position moves with the velocity from before this step's slowdown.
            t.position += dt * k.velocity;
            const float s = glm::length(k.velocity);
            // The min caps the loss at the current speed, so braking can stop the entity but never
            // push it backwards.
            if (s > 0.1f) k.velocity -= (k.velocity / s) * std::min(s, dt * k.deceleration);
            else k.velocity = glm::vec3(0.0f);
            if (k.active) {
                k.elapsed += dt;
                if (k.elapsed >= k.duration) k.active = false;
            }
            // Removal needs both an elapsed duration and a low speed. Since s was measured before
            // braking, a knockback that stops in this step is removed in the next one at the
            // earliest.
            if (s <= 0.1f && !k.active) finished.push_back(id);
        });
        for (EntityID id : finished) world.RemoveComponent<gameplay::Knockback>(id);
    };
    RunAgainstPlain(state, gameplay::MakeKnockbackSystem(), spawn, plain);
}
BENCHMARK(BM_Knockbacks)->Iterations(600)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::string StringTableText(int keys) {
    std::string text = R"({"name": "Bench", "strings": {)";
    // The comma goes before each entry but the first, so the text stays valid JSON for any count,
    // with an empty object for zero. Key 7 becomes "ui.key.7" with the texts "Text 7" and "Texte".
    for (int i = 0; i < keys; ++i)
        text += (i ? "," : "") + ("\"ui.key." + std::to_string(i) + R"(": {"en-US": "Text )" + std::to_string(i) +
                                 R"(", "fr-FR": "Texte"})");
    return text + "}}";
}

void BM_StringTableRead(benchmark::State& state) {
    const std::string text = StringTableText(static_cast<int>(state.range(0)));
    double oursNs = 0.0, jsonNs = 0.0;
    for (auto _ : state) {
        // A new table per iteration, so each read starts from empty and KeyCount reflects this
        // read alone.
        StringTable table;
        oursNs += TimeNs([&] { benchmark::DoNotOptimize(ParseStringTableJson(text, "bench.json", "Bench", table)); });
        // The parsed document is a temporary, so its destruction is timed as well; taking its size
        // gives DoNotOptimize a value that depends on the parse.
        jsonNs += TimeNs([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text).size()); });
        // Checked outside both timings; it guards against a fast result that comes from dropped
        // keys.
        if (table.KeyCount() != static_cast<size_t>(state.range(0))) state.SkipWithError("keys lost");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["table_ms"] = oursNs / n / 1e6;
    state.counters["json_ms"] = jsonNs / n / 1e6;
    state.counters["ratio_vs_json"] = oursNs > 0.0 ? jsonNs / oursNs : 0.0;
}
BENCHMARK(BM_StringTableRead)->Arg(10000)->Arg(80000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
