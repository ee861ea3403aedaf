/*
 * Checks an allocator that hands out one block from front to back and takes it all back at once
 * with Reset. Each request first rounds the position up to its alignment, so the used byte count
 * includes the gaps. The tests follow that count and its peak through accepted requests, refusals
 * and a reset, then check how CreateFrameAllocator swaps the allocator a holder owns.
 */
#include "core/FrameAllocator.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using nyra::core::FrameAllocator;
using nyra::core::kFrameAllocatorCapacity;

TEST(FrameAllocator, AlignsTheNextAllocation) {
    FrameAllocator allocator(1024);
    ASSERT_TRUE(allocator.IsValid());
    auto* base = static_cast<unsigned char*>(allocator.Allocate(10, 1));
    ASSERT_NE(base, nullptr);
    // Offset 10, four bytes at alignment 16: they start at 16 and the offset ends at 20.
    EXPECT_EQ(allocator.Allocate(4, 16), base + 16);
    EXPECT_EQ(allocator.GetUsedBytes(), 20u);
}

TEST(FrameAllocator, HonoursAlignmentsAboveTheHeaps) {
    FrameAllocator allocator(4096);
    allocator.Allocate(1, 1);
    for (const uint64_t alignment : {64u, 256u, 1024u}) {
        // The address itself is checked, not the offset, because the block need not start on a
        // multiple of 1024. The gaps stay below 64 + 256 + 1024 bytes, so 4096 leaves room.
        void* p = allocator.Allocate(8, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
    }
}

TEST(FrameAllocator, FullCapacityFitsAndOneMoreByteDoesNot) {
    FrameAllocator allocator(kFrameAllocatorCapacity);
    // Alignment 16 costs no gap at offset 0, so the whole capacity fits in one piece.
    EXPECT_NE(allocator.Allocate(kFrameAllocatorCapacity, 16), nullptr);
    EXPECT_EQ(allocator.Allocate(1, 1), nullptr);
    EXPECT_EQ(allocator.GetUsedBytes(), kFrameAllocatorCapacity);
}

TEST(FrameAllocator, RefusalsChangeNothing) {
    struct Case {
        uint64_t size;
        uint64_t alignment;
        const char* why;
    };
    // Each case starts with 27 of 128 bytes used. 102 more would end at 129; 97 at alignment 16
    // start at 32 and also end at 129. UINT64_MAX - 2 from 32 wraps to 29, which looks plausible
    // beside both 27 and 128.
    const Case cases[] = {
        {102, 1, "one byte too many"},
        {97, 16, "fits only without the alignment gap"},
        {UINT64_MAX, 1, "size that wraps the end"},
        {UINT64_MAX - 2, 8, "size that wraps once aligned"},
        {1, uint64_t{1} << 63, "alignment that wraps the offset"},
        {1, 0, "zero alignment"},
        {1, 24, "alignment that is no power of two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FrameAllocator allocator(128);
        ASSERT_NE(allocator.Allocate(27, 1), nullptr);
        EXPECT_EQ(allocator.Allocate(c.size, c.alignment), nullptr);
        EXPECT_EQ(allocator.GetUsedBytes(), 27u);
        EXPECT_EQ(allocator.GetHighWaterMark(), 27u);
    }
}

TEST(FrameAllocator, ArrayCountThatOverflowsIsRefused) {
    FrameAllocator allocator(256);
    // UINT64_MAX / 4 is 2^62 - 1, and times 8 bytes that is 2^65 - 8, more than 64 bits can hold.
    EXPECT_EQ(allocator.AllocateArray<uint64_t>(UINT64_MAX / 4), nullptr);
    EXPECT_EQ(allocator.GetUsedBytes(), 0u);
    uint32_t* values = allocator.AllocateArray<uint32_t>(8);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(values) % alignof(uint32_t), 0u);
    EXPECT_EQ(allocator.GetUsedBytes(), 32u);
}

TEST(FrameAllocator, ResetKeepsTheHighWaterMark) {
    FrameAllocator allocator(1024);
    void* first = allocator.Allocate(304, 8);
    allocator.Allocate(96, 8);
    allocator.Free(first);  // single frees are no-ops
    EXPECT_EQ(allocator.GetUsedBytes(), 400u);
    allocator.Reset();
    EXPECT_EQ(allocator.GetUsedBytes(), 0u);
    EXPECT_EQ(allocator.GetHighWaterMark(), 400u);
    EXPECT_EQ(allocator.Allocate(8, 8), first);  // memory is handed out again from the start
    EXPECT_EQ(allocator.GetHighWaterMark(), 400u);
}

TEST(FrameAllocator, CreateReplacesTheHeldAllocator) {
    std::unique_ptr<FrameAllocator> holder;
    ASSERT_TRUE(nyra::core::CreateFrameAllocator(holder, 4096));
    EXPECT_EQ(holder->GetCapacity(), 4096u);
    ASSERT_TRUE(nyra::core::CreateFrameAllocator(holder, kFrameAllocatorCapacity));
    EXPECT_EQ(holder->GetCapacity(), kFrameAllocatorCapacity);
    EXPECT_EQ(holder->GetUsedBytes(), 0u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the sanitizers, whose runtimes by default report an impossible size as an error
// instead of letting the allocation fail.
TEST(FrameAllocator, CreateKeepsThePreviousOneWhenTheHeapRefuses) {
    nyra::test::LogCapture log;
    std::unique_ptr<FrameAllocator> holder;
    ASSERT_TRUE(nyra::core::CreateFrameAllocator(holder, 4096));
    EXPECT_FALSE(nyra::core::CreateFrameAllocator(holder, uint64_t{1} << 62));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetCapacity(), 4096u);
    EXPECT_EQ(log.Count("[Core] Cannot allocate the frame allocator (4611686018427387904 bytes); keeping the previous one"), 1u);
}
#endif
