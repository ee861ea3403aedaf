/*
 * Runs console command lines and save screen callbacks against the process-wide SaveSystem and
 * checks the replies, the slot files on disk and the hook calls they cause. The commands reach the
 * fixture through the hooks registered in SetUp, so a test steers them by changing m_HasWorld or
 * m_ScreenResult and reads the effects from m_Commits, m_Modes and m_Pops. The screen callbacks
 * are built from a copy of the same hooks and work on the same slot files.
 */
#include "world/SaveGameCommands.h"

#include <sys/time.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Console.h"
#include "core/Files.h"
#include "world/SaveSystem.h"
#include "world/World.h"

using namespace nyra;
using nyra::core::ConsoleSystem;
using nyra::core::SaveSystem;
using nyra::core::World;

namespace {

// The process-wide save system pointed at a fresh folder, binary slots, for one test.
class SaveFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        SaveSystem::Get().SetSaveDirectory(m_Dir.Path());
        SaveSystem::Get().SetBackends(nullptr, nullptr);
        core::SaveFrontEndHooks hooks;
        // Looks at m_HasWorld on each call, so a test can take the World away halfway without
        // registering again.
        hooks.world = [this] { return m_HasWorld ? &m_World : nullptr; };
        hooks.recordSaveCommit = [this](const std::string& kind, const std::string& slot) {
            m_Commits.push_back(kind + ":" + slot);
        };
        // The mode is recorded whatever the result, so m_Modes lists requests and not screens that
        // opened.
        hooks.openSaveLoadScreen = [this](uint8_t mode) {
            m_Modes.push_back(mode);
            return m_ScreenResult;
        };
        hooks.popScreen = [this] { ++m_Pops; };
        m_Hooks = hooks;
        core::RegisterSaveGameCommands(hooks);
    }
    void TearDown() override {
        // The handlers hold this fixture: leave none behind that could outlive it.
        core::RegisterSaveGameCommands(core::SaveFrontEndHooks{});
        // The save system outlives the fixture and must not go on pointing at this test's folder.
        SaveSystem::Get().SetSaveDirectory("");
    }

    std::string Run(const std::string& line) { return ConsoleSystem::Get().ExecuteCommand(line); }

    test::TempDir m_Dir;
    World m_World;
    bool m_HasWorld = true;
    std::vector<std::string> m_Commits;
    std::vector<uint8_t> m_Modes;
    core::SaveLoadScreenOpen m_ScreenResult = core::SaveLoadScreenOpen::Opened;
    int m_Pops = 0;
    core::SaveFrontEndHooks m_Hooks;
};

} // namespace

TEST_F(SaveFrontEnd, SaveAndLoadCommandsReplyWithTheEntityCount) {
    m_World.CreateEntity();
    m_World.CreateEntity();
    EXPECT_EQ(Run("save"), "usage: save <slot>");
    // Words after the slot name are ignored.
    EXPECT_EQ(Run("save quick extra"), "saved 'quick' (2 entities)");
    EXPECT_EQ(m_Commits, std::vector<std::string>{"named:quick"});
    EXPECT_EQ(Run("load"), "usage: load <slot>");
    // Loading adds to the World instead of replacing it: the two entities already there plus two
    // from the file make four.
    EXPECT_EQ(Run("load quick"), "loaded 'quick' (4 entities)");
    EXPECT_EQ(Run("load nothing"), "load failed (no such save?): nothing");
    // A slot name that would lead out of the save folder is refused.
    EXPECT_EQ(Run("save ../up"), "save failed: ../up");
    // Still only the first save: neither loads nor failed saves are recorded as commits.
    EXPECT_EQ(m_Commits.size(), 1u);

    m_HasWorld = false;
    EXPECT_EQ(Run("save quick"), "no ECS world");
    EXPECT_EQ(Run("load quick"), "no ECS world");
}

// A load that fails for another reason than a missing file says which.
TEST_F(SaveFrontEnd, LoadOfAFolderOrFifoRepliesWithTheRealReason) {
    std::filesystem::create_directories(m_Dir / "folder.sav");
    // A plain open of a FIFO for reading waits for a writer, so a load that did not check the file
    // type first would hang here.
    test::MakeFifo(m_Dir / "pipe.sav");
    EXPECT_EQ(Run("load folder"), "load failed: folder ('" + (m_Dir / "folder.sav") + "' is a folder)");
    EXPECT_EQ(Run("load pipe"), "load failed: pipe ('" + (m_Dir / "pipe.sav") + "' is a FIFO)");
    // The file exists but holds just four bytes, so the reply must not claim that the save is
    // missing.
    test::WriteTextFile(m_Dir / "short.sav", "NYRA");
    EXPECT_EQ(Run("load short"), "load failed: short (the slot file was refused; the log says why)");
    EXPECT_EQ(Run("load nothing"), "load failed (no such save?): nothing");
}

TEST_F(SaveFrontEnd, FailedWriteIsNeverReportedAsSaved) {
    // Names the step at which the atomic write is made to fail. It is a global, so it is cleared
    // right after the command, before any check, and later saves write normally.
    core::detail::g_FailAtomicWriteAt = "write";
    const std::string reply = Run("save quick");
    core::detail::g_FailAtomicWriteAt = nullptr;
    EXPECT_EQ(reply, "save failed: quick");
    // The commit hook may run only after the write has succeeded.
    EXPECT_TRUE(m_Commits.empty());
}

TEST_F(SaveFrontEnd, SavesAndSavedelCommands) {
    EXPECT_EQ(Run("saves"), "no saves");
    // Listing goes by file name alone; this content is no valid save.
    test::WriteTextFile(m_Dir / "one.sav", "x");
    EXPECT_EQ(Run("saves"), "save slots: one");
    test::WriteTextFile(m_Dir / "two.json", "x");
    EXPECT_EQ(Run("savedel"), "usage: savedel <slot>");
    // A .json slot is listed, but with binary slots in use deleting looks for the .sav file only,
    // so 'two' is still there at the end.
    EXPECT_EQ(Run("savedel two"), "no such save: two");
    m_HasWorld = false; // deleting needs no World
    EXPECT_EQ(Run("savedel one"), "deleted 'one'");
    EXPECT_EQ(Run("saves"), "save slots: two");
}

TEST_F(SaveFrontEnd, ScreenCommandChoosesSaveModeOnlyForTheExactWord) {
    EXPECT_EQ(Run("screen.saveload save"), "opened save/load (mode=save)");
    EXPECT_EQ(Run("screen.saveload SAVE"), "opened save/load (mode=load)");
    EXPECT_EQ(Run("screen.saveload"), "opened save/load (mode=load)");
    // 0 is save and 1 is load. Any word but the exact lowercase "save", or none, means load.
    EXPECT_EQ(m_Modes, (std::vector<uint8_t>{0, 1, 1}));
    m_ScreenResult = core::SaveLoadScreenOpen::AlreadyOpen;
    EXPECT_EQ(Run("screen.saveload"), "save/load is already open (mode unchanged)");
    m_ScreenResult = core::SaveLoadScreenOpen::NoScreen;
    EXPECT_EQ(Run("screen.saveload load"), "no save/load screen registered");
    m_ScreenResult = core::SaveLoadScreenOpen::NoScreenManager;
    EXPECT_EQ(Run("screen.saveload load"), "no screen manager (render-test/headless?)");
    // Without an open hook the command replies just as it does when there is no screen manager.
    core::RegisterSaveGameCommands(core::SaveFrontEndHooks{});
    EXPECT_EQ(Run("screen.saveload"), "no screen manager (render-test/headless?)");
}

TEST_F(SaveFrontEnd, ScreenListShowsEightRowsFilledFromSlotFiles) {
    test::WriteTextFile(m_Dir / "slot3.sav", "x");
    // Slot names are matched with their case, so this file must not fill row 1.
    test::WriteTextFile(m_Dir / "Slot1.sav", "x");
    // Access time first, then modification time. A fixed value makes the expected row text
    // independent of when the test runs.
    const timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimes((m_Dir / "slot3.sav").c_str(), times), 0);

    const core::SaveLoadScreenCallbacks callbacks = core::MakeSaveLoadScreenCallbacks(m_Hooks);
    const std::vector<core::SaveLoadSlot> rows = callbacks.list();
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].label, "Slot " + std::to_string(i + 1));
        // Row i stands for the file slot<i> but its label counts from 1, so slot3.sav fills the
        // row labelled "Slot 4".
        EXPECT_EQ(rows[i].occupied, i == 3);
        EXPECT_TRUE(rows[i].playTime.empty());
    }
    EXPECT_EQ(rows[3].sceneText, "Saved game");
    EXPECT_EQ(rows[3].time, core::FormatSaveTime(1700000000));
    EXPECT_EQ(rows[3].time.size(), 16u); // "YYYY-MM-DD HH:MM"
    EXPECT_TRUE(rows[0].time.empty());
}

TEST_F(SaveFrontEnd, ScreenCallbacksSaveLoadDeleteAndClose) {
    const core::SaveLoadScreenCallbacks callbacks = core::MakeSaveLoadScreenCallbacks(m_Hooks);
    m_World.CreateEntity();
    callbacks.save(2);
    EXPECT_TRUE(core::FileExists(m_Dir / "slot2.sav"));
    EXPECT_EQ(m_Commits, std::vector<std::string>{"named:slot2"});
    EXPECT_TRUE(callbacks.list()[2].occupied);
    callbacks.load(2);
    // One entity was there and the load adds the saved one.
    EXPECT_EQ(m_World.LiveCount(), 2);
    callbacks.remove(2);
    EXPECT_FALSE(core::FileExists(m_Dir / "slot2.sav"));
    callbacks.close();
    EXPECT_EQ(m_Pops, 1);

    m_HasWorld = false;
    // With no World there is nothing to write, so the callback must not leave an empty slot file
    // behind.
    callbacks.save(4);
    EXPECT_FALSE(core::FileExists(m_Dir / "slot4.sav"));
}
