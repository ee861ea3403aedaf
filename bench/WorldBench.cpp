// The entity world against its memory-bandwidth limit: each figure is reported as a ratio to a
// plain std::vector of the same component structs doing the same work in the same iteration.
//   ratio_vs_vector = world time / vector time (goal for iteration: within 1.5)
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "world/Transform.h"
#include "world/World.h"

namespace {

using nyra::EntityID;
using nyra::Transform;
using nyra::core::World;

struct Velocity {
    glm::vec3 value{0.5f, 0.25f, -0.125f};
};

template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, double worldNs, double vectorNs) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["world_ms"] = worldNs / iterations / 1e6;
    state.counters["vector_ms"] = vectorNs / iterations / 1e6;
    state.counters["ratio_vs_vector"] = vectorNs > 0.0 ? worldNs / vectorNs : 0.0;
}

// Times the world walk and its plain-vector peer once each per iteration (after one warm-up run
// of both) and reports them with their ratio.
template <typename W, typename V>
void RunAgainstVector(benchmark::State& state, W&& runWorld, V&& runVector) {
    runWorld();
    runVector();
    double worldNs = 0.0, vectorNs = 0.0;
    for (auto _ : state) {
        const double w = TimeNs(runWorld);
        benchmark::ClobberMemory();
        const double v = TimeNs(runVector);
        benchmark::ClobberMemory();
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        vectorNs += v;
    }
    Report(state, worldNs, vectorNs);
}

void BM_IterateOneComponent(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    World world;
    for (size_t i = 0; i < count; ++i) world.AddComponent(world.CreateEntity(), Transform{});
    std::vector<Transform> plain(count);
    auto runWorld = [&] { world.Each<Transform>([](EntityID, Transform& t) { t.position.x += 1.0f; }); };
    auto runVector = [&] {
        for (Transform& t : plain) t.position.x += 1.0f;
    };
    RunAgainstVector(state, runWorld, runVector);
    benchmark::DoNotOptimize(plain.data());
}
BENCHMARK(BM_IterateOneComponent)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IterateTwoComponents(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    World world;
    for (size_t i = 0; i < count; ++i) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
        world.AddComponent(e, Velocity{});
    }
    // The world keeps one packed array per component, so the peer is two parallel vectors.
    std::vector<Transform> transforms(count);
    std::vector<Velocity> velocities(count);
    constexpr float dt = 1.0f / 60.0f;
    auto runWorld = [&] {
        world.Each<Transform, Velocity>([](EntityID, Transform& t, Velocity& v) { t.position += v.value * dt; });
    };
    auto runVector = [&] {
        for (size_t i = 0; i < count; ++i) transforms[i].position += velocities[i].value * dt;
    };
    RunAgainstVector(state, runWorld, runVector);
    benchmark::DoNotOptimize(transforms.data());
}
BENCHMARK(BM_IterateTwoComponents)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreateDestroyTwoComponents(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<EntityID> ids(count);
    double worldNs = 0.0, vectorNs = 0.0;
    for (auto _ : state) {
        World world;
        const double w = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) {
                ids[i] = world.CreateEntity();
                world.AddComponent(ids[i], Transform{});
                world.AddComponent(ids[i], Velocity{});
            }
            for (size_t i = 0; i < count; ++i) world.DestroyEntity(ids[i]);
        });
        std::vector<Transform> transforms;
        std::vector<Velocity> velocities;
        const double v = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) {
                transforms.push_back(Transform{});
                velocities.push_back(Velocity{});
            }
            benchmark::ClobberMemory();
            // Swap-remove from the front, as the world does when ids are destroyed in order.
            for (size_t i = 0; i < count; ++i) {
                transforms.front() = transforms.back();
                transforms.pop_back();
                velocities.front() = velocities.back();
                velocities.pop_back();
            }
            benchmark::ClobberMemory();
        });
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        vectorNs += v;
    }
    Report(state, worldNs, vectorNs);
}
BENCHMARK(BM_CreateDestroyTwoComponents)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AddRemoveComponent(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    World world;
    std::vector<EntityID> ids(count);
    for (size_t i = 0; i < count; ++i) {
        ids[i] = world.CreateEntity();
        world.AddComponent(ids[i], Transform{});
    }
    // The peer moves the same bytes a change of archetype moves: the entity's Transform into a
    // second table with the new component appended, and back.
    std::vector<Transform> plainA(count), plainB;
    std::vector<Velocity> plainVelocity;
    double worldNs = 0.0, vectorNs = 0.0;
    for (auto _ : state) {
        const double w = TimeNs([&] {
            for (EntityID id : ids) world.AddComponent(id, Velocity{});
            for (EntityID id : ids) world.RemoveComponent<Velocity>(id);
        });
        const double v = TimeNs([&] {
            plainB.clear();
            plainVelocity.clear();
            while (!plainA.empty()) {
                plainB.push_back(plainA.back());
                plainA.pop_back();
                plainVelocity.push_back(Velocity{});
            }
            while (!plainB.empty()) {
                plainA.push_back(plainB.back());
                plainB.pop_back();
                plainVelocity.pop_back();
            }
            benchmark::ClobberMemory();
        });
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        vectorNs += v;
    }
    Report(state, worldNs, vectorNs);
}
BENCHMARK(BM_AddRemoveComponent)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
