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

namespace detail {
template <size_t N>
struct ElementBytes {
    std::byte bytes[N];
};
template <size_t N>
[[gnu::always_inline]] inline ElementBytes<N> LoadBytes(const std::byte* at) {
    ElementBytes<N> value;
    std::memcpy(&value, at, N);
    return value;
}
template <size_t N>
[[gnu::always_inline]] inline void StoreBytes(std::byte* at, const ElementBytes<N>& value) {
    std::memcpy(at, &value, N);
}
// For W <= size <= 2W: the first and the last W bytes (they may overlap) of `hole` go to `to`
// (unless kFillOnly), then those of `last` into `hole`. Only `hole` is both read and written,
// and it is read whole before it is written; `last` is either another row or `hole` itself,
// so its pieces may be read and stored one by one. Two values live at a time.
template <size_t W, bool kFillOnly>
[[gnu::always_inline]] inline void MoveOutAndFillEnds(std::byte* to, std::byte* hole, const std::byte* last,
                                                      size_t size) {
    if constexpr (!kFillOnly) {
        const ElementBytes<W> head = LoadBytes<W>(hole), tail = LoadBytes<W>(hole + size - W);
        StoreBytes<W>(to, head);
        StoreBytes<W>(to + size - W, tail);
    }
    const ElementBytes<W> lastHead = LoadBytes<W>(last), lastTail = LoadBytes<W>(last + size - W);
    StoreBytes<W>(hole, lastHead);
    StoreBytes<W>(hole + size - W, lastTail);
}
// For 16 * (N - 1) < size <= 16 * N: the same in N pieces of 16 bytes, the last ending at the
// element's end (overlapping the one before it). Pieces live in vector registers, so all of
// `last` is read first.
template <size_t N, bool kFillOnly>
[[gnu::always_inline]] inline void MoveOutAndFillPieces(std::byte* to, std::byte* hole, const std::byte* last,
                                                        size_t size) {
    ElementBytes<16> fillers[N];
    for (size_t k = 0; k + 1 < N; ++k) fillers[k] = LoadBytes<16>(last + 16 * k);
    fillers[N - 1] = LoadBytes<16>(last + size - 16);
    if constexpr (!kFillOnly) {
        ElementBytes<16> pieces[N];
        for (size_t k = 0; k + 1 < N; ++k) pieces[k] = LoadBytes<16>(hole + 16 * k);
        pieces[N - 1] = LoadBytes<16>(hole + size - 16);
        for (size_t k = 0; k + 1 < N; ++k) StoreBytes<16>(to + 16 * k, pieces[k]);
        StoreBytes<16>(to + size - 16, pieces[N - 1]);
    }
    for (size_t k = 0; k + 1 < N; ++k) StoreBytes<16>(hole + 16 * k, fillers[k]);
    StoreBytes<16>(hole + size - 16, fillers[N - 1]);
}
template <bool kFillOnly>
[[gnu::always_inline]] inline void MoveOutAndFillAnySize(std::byte* to, std::byte* hole, const std::byte* last,
                                                         size_t size) {
    if (size >= 16) {
        // 33 to 48 bytes (the transform among them) in three pieces without a loop. Measured:
        // more such classes (17-32, 49-64) cost every move more in register use than the loop
        // steps they save.
        if (size - 33 < 16) {
            MoveOutAndFillPieces<3, kFillOnly>(to, hole, last, size);
        } else {
            // 16-byte steps and a last step that ends at the element's end, overlapping the one
            // before it: the tails are read before any step writes.
            const ElementBytes<16> lastTail = LoadBytes<16>(last + size - 16);
            if constexpr (!kFillOnly) StoreBytes<16>(to + size - 16, LoadBytes<16>(hole + size - 16));
            for (size_t at = 0; at + 16 < size; at += 16) {
                const ElementBytes<16> filler = LoadBytes<16>(last + at);
                if constexpr (!kFillOnly) StoreBytes<16>(to + at, LoadBytes<16>(hole + at));
                StoreBytes<16>(hole + at, filler);
            }
            StoreBytes<16>(hole + size - 16, lastTail);
        }
    } else if (size >= 8) {
        MoveOutAndFillEnds<8, kFillOnly>(to, hole, last, size);
    } else if (size >= 4) {
        MoveOutAndFillEnds<4, kFillOnly>(to, hole, last, size);
    } else if (size >= 2) {
        MoveOutAndFillEnds<2, kFillOnly>(to, hole, last, size);
    } else if (size == 1) {
        MoveOutAndFillEnds<1, kFillOnly>(to, hole, last, size);
    }
}
} // namespace detail

// Moves one element of `size` bytes out of a row that the last row fills: `hole` goes to `to`,
// then `last` into `hole`. `last` may be `hole` itself (the row is the last); `to` overlaps
// neither. No call and no table: a row move keeps every value it holds in registers.
[[gnu::always_inline]] inline void MoveOutAndFill(std::byte* to, std::byte* hole, const std::byte* last, size_t size) {
    detail::MoveOutAndFillAnySize<false>(to, hole, last, size);
}
// Only the fill: `last` into `hole`, which may be `last` itself.
[[gnu::always_inline]] inline void FillElement(std::byte* hole, const std::byte* last, size_t size) {
    detail::MoveOutAndFillAnySize<true>(nullptr, hole, last, size);
}

// What a row move needs of a column, packed together: its array and its element size. An
// archetype's views never move (only their arrays do), so a pointer to one stays valid for the
// archetype's life.
struct ColumnView {
    std::byte* data = nullptr;
    size_t size = 0;
};

// One column of a remove edge's prebuilt move: the source's view and the target's, or a null
// target view for the removed column, whose hole is only filled. A pair with a null source
// ends the move.
struct ColumnPair {
    const ColumnView* from = nullptr;
    const ColumnView* to = nullptr;
};

// A cached move between two archetypes that differ by one type: `target` is the archetype of
// this set plus (add edge) or minus (remove edge) `typeId`; null on a remove edge means "no
// components". `column` is the type's column: in the target for an add, in this archetype for
// a remove. Every other column keeps its order, so column i of the smaller set is column i or
// i + 1 of the larger one. A remove edge also carries its move, one pair per source column:
// the removed column first, then every other in order, then the end pair (`moves`, owned by
// the source archetype); an add edge has none.
struct ArchetypeEdge {
    uint32_t typeId = 0;
    uint32_t column = 0;
    class Archetype* target = nullptr;
    const ColumnPair* moves = nullptr;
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

    // Raised each time the column and id arrays move (a row added to a full table); a walk
    // compares it to know its pointers are stale. Rows added or removed without a move leave
    // it alone: the arrays stay where they are.
    uint64_t StorageVersion() const { return m_StorageVersion; }

private:
    friend class World;

    // Appends `id` and one element per column, left uninitialised: the caller writes every
    // element of the new row before anything reads it. Returns the new row.
    uint32_t AddRow(EntityID id) {
        MakeRoom();
        return AddRowInRoom(id);
    }
    // True when one more row fits without moving the arrays.
    bool HasRoom() const { return m_Count != m_Capacity; }
    // Grows the arrays when they are full, so that one more row fits.
    void MakeRoom() {
        if (!HasRoom()) Grow();
    }
    // AddRow for a table that has room: no call, so a row move inlined in its caller keeps its
    // values in registers.
    uint32_t AddRowInRoom(EntityID id) {
        const uint32_t row = m_Count;
        m_Ids[row] = id;
        m_Count = row + 1;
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
                FillElement(view.data + row * view.size, view.data + static_cast<size_t>(last) * view.size, view.size);
        }
        m_Count = last;
        return moved;
    }

    void Grow();
    // Builds and keeps the move of a remove edge out of this archetype: `removedColumn` goes,
    // every other column goes to its place in `target` (null: no columns). Returns the first
    // pair; there are Columns().size() of them and the end pair.
    const ColumnPair* MakeRemoveMoves(uint32_t removedColumn, const Archetype* target);
    static const ArchetypeEdge* FindEdge(const std::vector<ArchetypeEdge>& edges, uint32_t typeId) {
        for (const ArchetypeEdge& edge : edges)
            if (edge.typeId == typeId) return &edge;
        return nullptr;
    }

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
    // The moves of m_RemoveEdges, one array per edge.
    std::vector<std::unique_ptr<ColumnPair[]>> m_RemoveMoves;
    uint64_t m_StorageVersion = 0;
};

} // namespace nyra::core
