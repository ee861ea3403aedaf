// The virtual texture page cache: queuing, slot hand-out, touches, least-recently-used eviction,
// invalidation, and the page table kept in step with it.
#include "rhi/private/renderer/terrain/VirtualTextureSystem.h"

#include <vector>

#include <gtest/gtest.h>

#include "rhi/private/renderer/terrain/RVTFeedback.h"

namespace nyra::rhi {
namespace {

struct Produced {
    uint16_t x, y;
    uint32_t slot;
};

struct CacheRig {
    VirtualTextureSystem cache;
    std::vector<Produced> produced;

    explicit CacheRig(uint32_t slots) {
        VirtualTextureDesc desc;
        desc.slotCount = slots;
        cache.Initialize(desc);
        cache.producer = [this](const RVTPageRequest& r, uint32_t slot) { produced.push_back({r.x, r.y, slot}); };
    }
    void Batch(uint64_t stamp, std::initializer_list<uint16_t> xs) {
        cache.stamp = stamp;
        cache.pending.clear();
        for (uint16_t x : xs) cache.RequestPage({0, 0, x, 0});
        cache.Update();
    }
};

TEST(VirtualTextureSystem, DuplicateInOneBatchIsProducedOnce) {
    CacheRig rig(4);
    rig.Batch(1, {7, 7, 7});
    ASSERT_EQ(rig.produced.size(), 1u);
    EXPECT_EQ(rig.cache.residentCount, 1u);
}

TEST(VirtualTextureSystem, ResidentTouchCallsNoProducerButRefreshesStamps) {
    CacheRig rig(4);
    rig.Batch(1, {3});
    rig.Batch(9, {3});
    EXPECT_EQ(rig.produced.size(), 1u);
    const auto* entry = rig.cache.Find({0, 0, 3, 0});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stamp, 9u);
    EXPECT_EQ(rig.cache.Slots()[entry->slot].stamp, 9u);
}

TEST(VirtualTextureSystem, SlotsHandedOutInOrderAndAgainAfterInvalidate) {
    CacheRig rig(4);
    rig.Batch(1, {10, 11, 12});
    ASSERT_EQ(rig.produced.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig.produced[i].slot, i);
    rig.cache.InvalidateAll();
    EXPECT_EQ(rig.cache.residentCount, 0u);
    EXPECT_EQ(rig.cache.Find({0, 0, 10, 0}), nullptr);
    rig.Batch(2, {20});
    EXPECT_EQ(rig.produced.back().slot, 0u);
}

TEST(VirtualTextureSystem, TiesEvictTheLowestSlot) {
    CacheRig rig(3);
    rig.Batch(5, {0, 1, 2});
    rig.Batch(5, {3});
    EXPECT_EQ(rig.produced.back().slot, 0u);
    EXPECT_EQ(rig.cache.Find({0, 0, 0, 0}), nullptr);
    EXPECT_EQ(rig.cache.residentCount, 3u);
    // The evicted page starts again from nothing.
    rig.Batch(6, {0});
    EXPECT_EQ(rig.produced.size(), 5u);
}

TEST(VirtualTextureSystem, OldestStampIsEvictedFirst) {
    CacheRig rig(3);
    rig.Batch(1, {0});
    rig.Batch(2, {1});
    rig.Batch(3, {2});
    rig.Batch(4, {0}); // touch: page 1 is now the least recently used
    rig.Batch(5, {9});
    EXPECT_EQ(rig.produced.back().slot, 1u);
    EXPECT_EQ(rig.cache.Find({0, 0, 1, 0}), nullptr);
    EXPECT_NE(rig.cache.Find({0, 0, 0, 0}), nullptr);
}

TEST(VirtualTextureSystem, IdsAboveBit23ShareAKeyAndNothingWorksBeforeInitialize) {
    EXPECT_EQ(RVTPageKey({0x01000005u, 1, 2, 3}), RVTPageKey({0x05u, 1, 2, 3}));
    EXPECT_EQ(RVTPageKey({1, 2, 3, 4}), (uint64_t{1} << 40) | (uint64_t{2} << 32) | (uint64_t{4} << 16) | 3u);
    VirtualTextureSystem cache;
    int calls = 0;
    cache.producer = [&](const RVTPageRequest&, uint32_t) { ++calls; };
    cache.RequestPage({0, 0, 1, 1});
    cache.Update();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(cache.pending.empty());
}

// Stamping batches with the resident count stops the stamps rising once the cache is full, so
// the page just used looks as old as the rest. A frame counter keeps the least recently used
// page first in line.
TEST(RVTResidency, FullCacheEvictsTheLeastRecentlyUsedPage) {
    RVTResidency rvt;
    rvt.Initialize(512); // 16 slots
    for (uint16_t x = 0; x < 16; ++x) rvt.Request({0, 0, x, 0});
    // A second full set replaces the first while the cache stays full.
    for (uint16_t x = 100; x < 116; ++x) rvt.Request({0, 0, x, 0});
    rvt.Request({0, 0, 100, 0}); // touch: page 101 is now the least recently used
    rvt.Request({0, 0, 200, 0});
    EXPECT_NE(rvt.cache.Find({0, 0, 100, 0}), nullptr);
    EXPECT_EQ(rvt.cache.Find({0, 0, 101, 0}), nullptr);
    rvt.Request({0, 0, 101, 0}); // comes back in place of page 102
    EXPECT_EQ(rvt.cache.Find({0, 0, 102, 0}), nullptr);
    EXPECT_NE(rvt.cache.Find({0, 0, 200, 0}), nullptr);
}

TEST(RVTResidency, EvictionClearsThePageTableEntry) {
    RVTResidency rvt;
    rvt.Initialize(512);
    for (uint16_t x = 0; x < 16; ++x) rvt.Request({0, 0, x, 0});
    EXPECT_EQ(rvt.pageTable[0], 0xFF000000u);
    rvt.pageTableDirty = false;
    rvt.Request({0, 0, 3, 7});
    EXPECT_EQ(rvt.pageTable[0], 0u); // page (0, 0) was evicted from slot 0
    EXPECT_EQ(rvt.pageTable[7 * 256 + 3], 0xFF000000u);
    EXPECT_TRUE(rvt.pageTableDirty);
}

// The table holds, for every mip-0 page, the finest resident page of any mip over it: a coarse
// page covers its whole block, a finer one wins its own cells, and an evicted page hands its
// cells back to its finest resident ancestor.
TEST(RVTResidency, EntriesNameTheFinestResidentPageOverThem) {
    RVTResidency rvt;
    rvt.Initialize(512); // 16 slots, 16 a row
    auto entry = [&](uint32_t x, uint32_t y) { return rvt.pageTable[y * 256 + x]; };
    auto mipOf = [](uint32_t e) { return (e >> 16) & 0xFFu; };
    rvt.Request({0, 8, 0, 0}); // slot 0: the whole landscape
    for (const uint32_t cell : {0u, 255u, 256u * 255u + 17u}) EXPECT_EQ(rvt.pageTable[cell], 0xFF080000u);
    rvt.Request({0, 2, 1, 3}); // slot 1: mip-0 pages 4..7 x 12..15
    EXPECT_EQ(entry(4, 12), 0xFF020001u);
    EXPECT_EQ(entry(7, 15), 0xFF020001u);
    EXPECT_EQ(mipOf(entry(8, 12)), 8u) << "just outside the block";
    rvt.Request({0, 0, 5, 13}); // slot 2: one mip-0 page inside the block
    EXPECT_EQ(entry(5, 13), 0xFF000002u);
    rvt.Request({0, 4, 0, 0}); // slot 3: coarser than slot 1 over it; slot 1 and 2 keep their cells
    EXPECT_EQ(entry(5, 13), 0xFF000002u);
    EXPECT_EQ(entry(4, 12), 0xFF020001u);
    EXPECT_EQ(entry(0, 0), 0xFF040003u);
    // Fill the rest and one more: the least recently used, the root page of slot 0, goes. Every
    // cell it alone covered falls to nothing; the others keep their pages.
    for (uint16_t x = 0; x < 12; ++x) rvt.Request({0, 0, static_cast<uint16_t>(100 + x), 100});
    rvt.Request({0, 1, 60, 60});
    EXPECT_EQ(rvt.cache.Find({0, 8, 0, 0}), nullptr);
    EXPECT_EQ(entry(200, 200), 0u);
    EXPECT_EQ(entry(0, 0), 0xFF040003u);
    // Slot 1 (the mip-2 page) goes next: its cells fall back to the mip-4 page, except the one
    // the mip-0 page of slot 2 holds.
    rvt.Request({0, 1, 61, 60});
    EXPECT_EQ(rvt.cache.Find({0, 2, 1, 3}), nullptr);
    EXPECT_EQ(entry(4, 12), 0xFF040003u);
    EXPECT_EQ(entry(5, 13), 0xFF000002u);
}

TEST(RVTResidency, RequestFillsSlotZeroAndRepeatChangesNothing) {
    RVTResidency rvt;
    std::vector<uint32_t> fills;
    rvt.Initialize(4096, [&](const RVTPageRequest&, uint32_t slot) { fills.push_back(slot); });
    EXPECT_EQ(rvt.cache.Slots().size(), 1024u);
    rvt.Request({0, 0, 3, 5});
    EXPECT_EQ(rvt.pageTable[5 * 256 + 3], 0xFF000000u);
    ASSERT_EQ(fills, (std::vector<uint32_t>{0}));
    rvt.Request({0, 0, 3, 5});
    EXPECT_EQ(fills.size(), 1u);
    rvt.Request({0, 0, 300, 5}); // outside the table: cached, no entry anywhere
    EXPECT_EQ(rvt.cache.residentCount, 2u);
    rvt.Invalidate();
    EXPECT_EQ(rvt.pageTable[5 * 256 + 3], 0u);
    EXPECT_EQ(rvt.cache.residentCount, 0u);
}

TEST(RVTFeedback, DecodeDeduplicatesSkipsEmptyAndCaps) {
    const std::vector<uint32_t> texels = {0, 0xFF000503u, 0x00000503u, 0xFF000503u, 0xFF3A0102u};
    const std::vector<RVTPageRequest> r = DecodeRVTFeedback(texels.data(), texels.size());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].x, 3);
    EXPECT_EQ(r[0].y, 5);
    EXPECT_EQ(r[1].x, 2);
    EXPECT_EQ(r[1].y, 1);
    EXPECT_EQ(r[1].id, 0xAu);
    EXPECT_EQ(r[1].mip, 3);
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 5000; ++i) many.push_back(0xFF000000u | i);
    const std::vector<RVTPageRequest> capped = DecodeRVTFeedback(many.data(), many.size());
    ASSERT_EQ(capped.size(), 1024u);
    EXPECT_EQ(capped.back().x, 1023 & 0xFF);
    EXPECT_EQ(capped.back().y, 1023 >> 8);
}

TEST(RVTFeedback, ZeroTexelsMakeNoCacheCall) {
    RVTResidency rvt;
    rvt.Initialize(512);
    int calls = 0;
    rvt.cache.producer = [&](const RVTPageRequest&, uint32_t) { ++calls; };
    rvt.cache.stamp = 77;
    const std::vector<uint32_t> zeros(64, 0u);
    rvt.ProcessFeedback(zeros.data(), zeros.size());
    EXPECT_EQ(rvt.cache.stamp, 77u);
    const std::vector<uint32_t> one = {0, 0xFF000203u};
    rvt.ProcessFeedback(one.data(), one.size());
    EXPECT_EQ(calls, 1);
}

TEST(RVTFeedback, PageTableEntriesAndAtlasSize) {
    EXPECT_EQ(RVTPageTableEntry(33, 32, 0), 0xFF000101u);
    EXPECT_EQ(RVTPageTableEntry(0, 32, 0), 0xFF000000u);
    EXPECT_EQ(RVTPageTableEntry(5, 4, 2), 0xFF020101u);
    const uint32_t sizes[][2] = {{4096, 4096}, {1000, 896}, {511, 512}, {0, 512}, {2100, 2048}};
    for (const auto& s : sizes) EXPECT_EQ(ClampRVTAtlasSize(s[0]), s[1]) << s[0];
}

} // namespace
} // namespace nyra::rhi
