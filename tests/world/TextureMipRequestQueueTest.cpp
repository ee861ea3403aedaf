/*
 * Checks how a texture mip level is chosen from distance and how requests for (texture, mip) pairs
 * are queued, served and evicted. Push queues a pair, Pump admits up to a given number by
 * priority, and admitted pairs count against a byte budget. Admission may push out older pairs,
 * which can then be requested again.
 */
#include "world/TextureMipRequestQueue.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using nyra::core::ChooseTextureMip;
using nyra::core::TextureMipRequestQueue;

TEST(TextureMipRequests, MipLevelAtDistanceThresholds) {
    struct Case {
        float distance;
        int32_t mip;
    };
    // The levels fit 3 * ln(d / 10) / ln(400 / 10) rounded to the nearest whole number, which
    // switches at about 18.5, 63.2 and 216.3. Negative distances give 0, infinity and NaN give 3.
    const Case cases[] = {
        {0.0f, 0},    {5.0f, 0},    {10.0f, 0},   {18.4f, 0},  {18.6f, 1},   {63.1f, 1},
        {63.3f, 2},   {100.0f, 2},  {216.2f, 2},  {216.4f, 3}, {399.9f, 3},  {400.0f, 3},
        {1e30f, 3},   {-4.0f, 0},   {std::numeric_limits<float>::infinity(), 3},
        {std::numeric_limits<float>::quiet_NaN(), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTextureMip(c.distance, 10.0f, 400.0f), c.mip) << "distance " << c.distance;
    }
    // Odd distance settings never give a level outside 0..3.
    EXPECT_EQ(ChooseTextureMip(50.0f, 100.0f, 10.0f), 0);
    // Near and far almost coincide, so the logarithm of their ratio is close to zero; 50 lies
    // beyond both and must still end at 3.
    EXPECT_EQ(ChooseTextureMip(50.0f, 40.0f, 40.0001f), 3);
    EXPECT_EQ(ChooseTextureMip(50.0f, std::numeric_limits<float>::quiet_NaN(), 400.0f), 0);

    // The queue's own choice keeps the logarithms between calls and agrees everywhere, also after
    // its distances change.
    TextureMipRequestQueue queue;
    for (float d = 0.0f; d < 500.0f; d += 0.37f) ASSERT_EQ(queue.MipForDistance(d), ChooseTextureMip(d, 10.0f, 400.0f)) << d;
    // Changing the distances after many calls shows that kept logarithms are not reused for the
    // old range.
    queue.nearDistance = 2.0f;
    queue.farDistance = 50.0f;
    for (float d = 0.0f; d < 60.0f; d += 0.11f) ASSERT_EQ(queue.MipForDistance(d), ChooseTextureMip(d, 2.0f, 50.0f)) << d;
}

TEST(TextureMipRequests, PairIsRequestedOnceUntilEvicted) {
    TextureMipRequestQueue queue;
    for (int frame = 0; frame < 5; ++frame) queue.Push(7, 1, 1000, 3.0f);
    EXPECT_EQ(queue.QueuedCount(), 1u);
    EXPECT_EQ(queue.Pump(4), 1u);
    ASSERT_NE(queue.Find(7, 1), nullptr);
    EXPECT_EQ(queue.Find(7, 1)->state, 2);
    EXPECT_EQ(queue.Find(7, 1)->lastUse, 1u);
    // The pair is already resident, so a higher priority does not queue it again.
    queue.Push(7, 1, 1000, 9.0f);
    EXPECT_EQ(queue.QueuedCount(), 0u);
    EXPECT_EQ(queue.ResidentBytes(), 1000u);
}

TEST(TextureMipRequests, ServesHighestPriorityThenOldest) {
    TextureMipRequestQueue queue;
    // (texture, priority) in order of arrival.
    const std::pair<int32_t, float> pushes[] = {{1, 0.5f}, {2, 2.0f}, {3, 2.0f}, {4, 9.0f},
                                                {5, std::numeric_limits<float>::quiet_NaN()}, {6, 0.5f}};
    for (const auto& [id, priority] : pushes) queue.Push(id, 0, 1, priority);
    std::vector<int32_t> served;
    // Front is read before Pump takes that entry out. Expected are 9.0, then the two at 2.0 and
    // the two at 0.5 by arrival, and NaN last.
    while (const auto* front = queue.Front()) {
        served.push_back(front->textureId);
        queue.Pump(1);
    }
    EXPECT_EQ(served, (std::vector<int32_t>{4, 2, 3, 1, 6, 5}));
}

TEST(TextureMipRequests, BudgetEvictsTheMipAdmittedFirst) {
    TextureMipRequestQueue queue;
    constexpr uint64_t kMiB = 1048576;
    for (int32_t id = 1; id <= 256; ++id) {
        queue.Push(id, 0, kMiB, 1.0f);
        queue.Pump(1);
    }
    // Exactly 256 MiB fits in the default budget; one more MiB evicts texture 1, the first
    // admitted.
    EXPECT_EQ(queue.ResidentBytes(), 256 * kMiB);
    queue.Push(257, 0, kMiB, 1.0f);
    queue.Pump(1);
    EXPECT_EQ(queue.Find(1, 0), nullptr);
    ASSERT_NE(queue.Find(2, 0), nullptr);
    ASSERT_NE(queue.Find(257, 0), nullptr);
    EXPECT_EQ(queue.ResidentBytes(), 256 * kMiB);
    // The evicted pair can be requested again.
    queue.Push(1, 0, kMiB, 1.0f);
    EXPECT_EQ(queue.QueuedCount(), 1u);
}

TEST(TextureMipRequests, AdmissionOverBudgetWhenNothingElseCanGo) {
    TextureMipRequestQueue queue;
    queue.budgetBytes = 100;
    queue.Push(1, 0, 60, 1.0f);
    queue.Push(2, 0, 500, 0.5f);
    // Texture 1 goes first and fits with 60 of 100 bytes. Texture 2 needs 500, so 1 is evicted,
    // and 2 is admitted although it exceeds the budget alone.
    EXPECT_EQ(queue.Pump(4), 2u);
    EXPECT_EQ(queue.Find(1, 0), nullptr);
    EXPECT_EQ(queue.ResidentBytes(), 500u);
    // Sizes near the top of the range neither wrap nor stall the eviction.
    queue.Push(3, 0, std::numeric_limits<uint64_t>::max(), 1.0f);
    // Adding the new size to the resident 500 bytes in 64 bits would wrap around to 499.
    EXPECT_EQ(queue.Pump(1), 1u);
    EXPECT_EQ(queue.Find(2, 0), nullptr);
    EXPECT_EQ(queue.ResidentBytes(), std::numeric_limits<uint64_t>::max());
}

TEST(TextureMipRequests, ResetRestoresDefaults) {
    TextureMipRequestQueue queue;
    queue.budgetBytes = 5;
    queue.nearDistance = 1;
    queue.Push(1, 0, 10, 1.0f);
    queue.Pump(1);
    queue.Push(2, 0, 10, 1.0f);
    queue.Reset();
    EXPECT_EQ(queue.budgetBytes, TextureMipRequestQueue::kDefaultBudgetBytes);
    EXPECT_EQ(queue.nearDistance, 10.0f);
    EXPECT_EQ(queue.QueuedCount(), 0u);
    EXPECT_EQ(queue.EntryCount(), 0u);
    EXPECT_EQ(queue.ResidentBytes(), 0u);
    queue.Push(2, 0, 10, 1.0f);
    queue.Pump(1);
    // The use counter starts over as well, so the first admission after Reset is number 1 again.
    EXPECT_EQ(queue.Find(2, 0)->lastUse, 1u);
}
