// Hot reload on temporary folders with the clock injected: the debounce, the order of
// reloads, which names trigger, watching a folder twice, subfolders, missing folders,
// neighbouring folders, and the bad inputs that may cost one log line each.
#include "asset/HotReloadSystem.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace nyra::asset {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;
using test::WriteTextFile;

// The log text expected in the missing-folder test says "4 extensions", so it has to change with
// this list.
const std::vector<std::string> kShaderExtensions = {".vert", ".frag", ".glsl", ".comp"};

// A system on a clock the test moves, recording every callback.
struct Harness {
    // Declared before the system, so the clock already has a value when the system is constructed.
    double now = 0.0;
    // The lambda keeps a pointer to this Harness, as does the one from Record. A copied or moved
    // Harness would leave them pointing at the old object, so the tests build it in place.
    HotReloadSystem system{[this] { return now; }};
    std::vector<std::string> reloaded;

    HotReloadSystem::Callback Record() {
        return [this](const std::string& path) { reloaded.push_back(path); };
    }
    // The clock moves before the update, so changes found in this update are seen at the new time.
    // Most tests therefore need two calls: one to pick the changes up, and a later one, at least
    // half a second on, to reload them.
    void UpdateAt(double seconds) {
        now = seconds;
        system.Update();
    }
};

TEST(HotReload, ThreeQuickSavesReloadOnceHalfASecondAfterTheLast) {
    TempDir dir;
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    // Each save is picked up on its own and restarts the wait, so the reload is due at 0.3 + 0.5 =
    // 0.8 and not at 0.5.
    for (double t : {0.0, 0.15, 0.3}) {
        WriteTextFile(dir / "a.frag", "// save at " + std::to_string(t));
        h.UpdateAt(t);
    }
    h.UpdateAt(0.79);
    EXPECT_TRUE(h.reloaded.empty()) << "still within the debounce of the last save";
    // Exactly half a second is enough; the limit itself counts as passed.
    h.UpdateAt(0.8);
    ASSERT_EQ(h.reloaded, std::vector<std::string>{dir / "a.frag"});
    // A much later update finds nothing left to do, so one burst of saves stays one reload.
    h.UpdateAt(5.0);
    EXPECT_EQ(h.reloaded.size(), 1u);
    EXPECT_EQ(h.system.ReloadCount(), 1u);
}

TEST(HotReload, FilesChangedTogetherReloadInOneUpdateInFirstSeenOrder) {
    TempDir dir;
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    WriteTextFile(dir / "b.frag", "b");
    WriteTextFile(dir / "a.vert", "a");
    WriteTextFile(dir / "b.frag", "b again"); // a later change keeps the first-seen place
    h.UpdateAt(0.0);
    // Both files are due at the same moment, so this one call must run both callbacks.
    h.UpdateAt(0.5);
    EXPECT_EQ(h.reloaded, (std::vector<std::string>{dir / "b.frag", dir / "a.vert"}));
    EXPECT_EQ(h.system.PendingCount(), 0u);
}

TEST(HotReload, OnlyListedExtensionsTriggerAndTheirCaseCounts) {
    TempDir dir;
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    WriteTextFile(dir / "notes.txt", "x");
    // Differs from a listed extension only in case, while the file "frag" below has the right
    // letters but no dot.
    WriteTextFile(dir / "LOUD.FRAG", "x");
    WriteTextFile(dir / "frag", "x");
    h.UpdateAt(0.0);
    // Checked before the debounce could end, so the names are refused when they are seen and not
    // merely dropped later.
    EXPECT_EQ(h.system.PendingCount(), 0u);
    h.UpdateAt(1.0);
    EXPECT_TRUE(h.reloaded.empty());

    Harness none;
    // A second system on the same folder, given with a trailing slash. The file written next would
    // trigger with the usual list, so only the empty list can hold it back.
    none.system.WatchDirectory(dir.Path() + "/", {}, none.Record());
    WriteTextFile(dir / "a.frag", "x");
    none.UpdateAt(0.0);
    none.UpdateAt(1.0);
    EXPECT_TRUE(none.reloaded.empty()) << "a watch without extensions never triggers";
}

TEST(HotReload, DeletingTriggersNothingAndRenamingOntoAWatchedNameDoes) {
    TempDir dir;
    // Written before the watch starts, so its creation is no event and the removal is the only
    // change under test.
    WriteTextFile(dir / "old.frag", "x");
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    fs::remove(dir / "old.frag");
    h.UpdateAt(0.0);
    h.UpdateAt(1.0);
    EXPECT_TRUE(h.reloaded.empty());

    // The way many editors save: a temporary file renamed over the real name.
    WriteTextFile(dir / "new.frag.tmp", "x");
    // The temporary name ends in .tmp, which is not listed, so the reload can only come from the
    // rename.
    fs::rename(dir / "new.frag.tmp", dir / "new.frag");
    h.UpdateAt(2.0);
    h.UpdateAt(2.5);
    EXPECT_EQ(h.reloaded, std::vector<std::string>{dir / "new.frag"});
}

TEST(HotReload, WatchingAFolderTwiceKeepsOneSystemWatchAndTheSecondSettings) {
    TempDir dir;
    Harness h;
    std::vector<std::string> first;
    // Its callback fills a separate list, so a call through the replaced watch would show up. The
    // file x.vert matches only these first settings.
    h.system.WatchDirectory(dir.Path(), {".vert"}, [&](const std::string& path) { first.push_back(path); });
    h.system.WatchDirectory(dir.Path(), {".frag"}, h.Record());
    EXPECT_EQ(h.system.Watcher().SystemWatchCount(), 1u);
    EXPECT_EQ(h.system.Watcher().TreeCount(), 1u);
    WriteTextFile(dir / "x.vert", "x");
    WriteTextFile(dir / "y.frag", "y");
    h.UpdateAt(0.0);
    h.UpdateAt(1.0);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(h.reloaded, std::vector<std::string>{dir / "y.frag"});
}

TEST(HotReload, FilesInSubfoldersTriggerWithTheirRelativeNamesAlsoInFoldersMadeLater) {
    TempDir dir;
    fs::create_directories(dir / "shaders/debug");
    Harness h;
    h.system.WatchDirectory(dir / "shaders", kShaderExtensions, h.Record());
    // One for the folder and one for "debug", which existed when the watch began.
    EXPECT_EQ(h.system.Watcher().SystemWatchCount(), 2u);

    WriteTextFile(dir / "shaders/debug/line.frag", "x");
    // A folder made after the watch, with a file written before its event was read.
    fs::create_directories(dir / "shaders/util");
    // No update runs between making the folder and writing the file, so the folder has no watch of
    // its own yet; the file has to be found when the new folder is taken in.
    WriteTextFile(dir / "shaders/util/fill.comp", "x");
    h.UpdateAt(0.0);
    // A folder made after that one got its watch: its files are seen as they are written.
    fs::create_directories(dir / "shaders/util/deep");
    // This update gives "deep" its watch. Without it the next write would only repeat the case
    // above.
    h.UpdateAt(0.1);
    WriteTextFile(dir / "shaders/util/deep/blur.comp", "x");
    h.UpdateAt(0.2);
    // The last change was seen at 0.2 and is due at 0.7, so by now all three files are ready, and
    // they come in the order they were seen.
    h.UpdateAt(1.0);
    EXPECT_EQ(h.reloaded, (std::vector<std::string>{dir / "shaders/debug/line.frag", dir / "shaders/util/fill.comp",
                                                    dir / "shaders/util/deep/blur.comp"}));
    // shaders, debug, util and deep: each folder has one watch, and later folders are not counted
    // twice.
    EXPECT_EQ(h.system.Watcher().SystemWatchCount(), 4u);
}

TEST(HotReload, MissingFolderLogsItsWatchAndNeverTriggers) {
    TempDir dir;
    LogCapture log;
    Harness h;
    h.system.WatchDirectory(dir / "nowhere", kShaderExtensions, h.Record());
    EXPECT_TRUE(log.Contains("[Core] Hot-reload: watching '" + (dir / "nowhere") + "' for 4 extensions"));
    // Making the folder afterwards does not bring the watch to life, as the checks below show.
    fs::create_directories(dir / "nowhere");
    WriteTextFile(dir / "nowhere/a.frag", "x");
    h.UpdateAt(0.0);
    h.UpdateAt(1.0);
    EXPECT_TRUE(h.reloaded.empty());
    EXPECT_EQ(h.system.Watcher().SystemWatchCount(), 0u);
}

TEST(HotReload, NeighbouringAndNestedFoldersReachTheirOwnCallbacks) {
    TempDir dir;
    fs::create_directories(dir / "shaders/post");
    fs::create_directories(dir / "shaders2");
    Harness h;
    std::vector<std::string> outer, inner, neighbour;
    // Each folder has its own list, so a file that reached the wrong callback, or two of them,
    // would be noticed. The name "shaders2" begins with "shaders", which a plain text prefix test
    // would confuse.
    h.system.WatchDirectory(dir / "shaders", kShaderExtensions, [&](const std::string& p) { outer.push_back(p); });
    h.system.WatchDirectory(dir / "shaders/post", kShaderExtensions, [&](const std::string& p) { inner.push_back(p); });
    h.system.WatchDirectory(dir / "shaders2", kShaderExtensions, [&](const std::string& p) { neighbour.push_back(p); });
    WriteTextFile(dir / "shaders2/x.frag", "x");
    WriteTextFile(dir / "shaders/y.frag", "y");
    WriteTextFile(dir / "shaders/post/z.frag", "z");
    // Beside the folder "post", named like it: the folder's watch must not claim it.
    WriteTextFile(dir / "shaders/post.frag", "p");
    h.UpdateAt(0.0);
    h.UpdateAt(1.0);
    EXPECT_EQ(outer, (std::vector<std::string>{dir / "shaders/y.frag", dir / "shaders/post.frag"}));
    EXPECT_EQ(inner, std::vector<std::string>{dir / "shaders/post/z.frag"}) << "the longest watched folder wins";
    EXPECT_EQ(neighbour, std::vector<std::string>{dir / "shaders2/x.frag"});
    // Two for the outer folder and one for each of the others: no file was reloaded twice.
    EXPECT_EQ(h.system.ReloadCount(), 4u);
}

// ---- Bad input: at most one line each, never a crash -------------------------------------------

TEST(HotReload, NameThatIsNotUtf8CostsOneLine) {
    TempDir dir;
    // Captures the log from before the watch. Only lines with the wanted text are counted, so the
    // line that announces the watch does no harm.
    LogCapture log;
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    WriteTextFile(dir / "bad\xff\xfe.frag", "x"); // create, modify and close: three events
    h.UpdateAt(0.0);
    h.UpdateAt(1.0);
    EXPECT_TRUE(h.reloaded.empty());
    EXPECT_EQ(log.Count("is ignored: the file name is not valid UTF-8"), 1u);
}

TEST(HotReload, FileRemovedBeforeItsDebounceEndsCostsOneLine) {
    TempDir dir;
    Harness h;
    h.system.WatchDirectory(dir.Path(), kShaderExtensions, h.Record());
    WriteTextFile(dir / "a.frag", "x");
    h.UpdateAt(0.0);
    fs::remove(dir / "a.frag");
    // Starts after the watch was announced and the change was seen, so the total below counts just
    // what the late removal causes.
    LogCapture log;
    h.UpdateAt(1.0);
    EXPECT_TRUE(h.reloaded.empty());
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("[Core] Hot-reload: '" + (dir / "a.frag") + "' was removed before its reload"));
}

TEST(HotReload, WatchedFolderDeletedWhileWatchedCostsOneLine) {
    TempDir dir;
    // With a subfolder there are two watched folders to lose, yet one line is allowed for the
    // whole tree.
    fs::create_directories(dir / "shaders/sub");
    Harness h;
    h.system.WatchDirectory(dir / "shaders", kShaderExtensions, h.Record());
    LogCapture log;
    fs::remove_all(dir / "shaders");
    h.UpdateAt(0.0);
    // The same path comes back with a file that would normally trigger. The watch belonged to the
    // deleted folder, so nothing may be reloaded and no second line may appear.
    fs::create_directories(dir / "shaders");
    WriteTextFile(dir / "shaders/a.frag", "x");
    h.UpdateAt(1.0);
    h.UpdateAt(2.0);
    EXPECT_TRUE(h.reloaded.empty());
    EXPECT_EQ(log.Count("no longer watched"), 1u);
    EXPECT_EQ(log.Lines().size(), 1u);
    // The watches of both the folder and its subfolder must be gone, and the new folder must not
    // have gained one.
    EXPECT_EQ(h.system.Watcher().SystemWatchCount(), 0u);
}

} // namespace
} // namespace nyra::asset
