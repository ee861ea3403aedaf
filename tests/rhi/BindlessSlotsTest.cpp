/*
 * Checks the slot allocator without a GPU, by feeding it made-up feature sets. Initialize decides
 * the capacity or refuses, and Allocate then counts upward until it must return kNoBindlessSlot,
 * which is also its answer after a refused Initialize.
 */
#include "rhi/private/BindlessSlots.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace nyra;
using namespace nyra::rhi;

namespace {
BindlessFeatures AllFeatures(uint32_t limit) { return {true, true, true, true, limit}; }
} // namespace

TEST(BindlessSlots, CapacityIsTheDeviceLimitCappedAt4096) {
    struct Case { uint32_t limit; uint32_t capacity; };
    for (const Case c : {Case{1000000, 4096}, Case{500, 500}, Case{4096, 4096}}) {
        BindlessSlots slots;
        ASSERT_TRUE(slots.Initialize(AllFeatures(c.limit)));
        EXPECT_EQ(slots.Capacity(), c.capacity) << c.limit;
    }
}

TEST(BindlessSlots, EachMissingFeatureTurnsTheArrayOff) {
    for (int missing = 0; missing < 4; ++missing) {
        BindlessFeatures f = AllFeatures(4096);
        // Pointers into f let each pass clear exactly one flag while the limit stays at 4096, so a
        // refusal can only come from that flag.
        bool* flags[] = {&f.descriptorIndexing, &f.runtimeDescriptorArray, &f.descriptorBindingPartiallyBound,
                         &f.descriptorBindingSampledImageUpdateAfterBind};
        *flags[missing] = false;
        test::LogCapture log;
        BindlessSlots slots;
        EXPECT_FALSE(slots.Initialize(f)) << missing;
        EXPECT_TRUE(log.Contains("[Rendering] Bindless registry disabled — device lacks descriptor indexing features"));
        EXPECT_EQ(slots.Allocate(), kNoBindlessSlot);
    }
    // All flags are set here, so the zero limit alone causes the refusal, and it has its own
    // message.
    test::LogCapture log;
    BindlessSlots slots;
    EXPECT_FALSE(slots.Initialize(AllFeatures(0)));
    EXPECT_TRUE(log.Contains("[Rendering] Bindless registry: GPU reports 0 sampled-image slots"));
}

TEST(BindlessSlots, HandsOutSlotsInOrderUntilFull) {
    BindlessSlots slots;
    ASSERT_TRUE(slots.Initialize(AllFeatures(1000000)));
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(slots.Allocate(), i);
    test::LogCapture log;
    EXPECT_EQ(slots.Allocate(), kNoBindlessSlot);
    // Asking again when full must fail again and log again, hence the count of 2 below.
    EXPECT_EQ(slots.Allocate(), kNoBindlessSlot);
    EXPECT_EQ(log.Count("[Rendering] BindlessTextureRegistry: out of slots (4096 / 4096)"), 2u);
}
