#include "world/ReleaseQueue.h"

namespace nyra::core {

void ReleaseQueue::Push(const ReleaseRecord& record) {
    if (m_Delay == 0) {
        m_Ready.push_back(record);
    } else {
        m_Waiting.push_back({record, m_Delay});
    }
}

void ReleaseQueue::Tick() {
    // A record already at 0 stays waiting; only a count that reaches 0 in this tick moves on.
    size_t kept = 0;
    for (Waiting& w : m_Waiting) {
        if (w.framesLeft != 0 && --w.framesLeft == 0) {
            m_Ready.push_back(w.record);
            continue;
        }
        m_Waiting[kept++] = w;
    }
    m_Waiting.resize(kept);
}

uint64_t ReleaseQueue::TakeReady() {
    const uint64_t count = m_Ready.size();
    m_Ready.clear();
    return count;
}

void ReleaseQueue::Reset(uint32_t delay) {
    m_Delay = delay;
    m_Waiting.clear();
    m_Ready.clear();
}

} // namespace nyra::core
