// A least-recently-used byte cache of streamed payloads, keyed by request key. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace nyra::core {

class StreamCache {
public:
    struct Entry {
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        uint64_t lastUse = 0;
    };

    // Stores or replaces the bytes under key, makes it the most recent and evicts down to the
    // budget. Always true.
    bool Put(const std::string& key, std::vector<uint8_t> bytes);
    // Makes key the most recent; nothing when it is not held.
    void Touch(const std::string& key);
    void Remove(const std::string& key);
    // With a budget, drops least recently used entries while the cache is over it; the most
    // recent entry is never dropped, even when it alone exceeds the budget.
    void Evict();

    // The entry, or null when the key is not held. The pointer lives until the next change.
    const Entry* Find(const std::string& key) const;
    bool Contains(const std::string& key) const { return m_Entries.count(key) != 0; }

    // 0 means no limit (the default).
    void SetBudget(uint64_t bytes) { m_BudgetBytes = bytes; }
    uint64_t Budget() const { return m_BudgetBytes; }
    uint64_t UsedBytes() const { return m_UsedBytes; }
    size_t Size() const { return m_Entries.size(); }
    // Keys from most to least recently used.
    const std::list<std::string>& Order() const { return m_Order; }

    uint64_t hits = 0;
    uint64_t misses = 0;

private:
    std::list<std::string> m_Order;
    std::unordered_map<std::string, std::list<std::string>::iterator> m_Index;
    std::unordered_map<std::string, Entry> m_Entries;
    uint64_t m_UsedBytes = 0;
    uint64_t m_BudgetBytes = 0;
    uint64_t m_Sequence = 0;
};

} // namespace nyra::core
