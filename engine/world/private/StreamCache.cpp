/*
 * Keeps byte buffers by key under a byte budget and drops the least recently used first. One map
 * owns the data, a list orders the keys with the newest in front, and an index maps each key to
 * its list node, so an insert or removal must update all three. Find leaves that order alone, so a
 * read counts as use only if the caller also calls Touch.
 */
#include "world/StreamCache.h"

namespace nyra::core {

bool StreamCache::Put(const std::string& key, std::vector<uint8_t> bytes) {
    auto it = m_Entries.find(key);
    if (it != m_Entries.end()) {
        Entry& entry = it->second;
        m_UsedBytes -= entry.size;
        entry.bytes = std::move(bytes);
        entry.size = entry.bytes.size();
        entry.lastUse = ++m_Sequence;
        m_UsedBytes += entry.size;
        Touch(key);
    } else {
        Entry entry;
        // Read before the move below empties the vector.
        entry.size = bytes.size();
        entry.bytes = std::move(bytes);
        entry.lastUse = ++m_Sequence;
        m_UsedBytes += entry.size;
        m_Entries.emplace(key, std::move(entry));
        m_Order.push_front(key);
        m_Index[key] = m_Order.begin();
    }
    Evict();
    return true;
}

void StreamCache::Touch(const std::string& key) {
    const auto it = m_Index.find(key);
    if (it == m_Index.end()) return;
    m_Order.splice(m_Order.begin(), m_Order, it->second);
    it->second = m_Order.begin();
}

void StreamCache::Remove(const std::string& key) {
    const auto entry = m_Entries.find(key);
    if (entry != m_Entries.end()) {
        m_UsedBytes -= entry->second.size;
        m_Entries.erase(entry);
    }
    const auto index = m_Index.find(key);
    if (index != m_Index.end()) {
        m_Order.erase(index->second);
        m_Index.erase(index);
    }
}

// A zero budget means no limit. The newest entry stays even if it alone exceeds the budget: with
// budget 100 and sizes 40, 50, 60 from oldest to newest, 150 drops to 110, then 60.
void StreamCache::Evict() {
    if (m_BudgetBytes == 0) return;
    while (m_UsedBytes > m_BudgetBytes && m_Order.size() > 1) {
        // Copy the key: Remove erases the list node it lives in.
        const std::string oldest = m_Order.back();
        Remove(oldest);
    }
}

const StreamCache::Entry* StreamCache::Find(const std::string& key) const {
    const auto it = m_Entries.find(key);
    return it == m_Entries.end() ? nullptr : &it->second;
}

} // namespace nyra::core
