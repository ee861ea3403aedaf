// Requests for texture mips by camera distance, admitted a few per frame into a resident set
// kept under a byte budget by dropping the mip admitted longest ago. Main thread only.
//
// A (texture, mip) pair is requested once: queued on the first push, resident once admitted,
// and requestable again only after it has been evicted. Requests are served highest priority
// first, equal priorities in order of arrival; the queue is a binary heap, so a push or an
// admission costs O(log n) however many requests wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace nyra::core {

struct TextureMipEntry {
    int32_t textureId = 0;
    int32_t mip = 0;
    uint64_t bytes = 0;
    uint8_t state = 0;     // 1 queued, 2 resident
    uint64_t lastUse = 0;  // 0 until admitted
};

struct TextureMipRequest {
    int32_t textureId = 0;
    int32_t mip = 0;
    uint64_t bytes = 0;
    float priority = 0.0f;  // larger = sooner
};
static_assert(sizeof(TextureMipRequest) == 24);

// The mip level 0..3 for a mesh at `distance`: 0 up to `nearDistance`, 3 from `farDistance` on,
// logarithmic in between (with 10 and 400: 1 from about 18.5, 2 from 63.2, 3 from 216.3).
// A distance that is not a number gives 3.
int32_t ChooseTextureMip(float distance, float nearDistance, float farDistance);

class TextureMipRequestQueue {
public:
    static constexpr float kDefaultNear = 10.0f;
    static constexpr float kDefaultFar = 400.0f;
    static constexpr uint64_t kDefaultBudgetBytes = 268435456;  // 256 MiB

    static constexpr uint64_t Key(int32_t textureId, int32_t mip) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(textureId)) << 32) | static_cast<uint32_t>(mip);
    }

    // Back to the construction values: distances, budget, no entries, empty queue.
    void Reset();

    // Queues the pair unless it is queued or resident already. A priority that is not a number
    // counts as 0.
    void Push(int32_t textureId, int32_t mip, uint64_t bytes, float priority);
    // Takes up to n requests from the front and admits those still queued, evicting for them.
    // Returns the number of requests taken.
    uint32_t Pump(uint32_t n);
    // Drops resident mips other than (textureId, mip), admitted longest ago first, until
    // `incoming` more bytes fit the budget or nothing else can go. A budget of 0 never evicts.
    void EvictFor(uint64_t incoming, int32_t textureId, int32_t mip);

    // ChooseTextureMip with this queue's distances; the logarithms of near and far are kept
    // between calls, since every visible mesh asks each frame.
    int32_t MipForDistance(float distance);

    const TextureMipEntry* Find(int32_t textureId, int32_t mip) const;
    size_t QueuedCount() const { return m_Heap.size(); }
    size_t EntryCount() const { return m_Entries.size(); }
    uint64_t ResidentBytes() const { return m_ResidentBytes; }
    // The request that Pump takes next; null when the queue is empty.
    const TextureMipRequest* Front() const { return m_Heap.empty() ? nullptr : &m_Heap.front().request; }

    float nearDistance = kDefaultNear;
    float farDistance = kDefaultFar;
    uint64_t budgetBytes = kDefaultBudgetBytes;

private:
    struct Queued {
        TextureMipRequest request;
        uint64_t arrival = 0;
    };
    static bool ServedLater(const Queued& a, const Queued& b);
    void Erase(uint64_t key);

    std::unordered_map<uint64_t, TextureMipEntry> m_Entries;
    std::vector<Queued> m_Heap;
    // Resident pairs by last use: the first is the one admitted longest ago.
    std::map<uint64_t, uint64_t> m_ResidentByUse;
    uint64_t m_ResidentBytes = 0;
    uint64_t m_NextUse = 1;
    uint64_t m_NextArrival = 0;
    float m_LogNearFor = -1.0f;
    float m_LogFarFor = -1.0f;
    float m_LogNear = 0.0f;
    float m_LogFar = 0.0f;
};

} // namespace nyra::core
