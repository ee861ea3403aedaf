// Replication copies chosen components of `Replicated` entities from a server's World to its
// clients' worlds, one way only. The manager holds the registry of replicated component types
// (a type's wire id is its index, in registration order), the next network id, a client's map
// from network ids to its own entities, and the counters. network_system::Register wires it
// into the world and the session layer.
//
// Snapshot payload (message type 4): u32 entityCount, then per entity u32 index, u32
// generation (the server's EntityID), u32 networkId, u32 typeCount, then per type u32 wireId
// and the type's wire form (no length).
// Delta payload (message type 8): u32 entityCount, then per entity (ascending network id)
// u32 networkId, u32 componentCount, then per component (ascending wire id) u32 wireId,
// u32 length and the bytes; then u32 removedCount and the removed network ids, ascending.
// Little-endian throughout; a Transform travels as its 40 bytes.
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/LogRateLimit.h"
#include "net/NetReader.h"
#include "world/Components.h"
#include "world/EntityID.h"
#include "world/Transform.h"
#include "world/TypeId.h"
#include "world/World.h"

namespace nyra::net {

// Network ids of 2^30 and above are the ones scenes give; a client matches them to its own
// entity of that id before it creates one.
inline constexpr uint32_t kSceneNetworkIdBase = 1u << 30;

struct ReplicatedType {
    uint32_t typeId = 0;
    std::string name;
    uint64_t size = 0;
    // Appends the component's wire form.
    std::function<void(core::World&, EntityID, std::vector<uint8_t>&)> serialize;
    // Reads the wire form at the reader's position and adds or overwrites the component. False
    // when the value was refused (left unwritten); the reader has advanced either way.
    std::function<bool(core::World&, EntityID, NetReader&)> deserialize;
    std::function<bool(const core::World&, EntityID)> has;
};

// One component's serialised bytes under its wire id.
struct ComponentState {
    uint32_t wireId = 0;
    std::vector<uint8_t> bytes;
};
// One entity's components, by ascending wire id.
using EntityState = std::vector<ComponentState>;
// Every replicated entity's serialised state at one moment, by network id.
using ReplicationState = std::unordered_map<uint32_t, EntityState>;

// What a replicated component type may do beyond being copied by bytes: refuse a received
// value and react to a write. Specialised for Transform.
template <typename T>
struct ReplicationTraits {
    static bool Accept(const T&) { return true; }
    static void Written(core::World&, EntityID) {}
};

template <>
struct ReplicationTraits<Transform> {
    // A position, rotation or scale that is not finite would poison everything that reads it.
    static bool Accept(const Transform& t) {
        const float values[] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                                t.rotation.z, t.rotation.w, t.scale.x,    t.scale.y,    t.scale.z};
        for (float v : values) {
            if (!std::isfinite(v)) return false;
        }
        return true;
    }
    // The transform system recomputes the world matrices of what replication moved.
    static void Written(core::World& world, EntityID entity) { world.MarkTransformDirty(entity); }
};

// (EntityID, network id) of every entity with Replicated, in world order.
std::vector<std::pair<EntityID, uint32_t>> CollectReplicatedEntities(core::World& world);

class ReplicationManager {
public:
    // Appends a type; its wire id is its index. The wire form is the component's bytes; a
    // shorter read yields a zero value.
    template <typename T>
    void RegisterType(std::string name) {
        ReplicatedType type;
        type.typeId = core::TypeId<T>();
        type.name = std::move(name);
        type.size = sizeof(T);
        type.serialize = [](core::World& world, EntityID entity, std::vector<uint8_t>& out) {
            if (const T* value = world.GetComponent<T>(entity)) AppendBytes(out, value, sizeof(T));
        };
        type.deserialize = [](core::World& world, EntityID entity, NetReader& reader) {
            T value;
            static_assert(std::is_trivially_copyable_v<T>);
            reader.ReadBytes(&value, sizeof(T));
            if (!ReplicationTraits<T>::Accept(value)) return false;
            world.AddComponent<T>(entity, value);
            ReplicationTraits<T>::Written(world, entity);
            return true;
        };
        type.has = [](const core::World& world, EntityID entity) { return world.HasComponent<T>(entity); };
        m_Types.push_back(std::move(type));
    }

    // Gives every Replicated component whose networkId is 0 the next free id, in world order;
    // ids already in use (a scene's among them) are skipped.
    void AssignNetworkIds(core::World& world);
    // The next id not in `inUse` (which receives it); 0 is never handed out.
    uint32_t TakeNetworkId(std::unordered_set<uint32_t>& inUse);
    // Every non-zero network id the world's Replicated components hold.
    static std::unordered_set<uint32_t> NetworkIdsInUse(core::World& world);

    // Appends one snapshot payload and counts it.
    void SerializeSnapshot(core::World& world, std::vector<uint8_t>& out);
    ReplicationState CaptureState(core::World& world) const;
    // Writes the delta from `baseline` to `current` into `out` and counts it; false (nothing
    // written, nothing counted) when no entity changed and none was removed.
    bool WriteDelta(const ReplicationState& baseline, const ReplicationState& current, std::vector<uint8_t>& out);
    // The same without counting; `items` receives the entities plus removals written.
    static bool BuildDelta(const ReplicationState& baseline, const ReplicationState& current,
                           std::vector<uint8_t>& out, uint64_t& items);
    // Counts one delta of `bytes` and `items` as sent (once per peer it goes to).
    void CountDelta(size_t bytes, uint64_t items);

    // Client: the entity of a network id, found or created (with Replicated {id}).
    EntityID FindOrCreateEntity(core::World& world, uint32_t networkId);
    // Client: applies one received payload. Counts are bounded by the bytes left; `now` paces
    // the warnings a server can set off.
    void ApplySnapshot(core::World& world, const uint8_t* data, size_t size, double now);
    void ApplyDelta(core::World& world, const uint8_t* data, size_t size, double now);
    // Client: destroys every mapped entity still alive and empties the map; the number destroyed.
    uint32_t DropReplicatedEntities(core::World& world);

    const std::vector<ReplicatedType>& Types() const { return m_Types; }
    uint32_t GetNextNetworkId() const { return m_NextNetworkId; }
    const std::unordered_map<uint32_t, EntityID>& EntityByNetworkId() const { return m_EntityByNetworkId; }

    uint64_t GetSnapshotsOut() const { return m_SnapshotsOut; }
    uint64_t GetEntitiesOut() const { return m_EntitiesOut; }
    uint64_t GetMessagesIn() const { return m_MessagesIn; }
    uint64_t GetEntitiesIn() const { return m_EntitiesIn; }
    uint32_t GetLastOutCount() const { return m_LastOutCount; }
    uint32_t GetLastInCount() const { return m_LastInCount; }
    uint64_t GetDeltasOut() const { return m_DeltasOut; }
    uint64_t GetBytesOut() const { return m_BytesOut; }
    uint64_t GetDeltasIn() const { return m_DeltasIn; }

private:
    void CountIn(uint64_t count);
    void WarnRefused(uint32_t refused, double now);
    void WarnTruncated(const char* kind, uint64_t read, uint32_t declared, double now);

    std::vector<ReplicatedType> m_Types;
    uint32_t m_NextNetworkId = 1;

    uint64_t m_SnapshotsOut = 0;
    uint64_t m_EntitiesOut = 0;
    uint64_t m_MessagesIn = 0;
    uint64_t m_EntitiesIn = 0;
    uint32_t m_LastOutCount = 0;
    uint32_t m_LastInCount = 0;
    uint64_t m_DeltasOut = 0;
    uint64_t m_BytesOut = 0;
    uint64_t m_DeltasIn = 0;

    std::unordered_map<uint32_t, EntityID> m_EntityByNetworkId;

    LogRateLimit m_UnknownWireLog;
    LogRateLimit m_RefusedLog;
    LogRateLimit m_TruncatedLog;
};

} // namespace nyra::net
