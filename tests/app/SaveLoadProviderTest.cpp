// The save system behind the save/load screen: eight rows named after the slots, a saved slot
// reading "Saved game" with its time, delete, and back as a pop of the stack.
#include <gtest/gtest.h>

#include "app/SaveLoadProvider.h"
#include "support/TestSupport.h"
#include "ui/ScreenManager.h"
#include "ui/screens/SaveLoadScreen.h"
#include "world/SaveSystem.h"
#include "world/World.h"

using namespace nyra;

namespace {
// Checks the save/load screen against the process-wide SaveSystem by calling its buttons' onClick
// handlers directly, then checks what opening it through a ScreenManager returns and changes.
// RowText flattens a row by joining the text widgets of its first child with a bar after each, so
// an empty widget still shows as a bar. The first test installs the provider before it enters the
// screen.
std::string RowText(const screens::SaveLoadScreen& screen, int i) {
    std::string text;
    // Each child here must be a TextWidget, because the static_cast does not check it.
    for (const auto& child : screen.GetSlotList()->children[i]->children[0]->children)
        text += static_cast<ui::TextWidget*>(child.get())->text + "|";
    return text;
}
} // namespace

TEST(SaveLoadProvider, RowsFollowTheSaveSystemsSlots) {
    test::TempDir dir;
    core::SaveSystem& saves = core::SaveSystem::Get();
    // The SaveSystem outlives this test, so its directory is remembered here and put back at the
    // end.
    const std::string previous = saves.SaveDirectory();
    saves.SetSaveDirectory(dir / "SaveGames");
    core::World world;
    int pops = 0;
    core::SaveFrontEndHooks hooks;
    hooks.world = [&] { return &world; };
    hooks.popScreen = [&] { ++pops; };
    screens::SaveLoadScreen screen;
    app::InstallSaveLoadProvider(screen, hooks);
    // The mode is set before OnEnter, and in this mode the action button saves.
    screen.mode = screens::SaveLoadScreen::kModeSave;
    screen.OnEnter();
    ASSERT_EQ(screen.GetSlots().size(), 8u);
    EXPECT_EQ(RowText(screen, 0), "Slot 1|(empty)|");
    screen.Select(2);
    screen.GetActionButton()->onClick();
    ASSERT_EQ(saves.ListSaves().size(), 1u);
    // Slot names count from 0 and row labels from 1, so row 2 is slot2 and reads "Slot 3".
    EXPECT_STREQ(saves.ListSaves()[0].name, "slot2");
    const std::string time = core::FormatSaveTime(saves.ListSaves()[0].timestamp);
    ASSERT_FALSE(time.empty());
    // The double bar is an empty text widget after the time, which an empty slot's row lacks.
    EXPECT_EQ(RowText(screen, 2), "Slot 3|Saved game|" + time + "||");
    screen.Select(2);
    screen.GetDeleteButton()->onClick();
    EXPECT_TRUE(saves.ListSaves().empty());
    EXPECT_EQ(RowText(screen, 2), "Slot 3|(empty)|");
    screen.GetBackButton()->onClick();
    EXPECT_EQ(pops, 1);
    saves.SetSaveDirectory(previous);
}

// screen.saveload while the screen is open: the push is refused, and the open screen keeps the
// mode its title shows.
TEST(SaveLoadProvider, OpeningTheOpenScreenLeavesItsModeAndTitle) {
    EXPECT_EQ(app::OpenSaveLoadScreen(nullptr, 0), core::SaveLoadScreenOpen::NoScreenManager);
    ui::ScreenManager screens;
    EXPECT_EQ(app::OpenSaveLoadScreen(&screens, 0), core::SaveLoadScreenOpen::NoScreen);
    auto owned = std::make_unique<screens::SaveLoadScreen>();
    // The raw pointer is taken before the move, since owned is null afterwards.
    screens::SaveLoadScreen* screen = owned.get();
    screens.RegisterScreen(std::move(owned));

    EXPECT_EQ(app::OpenSaveLoadScreen(&screens, screens::SaveLoadScreen::kModeSave), core::SaveLoadScreenOpen::Opened);
    ASSERT_EQ(screens.GetTop(), screen);
    ASSERT_NE(screen->GetTitle(), nullptr);
    EXPECT_EQ(screen->GetTitle()->text, "SAVE GAME");

    EXPECT_EQ(app::OpenSaveLoadScreen(&screens, screens::SaveLoadScreen::kModeLoad), core::SaveLoadScreenOpen::AlreadyOpen);
    EXPECT_EQ(screen->mode, screens::SaveLoadScreen::kModeSave);
    EXPECT_EQ(screen->GetTitle()->text, "SAVE GAME");
    EXPECT_EQ(screens.GetStack().size(), 1u);

    screens.PopScreen();
    EXPECT_EQ(app::OpenSaveLoadScreen(&screens, screens::SaveLoadScreen::kModeLoad), core::SaveLoadScreenOpen::Opened);
    EXPECT_EQ(screen->GetTitle()->text, "LOAD GAME");
}
