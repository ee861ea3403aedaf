// The save and load screen: its default rows, selection by click and Up/Down, the three
// buttons over the selected row, Escape, and rebuilds that outlive the pressed button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiTestInput.h"
#include "support/TestSupport.h"
#include "ui/screens/SaveLoadScreen.h"

using namespace nyra;
using namespace nyra::screens;
using core::Key;

namespace {
// Every input in these tests goes through Frame, which also expects HandleInput to return true, so
// a screen that refuses input fails there. The log is declared before the screen, so it is
// constructed first and destroyed last, and catches what the screen logs over its whole life.
struct Rig {
    void Frame(const std::function<void(test::UiInput&)>& set) {
        in.NextFrame();
        set(in);
        EXPECT_TRUE(screen.HandleInput(in.input));
    }
    // The centre is worked out before the first frame, and w is not read again, because a handler
    // may rebuild the list and free the widget. The cast drops fractions: x 100 with width 51
    // gives 125. Press and release take a frame each.
    void Click(const ui::Widget& w) {
        const int x = static_cast<int>(w.rect.x + w.rect.w / 2), y = static_cast<int>(w.rect.y + w.rect.h / 2);
        Frame([&](test::UiInput& i) {
            i.MoveMouse(x, y);
            i.MouseButton(true);
        });
        Frame([](test::UiInput& i) { i.MouseButton(false); });
    }
    // The release frame lets the next Press of the same key count as a new key-down.
    void Press(Key key) {
        Frame([&](test::UiInput& i) { i.Key(key, true); });
        Frame([&](test::UiInput& i) { i.Key(key, false); });
    }
    // The index is not checked, and the reference belongs to the current list: fetch the row again
    // after anything that may rebuild it.
    const ui::Widget& Row(int i) const { return *screen.GetSlotList()->children[i]; }
    // Joins the texts under the row's first child, each followed by a bar, so an empty text still
    // shows as a bare bar. The cast is unchecked and needs those children to be text widgets.
    std::string RowText(int i) const {
        std::string text;
        for (const auto& child : Row(i).children[0]->children) text += static_cast<ui::TextWidget*>(child.get())->text + "|";
        return text;
    }

    test::LogCapture log;
    SaveLoadScreen screen;
    test::UiInput in;
};
} // namespace

TEST(SaveLoadScreen, WithoutAProviderItShowsEightEmptyRows) {
    Rig rig;
    rig.screen.OnEnter();
    EXPECT_TRUE(rig.log.Contains("[App] SaveLoadScreen: entered (mode=Load)"));
    EXPECT_EQ(rig.screen.GetTitle()->text, "LOAD GAME");
    EXPECT_EQ(rig.screen.GetActionButton()->label, "Load");
    ASSERT_EQ(rig.screen.GetSlotList()->children.size(), 8u);
    EXPECT_EQ(rig.RowText(0), "Slot 1|(empty)|");
    EXPECT_EQ(rig.RowText(7), "Slot 8|(empty)|");
    EXPECT_EQ(rig.screen.GetSelected(), -1);
}

TEST(SaveLoadScreen, RowsAreSelectedByClickOrUpAndDown) {
    Rig rig;
    rig.screen.OnEnter();
    rig.Click(rig.Row(2));
    EXPECT_EQ(rig.screen.GetSelected(), 2);
    EXPECT_EQ(static_cast<const ui::PanelWidget&>(rig.Row(2)).background.b, 0.4f);  // highlighted
    rig.Press(Key::Down);
    EXPECT_EQ(rig.screen.GetSelected(), 3);
    // From row 3 the four presses go to 2, 1, 0 and then round to 7.
    rig.Press(Key::Up);
    rig.Press(Key::Up);
    rig.Press(Key::Up);
    rig.Press(Key::Up);
    EXPECT_EQ(rig.screen.GetSelected(), 7);  // wraps past the first row
}

TEST(SaveLoadScreen, SaveActsOnTheSelectedRowAndRebuildsFromTheProvider) {
    Rig rig;
    std::vector<SaveSlotInfo> rows(8);
    for (int i = 0; i < 8; ++i) rows[i].label = "Slot " + std::to_string(i + 1);
    std::vector<int> saved;
    // The lambda returns a copy of rows but captures the vector by reference, so a later call sees
    // what the save callback wrote.
    rig.screen.SetSlotProvider([&] { return rows; });
    rig.screen.SetOnSave([&](int i) {
        saved.push_back(i);
        rows[i] = {true, rows[i].label, "2026-12-26 18:00", "", "Saved game"};
    });
    rig.screen.mode = SaveLoadScreen::kModeSave;
    rig.screen.OnEnter();
    EXPECT_EQ(rig.screen.GetTitle()->text, "SAVE GAME");
    // Without a selection Save does nothing.
    rig.Click(*rig.screen.GetActionButton());
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(rig.log.Contains("SaveLoad: saving"));
    rig.Click(rig.Row(0));
    rig.Click(*rig.screen.GetActionButton());
    EXPECT_EQ(saved, std::vector<int>{0});
    EXPECT_EQ(rig.log.Count("[App] SaveLoad: saving to slot 0"), 1u);
    // The row shows label, fifth field, third field, fourth field. The fourth is empty here, hence
    // the two bars at the end.
    EXPECT_EQ(rig.RowText(0), "Slot 1|Saved game|2026-12-26 18:00||");
}

TEST(SaveLoadScreen, DeleteWithoutProviderEmptiesTheRowButKeepsItsLabel) {
    Rig rig;
    rig.screen.OnEnter();
    rig.screen.OnExit();
    // Rows kept from the last visit: make one occupied through a provider-less screen.
    std::vector<SaveSlotInfo> rows = {{true, "Quick", "today", "1h", "Docks"}, {false, "Other", "", "", ""}};
    rig.screen.SetSlotProvider([&] { return rows; });
    rig.screen.OnEnter();
    // The two rows came from the provider during OnEnter. With it gone, the screen has only its
    // own copy to change.
    rig.screen.SetSlotProvider(nullptr);
    std::vector<int> deleted;
    // The callback only records the index, so the emptied row checked below is the screen's own
    // work.
    rig.screen.SetOnDelete([&](int i) { deleted.push_back(i); });
    rig.Click(rig.Row(1));
    rig.Click(*rig.screen.GetDeleteButton());  // an empty row: nothing
    EXPECT_TRUE(deleted.empty());
    rig.Click(rig.Row(0));
    rig.Click(*rig.screen.GetDeleteButton());
    EXPECT_EQ(deleted, std::vector<int>{0});
    EXPECT_EQ(rig.log.Count("[App] SaveLoad: deleting slot 0"), 1u);
    EXPECT_EQ(rig.RowText(0), "Quick|(empty)|");
    EXPECT_EQ(rig.screen.GetSelected(), -1);
}

TEST(SaveLoadScreen, EscapeGoesBackWithoutTheBackLine) {
    Rig rig;
    int back = 0;
    rig.screen.SetOnBack([&] { ++back; });
    rig.screen.OnEnter();
    rig.Press(Key::Escape);
    EXPECT_EQ(back, 1);
    EXPECT_FALSE(rig.log.Contains("SaveLoad: back"));
    rig.Click(*rig.screen.GetBackButton());
    EXPECT_EQ(back, 2);
    // Back has run twice by now, but only the button logs it.
    EXPECT_EQ(rig.log.Count("[App] SaveLoad: back"), 1u);
    // Held, Escape acts once.
    rig.Frame([](test::UiInput& i) { i.Key(Key::Escape, true); });
    // Nothing releases the key here, so Escape stays down for a second frame and the count rises
    // only from 2 to 3.
    rig.Frame([](test::UiInput&) {});
    EXPECT_EQ(back, 3);
}

TEST(SaveLoadScreen, ABackCallbackThatClosesTheScreenOutlivesTheButton) {
    Rig rig;
    ui::ButtonWidget* back = nullptr;
    std::string label;
    // Captures the pointer by reference, since it is filled in only after OnEnter.
    rig.screen.SetOnBack([&] {
        rig.screen.OnExit();
        // Reads the button after OnExit has dropped the widget tree, which is valid only if the
        // pressed button is kept alive until its callback returns.
        label = back->label;
    });
    rig.screen.OnEnter();
    back = rig.screen.GetBackButton();
    rig.Click(*back);
    EXPECT_EQ(label, "Back");
    EXPECT_EQ(rig.screen.GetRoot(), nullptr);
    EXPECT_TRUE(rig.log.Contains("[App] SaveLoadScreen: exited"));
}
