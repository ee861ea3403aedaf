#include "world/Archetype.h"

#include <cstring>

namespace nyra::core {

uint64_t ArchetypeSetHash(const uint32_t* typeIds, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ typeIds[i]) * 0x100000001b3ull;
    return h;
}

Archetype::Archetype(std::vector<ComponentColumnInfo> sortedColumns)
    : m_Columns(std::move(sortedColumns)), m_ColumnData(m_Columns.size()) {}

bool Archetype::HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const {
    if (sortedColumns.size() != m_Columns.size()) return false;
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].typeId != sortedColumns[i].typeId) return false;
    return true;
}

void Archetype::Grow() {
    // All columns grow together, doubling, so a row never costs more than one amortised copy.
    const uint32_t capacity = m_Capacity ? m_Capacity * 2 : 16;
    const size_t rows = RowCount();
    for (size_t c = 0; c < m_Columns.size(); ++c) {
        const size_t size = m_Columns[c].size;
        auto fresh = std::make_unique_for_overwrite<std::byte[]>(capacity * size);
        if (rows) std::memcpy(fresh.get(), m_ColumnData[c].get(), rows * size);
        m_ColumnData[c] = std::move(fresh);
    }
    m_EntityIds.reserve(capacity);
    m_Capacity = capacity;
}

uint32_t Archetype::AddRow(EntityID id) {
    const uint32_t row = RowCount();
    if (row == m_Capacity) Grow();
    m_EntityIds.push_back(id);
    // Zero-filled, so a new element never carries bytes of an earlier entity.
    for (size_t c = 0; c < m_Columns.size(); ++c) {
        const size_t size = m_Columns[c].size;
        std::memset(m_ColumnData[c].get() + row * size, 0, size);
    }
    ++m_StructureVersion;
    return row;
}

EntityID Archetype::RemoveRow(uint32_t row) {
    const uint32_t last = RowCount() - 1;
    EntityID moved{};
    if (row != last) {
        m_EntityIds[row] = m_EntityIds[last];
        moved = m_EntityIds[row];
        for (size_t c = 0; c < m_Columns.size(); ++c) {
            const size_t size = m_Columns[c].size;
            std::byte* data = m_ColumnData[c].get();
            std::memcpy(data + row * size, data + static_cast<size_t>(last) * size, size);
        }
    }
    m_EntityIds.pop_back();
    ++m_StructureVersion;
    return moved;
}

Archetype* Archetype::FindEdge(const std::vector<std::pair<uint32_t, Archetype*>>& edges, uint32_t typeId) const {
    for (const auto& [id, target] : edges)
        if (id == typeId) return target;
    return nullptr;
}

} // namespace nyra::core
