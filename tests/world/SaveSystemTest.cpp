/*
 * Drives the save slots through files in temporary directories and checks return values, world
 * contents and exact log lines. A slot takes one of two forms: with no backends set it is a
 * 356-byte binary record holding little more than an entity count, and with the scene backends it
 * is the scene text of the whole world. That difference decides what a load does, since a binary
 * slot adds bare entities to the world while a scene slot replaces what is there. The tests set
 * the save directory before they save, and start a log capture before the call whose lines they
 * check. The last group breaks or kills a save part-way and expects the slot on disk to load
 * still.
 */
#include "world/SaveSystem.h"

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Files.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/World.h"

using namespace nyra;
using nyra::core::SaveSystem;
using nyra::core::World;

namespace {

// The Transform matters for the scene backends, whose loader rejects a slot when none of its
// entities has one. The binary form stores just the number of entities, so there it makes no
// difference.
void AddEntities(World& world, int count) {
    for (int i = 0; i < count; ++i) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, Transform{});
    }
}

// Sorted because a directory is read in no fixed order. Duplicates stay in, so two files that
// share a stem show up as two equal names.
std::vector<std::string> ListedNames(const SaveSystem& saves) {
    std::vector<std::string> names;
    for (const core::SaveSlotInfo& info : saves.ListSaves()) names.emplace_back(info.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Sets access and modification time to a whole second, so the listed timestamp can be compared
// exactly. A failed ASSERT in here returns from this helper alone; the calling test is marked
// failed but runs on.
void SetMtime(const std::string& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

} // namespace

// ---- Paths and names -------------------------------------------------------------------------

TEST(SaveSlots, SlotPathJoinsWithOneSlash) {
    SaveSystem saves;
    // With no directory set the path is the bare file name, relative to the working directory.
    EXPECT_EQ(saves.SlotPath("a"), "a.sav");
    test::TempDir dir;
    saves.SetSaveDirectory(dir / "saves");
    // Setting the directory also creates it when it does not exist yet.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "saves"));
    EXPECT_EQ(saves.SlotPath("a"), dir / "saves/a.sav");
    saves.SetSaveDirectory(dir / "saves/");
    EXPECT_EQ(saves.SlotPath("a"), dir / "saves/a.sav");
}

TEST(SaveSlots, NamesThatArePathsAreRefused) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir / "saves");
    World world;
    // The last entry passes its length of 3, since otherwise the string would end at the NUL and
    // become "a", which is a valid name.
    const std::vector<std::string> refused = {"../escape", "a/b", "a\\b", "/tmp/abs", "..", std::string("a\0b", 3)};
    for (const std::string& slot : refused) {
        SCOPED_TRACE(slot);
        test::LogCapture log;
        EXPECT_FALSE(SaveSystem::IsValidSlotName(slot));
        EXPECT_FALSE(saves.SaveGame(world, slot));
        EXPECT_FALSE(saves.LoadGame(world, slot));
        EXPECT_FALSE(saves.DeleteSave(slot));
        // One line each from save, load and delete. The direct IsValidSlotName call adds none, so
        // a count of 4 would mean that the check itself had begun to log.
        EXPECT_EQ(log.Count("[Gameplay] Refused save slot name"), 3u);
    }
    // This is where "../escape" would have landed, one level above the save directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.sav"));
    EXPECT_TRUE(SaveSystem::IsValidSlotName("slot0"));
    EXPECT_TRUE(SaveSystem::IsValidSlotName("Quick save 1.2"));
}

// ---- Binary slots ----------------------------------------------------------------------------

TEST(SaveSlots, BinarySlotHasTheFixedLayoutAndTheUnixTime) {
    // The layout, by offset: magic at 0, version at 4, name from 8, zeros from 80 to 343, then a
    // second header for the world with magic at 344, version at 348 and entity count at 352. The
    // count's four bytes end the record at 356. Numbers are little-endian, and the name's 63
    // characters plus NUL end at 71, which leaves 72 to 79 for the time.
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    World world;
    AddEntities(world, 3);
    // The clock may tick during the save, so the stored time is checked against a reading from
    // before and one from after.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(saves.SaveGame(world, "quick"));
    const int64_t after = std::time(nullptr);
    const std::optional<std::string> bytes = core::ReadWholeFile(saves.SlotPath("quick"));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 356u);
    EXPECT_EQ(bytes->substr(0, 8), std::string("ARYN\x01\0\0\0", 8));
    // Built from a bare pointer, so it stops at the first NUL and gives the name without its
    // padding.
    EXPECT_EQ(std::string(bytes->data() + 8), "quick");
    EXPECT_EQ(bytes->substr(344, 12), std::string("ARYN\x01\0\0\0\x03\0\0\0", 12));
    EXPECT_EQ(bytes->substr(80, 264), std::string(264, '\0'));
    const std::optional<core::BinarySlot> slot = SaveSystem::DecodeBinarySlot(*bytes, "quick", "p");
    ASSERT_TRUE(slot);
    EXPECT_GE(slot->savedAt, before);
    EXPECT_LE(slot->savedAt, after);
}

// A binary load adds to the world and does not clear it first: 5 entities plus the 3 named by the
// slot make 8.
TEST(SaveSlots, BinaryLoadAddsComponentlessEntities) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    test::WriteTextFile(saves.SlotPath("three"), SaveSystem::EncodeBinarySlot("three", 0, 3));
    World world;
    AddEntities(world, 5);
    test::LogCapture log;
    ASSERT_TRUE(saves.LoadGame(world, "three"));
    EXPECT_EQ(world.LiveCount(), 8);
    EXPECT_TRUE(log.Contains("[Gameplay] Game loaded from slot 'three'"));
}

TEST(SaveSlots, NewerWorldVersionWarnsAndLoads) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    std::string bytes = SaveSystem::EncodeBinarySlot("v2", 0, 1);
    // Offset 348 is the low byte of the world version, which goes from 1 to 2. A newer version
    // here just warns, whereas a 2 in the file version at offset 4 is refused.
    bytes[348] = 2;
    test::WriteTextFile(saves.SlotPath("v2"), bytes);
    World world;
    test::LogCapture log;
    EXPECT_TRUE(saves.LoadGame(world, "v2"));
    EXPECT_TRUE(log.Contains("[Core] Scene version 2 is newer than supported (1)"));
    EXPECT_EQ(world.LiveCount(), 1);
}

// Every length short of the full slot fails, and the world is untouched.
TEST(SaveSlots, TruncatedSlotFailsAtEveryByteBoundary) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    // The full slot is 356 bytes, so the loop tries 0 to 355 and leaves out the one length that
    // would load.
    const std::string full = SaveSystem::EncodeBinarySlot("cut", 1700000000, 4);
    for (size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        test::WriteTextFile(saves.SlotPath("cut"), full.substr(0, size));
        World world;
        AddEntities(world, 2);
        test::LogCapture log;
        EXPECT_FALSE(saves.LoadGame(world, "cut"));
        EXPECT_EQ(world.LiveCount(), 2);
        const std::string path = saves.SlotPath("cut");
        // Below 8 bytes the file's own magic and version are incomplete. From 8 to 347 the world
        // magic, which ends at byte 347, is cut and reads as 0. From 348 to 355 the magic is whole
        // and only the version or count is short, so the message can give the sizes.
        if (size < 8) {
            EXPECT_TRUE(log.Contains("[Gameplay] Invalid save file format in '" + path + "'"));
        } else if (size < 348) {
            EXPECT_TRUE(log.Contains("[Core] Invalid scene file magic: 0x0"));
            EXPECT_TRUE(log.Contains("[Gameplay] Failed to deserialize world from save 'cut'"));
        } else {
            EXPECT_TRUE(log.Contains("[Gameplay] Save file '" + path + "' is truncated (" + std::to_string(size) +
                                     " of 356 bytes)"));
        }
        EXPECT_FALSE(log.Contains("Game loaded"));
    }
}

TEST(SaveSlots, MalformedSlotsAreRefused) {
    struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
        std::string line;
    };
    // Each row overwrites one field of a good slot. The world magic bytes 01 02 03 04 read
    // little-endian as 0x4030201, and four FF bytes make a count of 4294967295, which has to be
    // refused before entities are created for it.
    const Case cases[] = {
        {"magic", 0, "XXXX", "[Gameplay] Invalid save file format in"},
        {"version", 4, std::string("\x02\0\0\0", 4), "[Gameplay] Invalid save file format in"},
        {"world magic", 344, std::string("\x01\x02\x03\x04", 4), "[Core] Invalid scene file magic: 0x4030201"},
        {"absurd count", 352, std::string("\xFF\xFF\xFF\xFF", 4), "names 4294967295 entities"},
    };
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = SaveSystem::EncodeBinarySlot("bad", 0, 1);
        // As many bytes go in as come out, so the slot keeps its full length and the truncation
        // check cannot be what refuses it.
        bytes.replace(c.offset, c.bytes.size(), c.bytes);
        test::WriteTextFile(saves.SlotPath("bad"), bytes);
        World world;
        test::LogCapture log;
        EXPECT_FALSE(saves.LoadGame(world, "bad"));
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(world.LiveCount(), 0);
    }
    World world;
    test::LogCapture log;
    EXPECT_FALSE(saves.LoadGame(world, "missing"));
    EXPECT_TRUE(log.Contains("[Gameplay] Save file not found: '" + saves.SlotPath("missing") + "'"));
}

TEST(SaveSlots, SavingNeedsADirectoryEvenWithABackend) {
    SaveSystem saves;
    int calls = 0;
    // The backend would succeed if it were called. The count staying 0 shows that the directory is
    // checked before the backend gets a turn.
    saves.SetBackends([&](World&, const std::string&) { return ++calls > 0; }, nullptr);
    World world;
    test::LogCapture log;
    EXPECT_FALSE(saves.SaveGame(world, "a"));
    EXPECT_TRUE(log.Contains("[Gameplay] Save directory not set"));
    EXPECT_EQ(calls, 0);
}

// The header's name field holds 63 bytes and a NUL, while the file on disk keeps all 70
// characters.
TEST(SaveSlots, LongNamesAreCutInTheHeaderButNotInTheFileName) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    World world;
    const std::string name70(70, 's');
    ASSERT_TRUE(saves.SaveGame(world, name70));
    EXPECT_TRUE(core::FileExists(dir / (name70 + ".sav")));
    const std::optional<core::BinarySlot> slot =
        SaveSystem::DecodeBinarySlot(*core::ReadWholeFile(saves.SlotPath(name70)), name70, "p");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->name, std::string(63, 's'));
    // The list gives the cut name too. For a name this long, passing the listed name to SlotPath
    // therefore leads to a different file from the one that was saved.
    EXPECT_EQ(ListedNames(saves), std::vector<std::string>{std::string(63, 's')});

    // A two-byte character across byte 63 is dropped whole.
    const std::string accented = std::string(62, 'e') + "\xC3\xA9";
    // 62 letters and a 2-byte character make 64 bytes, one too many. Cutting at 63 would leave
    // half a character, so the result is 62 bytes.
    const std::string header = SaveSystem::EncodeBinarySlot(accented, 0, 0);
    EXPECT_EQ(std::string(header.data() + 8), std::string(62, 'e'));
}

// ---- Listing and deleting --------------------------------------------------------------------

TEST(SaveSlots, ListingKeepsSavAndJsonRegularFilesWithTheirUnixTimes) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    // Of these, "A.SAV" fails because the extension is matched by case and "x.sav.bak" because its
    // last extension is another one. The bare ".sav" is listed with an empty name.
    for (const char* file : {"slot0.sav", "slot0.json", "notes.json", "A.SAV", "x.sav.bak", ".sav"})
        test::WriteTextFile(dir / file, "x");
    // A folder with the right extension is not a save and must stay out of the list. A link to a
    // regular file counts as one.
    std::filesystem::create_directories(dir / "dir.sav");
    std::filesystem::create_symlink(dir / "notes.json", dir / "link.sav");
    // Times are set after all files are written, since writing would move them again.
    SetMtime(dir / "slot0.sav", 1700000000);
    SetMtime(dir / "slot0.json", 1600000000);
    SetMtime(dir / "notes.json", 1500000000);

    EXPECT_EQ(ListedNames(saves), (std::vector<std::string>{"", "link", "notes", "slot0", "slot0"}));
    // A multiset of pairs needs no fixed order, and the differing times tell the two "slot0" files
    // apart.
    std::multiset<std::pair<std::string, int64_t>> listed;
    for (const core::SaveSlotInfo& info : saves.ListSaves()) listed.emplace(info.name, info.timestamp);
    EXPECT_EQ(listed.count({"slot0", 1700000000}), 1u);
    EXPECT_EQ(listed.count({"slot0", 1600000000}), 1u);
    EXPECT_EQ(listed.count({"notes", 1500000000}), 1u);
    EXPECT_EQ(listed.count({"link", 1500000000}), 1u); // the link's target
}

TEST(SaveSlots, ListingAMissingOrUnsetDirectoryIsEmpty) {
    SaveSystem unset;
    EXPECT_TRUE(unset.ListSaves().empty());
    test::TempDir dir;
    test::WriteTextFile(dir / "file", "x");
    SaveSystem onFile;
    // The path is a regular file, so no directory can be made there. Listing it must come back
    // empty and not throw.
    onFile.SetSaveDirectory(dir / "file");
    EXPECT_TRUE(onFile.ListSaves().empty());
}

TEST(SaveSlots, DeleteRemovesOnlyTheSavFile) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    test::WriteTextFile(dir / "a.sav", "x");
    test::WriteTextFile(dir / "b.json", "x");
    test::LogCapture log;
    EXPECT_TRUE(saves.DeleteSave("a"));
    EXPECT_TRUE(log.Contains("[Gameplay] Save 'a' deleted"));
    EXPECT_FALSE(core::FileExists(dir / "a.sav"));
    // "b" does appear in a listing through its .json file, but deletion looks just at the .sav
    // path and so finds nothing.
    EXPECT_FALSE(saves.DeleteSave("b"));
    EXPECT_TRUE(log.Contains("[Gameplay] Save file not found for deletion: '" + saves.SlotPath("b") + "'"));
    EXPECT_TRUE(core::FileExists(dir / "b.json"));
}

// ---- Scene backends and crash safety ---------------------------------------------------------

TEST(SaveSlots, SceneBackendsStoreTheWorldAsSceneText) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
    World world;
    AddEntities(world, 3);
    ASSERT_TRUE(saves.SaveGame(world, "slot1"));
    EXPECT_EQ(*core::ReadWholeFile(saves.SlotPath("slot1")), core::WriteSceneText(world));

    World other;
    // 7 entities before the load and 3 after it show that the scene backend replaces the world;
    // adding would have given 10.
    AddEntities(other, 7);
    ASSERT_TRUE(saves.LoadGame(other, "slot1"));
    EXPECT_EQ(other.LiveCount(), 3);
    test::LogCapture log;
    EXPECT_FALSE(saves.LoadGame(other, "slot9"));
    EXPECT_TRUE(log.Contains("[Gameplay] Load backend failed for slot 'slot9'"));
    EXPECT_EQ(other.LiveCount(), 3);
}

// A slot whose entities hold nothing the world can load is refused whole with one line, and the
// world it would have emptied is kept; an empty array is an empty world and loads.
TEST(SaveSlots, ASlotWithNothingLoadableIsRefusedAndTheWorldKept) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
    World world;
    AddEntities(world, 4);
    // The count is the length of the entities array, which the log line must repeat. In the last
    // row the elements are objects, but without a "Transform" they cannot be loaded either.
    const struct {
        const char* slot;
        const char* entities;
        size_t count;
    } cases[] = {
        {"numbers", "[1, 2, 3]", 3},
        {"mixed", R"([null, "e", [], true])", 4},
        {"untransformed", R"([{"Name": "a"}, {"id": 3}])", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        test::WriteTextFile(saves.SlotPath(c.slot), std::string(R"({"version": 2, "entities": )") + c.entities + "}");
        test::LogCapture log;
        std::string reason;
        EXPECT_FALSE(saves.LoadGame(world, c.slot, &reason));
        EXPECT_EQ(world.LiveCount(), 4);
        EXPECT_EQ(log.Count("[Core] Scene file '" + saves.SlotPath(c.slot) + "' rejected: none of its " +
                            std::to_string(c.count) + " entities can be loaded (no object with a \"Transform\"); the "
                            "world is kept"),
                  1u);
        EXPECT_EQ(reason, "the slot file was refused; the log says why");
    }
    test::WriteTextFile(saves.SlotPath("empty"), R"({"version": 2, "entities": []})");
    EXPECT_TRUE(saves.LoadGame(world, "empty"));
    EXPECT_EQ(world.LiveCount(), 0);
    // One loadable entity is enough to accept the slot. The 5 beside it is skipped, so the world
    // ends with 1 entity.
    test::WriteTextFile(saves.SlotPath("some"),
                        R"({"version": 2, "entities": [5, {"Transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}}]})");
    EXPECT_TRUE(saves.LoadGame(world, "some"));
    EXPECT_EQ(world.LiveCount(), 1);
}

// A folder or a FIFO where a slot file should be is refused unopened, with or without the
// backends, and the reason says which.
TEST(SaveSlots, AFolderOrFifoSlotIsRefusedWithItsKind) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "folder.sav");
    // Opening a FIFO for reading blocks until something opens it for writing. A loader that opened
    // the path before looking at its kind would hang here.
    test::MakeFifo(dir / "pipe.sav");
    for (const bool backends : {false, true}) {
        SCOPED_TRACE(backends);
        SaveSystem saves;
        saves.SetSaveDirectory(dir.Path());
        if (backends) saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
        World world;
        AddEntities(world, 2);
        for (const auto& [slot, kind] : {std::pair{"folder", "a folder"}, std::pair{"pipe", "a FIFO"}}) {
            test::LogCapture log;
            std::string reason;
            EXPECT_FALSE(saves.LoadGame(world, slot, &reason));
            const std::string path = saves.SlotPath(slot);
            EXPECT_EQ(reason, "'" + path + "' is " + kind);
            EXPECT_EQ(log.Count(std::string("[Gameplay] Save slot '") + slot + "' cannot be loaded: '" + path + "' is " + kind),
                      1u);
            // No second line may appear, neither from the slot decoder nor from a scene backend,
            // so the kind has to be checked ahead of both.
            EXPECT_EQ(log.Lines().size(), 1u);
            EXPECT_EQ(world.LiveCount(), 2);
        }
        // The old text must be cleared even when there is no reason to give, or a caller could
        // show the message of an earlier load.
        std::string reason = "stale";
        EXPECT_FALSE(saves.LoadGame(world, "missing", &reason));
        EXPECT_EQ(reason, "") << "a slot that does not exist has no reason beyond that";
    }
}

TEST(SaveSlots, FailedRenameKeepsTheOldSlotLoadable) {
    test::TempDir dir;
    for (const bool sceneBackend : {false, true}) {
        SCOPED_TRACE(sceneBackend);
        SaveSystem saves;
        saves.SetSaveDirectory(dir.Path());
        if (sceneBackend) saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
        World world;
        AddEntities(world, 2);
        ASSERT_TRUE(saves.SaveGame(world, "slot0"));

        // The world now has 7 entities and the slot on disk 2, so the count after loading tells
        // which save survived.
        AddEntities(world, 5);
        test::LogCapture log;
        core::detail::g_FailAtomicWriteAt = "rename";
        const bool saved = saves.SaveGame(world, "slot0");
        // The switch is a global. It is reset straight after the one save that should fail, since
        // the second pass of the loop starts with a save that must succeed.
        core::detail::g_FailAtomicWriteAt = nullptr;
        EXPECT_FALSE(saved);
        EXPECT_TRUE(log.Contains(sceneBackend ? "[Gameplay] Save backend failed for slot 'slot0'"
                                              : "[Gameplay] Failed to write save file '" + saves.SlotPath("slot0") + "'"));
        EXPECT_FALSE(log.Contains("Game saved"));

        World loaded;
        ASSERT_TRUE(saves.LoadGame(loaded, "slot0"));
        EXPECT_EQ(loaded.LiveCount(), 2);
        EXPECT_EQ(ListedNames(saves), std::vector<std::string>{"slot0"});
        // Both passes share the directory, so the slot is removed to keep the second from finding
        // the first one's file.
        saves.DeleteSave("slot0");
    }
}

// A process killed at any point of a save leaves a slot that loads (the old one or the new).
TEST(SaveSlots, SaveKilledMidWriteLeavesALoadableSlot) {
    test::TempDir dir;
    SaveSystem saves;
    saves.SetSaveDirectory(dir.Path());
    saves.SetBackends(core::SceneSaveCallback, core::SceneLoadCallback);
    constexpr int kEntities = 4000;
    World world;
    AddEntities(world, kEntities);
    // A complete slot has to exist before the first child starts, because a child killed at once
    // may not have finished any save.
    ASSERT_TRUE(saves.SaveGame(world, "slot0"));

    for (const int delayMicros : {0, 2000, 15000, 40000}) {
        SCOPED_TRACE(delayMicros);
        int ready[2];
        // The pipe makes the parent wait until the child is running, so the delay counts from
        // about the start of its first save and not from the fork.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            // The child must not leave this loop, or it would go on to run the rest of the tests
            // as a second copy of the program.
            for (;;) saves.SaveGame(world, "slot0"); // until killed
        }
        ::close(ready[1]);
        char go = 0;
        // The parent has closed its own write end, so if the child dies early the read returns 0
        // and the test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delayMicros));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure it is gone before the slot is read, and leaves no
        // zombie behind.
        int status = 0;
        ::waitpid(child, &status, 0);

        World loaded;
        ASSERT_TRUE(saves.LoadGame(loaded, "slot0"));
        // The child saves the same world over and over, so the old slot and the new one hold the
        // same number and either is accepted.
        EXPECT_EQ(loaded.LiveCount(), kEntities);
        // A save cut off half-way may leave a temporary file behind, and that must not be listed
        // as a slot.
        EXPECT_EQ(ListedNames(saves), std::vector<std::string>{"slot0"});
    }
}
