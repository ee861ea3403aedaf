// The frame's sun and ambient light from the weather.
#include <gtest/gtest.h>

#include "app/FrameLighting.h"

using namespace nyra::app;

TEST(FrameLighting, SunWarmsTowardsTheHorizonAndAmbientFollowsTheSunColour) {
    struct Case {
        const char* what;
        float elevation;
        glm::vec3 sunColor;
    };
    // The colour runs linearly with elevation / 90 from the horizon's (1, 0.5, 0.2) to noon's (1,
    // 1, 0.95). At 45 degrees green is 0.5 + 0.5 * 0.5 = 0.75 and blue 0.2 + 0.5 * 0.75 = 0.575.
    // Below the horizon it stays at the horizon's colour.
    const Case cases[] = {
        {"noon", 90.0f, {1.0f, 1.0f, 0.95f}},
        {"halfway", 45.0f, {1.0f, 0.75f, 0.575f}},
        {"night", -20.0f, {1.0f, 0.5f, 0.2f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameLighting light = ComputeFrameLighting(c.elevation, 180.0f, {1.0f, 1.0f, 1.0f}, 2.0f);
        EXPECT_NEAR(light.sunColor.r, c.sunColor.r, 1e-5f);
        EXPECT_NEAR(light.sunColor.g, c.sunColor.g, 1e-5f);
        EXPECT_NEAR(light.sunColor.b, c.sunColor.b, 1e-5f);
        EXPECT_FLOAT_EQ(light.sunIntensity, 6.0f);
        // Ambient is the same in every case, so it must come from the colour passed in, not from
        // the warmed sunColor.
        EXPECT_NEAR(light.ambientColor.r, 0.4f, 1e-6f);
        EXPECT_NEAR(light.ambientColor.g, 0.45f, 1e-6f);
        EXPECT_NEAR(light.ambientColor.b, 0.6f, 1e-6f);
        EXPECT_FLOAT_EQ(light.ambientIntensity, 0.15f);
    }
    const FrameLighting low = ComputeFrameLighting(0.0f, 90.0f, {0.5f, 1.0f, 1.0f}, 1.0f);
    EXPECT_NEAR(low.sunDirection.x, 0.0f, 1e-5f);
    EXPECT_NEAR(low.sunDirection.y, 0.0f, 1e-5f);
    EXPECT_NEAR(low.sunDirection.z, 1.0f, 1e-5f);
    // The red passed in scales the ambient red: 0.4 * 0.5 = 0.2.
    EXPECT_NEAR(low.ambientColor.r, 0.2f, 1e-6f);
}
