// The entity world: the engine's one store of game state.
//
//   World world;
//   EntityID e = world.CreateEntity();
//   world.AddComponent(e, Transform{});
//   world.AddComponent(e, MeshComponent{});
//   world.Each<Transform, MeshComponent>([](EntityID id, Transform& t, MeshComponent& m) { ... });
//   if (Transform* t = world.GetComponent<Transform>(e)) t->position.y += 1.0f;
//
// Entities are EntityID handles (slot index + generation). Components are plain, trivially
// copyable records grouped by each entity's exact component set into archetypes (Archetype.h),
// stored as packed columns. Resources are one value per type. The World also keeps the parent
// and children relation and the list of systems run once per fixed step.
//
// Every operation accepts any id: a dead, stale or never-issued id (or a missing component)
// gives false, null or no effect, never another entity's data.
//
// Main thread only; the World takes no lock. Pointers and references to stored components stay
// valid only until the next row is added to or removed from that component's archetype (by any
// entity); fetch them again after a structural change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "world/Archetype.h"
#include "world/EntityID.h"
#include "world/RelocatingArray.h"
#include "world/System.h"
#include "world/TypeId.h"

namespace nyra::core {

// Where an entity's components are: null archetype (row 0) while it has none.
struct EntityLocation {
    Archetype* archetype = nullptr;
    uint32_t row = 0;
    // The World's dirty epoch when MarkTransformDirty last tagged this entity and its whole
    // subtree; 0 for never. Valid only while it equals the World's current epoch.
    uint32_t dirtyStamp = 0;
};

// One per entity index ever handed out. `generation` is 0 until the slot is first handed out
// and raised each time it is handed out again. The location sits beside the liveness, so a
// change to an entity reads one record; it is the World's own and meaningful only while alive.
struct EntitySlot {
    EntityLocation location;
    uint32_t generation = 0;
    bool alive = false;
};

// Component types excluded from a walk: world.Each<PointLight>(Exclude<Transform>{}, fn).
template <typename... T>
struct Exclude {};

// What the World can store: plain records copied by bytes, never constructed or destroyed in
// place, aligned no more strictly than the allocator guarantees.
template <typename T>
inline constexpr bool kStorable = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
                                  alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// True when no type occurs twice in T...
template <typename... T>
inline constexpr bool kDistinctTypes = true;
template <typename T, typename... Rest>
inline constexpr bool kDistinctTypes<T, Rest...> = (!std::is_same_v<T, Rest> && ...) && kDistinctTypes<Rest...>;

template <typename T>
ComponentColumnInfo ColumnInfoOf() {
    return ComponentColumnInfo{TypeId<T>(), sizeof(T), alignof(T)};
}

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- Entities ----------------------------------------------------------------------------

    // A new alive entity without components. Reuses the most recently freed index (its
    // generation raised by one); otherwise a new slot. The first entity of a fresh World is
    // index 0, generation 1.
    EntityID CreateEntity();
    // A new alive entity holding exactly these components, placed at once in the archetype of
    // their set: no move through the archetypes in between. Each type at most once.
    //   EntityID e = world.CreateEntityWith(Transform{}, MeshComponent{});
    template <typename... T>
    EntityID CreateEntityWith(const T&... values) {
        static_assert(sizeof...(T) > 0, "CreateEntityWith needs at least one component");
        static_assert((kStorable<T> && ...), "components must be trivially copyable records");
        static_assert(kDistinctTypes<T...>, "each component type at most once");
        // Copy first: a value may live in the archetype that the new row makes grow.
        const std::tuple<T...> copies(values...);
        const CreateRecipe& recipe = RecipeFor<T...>();
        Archetype* archetype = recipe.archetype;
        const uint32_t* columns = recipe.columns.data();
        const EntityID id = CreateEntity();
        const uint32_t row = PlaceNewRow(id, archetype);
        WriteNewRow(archetype, columns, row, copies, std::index_sequence_for<T...>{});
        return id;
    }
    // Removes the entity's components, drops its children list (the children stay alive and
    // keep their Parent naming the dead id; use DestroyEntityRecursive for a subtree) and frees
    // the index. Does nothing for an id that is not alive.
    void DestroyEntity(EntityID id);
    // True when the index is in range, the slot is alive and its generation is the id's.
    bool IsAlive(EntityID id) const {
        return id.index < m_Slots.size() && m_Slots[id.index].alive && m_Slots[id.index].generation == id.generation;
    }
    // Number of alive entities.
    int32_t LiveCount() const { return m_LiveCount; }
    // The slot table, indexed by entity index, for walks in index order (find-by-name and such).
    std::span<const EntitySlot> Slots() const { return m_Slots.View(); }
    // The alive entity at `index`, or the null id.
    EntityID EntityAtIndex(uint32_t index) const {
        if (index >= m_Slots.size() || !m_Slots[index].alive) return kNullEntity;
        return EntityID{index, m_Slots[index].generation};
    }

    // ---- Components --------------------------------------------------------------------------

    // Stores `value` as the entity's T and returns the stored T; when the entity already has a T
    // the value replaces it in place. Null when the entity is not alive. Moves the entity to the
    // archetype of its set plus T; every other component keeps its value.
    // NOTE: always inlined: a repeated change moves its row in the caller, where a call and the
    // registers it saves would cost about as much as the move.
    template <typename T>
    [[gnu::always_inline]] T* AddComponent(EntityID id, const T& value = T{}) {
        static_assert(kStorable<T>, "components must be trivially copyable records");
        // Copy first: `value` may live in a column that the move below reallocates.
        const T copy = value;
        // A type without an id yet cannot be the memo's, so the test reads the id unguarded.
        void* stored = AddAlongLastEdge(id, TypeIdIfAssigned<T>());
        if (!stored) stored = ComponentSlotByEdgeList(id, ColumnInfoOf<T>());
        if (!stored) return nullptr;
        std::memcpy(stored, &copy, sizeof(T));
        return static_cast<T*>(stored);
    }
    // The entity's T, or null when the entity is not alive or has no T.
    template <typename T>
    T* GetComponent(EntityID id) {
        return static_cast<T*>(FindComponent(id, TypeId<T>()));
    }
    template <typename T>
    const T* GetComponent(EntityID id) const {
        return static_cast<const T*>(FindComponent(id, TypeId<T>()));
    }
    // True when the entity is alive and has a T.
    template <typename T>
    bool HasComponent(EntityID id) const {
        return FindComponent(id, TypeId<T>()) != nullptr;
    }
    // Removes the entity's T; false (and no change) when it is not alive or has no T. Removing
    // the last component leaves the entity alive without an archetype.
    template <typename T>
    bool RemoveComponent(EntityID id) {
        // As in AddComponent: the memo test needs no assigned id.
        if (RemoveAlongLastEdge(id, TypeIdIfAssigned<T>())) return true;
        return RemoveComponentByEdgeList(id, TypeId<T>());
    }

    // ---- Queries -----------------------------------------------------------------------------

    // Calls fn(EntityID, T&...) for every entity whose archetype has all of T..., archetypes in
    // creation order, rows in storage order. Archetypes created during the walk are not visited.
    // The callback must not add, remove or destroy anything in the archetype being visited:
    // collect the ids and act after the walk (re-testing IsAlive / HasComponent for each).
    template <typename... T, typename Fn>
    void Each(Fn&& fn) {
        EachImpl<T...>(nullptr, 0, fn);
    }
    // The same, skipping archetypes that have any of X...
    template <typename... T, typename... X, typename Fn>
    void Each(Exclude<X...>, Fn&& fn) {
        const uint32_t excluded[] = {TypeId<X>()...};
        EachImpl<T...>(excluded, sizeof...(X), fn);
    }
    // Read-only walks of a const World: fn(EntityID, const T&...).
    template <typename... T, typename Fn>
    void Each(Fn&& fn) const {
        const_cast<World*>(this)->EachImpl<const T...>(nullptr, 0, fn);
    }
    template <typename... T, typename... X, typename Fn>
    void Each(Exclude<X...>, Fn&& fn) const {
        const uint32_t excluded[] = {TypeId<X>()...};
        const_cast<World*>(this)->EachImpl<const T...>(excluded, sizeof...(X), fn);
    }

    // ---- Archetypes --------------------------------------------------------------------------

    // Every archetype in creation order; none is ever removed or reordered, even when empty.
    const std::vector<std::unique_ptr<Archetype>>& Archetypes() const { return m_Archetypes; }
    size_t ArchetypeCount() const { return m_Archetypes.size(); }
    // The archetype holding the entity, or null when it is not alive or has no components.
    const Archetype* ArchetypeOf(EntityID id) const {
        return IsAlive(id) ? m_Slots[id.index].location.archetype : nullptr;
    }
    // The archetype of exactly this type set (duplicate type ids count once), created when new.
    // Found by the set hash, then by comparing type sets, so two sets never share an archetype.
    Archetype* GetOrCreateArchetype(std::vector<ComponentColumnInfo> columns);

    // The scene writer's walk: the ids of every entity in an archetype that has a Transform
    // column and no NotSerialized column, archetypes in creation order, rows in order. `out`
    // is cleared first. The scene code (Scene.h) writes one JSON object per id.
    void SaveEntities(std::vector<EntityID>& out) const;

    // ---- Resources ---------------------------------------------------------------------------

    template <typename T>
    bool HasResource() const {
        return m_Resources.count(TypeId<T>()) != 0;
    }
    // The stored T; when none is stored, stores T's default value first. The reference stays
    // valid for the World's life (a resource is never removed).
    template <typename T>
    T& GetResource() {
        static_assert(kStorable<T>, "resources must be trivially copyable records");
        if (void* found = FindResource(TypeId<T>())) return *static_cast<T*>(found);
        return *new (CreateResource(TypeId<T>(), sizeof(T))) T();
    }
    // Stores a copy of `value`, replacing any earlier value.
    template <typename T>
    void SetResource(const T& value) {
        static_assert(kStorable<T>, "resources must be trivially copyable records");
        void* target = FindResource(TypeId<T>());
        if (!target) target = CreateResource(TypeId<T>(), sizeof(T));
        std::memcpy(target, &value, sizeof(T));
    }

    // ---- Systems -----------------------------------------------------------------------------

    // Registers a system for good. It joins the run order at the start of the next RunSystems
    // (a system added from inside a tick runs from the next step on).
    void AddSystem(SystemDescriptor system);
    // Runs every system once, in ascending (phase, order), ties in registration order; sorts
    // first when a system was added since the last run. Called by the main loop once per fixed
    // step with the step in seconds.
    void RunSystems(double fixedStep);
    // The systems, in run order once RunSystems has sorted them.
    const std::vector<SystemDescriptor>& Systems() const { return m_Systems; }

    // ---- Parents and children ----------------------------------------------------------------

    // Makes `child` a child of `parent`: sets its Parent component, moves it from its old
    // parent's children list to the end of the new one, and marks it and its descendants dirty.
    // Returns false and changes nothing when either entity is not alive or when the link would
    // make `child` its own ancestor (a cycle), logging one line.
    bool SetParent(EntityID child, EntityID parent);
    // The children attached under a parent's index, in attach order; a shared empty list when
    // there are none. May hold ids destroyed since they were attached: test IsAlive per id.
    const std::vector<EntityID>& GetChildren(uint32_t parentIndex) const;
    // Destroys the entity and all its alive descendants, deepest first, the root last. Does
    // nothing for an id that is not alive. Iterative: any depth is safe.
    void DestroyEntityRecursive(EntityID root);
    // Tags the entity and all its alive descendants with TransformDirty (depth first, children
    // in list order). Does nothing for an id that is not alive. Iterative: any depth is safe.
    void MarkTransformDirty(EntityID id);

private:
    friend struct WorldTestAccess;

    struct ResourceStorage {
        std::unique_ptr<std::byte[]> bytes;
        size_t size = 0;
    };

    // Where CreateEntityWith<T...> puts its row: the archetype of the set and the column of
    // each T, in the order of T...
    struct CreateRecipe {
        Archetype* archetype = nullptr;
        std::vector<uint32_t> columns;
    };
    template <typename... T>
    struct TypeList {};

    template <typename... T>
    const CreateRecipe& RecipeFor() {
        const uint32_t key = TypeId<TypeList<T...>>();
        if (key < m_Recipes.size() && m_Recipes[key].archetype) return m_Recipes[key];
        return MakeRecipe(key, {ColumnInfoOf<T>()...});
    }
    template <typename Tuple, size_t... I>
    static void WriteNewRow(Archetype* archetype, const uint32_t* columns, uint32_t row, const Tuple& values,
                            std::index_sequence<I...>) {
        (std::memcpy(archetype->Element(columns[I], row), &std::get<I>(values), sizeof(std::get<I>(values))), ...);
    }

    void* FindComponent(EntityID id, uint32_t typeId) const {
        if (!IsAlive(id)) return nullptr;
        const EntityLocation& location = m_Slots[id.index].location;
        Archetype* archetype = location.archetype;
        if (!archetype) return nullptr;
        const int32_t column = archetype->FindColumn(typeId);
        if (column < 0) return nullptr;
        return archetype->ColumnData(static_cast<size_t>(column)) +
               static_cast<size_t>(location.row) * archetype->Columns()[static_cast<size_t>(column)].size;
    }

    // A change that repeats the last one of its kind (same source archetype, same type) is
    // moved here, inline in the caller: a run of such changes is the common case. Null when the
    // entity is not alive, the change is another one or the target table is full (it grows out
    // of line, so the inline move makes no call); else the new, still unwritten element of the
    // type, which the caller writes at once.
    [[gnu::always_inline]] void* AddAlongLastEdge(EntityID id, uint32_t typeId) {
        if (!IsAlive(id)) return nullptr;
        EntityLocation& location = m_Slots[id.index].location;
        if (location.archetype != m_LastAdd.source || typeId != m_LastAdd.edge.typeId ||
            !m_LastAdd.edge.target->HasRoom())
            return nullptr;
        return MoveAdding(id, location, m_LastAdd.edge);
    }
    // Remove's counterpart: false, and nothing done, unless the entity is alive, the remove
    // repeats the last one and its target (if any) has room; then the row is moved here.
    [[gnu::always_inline]] bool RemoveAlongLastEdge(EntityID id, uint32_t typeId) {
        if (!IsAlive(id)) return false;
        EntityLocation& location = m_Slots[id.index].location;
        // The memo's source is never null once set (a remove needs an archetype), and no type
        // has the unset memo's id. A memo of the dirty tag's edge never outlives newly issued
        // stamps (MarkTransformDirty drops it), so a hit has no stamps to drop.
        if (location.archetype != m_LastRemove.source || typeId != m_LastRemove.edge.typeId) return false;
        if (const Archetype* target = m_LastRemove.edge.target; target && !target->HasRoom()) return false;
        MoveRemoving(id, location, m_LastRemove.edge);
        return true;
    }
    // The entity's element of the type: the stored one when present, else the new, still
    // unwritten element after moving the entity to the archetype of its set plus the type,
    // along the edge found (or made) in the source's lists, which it remembers. Null when the
    // entity is not alive. The caller writes the element at once.
    void* ComponentSlotByEdgeList(EntityID id, const ComponentColumnInfo& info);
    // Remove's counterpart, out of line: the edge from the lists, remembered.
    bool RemoveComponentByEdgeList(EntityID id, uint32_t typeId);
    // A row move's bookkeeping in the source: drops its last row, whose entity takes sourceRow
    // (the elements are the caller's to move). Returns the dropped row.
    size_t TakeOutRow(Archetype* source, size_t sourceRow);
    // Moves the entity along an edge whose target has room (HasRoom) or is null; the element of
    // an added type is left unwritten and returned.
    std::byte* MoveAdding(EntityID id, EntityLocation& location, const ArchetypeEdge& edge);
    void MoveRemoving(EntityID id, EntityLocation& location, const ArchetypeEdge& edge);
    // Gives a new entity (no archetype yet) an unwritten row in `archetype`.
    uint32_t PlaceNewRow(EntityID id, Archetype* archetype);
    // Make and cache the edge out of `from` that adds or removes a type; the moves look the
    // cached edges up themselves.
    [[gnu::noinline]] ArchetypeEdge NewAddEdge(Archetype* from, const ComponentColumnInfo& info);
    [[gnu::noinline]] ArchetypeEdge NewRemoveEdge(Archetype* from, uint32_t typeId, uint32_t column);
    // Caches the remove edge out of `from` to `target` with its prebuilt move.
    static ArchetypeEdge KeepRemoveEdge(Archetype* from, uint32_t typeId, uint32_t column, Archetype* target);
    const CreateRecipe& MakeRecipe(uint32_t key, std::vector<ComponentColumnInfo> columns);
    // A TransformDirty tag went away: every subtree stamp is stale from now on.
    void InvalidateDirtyStamps();
    bool WouldCreateCycle(EntityID child, EntityID parent) const;
    void* FindResource(uint32_t typeId) const;
    void* CreateResource(uint32_t typeId, size_t size);

    template <typename... T, typename Fn>
    void EachImpl(const uint32_t* excluded, size_t excludedCount, Fn& fn) {
        static_assert(sizeof...(T) > 0, "Each needs at least one component type");
        const uint32_t typeIds[] = {TypeId<T>()...};
        const size_t end = m_Archetypes.size();
        for (size_t a = 0; a < end; ++a) {
            Archetype& archetype = *m_Archetypes[a];
            if (archetype.RowCount() == 0) continue;
            int32_t columns[sizeof...(T)];
            bool matches = true;
            for (size_t i = 0; i < sizeof...(T) && matches; ++i) {
                columns[i] = archetype.FindColumn(typeIds[i]);
                matches = columns[i] >= 0;
            }
            for (size_t i = 0; i < excludedCount && matches; ++i) matches = archetype.FindColumn(excluded[i]) < 0;
            if (matches) VisitRows<T...>(archetype, columns, fn, std::index_sequence_for<T...>{});
        }
    }

    template <typename... T, typename Fn, size_t... I>
    static void VisitRows(Archetype& archetype, const int32_t* columns, Fn& fn, std::index_sequence<I...>) {
        std::byte* base[] = {archetype.ColumnData(static_cast<size_t>(columns[I]))...};
        const EntityID* ids = archetype.EntityIds().data();
        uint64_t version = archetype.StorageVersion();
        for (uint32_t row = 0; row < archetype.RowCount(); ++row) {
            // A callback that breaks the walk rule may have moved the arrays: re-read them
            // rather than touch freed memory.
            if (archetype.StorageVersion() != version) {
                ((base[I] = archetype.ColumnData(static_cast<size_t>(columns[I]))), ...);
                ids = archetype.EntityIds().data();
                version = archetype.StorageVersion();
            }
            fn(ids[row], reinterpret_cast<T*>(base[I])[row]...);
        }
    }

    RelocatingArray<EntitySlot> m_Slots;
    std::vector<uint32_t> m_FreeIndices; // a stack: the index freed last is handed out first
    int32_t m_LiveCount = 0;
    std::vector<std::unique_ptr<Archetype>> m_Archetypes;
    // Set hash -> positions in m_Archetypes of every archetype with that hash.
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_ArchetypeIndex;
    ArchetypeSetHashFn m_SetHash = &ArchetypeSetHash;
    // Cached moves out of "no components": type id -> archetype of that one type.
    std::vector<ArchetypeEdge> m_RootEdges;
    // The edge the last add and the last remove took, from `source` (null: no components).
    // Changes come in runs of entities moving the same way; a hit skips the edge list, and the
    // target is known before the entity's slot is read. Edges never change once made and
    // archetypes live as long as the World, so a memo never goes stale.
    struct EdgeMemo {
        const Archetype* source = nullptr;
        ArchetypeEdge edge{kNoTypeId, 0, nullptr};
    };
    // No type gets this id, and it is not TypeIdIfAssigned's "no id yet" either.
    static constexpr uint32_t kNoTypeId = 0xFFFFFFFEu;
    static_assert(kNoTypeId != kUnassignedTypeId);
    EdgeMemo m_LastAdd;
    EdgeMemo m_LastRemove;
    // CreateEntityWith's archetypes, indexed by the TypeId of the type list.
    std::vector<CreateRecipe> m_Recipes;
    // MarkTransformDirty skips a subtree whose root carries the current stamp: it and all its
    // descendants are tagged already. Removing any TransformDirty tag starts a new epoch.
    uint32_t m_DirtyEpoch = 1;
    bool m_DirtyStampsIssued = false;
    uint32_t m_TransformDirtyId;
    uint64_t m_DirtyMarksVisited = 0; // entities MarkTransformDirty has looked at, for tests
    std::unordered_map<uint32_t, ResourceStorage> m_Resources;
    std::vector<SystemDescriptor> m_Systems;
    bool m_SystemsSorted = false;
    bool m_RunningSystems = false;
    std::vector<SystemDescriptor> m_PendingSystems; // added during RunSystems
    std::unordered_map<uint32_t, std::vector<EntityID>> m_Children;
};

// ---- Row moves: the whole cost of a structural change, inlined into every caller ---------------

// NOTE: a move does its bookkeeping first and copies the columns last, so that little survives
// the column loop; and it has no branch on "is the row the last": the last row fills the hole
// even when it is the hole itself, and the moved entity's row is written before the entity's
// own location, which wins when the two are the same.

[[gnu::always_inline]] inline size_t World::TakeOutRow(Archetype* source, size_t sourceRow) {
    const uint32_t last = --source->m_Count;
    const EntityID moved = source->m_Ids[last];
    source->m_Ids[sourceRow] = moved;
    m_Slots[moved.index].location.row = static_cast<uint32_t>(sourceRow);
    return last;
}

[[gnu::always_inline]] inline std::byte* World::MoveAdding(EntityID id, EntityLocation& location, const ArchetypeEdge& edge) {
    Archetype* const source = location.archetype;
    Archetype* const target = edge.target;
    const size_t row = target->AddRowInRoom(id);
    std::byte* const added = target->Element(edge.column, static_cast<uint32_t>(row));
    if (!source) {
        location.archetype = target;
        location.row = static_cast<uint32_t>(row);
        return added;
    }
    const size_t sourceRow = location.row;
    const size_t lastRow = TakeOutRow(source, sourceRow);
    location.archetype = target;
    location.row = static_cast<uint32_t>(row);
    // The target's columns are the source's with one inserted at edge.column.
    const ColumnView* from = source->m_Views.data();
    const ColumnView* const end = from + source->m_Views.size();
    const ColumnView* to = target->m_Views.data();
    const ColumnView* const inserted = from + edge.column;
    for (; from != end; ++from, ++to) {
        if (from == inserted) ++to;
        const size_t size = from->size;
        MoveOutAndFill(to->data + row * size, from->data + sourceRow * size, from->data + lastRow * size, size);
    }
    return added;
}

[[gnu::always_inline]] inline void World::MoveRemoving(EntityID id, EntityLocation& location, const ArchetypeEdge& edge) {
    Archetype* const source = location.archetype;
    Archetype* const target = edge.target;
    const size_t sourceRow = location.row;
    const size_t lastRow = TakeOutRow(source, sourceRow);
    // A null target (the last column removed) has no row and no columns to write.
    const size_t row = target ? target->AddRowInRoom(id) : 0;
    location.archetype = target;
    location.row = static_cast<uint32_t>(row);
    // The edge's prebuilt pairs: the removed column first, which only gets its hole filled,
    // then every column the target keeps.
    const ColumnPair* pair = edge.moves;
    const ColumnView* removed = pair->from;
    FillElement(removed->data + sourceRow * removed->size, removed->data + lastRow * removed->size, removed->size);
    for (++pair; const ColumnView* from = pair->from; ++pair) {
        const size_t size = from->size;
        MoveOutAndFill(pair->to->data + row * size, from->data + sourceRow * size, from->data + lastRow * size, size);
    }
}

} // namespace nyra::core
