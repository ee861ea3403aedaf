/*
 * Keeps the CPU page table in step with the page cache. Feedback texels are decoded into distinct
 * requests, RunBatch hands them to the cache, and the cache answers through two callbacks set in
 * Initialize: the producer writes entries for a new page, the evictor replaces those of a page
 * that leaves. Both walk the same covered entries and mark the table dirty, which is the signal
 * for the GPU upload. Initialize must come before any batch, since it sizes the table and installs
 * the callbacks.
 */
#include "rhi/private/renderer/terrain/RVTFeedback.h"

#include <algorithm>
#include <unordered_set>

namespace nyra::rhi {

std::vector<RVTPageRequest> DecodeRVTFeedback(const uint32_t* texels, size_t count) {
    std::vector<RVTPageRequest> requests;
    if (!texels) return requests;
    const size_t cap = std::min(count, kRVTMaxRequestsPerFrame);
    requests.reserve(cap);
    std::unordered_set<uint64_t> seen;
    seen.reserve(cap);
    // Scan order is row-major over the copied region: with more than 1024 distinct pages on
    // screen the top rows win this frame.
    for (size_t i = 0; i < count && requests.size() < kRVTMaxRequestsPerFrame; ++i) {
        const uint32_t t = texels[i];
        if ((t >> 24) == 0) continue;
        RVTPageRequest r;
        r.x = static_cast<uint16_t>(t & 0xFFu);
        r.y = static_cast<uint16_t>((t >> 8) & 0xFFu);
        r.id = (t >> 16) & 0xFu;
        r.mip = static_cast<uint8_t>((t >> 20) & 0xFu);
        // The insert reports true only for a key not met before, so a page seen by thousands of
        // pixels costs one request and the limit counts distinct pages.
        if (seen.insert(RVTPageKey(r)).second) requests.push_back(r);
    }
    return requests;
}

uint32_t RVTPageTableEntry(uint32_t slot, uint32_t slotsPerRow, uint32_t mip) {
    if (slotsPerRow == 0) return 0;
    // Slot 70 with 32 slots per row lies in row 2, column 6; at mip 1 its entry is 0xFF010206.
    return 0xFF000000u | (mip & 0xFFu) << 16 | ((slot / slotsPerRow) & 0xFFu) << 8 | ((slot % slotsPerRow) & 0xFFu);
}

uint32_t ClampRVTAtlasSize(uint32_t size) {
    // The integer division drops the remainder: 1000 becomes 7 * 128 = 896, while 300 becomes 256
    // and is then raised to 512.
    return std::max(size / kRVTPageSize * kRVTPageSize, 512u);
}

void RVTResidency::Initialize(uint32_t atlasSize, Fill fill) {
    m_AtlasSize = ClampRVTAtlasSize(atlasSize);
    m_Fill = std::move(fill);
    pageTable.assign(kRVTPageTableDim * kRVTPageTableDim, 0u);
    pageTableDirty = true;
    m_Batch = 0;
    m_Ready = true;
    const uint32_t perRow = SlotsPerRow();
    VirtualTextureDesc desc;
    desc.pageSize = kRVTPageSize;
    desc.slotCount = perRow * perRow;
    cache.Initialize(desc);
    // Both callbacks capture this object's address, so it must not be moved or copied while the
    // cache may call them.
    cache.producer = [this, perRow](const RVTPageRequest& r, uint32_t slot) {
        // The page becomes what every mip-0 page under it samples, unless a finer one already is.
        const uint32_t entry = RVTPageTableEntry(slot, perRow, r.mip);
        ForEachCoveredEntry(r, [&](uint32_t& e) {
            // A coarse page arriving late must not hide finer ones: mip 3 replaces an entry of mip
            // 5 but leaves one of mip 1 alone.
            if (e == 0u || ((e >> 16) & 0xFFu) > r.mip) e = entry;
        });
        if (m_Fill) m_Fill(r, slot);
        pageTableDirty = true;
    };
    cache.evictor = [this, perRow](const RVTPageRequest& r, uint32_t slot) {
        // The entries that named the page fall back to its finest resident ancestor.
        uint32_t fallback = 0u;
        // Goes from fine to coarse and stops at the first resident page. For page (13, 6) of mip 1
        // it tries (6, 3) at mip 2, then (3, 1) at mip 3.
        for (uint32_t mip = r.mip + 1u; mip < kRVTMipCount && fallback == 0u; ++mip) {
            const uint32_t shift = mip - r.mip;
            RVTPageRequest ancestor{r.id, static_cast<uint8_t>(mip), static_cast<uint16_t>(r.x >> shift),
                                    static_cast<uint16_t>(r.y >> shift)};
            const VirtualTextureSystem::PageEntry* e = cache.Find(ancestor);
            if (e && e->state == VirtualTextureSystem::PageState::Resident && e->slot != slot)
                fallback = RVTPageTableEntry(e->slot, perRow, mip);
        }
        const uint32_t evicted = RVTPageTableEntry(slot, perRow, r.mip);
        ForEachCoveredEntry(r, [&](uint32_t& e) {
            // Only entries that still name this slot and mip change; those taken over by a finer
            // page stay.
            if (e == evicted) e = fallback;
        });
        pageTableDirty = true;
    };
}

template <typename Replace>
void RVTResidency::ForEachCoveredEntry(const RVTPageRequest& page, Replace&& replace) {
    // Pages outside the table (or past the last mip) are cached but have nowhere to point from.
    if (!m_Ready || page.mip >= kRVTMipCount) return;
    // At mip 3 there are 32 pages per side, each spanning 8 entries: page (2, 1) covers columns 16
    // to 23 and rows 8 to 15.
    const uint32_t pagesAtMip = kRVTPageTableDim >> page.mip;
    if (page.x >= pagesAtMip || page.y >= pagesAtMip) return;
    const uint32_t span = 1u << page.mip;
    for (uint32_t y = page.y * span; y < (page.y + 1u) * span; ++y)
        for (uint32_t x = page.x * span; x < (page.x + 1u) * span; ++x) replace(pageTable[y * kRVTPageTableDim + x]);
}

void RVTResidency::Shutdown() {
    cache.Shutdown();
    pageTable.clear();
    m_Fill = nullptr;
    m_Ready = false;
}

void RVTResidency::RunBatch(const std::vector<RVTPageRequest>& requests) {
    cache.stamp = ++m_Batch;
    // Requests left over from an earlier batch are dropped; a page still needed comes back with
    // later feedback.
    cache.pending.clear();
    for (const RVTPageRequest& r : requests) cache.RequestPage(r);
    cache.Update();
}

void RVTResidency::ProcessFeedback(const uint32_t* texels, size_t count) {
    if (!texels || count == 0) return;
    const std::vector<RVTPageRequest> requests = DecodeRVTFeedback(texels, count);
    if (!requests.empty()) RunBatch(requests);
}

void RVTResidency::Request(const RVTPageRequest& request) { RunBatch({request}); }

void RVTResidency::Invalidate() {
    cache.InvalidateAll();
    // Zeroing after the cache call leaves the table empty whatever the callbacks wrote during it.
    std::fill(pageTable.begin(), pageTable.end(), 0u);
    pageTableDirty = true;
}

} // namespace nyra::rhi
