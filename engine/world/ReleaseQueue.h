// Release records of streamed-out entities, held back a few frames before they count as done.
// Bookkeeping only: nothing reads the records beyond the counts. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::core {

struct ReleaseRecord {
    uint64_t handle = 0;
    uint8_t kind = 2;
    uint32_t tag = 20;
};
static_assert(sizeof(ReleaseRecord) == 16);

class ReleaseQueue {
public:
    static constexpr uint32_t kDefaultDelay = 3;

    // Waits `delay` frames; a delay of 0 puts the record straight on the ready list.
    void Push(const ReleaseRecord& record);
    // Counts every waiting record down by one frame; those reaching 0 move to the end of the
    // ready list in their order.
    void Tick();
    // Empties the ready list and returns how many records it held.
    uint64_t TakeReady();
    void Reset(uint32_t delay = kDefaultDelay);

    uint32_t Delay() const { return m_Delay; }
    size_t WaitingCount() const { return m_Waiting.size(); }
    size_t ReadyCount() const { return m_Ready.size(); }

private:
    struct Waiting {
        ReleaseRecord record;
        uint32_t framesLeft = 0;
    };
    uint32_t m_Delay = kDefaultDelay;
    std::vector<Waiting> m_Waiting;
    std::vector<ReleaseRecord> m_Ready;
};

} // namespace nyra::core
