/*
 * Requests are queued first and given slots in one pass. RequestPage stamps a page it already
 * knows and queues an unknown one; Update then gives each queued page a free slot, or one that
 * AllocateSlot takes from the resident page with the oldest stamp, and runs the producer. The page
 * map names slots by number and each slot names its page, so both sides have to change together.
 * The owner sets stamp before a batch, because eviction compares nothing else.
 */
#include "rhi/private/renderer/terrain/VirtualTextureSystem.h"

#include <algorithm>

#include "core/Log.h"

namespace nyra::rhi {

uint64_t RVTPageKey(const RVTPageRequest& r) {
    // Example: id 1, mip 2, y 3, x 4 gives 0x10200030004. An id wider than 24 bits loses its top
    // bits in the shifts, so two such ids can share a key.
    return (((static_cast<uint64_t>(r.id) << 8 | r.mip) << 16 | r.y) << 16) | r.x;
}

void VirtualTextureSystem::Initialize(const VirtualTextureDesc& desc) {
    m_Desc = desc;
    m_Slots.assign(desc.slotCount, Slot{});
    RebuildFreeList();
    m_Pages.clear();
    pending.clear();
    stamp = 0;
    residentCount = 0;
    m_Initialized = true;
    LogRendering.Info("VirtualTextureSystem initialized: page={}px, cache={} slots, budget={}MB", desc.pageSize,
                      desc.slotCount, desc.budgetBytes >> 20);
}

void VirtualTextureSystem::RebuildFreeList() {
    // Highest first, so slot 0 is on top of the stack.
    m_FreeSlots.clear();
    m_FreeSlots.reserve(m_Desc.slotCount);
    for (uint32_t s = m_Desc.slotCount; s > 0; --s) m_FreeSlots.push_back(s - 1);
}

void VirtualTextureSystem::RequestPage(const RVTPageRequest& request) {
    if (!m_Initialized) return;
    const uint64_t key = RVTPageKey(request);
    const auto it = m_Pages.find(key);
    if (it != m_Pages.end()) {
        it->second.stamp = stamp;
        if (it->second.slot != kNoSlot && it->second.slot < m_Slots.size()) m_Slots[it->second.slot].stamp = stamp;
        // A page still in state Requested goes on: when Update runs out of slots it clears pending
        // but leaves the map entry, so a repeated request has to be queued again without adding a
        // second entry.
        if (it->second.state != PageState::Requested) return;
    }
    const bool queued = std::any_of(pending.begin(), pending.end(),
                                    [key](const RVTPageRequest& p) { return RVTPageKey(p) == key; });
    if (queued) return;
    pending.push_back(request);
    if (it == m_Pages.end()) m_Pages.emplace(key, PageEntry{kNoSlot, PageState::Requested, stamp});
}

void VirtualTextureSystem::Update() {
    if (!m_Initialized) return;
    for (const RVTPageRequest& request : pending) {
        const auto it = m_Pages.find(RVTPageKey(request));
        if (it == m_Pages.end() || it->second.state != PageState::Requested) continue;
        uint32_t slot = kNoSlot;
        if (!m_FreeSlots.empty()) {
            slot = m_FreeSlots.back();
            m_FreeSlots.pop_back();
        } else {
            slot = AllocateSlot();
        }
        // Nothing evictable: the rest wait in state Requested until they are asked for again.
        if (slot == kNoSlot) break;
        // NOTE: AllocateSlot erased an entry, which may have moved this one; look it up again.
        PageEntry& entry = m_Pages[RVTPageKey(request)];
        entry.slot = slot;
        entry.state = PageState::Producing;
        entry.stamp = stamp;
        // The slot record is complete before the producer runs, and the state is Producing
        // meanwhile, which AllocateSlot does not accept as a victim.
        m_Slots[slot] = Slot{request, stamp, true};
        if (producer) producer(request, slot);
        entry.state = PageState::Resident;
        ++residentCount;
    }
    pending.clear();
}

uint32_t VirtualTextureSystem::AllocateSlot() {
    if (m_Slots.empty()) return kNoSlot;
    uint32_t victim = kNoSlot;
    uint64_t best = 0;
    for (uint32_t s = 0; s < m_Slots.size(); ++s) {
        const Slot& slot = m_Slots[s];
        if (!slot.occupied) continue;
        const auto it = m_Pages.find(RVTPageKey(slot.page));
        if (it == m_Pages.end() || it->second.state != PageState::Resident) continue;
        // The strict comparison keeps the lowest slot on a tie: stamps 7, 5, 5 in slots 0 to 2
        // pick slot 1.
        if (victim == kNoSlot || slot.stamp < best) {
            victim = s;
            best = slot.stamp;
        }
    }
    if (victim == kNoSlot) return kNoSlot;
    const RVTPageRequest page = m_Slots[victim].page;
    m_Pages.erase(RVTPageKey(page));
    // The page was copied out above because this reset wipes it and the evictor still needs it.
    // The slot does not go onto the free stack; it belongs to the caller.
    m_Slots[victim] = Slot{};
    if (residentCount > 0) --residentCount;
    if (evictor) evictor(page, victim);
    return victim;
}

void VirtualTextureSystem::InvalidateAll() {
    m_Pages.clear();
    pending.clear();
    std::fill(m_Slots.begin(), m_Slots.end(), Slot{});
    m_Slots.resize(m_Desc.slotCount);
    RebuildFreeList();
    residentCount = 0;
}

void VirtualTextureSystem::Shutdown() {
    m_Slots.clear();
    m_FreeSlots.clear();
    m_Pages.clear();
    pending.clear();
    producer = nullptr;
    evictor = nullptr;
    residentCount = 0;
    m_Initialized = false;
}

const VirtualTextureSystem::PageEntry* VirtualTextureSystem::Find(const RVTPageRequest& request) const {
    const auto it = m_Pages.find(RVTPageKey(request));
    return it == m_Pages.end() ? nullptr : &it->second;
}

} // namespace nyra::rhi
