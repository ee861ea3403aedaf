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

int32_t Archetype::FindColumn(uint32_t typeId) const {
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].typeId == typeId) return static_cast<int32_t>(i);
    return -1;
}

bool Archetype::HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const {
    if (sortedColumns.size() != m_Columns.size()) return false;
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].typeId != sortedColumns[i].typeId) return false;
    return true;
}

uint32_t Archetype::AddRow(EntityID id) {
    const uint32_t row = RowCount();
    m_EntityIds.push_back(id);
    // resize value-initialises, so a new element never carries bytes of an earlier entity.
    for (size_t c = 0; c < m_Columns.size(); ++c) m_ColumnData[c].resize(m_ColumnData[c].size() + m_Columns[c].size);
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
            std::byte* data = m_ColumnData[c].data();
            std::memcpy(data + row * size, data + static_cast<size_t>(last) * size, size);
        }
    }
    m_EntityIds.pop_back();
    for (size_t c = 0; c < m_Columns.size(); ++c) m_ColumnData[c].resize(m_ColumnData[c].size() - m_Columns[c].size);
    ++m_StructureVersion;
    return moved;
}

Archetype* Archetype::FindEdge(const std::vector<std::pair<uint32_t, Archetype*>>& edges, uint32_t typeId) const {
    for (const auto& [id, target] : edges)
        if (id == typeId) return target;
    return nullptr;
}

} // namespace nyra::core
