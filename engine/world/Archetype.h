// Column storage for every entity of one exact component set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "world/EntityID.h"

namespace nyra::core {

// One component type of an archetype. Element r of the column starts at byte r * size; the
// alignment is recorded but plays no part in placement (sizes are multiples of it).
struct ComponentColumnInfo {
    uint32_t typeId = 0;
    uint64_t size = 0;
    uint64_t align = 1;
};

// The 64-bit set hash of ascending type ids: FNV-1a's offset basis and prime applied to each
// whole 32-bit id. Archetypes are found by this hash and then by comparing their type sets.
uint64_t ArchetypeSetHash(const uint32_t* typeIds, size_t count);
using ArchetypeSetHashFn = uint64_t (*)(const uint32_t* typeIds, size_t count);

// Storage of every entity whose component set is exactly this archetype's set: one packed
// byte array per column (columns sorted by type id) and one EntityID per row. Archetypes are
// owned by the World, created on first use and kept (possibly empty) until the World dies.
//
// WARNING: pointers into the column data stay valid only until the next row is added to or
// removed from this archetype, by any entity. Fetch components again after a structural change.
class Archetype {
public:
    // Made by World::GetOrCreateArchetype: columns sorted by type id, each type once.
    explicit Archetype(std::vector<ComponentColumnInfo> sortedColumns);
    Archetype(const Archetype&) = delete;
    Archetype& operator=(const Archetype&) = delete;

    // Position of the column holding `typeId`, or -1. A linear scan over the few columns.
    int32_t FindColumn(uint32_t typeId) const {
        for (size_t i = 0; i < m_Columns.size(); ++i)
            if (m_Columns[i].typeId == typeId) return static_cast<int32_t>(i);
        return -1;
    }

    const std::vector<ComponentColumnInfo>& Columns() const { return m_Columns; }
    uint32_t RowCount() const { return static_cast<uint32_t>(m_EntityIds.size()); }
    // The entity of each row, in row order.
    const std::vector<EntityID>& EntityIds() const { return m_EntityIds; }
    // The packed elements of column `column` (RowCount() * size bytes).
    std::byte* ColumnData(size_t column) { return m_ColumnData[column].get(); }
    const std::byte* ColumnData(size_t column) const { return m_ColumnData[column].get(); }
    // True when the type sets are equal (both sorted).
    bool HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const;

    // Raised by every AddRow and RemoveRow; a walk compares it to know its pointers are stale.
    uint64_t StructureVersion() const { return m_StructureVersion; }

private:
    friend class World;

    // Appends `id` and one zero-filled element per column; returns the new row.
    uint32_t AddRow(EntityID id);
    // Swap-removes `row` (the last row fills the hole) and returns the id of the entity that
    // moved into it, or the null id when `row` was the last row.
    EntityID RemoveRow(uint32_t row);

    // Cached moves: the archetype reached by adding or removing one type id.
    void Grow();
    Archetype* FindEdge(const std::vector<std::pair<uint32_t, Archetype*>>& edges, uint32_t typeId) const;

    std::vector<ComponentColumnInfo> m_Columns;
    // Every column holds room for m_Capacity rows; the first RowCount() are in use.
    std::vector<std::unique_ptr<std::byte[]>> m_ColumnData;
    uint32_t m_Capacity = 0;
    std::vector<EntityID> m_EntityIds;
    std::vector<std::pair<uint32_t, Archetype*>> m_AddEdges;
    std::vector<std::pair<uint32_t, Archetype*>> m_RemoveEdges;
    uint64_t m_StructureVersion = 0;
};

} // namespace nyra::core
