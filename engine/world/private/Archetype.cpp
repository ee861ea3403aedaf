#include "world/Archetype.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
    for (const ColumnView& view : m_Views) std::free(view.data);
    std::free(m_Ids);
}

bool Archetype::HasTypeSet(const std::vector<ComponentColumnInfo>& sortedColumns) const {
    if (sortedColumns.size() != m_Columns.size()) return false;
    for (size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].typeId != sortedColumns[i].typeId) return false;
    return true;
}

namespace {
// realloc that never returns null: running out of memory fails as the new it stands for did
// (std::bad_alloc). Never asks for 0 bytes, which realloc may answer by freeing the block.
void* GrowBlock(void* block, size_t bytes) {
    void* grown = std::realloc(block, bytes ? bytes : 1);
    if (!grown) throw std::bad_alloc();
    return grown;
}
} // namespace

void Archetype::Grow() {
    // All columns grow together, doubling, so a row never costs more than one amortised copy;
    // realloc keeps the rows in use (a large block is moved by remapping, not copying).
    const uint32_t capacity = m_Capacity ? m_Capacity * 2 : 16;
    for (ColumnView& view : m_Views)
        view.data = static_cast<std::byte*>(GrowBlock(view.data, static_cast<size_t>(capacity) * view.size));
    m_Ids = static_cast<EntityID*>(GrowBlock(m_Ids, static_cast<size_t>(capacity) * sizeof(EntityID)));
    m_Capacity = capacity;
}

} // namespace nyra::core
