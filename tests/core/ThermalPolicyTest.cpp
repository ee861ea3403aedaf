/*
 * Checks how a thermal state and an optional user cap become a frame cap, a scale and a throttled
 * flag, and when listeners hear of it. Tests set the policy's public fields, and nothing happens
 * until Apply, which returns the decision and notifies listeners if it differs from the last one
 * applied. The last test reads the device state and insets as a desktop reports them.
 */
#include "core/ThermalPolicy.h"

#include <gtest/gtest.h>

#include "core/SafeAreaInsets.h"

using namespace nyra::core;

TEST(ThermalPolicy, DecisionTable) {
    struct Case {
        ThermalState state;
        bool userCap;
        uint32_t cap;
        float scale;
        bool throttled;
    };
    // The lower cap wins: a user cap of 20 beats Serious's 30 but not Critical's 15. A user cap
    // alone counts as throttled though the scale stays 1, and an unknown state acts like Nominal.
    const Case cases[] = {
        {ThermalState::Nominal, false, 60, 1.0f, false},
        {ThermalState::Fair, false, 60, 1.0f, false},
        {ThermalState::Serious, false, 30, 0.75f, true},
        {ThermalState::Critical, false, 15, 0.5f, true},
        {ThermalState::Nominal, true, 20, 1.0f, true},
        {ThermalState::Serious, true, 20, 0.75f, true},
        {ThermalState::Critical, true, 15, 0.5f, true},
        {static_cast<ThermalState>(9), false, 60, 1.0f, false},
    };
    for (const Case& c : cases) {
        ThermalPolicy policy;
        policy.userCap = 20;
        policy.userCapEnabled = c.userCap;
        policy.state = c.state;
        const ThermalDecision d = policy.Apply();
        EXPECT_EQ(d.cap, c.cap) << ThermalStateName(c.state);
        EXPECT_EQ(d.scale, c.scale) << ThermalStateName(c.state);
        EXPECT_EQ(d.throttled, c.throttled) << ThermalStateName(c.state);
    }
}

TEST(ThermalPolicy, NotifiesOnlyOnChange) {
    ThermalPolicy policy;
    std::vector<ThermalDecision> seen;
    const uint32_t id = policy.AddListener([&](const ThermalDecision& d) { seen.push_back(d); });
    policy.Apply();
    policy.Apply();
    EXPECT_EQ(seen.size(), 1u);
    policy.state = ThermalState::Fair;  // same cap and scale as Nominal
    policy.Apply();
    EXPECT_EQ(seen.size(), 1u);
    policy.state = ThermalState::Critical;
    policy.Apply();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].cap, 15u);
    // Drops the remembered decision, so the next Apply notifies again although the cap is still
    // 15.
    policy.ForgetLastApplied();
    policy.Apply();
    EXPECT_EQ(seen.size(), 3u);
    policy.RemoveListener(id);
    policy.state = ThermalState::Nominal;
    policy.Apply();
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ThermalPolicy, ListenerMayRemoveItselfDuringApply) {
    ThermalPolicy policy;
    int calls = 0;
    uint32_t id = 0;
    // The lambda holds id by reference because AddListener returns it only after the lambda is
    // made. Removing the running listener must not make Apply skip the next one, hence two calls.
    id = policy.AddListener([&](const ThermalDecision&) {
        ++calls;
        policy.RemoveListener(id);
    });
    policy.AddListener([&](const ThermalDecision&) { ++calls; });
    policy.Apply();
    EXPECT_EQ(calls, 2);
}

TEST(DeviceState, DesktopIsNominalWithoutInsets) {
    EXPECT_EQ(GetDeviceThermalState(), ThermalState::Nominal);
    EXPECT_STREQ(ThermalStateName(GetDeviceThermalState()), "Nominal");
    EXPECT_STREQ(ThermalStateName(static_cast<ThermalState>(4)), "?");
    const SafeAreaInsets insets = GetSafeAreaInsets();
    EXPECT_EQ(insets.top, 0.0f);
    EXPECT_EQ(insets.bottom, 0.0f);
    EXPECT_EQ(insets.left, 0.0f);
    EXPECT_EQ(insets.right, 0.0f);
}
