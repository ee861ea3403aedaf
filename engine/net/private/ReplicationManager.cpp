/*
 * Carries entities that have a Replicated component from one world to another, as full snapshots
 * or as deltas between two captured states. On the sending side AssignNetworkIds should run first,
 * because entities with id 0 would share one record; then SerializeSnapshot writes the world
 * directly, or CaptureState and WriteDelta write what changed. ApplySnapshot and ApplyDelta read
 * those bytes and find or create the local entity through m_EntityByNetworkId. A component's wire
 * id is its index in m_Types, so both sides must register the same types in the same order.
 */
#include "net/ReplicationManager.h"

#include <algorithm>

#include "core/Log.h"

namespace nyra::net {
namespace {

// The smallest record each count stands for, so that a count can never promise more records
// than the bytes left could hold.
constexpr size_t kDeltaEntityBytes = 8;     // networkId, componentCount
constexpr size_t kDeltaComponentBytes = 8;  // wireId, length
constexpr size_t kRemovedIdBytes = 4;
constexpr size_t kSnapshotEntityBytes = 16; // index, generation, networkId, typeCount
constexpr size_t kSnapshotTypeBytes = 4;    // wireId

// Keeps the record sorted by wire id, which the binary search here and in FindComponent needs.
// Bytes are replaced, not merged, when the id is already present.
void StoreComponent(EntityState& entity, uint32_t wireId, std::vector<uint8_t> bytes) {
    const auto at = std::lower_bound(entity.begin(), entity.end(), wireId,
                                     [](const ComponentState& c, uint32_t id) { return c.wireId < id; });
    // Entities that share a network id fill one record; later data replace earlier.
    if (at != entity.end() && at->wireId == wireId) {
        at->bytes = std::move(bytes);
    } else {
        entity.insert(at, ComponentState{wireId, std::move(bytes)});
    }
}

// Returns null when the entity has no such component. The pointer refers into the record and is
// good only while that is unchanged.
const ComponentState* FindComponent(const EntityState& entity, uint32_t wireId) {
    const auto at = std::lower_bound(entity.begin(), entity.end(), wireId,
                                     [](const ComponentState& c, uint32_t id) { return c.wireId < id; });
    return at != entity.end() && at->wireId == wireId ? &*at : nullptr;
}

} // namespace

// Gathers the entities into a list so that their number is known before the first one is written.
// Entities whose network id is still 0 are included.
std::vector<std::pair<EntityID, uint32_t>> CollectReplicatedEntities(core::World& world) {
    std::vector<std::pair<EntityID, uint32_t>> list;
    world.Each<Replicated>([&](EntityID id, Replicated& r) { list.emplace_back(id, r.networkId); });
    return list;
}

// Leaves out 0, which means that no id has been assigned yet.
std::unordered_set<uint32_t> ReplicationManager::NetworkIdsInUse(core::World& world) {
    std::unordered_set<uint32_t> ids;
    world.Each<Replicated>([&](EntityID, Replicated& r) {
        if (r.networkId != 0) ids.insert(r.networkId);
    });
    return ids;
}

// Tries numbers until one is free and adds it to inUse, so the next call with the same set cannot
// return it again. With 5 next and 5 and 6 taken, it returns 7 and continues from 8. When the
// counter wraps, it passes over 0.
uint32_t ReplicationManager::TakeNetworkId(std::unordered_set<uint32_t>& inUse) {
    for (;;) {
        const uint32_t id = m_NextNetworkId++;
        if (m_NextNetworkId == 0) m_NextNetworkId = 1;
        if (id != 0 && inUse.insert(id).second) return id;
    }
}

void ReplicationManager::AssignNetworkIds(core::World& world) {
    bool unassigned = false;
    // A first pass that only looks, so the set of used ids is not built when each entity already
    // has one.
    world.Each<Replicated>([&](EntityID, Replicated& r) { unassigned = unassigned || r.networkId == 0; });
    if (!unassigned) return;
    // Ids a scene gave must not be handed out again: two entities would share one record.
    std::unordered_set<uint32_t> inUse = NetworkIdsInUse(world);
    world.Each<Replicated>([&](EntityID, Replicated& r) {
        if (r.networkId == 0) r.networkId = TakeNetworkId(inUse);
    });
}

// Appends the entity count, then for each entity its index, generation, network id and type count,
// followed by a wire id and value per component. No value length is written, so a reader that does
// not know a wire id cannot step over it.
void ReplicationManager::SerializeSnapshot(core::World& world, std::vector<uint8_t>& out) {
    const auto entities = CollectReplicatedEntities(world);
    const size_t start = out.size();
    AppendU32(out, static_cast<uint32_t>(entities.size()));
    for (const auto& [entity, networkId] : entities) {
        AppendU32(out, entity.index);
        AppendU32(out, entity.generation);
        AppendU32(out, networkId);
        // The number of components is known only after the loop, so a zero holds its place. An
        // offset is kept rather than a pointer, because appending may move the buffer.
        const size_t countAt = out.size();
        AppendU32(out, 0);
        uint32_t typeCount = 0;
        for (size_t wire = 0; wire < m_Types.size(); ++wire) {
            if (!m_Types[wire].has(world, entity)) continue;
            AppendU32(out, static_cast<uint32_t>(wire));
            m_Types[wire].serialize(world, entity, out);
            ++typeCount;
        }
        // Fills in the real count, low byte first.
        for (int b = 0; b < 4; ++b) out[countAt + b] = static_cast<uint8_t>(typeCount >> (8 * b));
    }
    ++m_SnapshotsOut;
    m_EntitiesOut += entities.size();
    m_LastOutCount = static_cast<uint32_t>(entities.size());
    // Out may already have held data, so only the bytes added here are counted.
    m_BytesOut += out.size() - start;
}

// Copies each registered component in its wire form, so that two states can later be compared byte
// by byte without the world. Counters and network ids are left as they are.
ReplicationState ReplicationManager::CaptureState(core::World& world) const {
    ReplicationState state;
    world.Each<Replicated>([&](EntityID entity, Replicated& r) {
        // An entity with none of the registered components still has its (empty) record.
        EntityState& record = state[r.networkId];
        for (size_t wire = 0; wire < m_Types.size(); ++wire) {
            if (!m_Types[wire].has(world, entity)) continue;
            std::vector<uint8_t> bytes;
            bytes.reserve(m_Types[wire].size);
            m_Types[wire].serialize(world, entity, bytes);
            StoreComponent(record, static_cast<uint32_t>(wire), std::move(bytes));
        }
    });
    return state;
}

// Returns false with out untouched and no counter changed when there is nothing to send.
bool ReplicationManager::WriteDelta(const ReplicationState& baseline, const ReplicationState& current,
                                    std::vector<uint8_t>& out) {
    const size_t start = out.size();
    uint64_t items = 0;
    if (!BuildDelta(baseline, current, out, items)) return false;
    CountDelta(out.size() - start, items);
    return true;
}

// Counts a delta as a snapshot too, so m_SnapshotsOut is the total of both kinds. BuildDelta
// itself changes no counter, which leaves this to whoever sends the bytes.
void ReplicationManager::CountDelta(size_t bytes, uint64_t items) {
    ++m_SnapshotsOut;
    ++m_DeltasOut;
    m_EntitiesOut += items;
    m_LastOutCount = static_cast<uint32_t>(items);
    m_BytesOut += bytes;
}

// Appends two lists, the entities with new or different components and the ids gone from current.
// If the baseline has 1 and 2, and current has a changed 1 and a new 3 with a component, then 1
// and 3 are written, 2 is listed as removed, and items is 3. The receiver should already be at the
// baseline, since unchanged components are not sent.
bool ReplicationManager::BuildDelta(const ReplicationState& baseline, const ReplicationState& current,
                                    std::vector<uint8_t>& out, uint64_t& items) {
    struct Changed {
        uint32_t networkId;
        const EntityState* entity;
        const EntityState* before; // null when the baseline has no record
    };
    // Holds pointers into both states, so neither may change until the writing is done.
    std::vector<Changed> changed;
    for (const auto& [networkId, entity] : current) {
        const auto found = baseline.find(networkId);
        const EntityState* before = found == baseline.end() ? nullptr : &found->second;
        for (const ComponentState& component : entity) {
            const ComponentState* old = before ? FindComponent(*before, component.wireId) : nullptr;
            if (old == nullptr || old->bytes != component.bytes) {
                changed.push_back({networkId, &entity, before});
                // One difference is enough to list the entity; the writing loop below compares
                // again to pick the components.
                break;
            }
        }
    }
    std::vector<uint32_t> removed;
    for (const auto& [networkId, entity] : baseline) {
        if (current.find(networkId) == current.end()) removed.push_back(networkId);
    }
    if (changed.empty() && removed.empty()) return false;
    // Sorting by id makes the same two states give the same bytes, whatever order the maps are
    // walked in.
    std::sort(changed.begin(), changed.end(), [](const Changed& a, const Changed& b) { return a.networkId < b.networkId; });
    std::sort(removed.begin(), removed.end());

    AppendU32(out, static_cast<uint32_t>(changed.size()));
    for (const Changed& c : changed) {
        AppendU32(out, c.networkId);
        const size_t countAt = out.size();
        AppendU32(out, 0);
        uint32_t count = 0;
        for (const ComponentState& component : *c.entity) {
            const ComponentState* old = c.before ? FindComponent(*c.before, component.wireId) : nullptr;
            if (old != nullptr && old->bytes == component.bytes) continue;
            AppendU32(out, component.wireId);
            // The length lets a receiver skip a component whose wire id it does not know, which a
            // full snapshot does not allow.
            AppendU32(out, static_cast<uint32_t>(component.bytes.size()));
            AppendBytes(out, component.bytes.data(), component.bytes.size());
            ++count;
        }
        for (int b = 0; b < 4; ++b) out[countAt + b] = static_cast<uint8_t>(count >> (8 * b));
    }
    // Written even when it is zero, because ApplyDelta reads this count after the entities in
    // every complete delta.
    AppendU32(out, static_cast<uint32_t>(removed.size()));
    for (uint32_t id : removed) AppendU32(out, id);

    items = changed.size() + removed.size();
    return true;
}

// Tries the known mapping first, then for scene ids an entity already in the world, and creates
// one only if both fail. A mapping to an entity that has died is overwritten, so each id leads to
// one living entity afterwards.
EntityID ReplicationManager::FindOrCreateEntity(core::World& world, uint32_t networkId) {
    const auto mapped = m_EntityByNetworkId.find(networkId);
    if (mapped != m_EntityByNetworkId.end() && world.IsAlive(mapped->second)) return mapped->second;
    if (networkId >= kSceneNetworkIdBase) {
        // Both sides loaded this entity from the same scene.
        EntityID match{};
        bool found = false;
        // The walk covers all replicated entities, but its result is stored in the map, so later
        // updates for this id take the short way while the entity lives. If several share the id,
        // the first one visited wins.
        world.Each<Replicated>([&](EntityID entity, Replicated& r) {
            if (!found && r.networkId == networkId) {
                match = entity;
                found = true;
            }
        });
        if (found) {
            m_EntityByNetworkId[networkId] = match;
            return match;
        }
    }
    const EntityID entity = world.CreateEntity();
    world.AddComponent(entity, Replicated{networkId});
    m_EntityByNetworkId[networkId] = entity;
    return entity;
}

// Called once for each applied message, truncated ones included, with the number of entities
// actually handled.
void ReplicationManager::CountIn(uint64_t count) {
    ++m_MessagesIn;
    m_EntitiesIn += count;
    m_LastInCount = static_cast<uint32_t>(count);
}

// Takes the total for a whole message, so many refused values make at most one line. When the
// limiter allows the line, skipped says how many were held back before it.
void ReplicationManager::WarnRefused(uint32_t refused, double now) {
    if (refused == 0) return;
    uint64_t skipped = 0;
    if (m_RefusedLog.Allow(now, skipped)) {
        LogNetwork.Warn("Refused {} received component value(s) that are not finite; the entities keep their old "
                        "values{}",
                        refused, SuppressedSuffix(skipped));
    }
}

void ReplicationManager::WarnTruncated(const char* kind, uint64_t read, uint32_t declared, double now) {
    uint64_t skipped = 0;
    if (m_TruncatedLog.Allow(now, skipped)) {
        LogNetwork.Warn("Truncated replication {}: {} of {} declared entities read{}", kind, read, declared,
                        SuppressedSuffix(skipped));
    }
}

// Works straight on the world as it reads: what was applied before a truncation stays applied. The
// removal list follows the entities, so it is reached only when they were all read.
void ReplicationManager::ApplyDelta(core::World& world, const uint8_t* data, size_t size, double now) {
    NetReader reader(data, size);
    const uint32_t count = reader.ReadU32();
    uint64_t entities = 0;
    uint64_t removals = 0;
    uint32_t refused = 0;
    bool truncated = reader.Overran();
    for (uint32_t i = 0; i < count && !truncated; ++i) {
        // Checked before FindOrCreateEntity, so a large count with few bytes behind it cannot fill
        // the world with empty entities.
        if (reader.Remaining() < kDeltaEntityBytes) {
            truncated = true;
            break;
        }
        const uint32_t networkId = reader.ReadU32();
        const uint32_t components = reader.ReadU32();
        const EntityID entity = FindOrCreateEntity(world, networkId);
        ++entities;
        for (uint32_t c = 0; c < components; ++c) {
            if (reader.Remaining() < kDeltaComponentBytes) {
                truncated = true;
                break;
            }
            const uint32_t wireId = reader.ReadU32();
            const uint32_t length = reader.ReadU32();
            if (wireId < m_Types.size()) {
                // The registered wire form says how much to read; the length is not consulted.
                if (!m_Types[wireId].deserialize(world, entity, reader)) ++refused;
            } else {
                // Steps over the unknown component by its length and goes on with the next one.
                reader.Skip(length);
            }
            // Leaves the component loop, and the flag then ends the entity loop and keeps the
            // removal list from being read out of place.
            if (reader.Overran()) {
                truncated = true;
                break;
            }
        }
    }
    if (!truncated) {
        const uint32_t removedCount = reader.ReadU32();
        truncated = reader.Overran();
        for (uint32_t i = 0; i < removedCount && !truncated; ++i) {
            if (reader.Remaining() < kRemovedIdBytes) {
                truncated = true;
                break;
            }
            const uint32_t networkId = reader.ReadU32();
            const auto mapped = m_EntityByNetworkId.find(networkId);
            // An id without a mapping is passed over and not counted, so a removal that arrives
            // twice does no harm.
            if (mapped == m_EntityByNetworkId.end()) continue;
            // The entity may already have been destroyed on this side; the mapping is erased in
            // either case.
            if (world.IsAlive(mapped->second)) world.DestroyEntity(mapped->second);
            m_EntityByNetworkId.erase(mapped);
            ++removals;
        }
    }
    if (truncated) WarnTruncated("delta", entities, count, now);
    WarnRefused(refused, now);
    ++m_DeltasIn;
    CountIn(entities + removals);
}

// Updates the listed entities and then destroys mapped ones that are not listed. A complete
// snapshot with a count of 0 therefore removes them all, while data too short to hold the count
// removes none.
void ReplicationManager::ApplySnapshot(core::World& world, const uint8_t* data, size_t size, double now) {
    NetReader reader(data, size);
    const uint32_t count = reader.ReadU32();
    uint64_t entities = 0;
    uint32_t refused = 0;
    bool truncated = reader.Overran();
    bool unknownWire = false;
    std::unordered_set<uint32_t> listed;
    for (uint32_t i = 0; i < count && !truncated; ++i) {
        if (reader.Remaining() < kSnapshotEntityBytes) {
            truncated = true;
            break;
        }
        reader.Skip(8); // the server's index and generation
        const uint32_t networkId = reader.ReadU32();
        const uint32_t typeCount = reader.ReadU32();
        const EntityID entity = FindOrCreateEntity(world, networkId);
        // Noted before the components are read, since being listed is what keeps the entity,
        // whatever its values turn out to be.
        listed.insert(networkId);
        ++entities;
        for (uint32_t t = 0; t < typeCount; ++t) {
            if (reader.Remaining() < kSnapshotTypeBytes) {
                truncated = true;
                break;
            }
            const uint32_t wireId = reader.ReadU32();
            if (wireId >= m_Types.size()) {
                // Without a length the rest of this entity cannot be skipped; the next entity
                // is read from here.
                unknownWire = true;
                uint64_t skipped = 0;
                if (m_UnknownWireLog.Allow(now, skipped)) {
                    LogNetwork.Warn("Unknown replicated component wireID={} during deserialization{}", wireId,
                                    SuppressedSuffix(skipped));
                }
                break;
            }
            if (!m_Types[wireId].deserialize(world, entity, reader)) ++refused;
            if (reader.Overran()) {
                truncated = true;
                break;
            }
        }
    }
    if (truncated) WarnTruncated("snapshot", entities, count, now);
    WarnRefused(refused, now);
    CountIn(entities);
    // A whole snapshot lists every server entity: the ones it no longer lists are gone. A
    // snapshot that could not be read whole says nothing about the rest.
    if (truncated || unknownWire) return;
    // Collected first, because erasing from the map while walking it would invalidate the loop's
    // iterator. With 1, 2 and 5 mapped and 1 and 5 listed, only 2 is destroyed.
    std::vector<uint32_t> gone;
    for (const auto& [networkId, entity] : m_EntityByNetworkId) {
        if (listed.find(networkId) == listed.end()) gone.push_back(networkId);
    }
    for (uint32_t networkId : gone) {
        const EntityID entity = m_EntityByNetworkId[networkId];
        if (world.IsAlive(entity)) world.DestroyEntity(entity);
        m_EntityByNetworkId.erase(networkId);
    }
}

// Destroys each living entity in the map, including scene entities that were matched rather than
// created here. Returns how many were destroyed; those already dead are not counted. With the map
// empty, later messages look up or create their entities anew.
uint32_t ReplicationManager::DropReplicatedEntities(core::World& world) {
    uint32_t destroyed = 0;
    for (const auto& [networkId, entity] : m_EntityByNetworkId) {
        if (!world.IsAlive(entity)) continue;
        world.DestroyEntity(entity);
        ++destroyed;
    }
    m_EntityByNetworkId.clear();
    return destroyed;
}

} // namespace nyra::net
