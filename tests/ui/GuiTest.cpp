// The immediate-mode GUI core: scale limits and metric scaling, the theme choice, focus
// cycling with Tab and Shift+Tab, and a frame with nothing open records nothing.
#include <gtest/gtest.h>

#include "core/Key.h"
#include "support/TestSupport.h"
#include "ui/Gui.h"

using namespace nyra;
using namespace nyra::ui;

namespace {
GuiInput Keys(std::initializer_list<core::Key> pressed, bool shift = false) {
    GuiInput input;
    for (const core::Key key : pressed) {
        input.keysDown[static_cast<size_t>(key)] = true;
        input.keysPressed[static_cast<size_t>(key)] = true;
    }
    input.shift = shift;
    return input;
}
} // namespace

TEST(Gui, ScaleIsHeldToItsRangeAndScalesEveryMetric) {
    Gui gui;
    struct Case {
        float asked, stored, radius, tooltip;
    };
    const Case cases[] = {{5, 4, 12, 68}, {0.25f, 0.5f, 1.5f, 8.5f}, {2, 2, 6, 34}, {1, 1, 3, 17}};
    for (const Case& c : cases) {
        gui.SetScale(c.asked);
        EXPECT_EQ(gui.GetScale(), c.stored) << c.asked;
        EXPECT_EQ(gui.Style().metrics[kGuiMetricCornerRadius], c.radius) << c.asked;
        EXPECT_EQ(gui.Style().metrics[kGuiMetricTooltipText], c.tooltip) << c.asked;
    }
}

TEST(Gui, OnlyTheExactNameLightSelectsTheLightPalette) {
    Gui gui;
    const float darkText = gui.Style().colors[kGuiColorText].r;
    EXPECT_FLOAT_EQ(darkText, 212.0f / 255.0f);
    gui.SetThemeName("light");
    gui.ApplyTheme();
    EXPECT_EQ(gui.Style().colors[kGuiColorText].r, darkText);
    gui.SetThemeName("Light");
    gui.ApplyTheme();
    EXPECT_FLOAT_EQ(gui.Style().colors[kGuiColorText].r, 26.0f / 255.0f);
    EXPECT_EQ(gui.Style().colors[kGuiColorPopupBackground].r, 1.0f);
}

TEST(Gui, TabAndShiftTabCycleTheFocusWithWrapping) {
    Gui gui;
    auto frame = [&](const GuiInput& input) {
        gui.BeginFrame(input, 320, 180);
        for (uint32_t id : {11u, 22u, 33u}) gui.AddFocusable(id);
        gui.EndFrame();
        return gui.GetFocusedId();
    };
    EXPECT_EQ(frame(Keys({core::Key::Tab}, true)), 33u);  // nothing focused: Shift+Tab takes the last
    EXPECT_EQ(frame(Keys({core::Key::Tab})), 11u);        // wraps forward
    EXPECT_EQ(frame(Keys({core::Key::Tab}, true)), 33u);  // and back from the first
    EXPECT_EQ(frame(Keys({core::Key::Tab}, true)), 22u);
    EXPECT_EQ(frame(Keys({core::Key::Escape})), 0u);      // Escape clears the focus
    EXPECT_EQ(frame(Keys({core::Key::Tab})), 11u);
}

TEST(Gui, AFrameWithNothingOpenRecordsNothing) {
    test::LogCapture log;
    Gui gui;
    gui.Initialize(nullptr);
    EXPECT_TRUE(log.Contains("[Editor] Gui: initialized"));
    gui.BeginFrame(GuiInput{}, 320, 180);
    gui.EndFrame();
    EXPECT_TRUE(gui.DrawList().Empty());
    // A drag label draws even without a font, and ends with the button's release.
    gui.BeginFrame(GuiInput{}, 320, 180);
    gui.BeginDrag("Sword", {});
    gui.EndFrame();
    EXPECT_EQ(gui.DrawList().Size(), 2u);
    GuiInput release;
    release.leftReleased = true;
    gui.BeginFrame(release, 320, 180);
    gui.EndFrame();
    EXPECT_FALSE(gui.IsDragging());
    EXPECT_TRUE(gui.DrawList().Empty());
}
