// Applies a fuzzed payload as a Delta (first byte even) or a Snapshot (odd) to a client world
// that already holds replicated entities, scene-matched ones among them.
#include <cstdint>
#include <unordered_set>

#include "net/ReplicationManager.h"
#include "world/World.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using namespace nyra;
    core::World world;
    net::ReplicationManager replication;
    replication.RegisterType<Transform>("Transform");
    for (uint32_t id : {1u, 2u, net::kSceneNetworkIdBase + 1}) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
        world.AddComponent(e, Replicated{id});
    }
    replication.FindOrCreateEntity(world, 1);
    replication.FindOrCreateEntity(world, net::kSceneNetworkIdBase + 1);
    const size_t before = static_cast<size_t>(world.LiveCount());
    if ((data[0] & 1) == 0) {
        replication.ApplyDelta(world, data + 1, size - 1, 0.0);
    } else {
        replication.ApplySnapshot(world, data + 1, size - 1, 0.0);
    }
    // Every mapped entity is alive and carries its own id; every Transform written is finite.
    for (const auto& [id, entity] : replication.EntityByNetworkId()) {
        if (!world.IsAlive(entity)) __builtin_trap();
        const Replicated* r = world.GetComponent<Replicated>(entity);
        if (r == nullptr || r->networkId != id) __builtin_trap();
        if (const Transform* t = world.GetComponent<Transform>(entity)) {
            if (!net::ReplicationTraits<Transform>::Accept(*t)) __builtin_trap();
        }
    }
    // The entity count never outgrows what the payload could describe.
    if (static_cast<size_t>(world.LiveCount()) > before + size / 8) __builtin_trap();
    return 0;
}
