// Menu screens: what a menu draws (golden draw lists) and how Drive turns keys, gamepad and
// pointer into selection, adjustment, activation and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UiTestInput.h"
#include "support/DrawListText.h"
#include "support/TestSupport.h"
#include "ui/CanvasMapping.h"
#include "ui/ScreenManager.h"
#include "ui/TextMetrics.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/MenuScreen.h"

using namespace nyra::screens;
using nyra::core::Key;
using nyra::core::PadButton;
using nyra::test::DrawListText;
using nyra::ui::UIDrawContext;

namespace {
// A menu with three items and an event log of everything it runs.
struct MenuRig {
    // The callbacks capture this, so a rig must stay where it was built and not be copied. Sounds
    // and actions write to the same event list, which lets tests check their order as well as
    // whether they ran. Without withBack the menu has no back action at all.
    explicit MenuRig(size_t count = 3, bool withBack = true) : menu(1, "TITLE", 0.85f) {
        for (size_t i = 0; i < count; ++i) {
            const std::string label = "Item" + std::to_string(i);
            menu.AddItem(label, [this, label] { events.push_back("action " + label); });
        }
        if (withBack) menu.SetOnBack([this] { events.push_back("back"); });
        menu.moveSound = [this] { events.push_back("move"); };
        menu.confirmSound = [this] { events.push_back("confirm"); };
        menu.OnEnter();
    }
    // One frame: the states set by `set`, then Drive at 1:1 pixels.
    void Frame(const std::function<void(nyra::test::UiInput&)>& set = {}, bool escape = false) {
        // Ages the states first, so what set changes below counts as new in this frame. States
        // that set leaves alone carry over, and a key stays down until a later frame releases it.
        in.NextFrame();
        // Calling an empty std::function would throw, and the default argument is empty.
        if (set) set(in);
        // With scale 1 and origin 0, window pixels equal canvas units, so the tests can use menu
        // coordinates directly.
        menu.Drive(in.input, 1, 1, 0, 0, escape);
    }
    // Returns the events since the last call and clears them, so each check covers just its own
    // frames. A bare call discards what earlier steps produced.
    std::string Events() {
        std::string text;
        for (const std::string& e : events) text += (text.empty() ? "" : ", ") + e;
        events.clear();
        return text;
    }
    MenuScreen menu;
    nyra::test::UiInput in;
    std::vector<std::string> events;
};

// Builds a setter for Frame. The key and state are captured by value because the setter runs after
// this function has returned.
auto Hold(Key key, bool down = true) {
    return [key, down](nyra::test::UiInput& in) { in.Key(key, down); };
}
} // namespace

TEST(MenuScreen, RendersTitleStatusInfoItemsAndFooter) {
    MenuScreen menu(1, "KINETRY", 0.85f);
    menu.SetStatus([] { return std::string("Ready"); });
    // The blank entry draws no text but keeps its row: lines are 46 apart, so "Third" lands at 390
    // + 2 x 46 = 482.
    menu.SetInfoLines({"First", "", "Third"});
    menu.AddItem("Play", [] {});
    MenuItem volume;
    volume.label = "Volume";
    // Having an adjust callback is what gives the row its left-aligned label, its "< 80 >" value
    // and the Left/Right hint in the footer.
    volume.adjust = [](int) {};
    volume.value = [] { return std::string("80"); };
    menu.items.push_back(volume);
    menu.SetOnBack([] {});
    menu.OnEnter();
    // Set after OnEnter, which resets the selection to the first item.
    menu.selected = 1;
    UIDrawContext ctx;
    menu.Render(ctx);
    // Two items with info lines: half = (16 + 128) / 2 = 72, top = 910 - 72 = 838. Every line
    // sits on a backing panel: one from above the title to below the last row (the item band
    // with its marker, wider for a wider line), one behind the footer.
    EXPECT_EQ(DrawListText(ctx),
              "Rect 0 0 1920 1080 (0.03 0.04 0.07 0.85)\n"
              "RoundedRect 540 212 840 782 (0.03 0.04 0.07 0.72) r=12\n"
              "Text \"KINETRY\" 960 240 s=76 (0.96 0.84 0.36 1) [centered]\n"
              "Text \"Ready\" 960 330 s=30 (0.62 0.8 0.92 1) [centered]\n"
              "Text \"First\" 960 390 s=30 (0.82 0.86 0.92 1) [centered]\n"
              "Text \"Third\" 960 482 s=30 (0.82 0.86 0.92 1) [centered]\n"
              "Text \"Play\" 960 852 s=40 (0.72 0.74 0.8 1) [centered]\n"
              "Rect 600 918 720 64 (0.9 0.75 0.25 0.2)\n"
              "Text \">\" 562 932 s=40 (0.96 0.84 0.36 1)\n"
              "Text \"Volume\" 616 932 s=40 (1 1 1 1)\n"
              "Text \"< 80 >\" 1220 934 s=34 (0.95 0.86 0.5 1)\n"
              "RoundedRect 396 994 1128 40 (0.03 0.04 0.07 0.72) r=10\n"
              "Text \"Up/Down select  *  Left/Right adjust  *  Enter / A / click  *  Esc / B back\" 960 1000 s=24 "
              "(0.5 0.52 0.6 1) [centered]\n");
    EXPECT_TRUE(menu.IsOpaque());
}

TEST(MenuScreen, FooterAndOpacity) {
    // Just under the opacity limit: 0.79 lets the screen below show and 0.8 counts as opaque, as
    // the last two checks confirm.
    MenuScreen one(1, "T", 0.79f);
    // One plain item and no back action leave neither moving, adjusting nor going back to explain,
    // so the footer shrinks to its confirm part. Its 17 characters at 0.6 x 24 are 244.8 wide, and
    // 24 units of padding on either side give the 292.8 panel, starting at 960 - 146.4 = 813.6.
    one.AddItem("Only", [] {});
    one.OnEnter();
    UIDrawContext ctx;
    one.Render(ctx);
    // One item, no info lines: top = 540 - 32 + 50 = 558.
    EXPECT_EQ(DrawListText(ctx, 3),
              "Rect 600 558 720 64 (0.9 0.75 0.25 0.2)\n"
              "Text \">\" 562 572 s=40 (0.96 0.84 0.36 1)\n"
              "Text \"Only\" 960 572 s=40 (1 1 1 1) [centered]\n"
              "RoundedRect 813.6 994 292.8 40 (0.03 0.04 0.07 0.72) r=10\n"
              "Text \"Enter / A / click\" 960 1000 s=24 (0.5 0.52 0.6 1) [centered]\n");
    EXPECT_FALSE(one.IsOpaque());
    EXPECT_TRUE(MenuScreen(1, "T", 0.8f).IsOpaque());
}

// Every line a menu draws lies on a backing panel drawn before it, so it reads over any frame:
// a title menu, a menu of long info lines with one item, and one with info lines only.
TEST(MenuScreen, EveryLineLiesOnABackingPanel) {
    MenuScreen title(1, "KINETRY", 0.35f);
    title.SetStatus([] { return std::string("Motion matching over real motion capture  *  a NyraEngine sample"); });
    for (const char* label : {"Play", "Guided Tour", "Controls", "Credits", "Quit"}) title.AddItem(label, [] {});
    MenuScreen info(2, "CONTROLS", 0.55f);
    // Without a metrics font, 96 characters at size 30 measure 96 x 18 = 1728 units, far wider
    // than the 840-unit panel of a short menu, so the panel has to grow with its text.
    info.SetInfoLines({std::string(96, 'w'), "", "short"});
    info.AddItem("Back", [] {});
    info.SetOnBack([] {});
    // Neither items nor a back action, so the panel must be sized from the title and the info
    // lines alone.
    MenuScreen bare(3, "NOTICE", 0.2f);
    bare.SetInfoLines({"one line", "and another"});
    for (MenuScreen* menu : {&title, &info, &bare}) {
        SCOPED_TRACE(menu->title);
        menu->OnEnter();
        UIDrawContext ctx;
        menu->Render(ctx);
        std::vector<nyra::ui::UIRect> panels;
        size_t texts = 0;
        // Panels are collected in draw order, so a text is compared just with those drawn before
        // it. A panel drawn later would cover the text and does not count.
        for (const nyra::ui::UIDrawCommand& command : ctx.Commands()) {
            if (const auto* panel = std::get_if<nyra::ui::UIRoundedRectCommand>(&command.payload)) {
                // The panel has to be dense by its own alpha, since the menu's backdrop can be as
                // thin as 0.2.
                EXPECT_GE(panel->color.a, 0.7f);
                panels.push_back(panel->rect);
            }
            const auto* text = std::get_if<nyra::ui::UITextCommand>(&command.payload);
            if (!text || text->text.empty()) continue;
            ++texts;
            const float width = nyra::ui::MeasureTextWidth(text->text, text->size);
            // A centred text's position is its middle, any other text's its left edge.
            const float left = text->centered ? text->position.x - 0.5f * width : text->position.x;
            // A single panel must hold the whole text box; two panels that each cover a part do
            // not pass.
            const bool onPanel = std::any_of(panels.begin(), panels.end(), [&](const nyra::ui::UIRect& r) {
                return left >= r.x && left + width <= r.x + r.w && text->position.y >= r.y &&
                       text->position.y + text->size <= r.y + r.h;
            });
            EXPECT_TRUE(onPanel) << text->text;
        }
        // Keeps the loop from passing on an empty list. The smallest menu here draws a title and
        // two info lines, which makes three.
        EXPECT_GT(texts, 2u);
    }
}

TEST(MenuScreen, FirstCallOnlyPrimes) {
    MenuRig rig;
    // The first Drive after OnEnter just records the states. Enter is already down then, so it
    // must be released and pressed again before it confirms.
    rig.Frame(Hold(Key::Enter));  // held while the menu was pushed
    rig.Frame(Hold(Key::Enter));
    EXPECT_EQ(rig.Events(), "");
    rig.Frame(Hold(Key::Enter, false));
    rig.Frame(Hold(Key::Enter));
    EXPECT_EQ(rig.Events(), "confirm, action Item0");
    // Resuming primes again, but keeps the selection.
    rig.menu.selected = 2;
    rig.menu.OnResume();
    // Down is pressed in the priming frame after OnResume, so it is recorded as held and does not
    // move the selection from 2.
    rig.Frame(Hold(Key::Down));
    EXPECT_EQ(rig.menu.GetSelected(), 2);
    rig.menu.OnEnter();
    EXPECT_EQ(rig.menu.GetSelected(), 0);
}

TEST(MenuScreen, KeysAndGamepadMoveTheSelectionWithWrap) {
    struct Step {
        const char* what;
        std::function<void(nyra::test::UiInput&)> set;
        int selected;
        const char* events;
    };
    // The steps run in order on one rig, and each starts from the keys and the selection the
    // previous one left. With three items, up from 0 wraps to 2 and down from 2 wraps to 0.
    const std::vector<Step> steps = {
        {"prime", {}, 0, ""},
        {"up wraps to the last", Hold(Key::Up), 2, "move"},
        {"held up does not repeat", Hold(Key::Up), 2, ""},
        {"down wraps to the first",
         [](auto& in) {
             in.Key(Key::Up, false);
             in.Key(Key::Down, true);
         },
         0, "move"},
        {"release", Hold(Key::Down, false), 0, ""},
        {"up and down together",
         [](auto& in) {
             // W and S act like the arrows. Pressed in the same frame they cancel out: the
             // selection stays and no move sound plays.
             in.Key(Key::W, true);
             in.Key(Key::S, true);
         },
         0, ""},
        {"release both",
         [](auto& in) {
             in.Key(Key::W, false);
             in.Key(Key::S, false);
         },
         0, ""},
        {"dpad down", [](auto& in) { in.Pad(PadButton::DPadDown, true); }, 1, "move"},
        {"stick up", [](auto& in) {
             in.Pad(PadButton::DPadDown, false);
             // Negative y is up. The limit lies between the two stick steps: -0.6 counts as a
             // press, while exactly -0.5 does not.
             in.Stick(0, -0.6f);
         },
         0, "move"},
        {"stick at -0.5 is not up", [](auto& in) { in.Stick(0, -0.5f); }, 0, ""},
    };
    MenuRig rig;
    for (const Step& s : steps) {
        rig.Frame(s.set);
        EXPECT_EQ(rig.menu.GetSelected(), s.selected) << s.what;
        EXPECT_EQ(rig.Events(), s.events) << s.what;
    }
}

TEST(MenuScreen, PointerSelectsOnlyWhenMovedAndClicksInsideTheBand) {
    // Three items, no info lines: half = (32 + 192) / 2 = 112, top = 478; rows at 478, 558, 638.
    MenuRig rig;
    struct Step {
        const char* what;
        std::function<void(nyra::test::UiInput&)> set;
        int selected;
        const char* events;
    };
    // The band is x 600 to 1320 and each row is 64 high with a gap of 16, giving 478 to 542, 558
    // to 622 and 638 to 702. Both ends belong to the row, which the clicks at (600, 478) and
    // (1320, 702) check at opposite corners. As the steps share one rig, each button release is
    // needed before the next click can count as a press.
    const std::vector<Step> steps = {
        {"prime over item 2", [](auto& in) { in.MoveMouse(960, 650); }, 0, ""},
        {"stationary pointer leaves the keys' choice", Hold(Key::Down), 1, "move"},
        {"one pixel is not a move", [](auto& in) { in.MoveMouse(961, 650); }, 1, ""},
        {"two pixels are", [](auto& in) { in.MoveMouse(962, 651); }, 2, "move"},
        {"click on the band's left edge activates item 0",
         [](auto& in) {
             in.MoveMouse(600, 478);
             in.MouseButton(true);
         },
         0, "move, confirm, action Item0"},
        {"release", [](auto& in) { in.MouseButton(false); }, 0, ""},
        {"click right of the band does nothing",
         [](auto& in) {
             // y 560 is inside row 1, so x alone, one unit past the band, rejects this click.
             in.MoveMouse(1321, 560);
             in.MouseButton(true);
         },
         0, ""},
        {"release outside", [](auto& in) { in.MouseButton(false); }, 0, ""},
        {"click between rows does nothing",
         [](auto& in) {
             // 550 falls in the gap between row 0, ending at 542, and row 1, starting at 558. The
             // button then stays down, so the next step moves onto row 1 without a new press: it
             // selects but does not activate.
             in.MoveMouse(960, 550);
             in.MouseButton(true);
         },
         0, ""},
        {"held button moved onto a row does not click",
         [](auto& in) { in.MoveMouse(960, 560); }, 1, "move"},
        {"release", [](auto& in) { in.MouseButton(false); }, 1, ""},
        {"bottom edge of row 2 (702) clicks it",
         [](auto& in) {
             in.MoveMouse(1320, 702);
             in.MouseButton(true);
         },
         2, "move, confirm, action Item2"},
    };
    for (const Step& s : steps) {
        rig.Frame(s.set);
        EXPECT_EQ(rig.menu.GetSelected(), s.selected) << s.what;
        EXPECT_EQ(rig.Events(), s.events) << s.what;
    }
}

// A pointer resting over one row while the keys choose another: a key acts on the row the keys
// chose, a click on the row under the pointer.
TEST(MenuScreen, KeysActOnTheSelectionAndAClickOnTheRowUnderThePointer) {
    // Five items, no info lines: half = (64 + 320) / 2 = 192, top = 398; rows at 398, 478, 558, 638, 718.
    MenuRig rig(5);
    std::vector<int> adjusted;
    for (int i : {1, 3}) {
        // Packs item and step into one number: item 3 stepped by +1 records 31, and a step of -1
        // would record 29. The index is captured by value because it changes with the loop.
        rig.menu.items[static_cast<size_t>(i)].adjust = [&adjusted, i](int d) { adjusted.push_back(10 * i + d); };
        rig.menu.items[static_cast<size_t>(i)].value = [] { return std::string("v"); };
    }
    rig.menu.items[2].action = [&] { rig.events.push_back("action Item2"); };
    struct Step {
        const char* what;
        std::function<void(nyra::test::UiInput&)> set;
        int selected;
        const char* events;
    };
    // From the third step on, the pointer rests at (960, 500) inside row 1, which spans 478 to
    // 542, while the keys walk on to item 3 and back to 2. Adjusting plays the move sound without
    // changing the selection. The final click jumps back to item 1 and sounds just the
    // confirmation.
    const std::vector<Step> steps = {
        {"prime", [](auto& in) { in.MoveMouse(10, 10); }, 0, ""},
        {"the pointer is seen", {}, 0, ""},
        {"the pointer moves onto item 1", [](auto& in) { in.MoveMouse(960, 500); }, 1, "move"},
        {"down", Hold(Key::Down), 2, "move"},
        {"release", Hold(Key::Down, false), 2, ""},
        {"down again", Hold(Key::Down), 3, "move"},
        {"release again", Hold(Key::Down, false), 3, ""},
        {"right adjusts item 3, not the item under the pointer", Hold(Key::Right), 3, "move"},
        {"release right", Hold(Key::Right, false), 3, ""},
        {"up", Hold(Key::Up), 2, "move"},
        {"release up", Hold(Key::Up, false), 2, ""},
        {"enter runs item 2", Hold(Key::Enter), 2, "confirm, action Item2"},
        {"release enter", Hold(Key::Enter, false), 2, ""},
        {"a click runs the item under the pointer", [](auto& in) { in.MouseButton(true); }, 1, "confirm"},
    };
    for (const Step& s : steps) {
        rig.Frame(s.set);
        EXPECT_EQ(rig.menu.GetSelected(), s.selected) << s.what;
        EXPECT_EQ(rig.Events(), s.events) << s.what;
    }
    // Item 3 stepped by Right; item 1, clicked, stepped by +1 as a confirmed adjustable item does.
    EXPECT_EQ(adjusted, (std::vector<int>{31, 11}));
}

TEST(MenuScreen, PointerIsMappedThroughScaleAndOrigin) {
    MenuRig rig;
    // A 21:9 window of 2520 x 1080: the canvas starts 300 pixels in.
    const nyra::ui::CanvasMapping mapping = nyra::ui::ComputeCanvasMapping({0, 0, 2520, 1080});
    // One frame with the canvas mapping passed to Drive. The height of 1080 keeps the scale at 1,
    // and the spare 600 pixels of width split into 300 on each side.
    auto frame = [&](int x, int y, bool button) {
        rig.in.NextFrame();
        rig.in.MoveMouse(x, y);
        rig.in.MouseButton(button);
        rig.menu.Drive(rig.in.input, mapping.scaleX, mapping.scaleY, mapping.originX, mapping.originY, false);
    };
    // Spent on priming, so that the button in the next frame counts as a press.
    frame(0, 0, false);
    frame(300 + 960, 650, true);  // the click selects without a move sound
    EXPECT_EQ(rig.Events(), "confirm, action Item2");
    EXPECT_EQ(rig.menu.GetSelected(), 2);
    // Moves off the band with the button up, so the following frame is a new press and its
    // position alone makes it do nothing.
    frame(300 + 599, 650, false);
    frame(300 + 599, 650, true);  // canvas x 599: left of the band
    EXPECT_EQ(rig.Events(), "");
}

TEST(MenuScreen, ConfirmOnAnAdjustableItemStepsIt) {
    MenuRig rig(2);
    std::vector<int> steps;
    rig.menu.items[1].adjust = [&](int d) { steps.push_back(d); };
    rig.menu.items[1].value = [] { return std::string("x"); };
    rig.Frame();
    rig.Frame(Hold(Key::Down));
    // Drops the move event of reaching item 1, leaving the list below to the adjustments.
    rig.Events();
    rig.Frame(Hold(Key::Left));
    rig.Frame(Hold(Key::Left, false));
    rig.Frame(Hold(Key::Right));
    rig.Frame(Hold(Key::Right, false));
    // Confirming an adjustable item steps it by +1 and sounds "confirm", whereas Left and Right
    // sound "move". The item still has the action the rig gave it, and that must not run.
    rig.Frame(Hold(Key::Enter));
    EXPECT_EQ(steps, (std::vector<int>{-1, +1, +1}));
    EXPECT_EQ(rig.Events(), "move, move, confirm");  // no action ran
    // Left on an item without adjust does nothing.
    rig.Frame(Hold(Key::Enter, false));
    // Goes back to item 0, which has an action but no adjust callback.
    rig.Frame(Hold(Key::Up));
    rig.Events();
    rig.Frame(Hold(Key::Left));
    EXPECT_EQ(rig.Events(), "");
}

TEST(MenuScreen, BackRunsOnEscapeOrGamepadB) {
    MenuRig rig;
    rig.Frame();
    // Escape reaches Drive as its own argument, not through the key states, so no key is set here.
    rig.Frame({}, true);
    EXPECT_EQ(rig.Events(), "back");
    rig.Frame([](auto& in) { in.Pad(PadButton::B, true); });
    EXPECT_EQ(rig.Events(), "back");
    rig.Frame([](auto& in) { in.Pad(PadButton::B, true); });  // held
    EXPECT_EQ(rig.Events(), "");
    // Confirm in the same frame wins over back.
    rig.Frame([](auto& in) {
        // Releases B from the step before, so that the back request in this frame comes from
        // Escape alone.
        in.Pad(PadButton::B, false);
        in.Key(Key::Space, true);
    }, true);
    EXPECT_EQ(rig.Events(), "confirm, action Item0");

    // Back has to work in a menu without items, where there is no selection to act on.
    MenuRig empty(0);
    empty.Frame();
    empty.Frame({}, true);
    EXPECT_EQ(empty.Events(), "back");
    // With neither items nor a back action, Escape produces no event.
    MenuRig silent(0, false);
    silent.Frame();
    silent.Frame({}, true);
    EXPECT_EQ(silent.Events(), "");
}

TEST(MenuScreen, CaptureMakesEveryStateFalse) {
    MenuRig rig;
    rig.Frame();
    // Capture starts after the priming frame, so without it the Down and A presses that follow
    // would move and confirm.
    rig.in.input.SetCaptured(true);
    rig.Frame(Hold(Key::Down));
    rig.Frame([](auto& in) { in.Pad(PadButton::A, true); });
    EXPECT_EQ(rig.Events(), "");
    EXPECT_EQ(rig.menu.GetSelected(), 0);
}

TEST(MenuScreen, ACallbackMayRedefineTheMenuWhileItRuns) {
    MenuRig rig;
    // Clearing the items destroys the stored function that this very call came from, and the line
    // after it still uses the captures. The callable being run must therefore outlive the item,
    // and the menu cannot go back to the item once the action returns.
    rig.menu.items[0].action = [&] {
        rig.menu.items.clear();
        rig.menu.onBack = nullptr;
        rig.events.push_back("cleared");
    };
    rig.Frame();
    // Escape is down in the same frame, yet the confirmation wins and no back event is recorded.
    rig.Frame(Hold(Key::Enter), true);
    EXPECT_EQ(rig.Events(), "confirm, cleared");
    EXPECT_TRUE(rig.menu.items.empty());
    rig.Frame(Hold(Key::Enter, false), true);  // no back action left
    EXPECT_EQ(rig.Events(), "");
}

TEST(MenuScreen, TheMenuHookDrivesAnyMenuOnTopInsideAPass) {
    nyra::test::LogCapture log;
    nyra::ui::ScreenManager manager;
    auto title = std::make_unique<MenuScreen>(1, "TITLE", 0.9f);
    std::vector<std::string> events;
    title->AddItem("Play", [&] {
        manager.PushScreen(kHUDScreenId);  // waits for the end of the hook's pass
        // Records the stack size right after the push. It is still 1, which shows that the push
        // had not taken effect while the action was running.
        events.push_back(std::to_string(manager.GetStack().size()));
    });
    // Ownership moves to the manager; the returned pointer is the same screen that FindScreen
    // gives for id 1.
    MenuScreen* menu = RegisterMenuScreen(manager, std::move(title));
    EXPECT_EQ(manager.FindScreen(1), menu);
    nyra::test::UiInput in;
    const nyra::ui::CanvasMapping mapping;
    EXPECT_FALSE(DriveTopMenu(manager, in.input, mapping, false));  // empty stack
    manager.PushScreen(1);
    // Returns true because a menu is on top, although this first call just primes it.
    EXPECT_TRUE(DriveTopMenu(manager, in.input, mapping, false));
    in.NextFrame();
    in.Key(Key::Enter, true);
    EXPECT_TRUE(DriveTopMenu(manager, in.input, mapping, false));
    EXPECT_EQ(events, (std::vector<std::string>{"1"}));
    // The unregistered HUD is reported in the log and the menu stays on top, which the second half
    // of the test relies on.
    EXPECT_TRUE(log.Contains("ScreenManager::PushScreen: screen id=5 not registered"));
    // With the screen registered the push still waits for the end of the hook.
    manager.RegisterScreen(std::make_unique<HUDScreen>());
    in.NextFrame();
    // Enter is still down from the first activation and must be released in a frame of its own
    // before it can confirm again.
    in.Key(Key::Enter, false);
    DriveTopMenu(manager, in.input, mapping, false);
    in.NextFrame();
    in.Key(Key::Enter, true);
    DriveTopMenu(manager, in.input, mapping, false);
    // The second entry is 1 too: even with the HUD registered, the action sees the menu alone on
    // the stack. The HUD is on top once the hook has returned.
    EXPECT_EQ(events, (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(manager.GetTop()->GetId(), kHUDScreenId);
}
