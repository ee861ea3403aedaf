#include "world/World.h"

#include <algorithm>
#include <limits>
#include <span>

#include "core/Log.h"
#include "world/Components.h"
#include "world/Transform.h"

namespace nyra::core {

namespace {
const std::vector<EntityID> kNoChildren;
constexpr uint32_t kLastGeneration = std::numeric_limits<uint32_t>::max();
} // namespace

World::World() : m_TransformDirtyId(TypeId<TransformDirty>()) {}
World::~World() = default;

// ---- Entities --------------------------------------------------------------------------------

EntityID World::CreateEntity() {
    uint32_t index;
    if (!m_FreeIndices.empty()) {
        index = m_FreeIndices.back();
        m_FreeIndices.pop_back();
    } else {
        index = static_cast<uint32_t>(m_Slots.size());
        m_Slots.push_back(EntitySlot{});
    }
    EntitySlot& slot = m_Slots[index];
    ++slot.generation; // never wraps: a slot at the last generation is retired, not freed
    slot.alive = true;
    ++m_LiveCount;
    slot.location = EntityLocation{};
    return EntityID{index, slot.generation};
}

void World::DestroyEntity(EntityID id) {
    if (!IsAlive(id)) return;
    EntityLocation& location = m_Slots[id.index].location;
    if (Archetype* archetype = location.archetype) {
        const EntityID moved = archetype->RemoveRow(location.row);
        if (moved.IsValid()) m_Slots[moved.index].location.row = location.row;
        location = EntityLocation{};
    }
    if (!m_Children.empty()) m_Children.erase(id.index);
    EntitySlot& slot = m_Slots[id.index];
    slot.alive = false;
    // A slot whose generation cannot be raised again is retired for good: handing it out once
    // more would wrap to 0 (never alive) or bring back ids of entities long dead.
    if (slot.generation != kLastGeneration) m_FreeIndices.push_back(id.index);
    --m_LiveCount;
}

// ---- Archetypes and moves --------------------------------------------------------------------

Archetype* World::GetOrCreateArchetype(std::vector<ComponentColumnInfo> columns) {
    std::sort(columns.begin(), columns.end(),
              [](const ComponentColumnInfo& a, const ComponentColumnInfo& b) { return a.typeId < b.typeId; });
    columns.erase(std::unique(columns.begin(), columns.end(),
                              [](const ComponentColumnInfo& a, const ComponentColumnInfo& b) { return a.typeId == b.typeId; }),
                  columns.end());
    std::vector<uint32_t> typeIds(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) typeIds[i] = columns[i].typeId;
    const uint64_t hash = m_SetHash(typeIds.data(), typeIds.size());

    // The hash only narrows the search: two different sets may hash alike, so compare sets.
    std::vector<uint32_t>& bucket = m_ArchetypeIndex[hash];
    for (uint32_t position : bucket)
        if (m_Archetypes[position]->HasTypeSet(columns)) return m_Archetypes[position].get();

    bucket.push_back(static_cast<uint32_t>(m_Archetypes.size()));
    m_Archetypes.push_back(std::make_unique<Archetype>(std::move(columns)));
    return m_Archetypes.back().get();
}

void World::SaveEntities(std::vector<EntityID>& out) const {
    out.clear();
    const uint32_t transformId = TypeId<Transform>();
    const uint32_t notSerializedId = TypeId<NotSerialized>();
    for (const std::unique_ptr<Archetype>& archetype : m_Archetypes) {
        if (archetype->FindColumn(transformId) < 0 || archetype->FindColumn(notSerializedId) >= 0) continue;
        const std::span<const EntityID> ids = archetype->EntityIds();
        out.insert(out.end(), ids.begin(), ids.end());
    }
}

ArchetypeEdge World::NewAddEdge(Archetype* from, const ComponentColumnInfo& info) {
    std::vector<ArchetypeEdge>& edges = from ? from->m_AddEdges : m_RootEdges;
    std::vector<ComponentColumnInfo> columns;
    if (from) columns = from->Columns();
    columns.push_back(info);
    Archetype* target = GetOrCreateArchetype(std::move(columns));
    const ArchetypeEdge edge{info.typeId, static_cast<uint32_t>(target->FindColumn(info.typeId)), target};
    edges.push_back(edge);
    if (from && !Archetype::FindEdge(target->m_RemoveEdges, info.typeId))
        KeepRemoveEdge(target, info.typeId, edge.column, from);
    return edge;
}

ArchetypeEdge World::NewRemoveEdge(Archetype* from, uint32_t typeId, uint32_t column) {
    // Removing the only column leaves the entity without an archetype: a null target.
    Archetype* target = nullptr;
    if (from->Columns().size() > 1) {
        std::vector<ComponentColumnInfo> columns = from->Columns();
        columns.erase(columns.begin() + column);
        target = GetOrCreateArchetype(std::move(columns));
        if (!Archetype::FindEdge(target->m_AddEdges, typeId))
            target->m_AddEdges.push_back(ArchetypeEdge{typeId, column, from});
    }
    return KeepRemoveEdge(from, typeId, column, target);
}

ArchetypeEdge World::KeepRemoveEdge(Archetype* from, uint32_t typeId, uint32_t column, Archetype* target) {
    const ColumnPair* moves = from->MakeRemoveMoves(column, target);
    const ArchetypeEdge edge{typeId, column, target, moves};
    from->m_RemoveEdges.push_back(edge);
    return edge;
}

uint32_t World::PlaceNewRow(EntityID id, Archetype* archetype) {
    EntityLocation& location = m_Slots[id.index].location;
    location.archetype = archetype;
    location.row = archetype->AddRow(id);
    return location.row;
}

const World::CreateRecipe& World::MakeRecipe(uint32_t key, std::vector<ComponentColumnInfo> columns) {
    CreateRecipe recipe;
    recipe.columns.reserve(columns.size());
    const std::vector<ComponentColumnInfo> inOrder = columns;
    recipe.archetype = GetOrCreateArchetype(std::move(columns));
    for (const ComponentColumnInfo& column : inOrder)
        recipe.columns.push_back(static_cast<uint32_t>(recipe.archetype->FindColumn(column.typeId)));
    if (key >= m_Recipes.size()) m_Recipes.resize(static_cast<size_t>(key) + 1);
    m_Recipes[key] = std::move(recipe);
    return m_Recipes[key];
}

void* World::ComponentSlotByEdgeList(EntityID id, const ComponentColumnInfo& info) {
    if (!IsAlive(id)) return nullptr;
    EntityLocation& location = m_Slots[id.index].location;
    Archetype* source = location.archetype;
    ArchetypeEdge edge;
    if (source == m_LastAdd.source && info.typeId == m_LastAdd.edge.typeId) {
        edge = m_LastAdd.edge;
    } else {
        // An add edge exists only for a type the archetype lacks, so a cached edge answers both
        // questions at once; without one, look for the type before making the edge.
        const ArchetypeEdge* cached = Archetype::FindEdge(source ? source->m_AddEdges : m_RootEdges, info.typeId);
        if (!cached && source) {
            const int32_t column = source->FindColumn(info.typeId);
            if (column >= 0) return source->Element(static_cast<size_t>(column), location.row);
        }
        edge = cached ? *cached : NewAddEdge(source, info);
        m_LastAdd = EdgeMemo{source, edge};
    }
    edge.target->MakeRoom();
    return MoveAdding(id, location, edge);
}

bool World::RemoveComponentByEdgeList(EntityID id, uint32_t typeId) {
    if (!IsAlive(id)) return false;
    EntityLocation& location = m_Slots[id.index].location;
    Archetype* source = location.archetype;
    if (!source) return false;
    ArchetypeEdge edge;
    if (source == m_LastRemove.source && typeId == m_LastRemove.edge.typeId) {
        edge = m_LastRemove.edge;
    } else {
        // A remove edge exists only for a type the archetype has, and carries its column.
        const ArchetypeEdge* cached = Archetype::FindEdge(source->m_RemoveEdges, typeId);
        if (cached) {
            edge = *cached;
        } else {
            const int32_t column = source->FindColumn(typeId);
            if (column < 0) return false;
            edge = NewRemoveEdge(source, typeId, static_cast<uint32_t>(column));
        }
        m_LastRemove = EdgeMemo{source, edge};
    }
    if (edge.target) edge.target->MakeRoom();
    MoveRemoving(id, location, edge);
    if (typeId == m_TransformDirtyId) InvalidateDirtyStamps();
    return true;
}

void World::InvalidateDirtyStamps() {
    if (!m_DirtyStampsIssued) return;
    m_DirtyStampsIssued = false;
    if (++m_DirtyEpoch == 0) {
        // After 2^32 epochs an old stamp could match again: forget them all.
        for (EntitySlot& slot : m_Slots) slot.location.dirtyStamp = 0;
        m_DirtyEpoch = 1;
    }
}

// ---- Resources -------------------------------------------------------------------------------

void* World::FindResource(uint32_t typeId) const {
    const auto it = m_Resources.find(typeId);
    return it == m_Resources.end() ? nullptr : it->second.bytes.get();
}

void* World::CreateResource(uint32_t typeId, size_t size) {
    ResourceStorage& storage = m_Resources[typeId];
    storage.bytes = std::make_unique<std::byte[]>(size); // zero-filled
    storage.size = size;
    return storage.bytes.get();
}

// ---- Systems ---------------------------------------------------------------------------------

void World::AddSystem(SystemDescriptor system) {
    // NOTE: a tick may register a system; appending to the list being walked would move it
    // under the walk, so such systems wait until the step ends.
    if (m_RunningSystems) {
        m_PendingSystems.push_back(std::move(system));
        return;
    }
    m_Systems.push_back(std::move(system));
    m_SystemsSorted = false;
}

void World::RunSystems(double fixedStep) {
    if (!m_SystemsSorted) {
        // Stable, so systems of equal phase and order keep their registration order.
        std::stable_sort(m_Systems.begin(), m_Systems.end(), [](const SystemDescriptor& a, const SystemDescriptor& b) {
            if (a.phase != b.phase) return static_cast<uint8_t>(a.phase) < static_cast<uint8_t>(b.phase);
            return a.order < b.order;
        });
        m_SystemsSorted = true;
    }
    m_RunningSystems = true;
    for (SystemDescriptor& system : m_Systems)
        if (system.tick) system.tick(*this, fixedStep);
    m_RunningSystems = false;
    if (!m_PendingSystems.empty()) {
        for (SystemDescriptor& system : m_PendingSystems) m_Systems.push_back(std::move(system));
        m_PendingSystems.clear();
        m_SystemsSorted = false;
    }
}

// ---- Parents and children --------------------------------------------------------------------

const std::vector<EntityID>& World::GetChildren(uint32_t parentIndex) const {
    const auto it = m_Children.find(parentIndex);
    return it == m_Children.end() ? kNoChildren : it->second;
}

bool World::WouldCreateCycle(EntityID child, EntityID parent) const {
    // The link is a cycle exactly when `child` is `parent` or one of its ancestors, that is
    // when `parent` lies in child's subtree. Walk both ways in step: up from `parent` along the
    // Parent links, and down child's subtree. Either walk alone decides, so stop as soon as one
    // ends; the cost is the shorter of the two (a new leaf under a deep chain costs O(1)).
    EntityID up = parent;
    std::vector<EntityID> down{child};
    while (true) {
        if (up == child) return true;
        const Parent* link = GetComponent<Parent>(up);
        if (!link || !IsAlive(link->entity)) return false; // reached parent's root: child is not above it
        up = link->entity;

        if (down.empty()) return false; // child's whole subtree seen without meeting parent
        const EntityID current = down.back();
        down.pop_back();
        if (current == parent) return true;
        for (EntityID grandChild : GetChildren(current.index))
            if (IsAlive(grandChild)) down.push_back(grandChild);
    }
}

bool World::SetParent(EntityID child, EntityID parent) {
    if (!IsAlive(child) || !IsAlive(parent)) {
        LogECS.Warn("SetParent: entity {} or parent {} is not alive; link ignored", child.Value(), parent.Value());
        return false;
    }
    if (WouldCreateCycle(child, parent)) {
        LogECS.Warn("SetParent: making entity {} a child of {} would form a cycle; link refused", child.Value(),
                    parent.Value());
        return false;
    }
    if (Parent* existing = GetComponent<Parent>(child)) {
        const EntityID oldParent = existing->entity;
        if (oldParent.IsValid()) {
            const auto it = m_Children.find(oldParent.index);
            if (it != m_Children.end()) std::erase(it->second, child);
        }
        existing->entity = parent;
    } else {
        AddComponent(child, Parent{parent});
    }
    m_Children[parent.index].push_back(child);
    MarkTransformDirty(child);
    return true;
}

void World::MarkTransformDirty(EntityID id) {
    if (!IsAlive(id)) return;
    // An explicit stack in place of recursion, so a deep hierarchy cannot overflow the call
    // stack. Children go on in reverse so they come off in list order (depth first, pre-order).
    // A subtree stamped in the current epoch is tagged throughout already and is skipped: so
    // a scene that lists a long chain child first marks each entity once, not once per
    // ancestor linked after it.
    std::vector<EntityID> stack{id};
    while (!stack.empty()) {
        const EntityID current = stack.back();
        stack.pop_back();
        if (!IsAlive(current)) continue;
        if (m_Slots[current.index].location.dirtyStamp == m_DirtyEpoch) continue;
        ++m_DirtyMarksVisited;
        // One lookup: a tag already there is only written again (a tag's value is never read).
        AddComponent(current, TransformDirty{});
        m_Slots[current.index].location.dirtyStamp = m_DirtyEpoch;
        m_DirtyStampsIssued = true;
        const std::vector<EntityID>& children = GetChildren(current.index);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    // The inline remove does not look for the dirty tag: the next removal of a tag must take
    // the out-of-line way, which drops the stamps just issued.
    if (m_DirtyStampsIssued && m_LastRemove.edge.typeId == m_TransformDirtyId) m_LastRemove = EdgeMemo{};
}

void World::DestroyEntityRecursive(EntityID root) {
    // A stale root must not reach the children list of the entity that now holds its index.
    if (!IsAlive(root)) return;
    std::vector<EntityID> stack{root};
    std::vector<EntityID> order;
    while (!stack.empty()) {
        const EntityID current = stack.back();
        stack.pop_back();
        order.push_back(current);
        for (EntityID child : GetChildren(current.index))
            if (IsAlive(child)) stack.push_back(child);
    }
    // Deepest first, the root last.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (IsAlive(*it)) DestroyEntity(*it);
}

} // namespace nyra::core
