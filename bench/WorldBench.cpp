// The entity world against its peers, timed in the same iteration:
//  - walks against a plain std::vector of the same component structs doing the same work:
//    ratio_vs_vector = world time / vector time (goal: within 1.1);
//  - structural changes (create, destroy, add and remove a component) against a plain
//    archetype store written here that moves the same bytes once: ratio_vs_peer, add_vs_peer
//    and remove_vs_peer = world time / peer time (goal: at most 1.2);
//  - a scene of one 20,000-entity parent chain listed child first against the same chain
//    listed parent first: child_first_vs_parent_first (comparable: near 1).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "world/Scene.h"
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

// The peer of structural changes: the least an archetype store with entity handles can do.
// Two tables of packed columns ({Transform} and {Transform, Velocity}), a generation and a
// location per entity index; every change checks the handle's generation, a move appends the
// entity's bytes to the other table once and fills the hole with the last row, and a destroyed
// index goes on a free list.
struct PlainStore {
    struct Table {
        std::vector<EntityID> ids;
        std::vector<Transform> transforms;
        std::vector<Velocity> velocities;  // unused by the {Transform} table
    };
    struct Location {
        Table* table = nullptr;
        uint32_t row = 0;
    };
    Table a, b;  // a: {Transform}, b: {Transform, Velocity}
    std::vector<uint32_t> generations;
    std::vector<Location> locations;
    std::vector<uint32_t> freeIndices;

    bool IsAlive(EntityID id) const { return id.index < generations.size() && generations[id.index] == id.generation; }

    void Reserve(size_t count) {
        generations.reserve(count);
        locations.reserve(count);
        freeIndices.reserve(count);
        for (Table* t : {&a, &b}) {
            t->ids.reserve(count);
            t->transforms.reserve(count);
            t->velocities.reserve(count);
        }
    }
    EntityID Create(Table& table, const Transform& transform) {
        const uint32_t index = static_cast<uint32_t>(generations.size());
        generations.push_back(1);
        const EntityID id{index, 1};
        locations.push_back(Location{&table, static_cast<uint32_t>(table.ids.size())});
        table.ids.push_back(id);
        table.transforms.push_back(transform);
        return id;
    }
    // Swap-removes `row` from `table`, fixing the location of the entity that moved.
    void RemoveRow(Table& table, uint32_t row, bool withVelocity) {
        const uint32_t last = static_cast<uint32_t>(table.ids.size() - 1);
        if (row != last) {
            table.ids[row] = table.ids[last];
            table.transforms[row] = table.transforms[last];
            if (withVelocity) table.velocities[row] = table.velocities[last];
            locations[table.ids[row].index].row = row;
        }
        table.ids.pop_back();
        table.transforms.pop_back();
        if (withVelocity) table.velocities.pop_back();
    }
    void AddVelocity(EntityID id, const Velocity& velocity) {
        if (!IsAlive(id)) return;
        Location& location = locations[id.index];
        const uint32_t row = location.row;
        const uint32_t newRow = static_cast<uint32_t>(b.ids.size());
        b.ids.push_back(id);
        b.transforms.push_back(a.transforms[row]);
        b.velocities.push_back(velocity);
        RemoveRow(a, row, false);
        location = Location{&b, newRow};
    }
    void RemoveVelocity(EntityID id) {
        if (!IsAlive(id)) return;
        Location& location = locations[id.index];
        const uint32_t row = location.row;
        const uint32_t newRow = static_cast<uint32_t>(a.ids.size());
        a.ids.push_back(id);
        a.transforms.push_back(b.transforms[row]);
        RemoveRow(b, row, true);
        location = Location{&a, newRow};
    }
    void Destroy(EntityID id) {
        if (!IsAlive(id)) return;
        Location& location = locations[id.index];
        RemoveRow(*location.table, location.row, location.table == &b);
        location = Location{};
        generations[id.index] += 1;
        freeIndices.push_back(id.index);
    }
};

void ReportPerEntity(benchmark::State& state, double worldNs, double peerNs, double entities) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["world_ns_per_entity"] = worldNs / iterations / entities;
    state.counters["peer_ns_per_entity"] = peerNs / iterations / entities;
    state.counters["ratio_vs_peer"] = peerNs > 0.0 ? worldNs / peerNs : 0.0;  // goal: at most 1.2
}

// Create 1M entities with a Transform and a Velocity each, into a fresh world.
void BM_CreateTwoComponents(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    double worldNs = 0.0, peerNs = 0.0;
    for (auto _ : state) {
        World world;
        const double w = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(world.CreateEntityWith(Transform{}, Velocity{}));
        });
        PlainStore peer;
        const double p = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) {
                const EntityID id = peer.Create(peer.b, Transform{});
                peer.b.velocities.push_back(Velocity{});
                benchmark::DoNotOptimize(id);
            }
        });
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        peerNs += p;
    }
    ReportPerEntity(state, worldNs, peerNs, static_cast<double>(count));
}
BENCHMARK(BM_CreateTwoComponents)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same entities built the old way: created empty, then given one component at a time.
void BM_CreateThenAddTwoComponents(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    double worldNs = 0.0, peerNs = 0.0;
    for (auto _ : state) {
        World world;
        const double w = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) {
                const EntityID e = world.CreateEntity();
                world.AddComponent(e, Transform{});
                world.AddComponent(e, Velocity{});
            }
        });
        PlainStore peer;
        const double p = TimeNs([&] {
            for (size_t i = 0; i < count; ++i) {
                const EntityID id = peer.Create(peer.b, Transform{});
                peer.b.velocities.push_back(Velocity{});
                benchmark::DoNotOptimize(id);
            }
        });
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        peerNs += p;
    }
    ReportPerEntity(state, worldNs, peerNs, static_cast<double>(count));
}
BENCHMARK(BM_CreateThenAddTwoComponents)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Destroy 1M entities of two components in creation order (each swap-remove moves the last row).
void BM_DestroyTwoComponents(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<EntityID> ids(count), peerIds(count);
    double worldNs = 0.0, peerNs = 0.0;
    for (auto _ : state) {
        World world;
        for (size_t i = 0; i < count; ++i) ids[i] = world.CreateEntityWith(Transform{}, Velocity{});
        const double w = TimeNs([&] {
            for (EntityID id : ids) world.DestroyEntity(id);
        });
        PlainStore peer;
        peer.Reserve(count);
        for (size_t i = 0; i < count; ++i) {
            peerIds[i] = peer.Create(peer.b, Transform{});
            peer.b.velocities.push_back(Velocity{});
        }
        const double p = TimeNs([&] {
            for (EntityID id : peerIds) peer.Destroy(id);
            benchmark::ClobberMemory();
        });
        state.SetIterationTime(w * 1e-9);
        worldNs += w;
        peerNs += p;
    }
    ReportPerEntity(state, worldNs, peerNs, static_cast<double>(count));
}
BENCHMARK(BM_DestroyTwoComponents)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Add a Velocity to 100k entities that hold a Transform, then remove it again: two moves per
// entity, each against the peer's move of the same bytes.
void BM_AddRemoveComponent(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    World world;
    std::vector<EntityID> ids(count), peerIds(count);
    for (size_t i = 0; i < count; ++i) ids[i] = world.CreateEntityWith(Transform{});
    PlainStore peer;
    peer.Reserve(count);
    for (size_t i = 0; i < count; ++i) peerIds[i] = peer.Create(peer.a, Transform{});
    double addNs = 0.0, removeNs = 0.0, peerAddNs = 0.0, peerRemoveNs = 0.0;
    for (auto _ : state) {
        const double wa = TimeNs([&] {
            for (EntityID id : ids) world.AddComponent(id, Velocity{});
        });
        const double wr = TimeNs([&] {
            for (EntityID id : ids) world.RemoveComponent<Velocity>(id);
        });
        const double pa = TimeNs([&] {
            for (EntityID id : peerIds) peer.AddVelocity(id, Velocity{});
            benchmark::ClobberMemory();
        });
        const double pr = TimeNs([&] {
            for (EntityID id : peerIds) peer.RemoveVelocity(id);
            benchmark::ClobberMemory();
        });
        state.SetIterationTime((wa + wr) * 1e-9);
        addNs += wa;
        removeNs += wr;
        peerAddNs += pa;
        peerRemoveNs += pr;
    }
    const double per = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["add_ns"] = addNs / per;
    state.counters["remove_ns"] = removeNs / per;
    state.counters["peer_add_ns"] = peerAddNs / per;
    state.counters["peer_remove_ns"] = peerRemoveNs / per;
    state.counters["add_vs_peer"] = addNs / peerAddNs;           // goal: at most 1.2
    state.counters["remove_vs_peer"] = removeNs / peerRemoveNs;  // goal: at most 1.2
}
BENCHMARK(BM_AddRemoveComponent)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A scene file holding one parent chain: entity id's parent is id - 1, listed deepest first or
// root first.
std::string ChainScene(int count, bool childFirst) {
    std::string text = "{\"version\": 2, \"entities\": [";
    for (int n = 0; n < count; ++n) {
        const int id = childFirst ? count - n : n + 1;
        text += n ? ", " : "";
        text += "{\"Transform\": {\"position\": [0,0,0], \"rotation\": [1,0,0,0], \"scale\": [1,1,1]}, \"id\": " +
                std::to_string(id);
        if (id > 1) text += ", \"parent\": " + std::to_string(id - 1);
        text += "}";
    }
    return text + "]}";
}

void BM_LoadParentChain(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string childFirst = ChainScene(count, true);
    const std::string parentFirst = ChainScene(count, false);
    double childNs = 0.0, parentNs = 0.0;
    for (auto _ : state) {
        World a, b;
        const double c = TimeNs([&] { nyra::core::LoadSceneText(a, childFirst, "chain.json"); });
        const double p = TimeNs([&] { nyra::core::LoadSceneText(b, parentFirst, "chain.json"); });
        state.SetIterationTime(c * 1e-9);
        childNs += c;
        parentNs += p;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["child_first_ms"] = childNs / iterations / 1e6;
    state.counters["parent_first_ms"] = parentNs / iterations / 1e6;
    state.counters["child_first_vs_parent_first"] = childNs / parentNs;
}
BENCHMARK(BM_LoadParentChain)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
