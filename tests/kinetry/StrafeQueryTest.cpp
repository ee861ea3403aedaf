// Strafing and backing up on straight clips: the query bends toward the clip the rig's turn can
// bring onto the travel, walks backwards when the held facing is behind, and does not flip near
// side-on.
#include "kinetry/StrafeQuery.h"

#include <gtest/gtest.h>

namespace nyra::kinetry {
namespace {

constexpr float kHalfPi = 1.5707964f;

TEST(KinetryStrafeQuery, BendsTowardTheNearestStraightClipWithinTheTurnLimit) {
    struct Case {
        const char* what;
        float travel, held;
        bool backwardClips;
        bool backward;
        float bend, shortfall;
    };
    const Case cases[] = {
        {"facing the travel", 0.0f, 0.0f, true, false, 0.0f, 0.0f},
        {"a little off: the rig turns it all", 0.0f, 0.5f, true, false, 0.5f, 0.0f},
        {"side-on: the turn limit, the rest short", 0.0f, kHalfPi - 0.1f, true, false, 0.8f, kHalfPi - 0.9f},
        {"facing back: a backward walk", 0.0f, 3.0f, true, true, 3.0f - 3.1415927f, 0.0f},
        {"facing back, no backward clips", 0.0f, 3.0f, false, false, 0.8f, 2.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StrafeQuery q;
        q.Update(c.travel, c.held, 0.8f, c.backwardClips);
        EXPECT_TRUE(q.active);
        EXPECT_EQ(q.backward, c.backward);
        EXPECT_NEAR(q.bend, c.bend, 1e-4f);
        EXPECT_NEAR(q.shortfall, c.shortfall, 1e-4f);
        EXPECT_NEAR(q.Facing(c.held), c.held - c.shortfall, 1e-6f);
    }
}

TEST(KinetryStrafeQuery, KeepsItsWayNearSideOnUntilPastTheMargin) {
    StrafeQuery q;
    q.Update(0.0f, kHalfPi - 0.1f, 0.8f, true); // just ahead of side-on: forwards
    ASSERT_FALSE(q.backward);
    q.Update(0.0f, kHalfPi + kStrafeFlipMargin - 0.05f, 0.8f, true); // behind, within the margin
    EXPECT_FALSE(q.backward);
    q.Update(0.0f, kHalfPi + kStrafeFlipMargin + 0.05f, 0.8f, true);
    EXPECT_TRUE(q.backward);
    q.Update(0.0f, kHalfPi - kStrafeFlipMargin + 0.05f, 0.8f, true); // ahead, within the margin
    EXPECT_TRUE(q.backward);
    q.Update(0.0f, kHalfPi - kStrafeFlipMargin - 0.05f, 0.8f, true);
    EXPECT_FALSE(q.backward);
    // Let go and held again: the way is chosen afresh.
    q.Update(0.0f, kHalfPi + 0.1f, 0.8f, true);
    ASSERT_FALSE(q.backward);
    q.active = false;
    q.Update(0.0f, kHalfPi + 0.1f, 0.8f, true);
    EXPECT_TRUE(q.backward);
}

} // namespace
} // namespace nyra::kinetry
