// Column storage for every entity of one exact component set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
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

// Copies one element of `size` bytes. The sizes components come in are copied with moves of a
// size known to the compiler; any other size falls back to memcpy.
inline void CopyElement(std::byte* to, const std::byte* from, size_t size) {
    switch (size) {
    case 1: std::memcpy(to, from, 1); return;
    case 2: std::memcpy(to, from, 2); return;
    case 4: std::memcpy(to, from, 4); return;
    case 8: std::memcpy(to, from, 8); return;
    case 12: std::memcpy(to, from, 12); return;
    case 16: std::memcpy(to, from, 16); return;
    case 24: std::memcpy(to, from, 24); return;
    case 28: std::memcpy(to, from, 28); return;
    case 32: std::memcpy(to, from, 32); return;
    case 40: std::memcpy(to, from, 40); return;
    case 48: std::memcpy(to, from, 48); return;
    case 64: std::memcpy(to, from, 64); return;
    default: std::memcpy(to, from, size); return;
    }
}

// Moves one element out of a row that is about to be filled by the last row: `hole` goes to
// `to`, then `last` into `hole`. One dispatch on the size serves both copies.
template <size_t N>
[[gnu::always_inline]] inline void MoveOutAndFill(std::byte* to, std::byte* hole, const std::byte* last) {
    std::memcpy(to, hole, N);
    std::memcpy(hole, last, N);
}
[[gnu::always_inline]] inline void MoveOutAndFill(std::byte* to, std::byte* hole, const std::byte* last, size_t size) {
    switch (size) {
    case 4: MoveOutAndFill<4>(to, hole, last); return;
    case 8: MoveOutAndFill<8>(to, hole, last); return;
    case 12: MoveOutAndFill<12>(to, hole, last); return;
    case 16: MoveOutAndFill<16>(to, hole, last); return;
    case 24: MoveOutAndFill<24>(to, hole, last); return;
    case 32: MoveOutAndFill<32>(to, hole, last); return;
    case 40: MoveOutAndFill<40>(to, hole, last); return;
    case 48: MoveOutAndFill<48>(to, hole, last); return;
    case 64: MoveOutAndFill<64>(to, hole, last); return;
    default:
        CopyElement(to, hole, size);
        CopyElement(hole, last, size);
        return;
    }
}

// A cached move between two archetypes that differ by one type: `target` is the archetype of
// this set plus (add edge) or minus (remove edge) `typeId`; null on a remove edge means "no
// components". `column` is the type's column: in the target for an add, in this archetype for
// a remove. Every other column keeps its order, so column i of the smaller set is column i or
// i + 1 of the larger one.
struct ArchetypeEdge {
    uint32_t typeId = 0;
    uint32_t column = 0;
    class Archetype* target = nullptr;
};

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
    ~Archetype();
    Archetype(const Archetype&) = delete;
    Archetype& operator=(const Archetype&) = delete;

    // Position of the column holding `typeId`, or -1. A linear scan over the few columns.
    int32_t FindColumn(uint32_t typeId) const {
        const ComponentColumnInfo* begin = m_Columns.data();
        const ComponentColumnInfo* end = begin + m_Columns.size();
        for (const ComponentColumnInfo* column = begin; column != end; ++column)
            if (column->typeId == typeId) return static_cast<int32_t>(column - begin);
        return -1;
    }

    const std::vector<ComponentColumnInfo>& Columns() const { return m_Columns; }
    uint32_t RowCount() const { return m_Count; }
    // The entity of each row, in row order.
    std::span<const EntityID> EntityIds() const { return {m_Ids, m_Count}; }
    // The packed elements of column `column` (RowCount() * size bytes).
    std::byte* ColumnData(size_t column) { return m_Views[column].data; }
    const std::byte* ColumnData(size_t column) const { return m_Views[column].data; }
    // The element of `column` at `row`.
    std::byte* Element(size_t column, uint32_t row) {
        return m_Views[column].data + static_cast<size_t>(row) * m_Views[column].size;
    }
    // True when the type sets are equal (both sorted).
    bool HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const;

    // Raised by every AddRow and RemoveRow; a walk compares it to know its pointers are stale.
    uint64_t StructureVersion() const { return m_StructureVersion; }

private:
    friend class World;

    // Appends `id` and one element per column, left uninitialised: the caller writes every
    // element of the new row before anything reads it. Returns the new row.
    uint32_t AddRow(EntityID id) {
        const uint32_t row = m_Count;
        if (row == m_Capacity) Grow();
        m_Ids[row] = id;
        m_Count = row + 1;
        ++m_StructureVersion;
        return row;
    }
    // Swap-removes `row` (the last row fills the hole) and returns the id of the entity that
    // moved into it, or the null id when `row` was the last row.
    [[gnu::always_inline]] EntityID RemoveRow(uint32_t row) {
        const uint32_t last = m_Count - 1;
        EntityID moved{};
        if (row != last) {
            moved = m_Ids[last];
            m_Ids[row] = moved;
            for (const ColumnView& view : m_Views)
                CopyElement(view.data + row * view.size, view.data + static_cast<size_t>(last) * view.size, view.size);
        }
        m_Count = last;
        ++m_StructureVersion;
        return moved;
    }

    void Grow();
    static const ArchetypeEdge* FindEdge(const std::vector<ArchetypeEdge>& edges, uint32_t typeId) {
        for (const ArchetypeEdge& edge : edges)
            if (edge.typeId == typeId) return &edge;
        return nullptr;
    }

    // What a row move needs of a column, packed together: its array and its element size.
    struct ColumnView {
        std::byte* data = nullptr;
        size_t size = 0;
    };

    std::vector<ComponentColumnInfo> m_Columns;
    // One per column. Every column and m_Ids hold room for m_Capacity rows; the first m_Count
    // are in use. The arrays are GrowBlock's (RelocatingArray.h): elements are moved by their
    // bytes anyway, and a large array grows by remapping its pages rather than copying them.
    std::vector<ColumnView> m_Views;
    EntityID* m_Ids = nullptr;
    uint32_t m_Count = 0;
    uint32_t m_Capacity = 0;
    // Cached moves: the archetypes reached by adding or removing one type id.
    std::vector<ArchetypeEdge> m_AddEdges;
    std::vector<ArchetypeEdge> m_RemoveEdges;
    uint64_t m_StructureVersion = 0;
};

} // namespace nyra::core
