/*
 * Keeps bodies in numbered slots and tells a current id from a stale one. Acquire raises a slot's
 * generation, Release keeps it while clearing the rest, and Find accepts an id only if the slot is
 * live and the generations match.
 */
#include "physics/private/BodyTable.h"

#include <algorithm>

namespace nyra::physics {

void BodyTable::Reset(uint32_t capacity) {
    m_Slots.clear();
    m_Free.clear();
    m_Capacity = std::min(capacity, kMaxBodySlots);
    // Slots never outgrow this reservation, so pointers from Find stay valid while bodies are
    // added.
    m_Slots.reserve(m_Capacity);
    m_LiveCount = 0;
}

std::optional<uint32_t> BodyTable::Acquire() {
    uint32_t slot = 0;
    if (!m_Free.empty()) {
        slot = m_Free.front();
        m_Free.pop_front();
    } else if (m_Slots.size() < m_Capacity) {
        slot = static_cast<uint32_t>(m_Slots.size());
        m_Slots.emplace_back();
    } else {
        return std::nullopt;
    }
    BodySlot& entry = m_Slots[slot];
    // Generation 0 never names a body, so neither id 0 nor a slot's first id can be stale.
    entry.generation = static_cast<uint16_t>(entry.generation == 0xFFFFu ? 1u : entry.generation + 1u);
    entry.live = true;
    ++m_LiveCount;
    return slot;
}

void BodyTable::Release(uint32_t slot) {
    BodySlot& entry = m_Slots[slot];
    // Without this the count would restart at 1 and old ids could match again.
    const uint16_t generation = entry.generation;
    entry = BodySlot{};
    entry.generation = generation;
    m_Free.push_back(slot);
    --m_LiveCount;
}

BodySlot* BodyTable::Find(BodyId id) {
    const uint32_t slot = id & 0xFFFFu;
    // The table holds at most 65535 slots, so kNoBody, which names slot 65535, always ends here.
    if (slot >= m_Slots.size()) return nullptr;
    BodySlot& entry = m_Slots[slot];
    return entry.live && entry.generation == (id >> 16) ? &entry : nullptr;
}

const BodySlot* BodyTable::Find(BodyId id) const { return const_cast<BodyTable*>(this)->Find(id); }

} // namespace nyra::physics
