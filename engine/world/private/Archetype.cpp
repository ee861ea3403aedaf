#include "world/Archetype.h"

#include "world/RelocatingArray.h"

namespace nyra::core {

uint64_t ArchetypeSetHash(const uint32_t* typeIds, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ typeIds[i]) * 0x100000001b3ull;
    return h;
}

Archetype::Archetype(std::vector<ComponentColumnInfo> sortedColumns)
    : m_Columns(std::move(sortedColumns)), m_Views(m_Columns.size()) {
    for (size_t c = 0; c < m_Columns.size(); ++c) m_Views[c].size = m_Columns[c].size;
}

Archetype::~Archetype() {
    for (const ColumnView& view : m_Views) FreeBlock(view.data, static_cast<size_t>(m_Capacity) * view.size);
    FreeBlock(m_Ids, static_cast<size_t>(m_Capacity) * sizeof(EntityID));
}

bool Archetype::HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const {
    if (sortedColumns.size() != m_Columns.size()) return false;
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].typeId != sortedColumns[i].typeId) return false;
    return true;
}

const ColumnPair* Archetype::MakeRemoveMoves(uint32_t removedColumn, const Archetype* target) {
    // The row move walks this array and nothing else: no column index, no skip test, and no
    // end pointer held in a register (the end pair, value-initialised, has a null source).
    auto moves = std::make_unique<ColumnPair[]>(m_Views.size() + 1);
    moves[0] = ColumnPair{&m_Views[removedColumn], nullptr};
    size_t pair = 1;
    for (size_t c = 0; c < m_Views.size(); ++c)
        if (c != removedColumn)
            moves[pair++] = ColumnPair{&m_Views[c], &target->m_Views[c < removedColumn ? c : c - 1]};
    m_RemoveMoves.push_back(std::move(moves));
    return m_RemoveMoves.back().get();
}

void Archetype::Grow() {
    // All columns grow together, doubling, so a row never costs more than one amortised copy
    // (a large column none: it is remapped).
    const uint32_t capacity = m_Capacity ? m_Capacity * 2 : 16;
    for (ColumnView& view : m_Views)
        view.data = static_cast<std::byte*>(GrowBlock(view.data, m_Capacity * view.size, capacity * view.size));
    m_Ids = static_cast<EntityID*>(GrowBlock(m_Ids, m_Capacity * sizeof(EntityID), capacity * sizeof(EntityID)));
    m_Capacity = capacity;
    ++m_StorageVersion;
}

} // namespace nyra::core
