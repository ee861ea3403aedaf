/*
 * Checks how window size and ray tracing decide the settings for a software device, how these turn
 * into console commands and how one line describes them. ChooseSoftwareDeviceSettings makes the
 * choice; BuildSoftwareDeviceCommands and DescribeSoftwareDeviceSettings both work from its
 * result. The flag for the shadow atlas is set by the tests themselves after the choice, and the
 * option that switches the defaults off is tested apart from it.
 */
#include "app/SoftwareDeviceSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra::app {
namespace {

// A small window keeps every setting; above it the traces give way (GI off, reflections at a
// quarter, the screen-space AO and reflections off under the traced ones) and above the budget
// the render size comes down to it, never below half.
TEST(SoftwareDeviceSettings, KeepsTheRenderedPixelsToTheBudget) {
    struct Case {
        uint32_t width, height;
        bool tracesRays;
        std::vector<std::string> lines;
    };
    // 640x360 is 230400 pixels and keeps its scale. 1024x576 has to shrink to 0.62, about 635x357,
    // and 1280x720 to 0.50, which is 640x360 again. 3840x2160 would need less but stops at the
    // floor of 0.50. The GI, AO and screen-space reflection lines appear only where rays are
    // traced, and r.upscale 0 goes with a lowered render scale.
    const Case cases[] = {
        {320, 180, true, {}},
        {640, 360, true, {"r.rt.resolution 4", "r.rt.gi 0", "r.ssao 0", "r.ssr 0"}},
        {640, 360, false, {"r.rt.resolution 4"}},
        {1280, 720, true, {"r.renderScale 0.50", "r.upscale 0", "r.rt.resolution 4", "r.rt.gi 0", "r.ssao 0", "r.ssr 0"}},
        {1280, 720, false, {"r.renderScale 0.50", "r.upscale 0", "r.rt.resolution 4"}},
        {1024, 576, false, {"r.renderScale 0.62", "r.upscale 0", "r.rt.resolution 4"}},
        {3840, 2160, false, {"r.renderScale 0.50", "r.upscale 0", "r.rt.resolution 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.tracesRays ? " traced" : ""));
        const SoftwareDeviceSettings s = ChooseSoftwareDeviceSettings(c.width, c.height, c.tracesRays);
        EXPECT_EQ(BuildSoftwareDeviceCommands(s), c.lines);
        EXPECT_EQ(s.Changed(), !c.lines.empty());
        // Never more rendered pixels than the budget unless the floor of half holds it up.
        const float w = static_cast<float>(c.width) * s.renderScale, h = static_cast<float>(c.height) * s.renderScale;
        // At exactly 0.5 the budget may be exceeded: 3840x2160 still renders 1920x1080.
        if (s.renderScale > 0.5f) EXPECT_LE(w * h, static_cast<float>(kSoftwarePixelBudget));
    }
}

TEST(SoftwareDeviceSettings, OneLineSaysWhatWasChosenAndHowToUndoIt) {
    const std::string over = DescribeSoftwareDeviceSettings(ChooseSoftwareDeviceSettings(1280, 720, true), "llvmpipe", 1280, 720);
    // Each choice is followed by the command that takes it back, and 640x360 is the window times
    // 0.50.
    EXPECT_EQ(over, "Software device llvmpipe: render scale 0.50 (640x360 of 1280x720; r.renderScale 1), RT reflections at "
                    "1/4 of it (r.rt.resolution 0), RT GI off (r.rt.gi 1), screen-space AO and reflections off under the "
                    "traced ones (r.ssao 1, r.ssr 1); --software-defaults=off starts with every feature");
    const std::string fits = DescribeSoftwareDeviceSettings(ChooseSoftwareDeviceSettings(320, 180, true), "llvmpipe", 320, 180);
    EXPECT_EQ(fits, "Software device llvmpipe: a 320x180 window keeps every setting");

    // The virtual shadow map's atlas on one allocation is named whatever the window.
    SoftwareDeviceSettings single = ChooseSoftwareDeviceSettings(1280, 720, false);
    single.singleVsmAtlas = true;
    // No rays are traced here, so the GI, AO and screen-space reflection parts are left out of the
    // line.
    EXPECT_EQ(DescribeSoftwareDeviceSettings(single, "llvmpipe", 1280, 720),
              "Software device llvmpipe: render scale 0.50 (640x360 of 1280x720; r.renderScale 1), RT reflections at "
              "1/4 of it (r.rt.resolution 0), the virtual shadow map's atlas on one allocation instead of sparse pages; "
              "--software-defaults=off starts with every feature");
    single = ChooseSoftwareDeviceSettings(320, 180, false);
    single.singleVsmAtlas = true;
    // The atlas flag alone does not count as a change, yet the description has to mention it.
    EXPECT_FALSE(single.Changed());
    EXPECT_EQ(DescribeSoftwareDeviceSettings(single, "llvmpipe", 320, 180),
              "Software device llvmpipe: a 320x180 window keeps every setting but the virtual shadow map's atlas, on one "
              "allocation instead of sparse pages (--software-defaults=off for the sparse atlas)");
}

TEST(SoftwareDeviceSettings, OptionValuesSwitchThemAndABadOneWarnsAndKeepsThem) {
    struct Case {
        const char* value;
        bool wanted, warns;
    };
    // Case does not matter and an empty value means on. 2 is not taken as a number for on; like
    // maybe, it warns and keeps the defaults.
    const Case cases[] = {{"", true, false},     {"on", true, false},   {"TRUE", true, false},  {"1", true, false},
                          {"off", false, false}, {"Off", false, false}, {"0", false, false},    {"false", false, false},
                          {"maybe", true, true}, {"2", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new capture for each value, so the count is for that value alone: one warning for a
        // bad one, none for a good one.
        test::LogCapture log;
        EXPECT_EQ(SoftwareDefaultsWanted(c.value), c.wanted);
        EXPECT_EQ(log.Count(std::string("[App] --software-defaults=") + c.value + ": expected on|off — using on"),
                  c.warns ? 1u : 0u);
    }
}

} // namespace
} // namespace nyra::app
