/*
 * Picks a mip level from 0 to 3 by distance and keeps a prioritised queue of texture and mip pairs
 * under a byte budget. Push records a pair as waiting (state 1); Pump takes it off the heap and
 * makes it resident (state 2) after EvictFor has made room. m_Entries holds the state of each
 * pair, while m_ResidentByUse and m_ResidentBytes cover just the resident ones, so these must
 * change together.
 */
#include "world/TextureMipRequestQueue.h"

#include <algorithm>
#include <cmath>

namespace nyra::core {

namespace {

// Interpolates on a log scale, so equal distance ratios give equal mip steps. With near 10 and far
// 80, distance 20 is one of three doublings: round(1 / 3 * 3) = mip 1.
int32_t MipFromLogs(float distance, float nearDistance, float farDistance, float a, float e) {
    if (std::isnan(distance)) return 3;
    if (distance <= nearDistance) return 0;
    if (distance >= farDistance) return 3;
    const float b = std::log2(std::max(distance, 0.001f));
    const float m = std::round((b - a) / std::max(e - a, 0.000001f) * 3.0f);
    // Clamp as a float: converting a value outside the int range (or not a number, from odd
    // near and far distances) would be undefined.
    if (!(m > 0.0f)) return 0;
    if (m >= 3.0f) return 3;
    return static_cast<int32_t>(m);
}

} // namespace

int32_t ChooseTextureMip(float distance, float nearDistance, float farDistance) {
    return MipFromLogs(distance, nearDistance, farDistance, std::log2(std::max(nearDistance, 0.001f)),
                       std::log2(std::max(farDistance, 0.001f)));
}

int32_t TextureMipRequestQueue::MipForDistance(float distance) {
    // A distance setting that is not a number never compares equal and is recomputed each call.
    if (m_LogNearFor != nearDistance || m_LogFarFor != farDistance) {
        m_LogNearFor = nearDistance;
        m_LogFarFor = farDistance;
        m_LogNear = std::log2(std::max(nearDistance, 0.001f));
        m_LogFar = std::log2(std::max(farDistance, 0.001f));
    }
    return MipFromLogs(distance, nearDistance, farDistance, m_LogNear, m_LogFar);
}

// Heap order: the highest priority is served first, equal priorities in order of arrival.
bool TextureMipRequestQueue::ServedLater(const Queued& a, const Queued& b) {
    if (a.request.priority != b.request.priority) return a.request.priority < b.request.priority;
    return a.arrival > b.arrival;
}

void TextureMipRequestQueue::Reset() {
    nearDistance = kDefaultNear;
    farDistance = kDefaultFar;
    budgetBytes = kDefaultBudgetBytes;
    m_Entries.clear();
    m_Heap.clear();
    m_ResidentByUse.clear();
    m_ResidentBytes = 0;
    m_NextUse = 1;
}

void TextureMipRequestQueue::Push(int32_t textureId, int32_t mip, uint64_t bytes, float priority) {
    const uint64_t key = Key(textureId, mip);
    auto it = m_Entries.find(key);
    // A pair already waiting or resident keeps its entry and the priority it was first queued
    // with. An evicted pair has no entry, so it can be queued again.
    if (it != m_Entries.end() && (it->second.state == 1 || it->second.state == 2)) return;
    m_Entries[key] = {textureId, mip, bytes, 1, 0};
    // A NaN would break the strict ordering the heap functions rely on.
    if (std::isnan(priority)) priority = 0.0f;
    m_Heap.push_back({{textureId, mip, bytes, priority}, m_NextArrival++});
    std::push_heap(m_Heap.begin(), m_Heap.end(), ServedLater);
}

uint32_t TextureMipRequestQueue::Pump(uint32_t n) {
    uint32_t taken = 0;
    while (taken < n && !m_Heap.empty()) {
        std::pop_heap(m_Heap.begin(), m_Heap.end(), ServedLater);
        const TextureMipRequest request = m_Heap.back().request;
        m_Heap.pop_back();
        ++taken;
        const uint64_t key = Key(request.textureId, request.mip);
        auto it = m_Entries.find(key);
        if (it == m_Entries.end() || it->second.state != 1) continue;
        EvictFor(request.bytes, request.textureId, request.mip);
        // EvictFor never erases the pair itself, so the entry is still there.
        TextureMipEntry& entry = m_Entries[key];
        entry.state = 2;
        entry.lastUse = m_NextUse++;
        m_ResidentByUse.emplace(entry.lastUse, key);
        m_ResidentBytes += request.bytes;
    }
    return taken;
}

void TextureMipRequestQueue::EvictFor(uint64_t incoming, int32_t textureId, int32_t mip) {
    // A budget of 0 means no limit. Otherwise, with budget 100, 80 resident and 30 incoming, 100 -
    // 30 = 70 < 80, so residents go until at most 70 remain. A request larger than the whole
    // budget evicts all other residents, and Pump still accepts it.
    if (budgetBytes == 0) return;
    const uint64_t keep = Key(textureId, mip);
    // budget < incoming + resident, without the sum overflowing.
    auto overBudget = [&] { return incoming > budgetBytes || budgetBytes - incoming < m_ResidentBytes; };
    auto it = m_ResidentByUse.begin();
    while (overBudget() && it != m_ResidentByUse.end()) {
        if (it->second == keep) {
            ++it;
            continue;
        }
        const uint64_t key = it->second;
        it = m_ResidentByUse.erase(it);
        Erase(key);
    }
}

// Leaves m_ResidentByUse alone: EvictFor has already removed the matching row there.
void TextureMipRequestQueue::Erase(uint64_t key) {
    const auto it = m_Entries.find(key);
    if (it == m_Entries.end()) return;
    m_ResidentBytes -= std::min(it->second.bytes, m_ResidentBytes);
    m_Entries.erase(it);
}

const TextureMipEntry* TextureMipRequestQueue::Find(int32_t textureId, int32_t mip) const {
    const auto it = m_Entries.find(Key(textureId, mip));
    return it == m_Entries.end() ? nullptr : &it->second;
}

} // namespace nyra::core
