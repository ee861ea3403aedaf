// The CPU page cache behind runtime virtual texturing: a fixed number of physical slots (the cells
// of one atlas), the virtual pages asked for with their state, the pages waiting for a slot and the
// free slots. A page becomes resident through the owner's page producer; when the slots run out
// the resident page with the oldest use stamp is evicted and the owner's evictor is told.
//
// Knows nothing about the GPU. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace nyra::rhi {

struct RVTPageRequest {
    uint32_t id = 0; // virtual texture; 24 bits reach the key
    uint8_t mip = 0;
    uint16_t x = 0;
    uint16_t y = 0;
};

// x in bits 0-15, y in 16-31, mip in 32-39, id in 40-63.
uint64_t RVTPageKey(const RVTPageRequest& request);

struct VirtualTextureDesc {
    uint32_t pageSize = 128;
    uint32_t slotCount = 1024; // the only bound on residency
    uint32_t mipCount = 12;
    uint64_t budgetBytes = 268435456;
};

class VirtualTextureSystem {
public:
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    enum class PageState : uint8_t { Requested = 0, Producing = 1, Resident = 2 };

    struct PageEntry {
        uint32_t slot = kNoSlot;
        PageState state = PageState::Requested;
        uint64_t stamp = 0;
    };
    struct Slot {
        RVTPageRequest page;
        uint64_t stamp = 0;
        bool occupied = false;
    };

    using Producer = std::function<void(const RVTPageRequest&, uint32_t slot)>;
    // Called with the page leaving a slot, before the slot is reused, so the owner can clear
    // whatever still points at it.
    using Evictor = std::function<void(const RVTPageRequest&, uint32_t slot)>;

    void Initialize(const VirtualTextureDesc& desc);
    // One batch: set stamp, clear pending, RequestPage for each request, then Update once.
    // The stamp must only grow from batch to batch (a frame counter): eviction picks the
    // smallest. Both are no-ops before Initialize.
    void RequestPage(const RVTPageRequest& request);
    void Update();
    // Evicts the least recently stamped resident page (ties: the lowest slot) and returns its
    // slot, or kNoSlot when nothing can be evicted.
    uint32_t AllocateSlot();
    // Drops every page; the description, stamp and producer stay.
    void InvalidateAll();
    // Empties everything and forgets the producer; Initialize makes it usable again.
    void Shutdown();

    const PageEntry* Find(const RVTPageRequest& request) const;
    const std::vector<Slot>& Slots() const { return m_Slots; }
    const VirtualTextureDesc& Desc() const { return m_Desc; }
    bool IsInitialized() const { return m_Initialized; }
    size_t FreeSlotCount() const { return m_FreeSlots.size(); }

    std::vector<RVTPageRequest> pending;
    Producer producer;
    Evictor evictor;
    uint64_t stamp = 0;
    uint32_t residentCount = 0;

private:
    void RebuildFreeList();

    VirtualTextureDesc m_Desc;
    std::unordered_map<uint64_t, PageEntry> m_Pages;
    std::vector<Slot> m_Slots;
    std::vector<uint32_t> m_FreeSlots; // a stack: the last element goes first
    bool m_Initialized = false;
};

} // namespace nyra::rhi
