// The immediate-mode GUI core: scale limits and metric scaling, the theme choice, focus
// cycling with Tab and Shift+Tab, a frame with nothing open records nothing, popups, tooltips,
// raised windows and the periodic drop of unused state.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "core/Key.h"
#include "rhi/Font.h"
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

// Popups close on a left press outside every rectangle kept this frame (edges count as inside)
// and on Escape, topmost first once no control has the keyboard focus.
TEST(Gui, PopupsCloseOnAClickOutsideOrOnEscape) {
    Gui gui;
    auto frame = [&](GuiInput input, bool keepRects) {
        gui.BeginFrame(input, 320, 180);
        if (keepRects) {
            gui.KeepPopupRect(1, {10, 10, 50, 50});
            gui.KeepPopupRect(2, {100, 10, 50, 50});
        }
        gui.EndFrame();
    };
    auto press = [](float x, float y) {
        GuiInput input;
        input.mouseX = x;
        input.mouseY = y;
        input.leftDown = input.leftPressed = true;
        return input;
    };
    gui.OpenPopup(1);
    gui.OpenPopup(2);
    gui.OpenPopup(2);
    frame(press(60, 60), true); // the corner of popup 1
    frame(press(120, 30), true);
    EXPECT_TRUE(gui.IsPopupOpen(1) && gui.IsPopupOpen(2)) << "presses inside keep both";
    frame(GuiInput{}, false);
    EXPECT_TRUE(gui.IsPopupOpen(1)) << "no press: nothing closes";
    frame(press(80, 30), true);
    EXPECT_FALSE(gui.IsPopupOpen(1) || gui.IsPopupOpen(2)) << "a press between them closes every popup";

    gui.OpenPopup(1);
    gui.OpenPopup(2);
    frame(Keys({core::Key::Escape}), true);
    EXPECT_TRUE(gui.IsPopupOpen(1));
    EXPECT_FALSE(gui.IsPopupOpen(2)) << "Escape closes the topmost";
    gui.SetFocusedId(7);
    frame(Keys({core::Key::Escape}), true);
    EXPECT_TRUE(gui.IsPopupOpen(1)) << "Escape first clears the focus";
    EXPECT_EQ(gui.GetFocusedId(), 0u);
    frame(Keys({core::Key::Escape}), true);
    EXPECT_FALSE(gui.IsPopupOpen(1));
    frame(press(200, 100), false); // a press with nothing open changes nothing
    EXPECT_FALSE(gui.IsPopupOpen(1));
}

// A tooltip is a box at the pointer sized to its text, two border lines and the text, drawn
// after everything else; without a font it draws nothing.
TEST(Gui, ATooltipDrawsABoxAtThePointerSizedToItsText) {
    Font font;
    const BundledFont bundled = GetBundledUIFont();
    ASSERT_TRUE(font.Bake(bundled.data, bundled.size, 64, 1024));
    Gui gui;
    GuiInput input;
    input.mouseX = 40;
    input.mouseY = 30;
    gui.BeginFrame(input, 320, 180);
    gui.SetTooltip("Opens the map");
    gui.EndFrame();
    EXPECT_TRUE(gui.DrawList().Empty()) << "no font, no tooltip";

    gui.Initialize(&font);
    gui.BeginFrame(input, 320, 180);
    gui.DrawList().DrawRect({0, 0, 10, 10}, {1, 0, 0, 1});
    gui.SetTooltip("Opens the map");
    gui.EndFrame();
    const auto& commands = gui.DrawList().Commands();
    ASSERT_EQ(commands.size(), 5u);
    const TextSize size = font.MeasureText("Opens the map", 17);
    const auto& box = std::get<UIRoundedRectCommand>(commands[1].payload);
    EXPECT_EQ(box.rect.x, 48);
    EXPECT_EQ(box.rect.y, 38);
    EXPECT_FLOAT_EQ(box.rect.w, size.width + 8);
    EXPECT_FLOAT_EQ(box.rect.h, size.height + 8);
    EXPECT_EQ(box.radius, 3);
    EXPECT_FLOAT_EQ(box.color.r, 37.0f / 255.0f);
    const auto& top = std::get<UILineCommand>(commands[2].payload);
    const auto& bottom = std::get<UILineCommand>(commands[3].payload);
    EXPECT_EQ(top.from.y, 38);
    EXPECT_FLOAT_EQ(bottom.from.y, 38 + size.height + 8);
    EXPECT_FLOAT_EQ(top.color.r, 58.0f / 255.0f);
    const auto& text = std::get<UITextCommand>(commands[4].payload);
    EXPECT_EQ(text.text, "Opens the map");
    EXPECT_EQ(text.position.x, 52);
    EXPECT_EQ(text.position.y, 42);
    EXPECT_EQ(text.size, 17);

    // The tooltip lasts one frame: the next frame asks again or shows none.
    gui.BeginFrame(input, 320, 180);
    gui.EndFrame();
    EXPECT_TRUE(gui.DrawList().Empty());
    gui.BeginFrame(input, 320, 180);
    gui.SetTooltip("");
    gui.EndFrame();
    EXPECT_TRUE(gui.DrawList().Empty()) << "an empty text shows nothing";
}

// A raised window's commands move to the end of the list, after the windows drawn later.
TEST(Gui, RaisedWindowsAreDrawnInFrontOfTheOthers) {
    Gui gui;
    gui.BeginFrame(GuiInput{}, 320, 180);
    UIDrawContext& list = gui.DrawList();
    list.DrawRect({0, 0, 1, 1}, {1, 0, 0, 1});   // window A: commands 0..1
    list.DrawRect({0, 0, 2, 2}, {1, 0, 0, 1});
    list.DrawRect({0, 0, 3, 3}, {0, 1, 0, 1});   // window B: command 2
    list.DrawRect({0, 0, 4, 4}, {0, 0, 1, 1});   // window C: command 3
    gui.RaiseWindow(0, 2);
    gui.EndFrame();
    std::vector<float> widths;
    for (const UIDrawCommand& command : gui.DrawList().Commands()) widths.push_back(std::get<UIRectCommand>(command.payload).rect.w);
    EXPECT_EQ(widths, (std::vector<float>{3, 4, 1, 2}));
    gui.BeginFrame(GuiInput{}, 320, 180);
    gui.DrawList().DrawRect({0, 0, 1, 1}, {1, 0, 0, 1});
    gui.DrawList().DrawRect({0, 0, 2, 2}, {1, 0, 0, 1});
    gui.EndFrame();
    EXPECT_EQ(std::get<UIRectCommand>(gui.DrawList().Commands()[0].payload).rect.w, 1) << "a raise lasts one frame";
}

// Every 300th frame the state of identifiers that frame did not use is dropped; what it used
// stays, whatever frames in between did.
TEST(Gui, EveryThreeHundredthFrameDropsTheStateOfUnusedIdentifiers) {
    Gui gui;
    auto frame = [&](std::initializer_list<uint32_t> used) {
        gui.BeginFrame(GuiInput{}, 320, 180);
        for (uint32_t id : used) gui.StateFor(id);
        gui.EndFrame();
    };
    frame({1, 2, 3});
    gui.StateFor(1).push_back(42);
    while (gui.GetFrameCounter() < 299) frame({});
    EXPECT_TRUE(gui.HasState(1) && gui.HasState(2) && gui.HasState(3)) << "frames 2..299 keep everything";
    frame({1, 3}); // frame 300
    EXPECT_EQ(gui.GetFrameCounter(), 300u);
    EXPECT_TRUE(gui.HasState(1));
    EXPECT_FALSE(gui.HasState(2));
    EXPECT_TRUE(gui.HasState(3));
    ASSERT_EQ(gui.StateFor(1).size(), 1u);
    EXPECT_EQ(gui.StateFor(1)[0], 42) << "kept state keeps its bytes";
    while (gui.GetFrameCounter() < 599) frame({3});
    frame({}); // frame 600
    EXPECT_FALSE(gui.HasState(1) || gui.HasState(3));
}
