#include "world/Archetype.h"

#include <cstring>

namespace nyra::core {

uint64_t ArchetypeSetHash(const uint32_t* typeIds, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ typeIds[i]) * 0x100000001b3ull;
    return h;
}

Archetype::Archetype(std::vector<ComponentColumnInfo> sortedColumns)
    : m_Columns(std::move(sortedColumns)), m_ColumnData(m_Columns.size()), m_Views(m_Columns.size()) {
    for (size_t c = 0; c < m_Columns.size(); ++c) m_Views[c].size = m_Columns[c].size;
}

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
        m_Views[c].data = m_ColumnData[c].get();
    }
    m_EntityIds.reserve(capacity);
    m_Capacity = capacity;
}

} // namespace nyra::core
