// The Linux change notifications under the hot-reload system: event kinds, paths relative to
// the watched tree, many events per read, folders that come, move and go, and closing from a
// callback.
#include "asset/DirectoryWatcher.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace nyra::asset {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteTextFile;

using Seen = std::vector<std::pair<std::string, FileChangeKind>>;

// The callback keeps a reference, so the list has to outlive every Poll that may call it.
DirectoryWatcher::Callback Into(Seen& seen) {
    return [&seen](const FileChange& change) { seen.emplace_back(change.path, change.kind); };
}

// Looks for the pair anywhere in the list, since one action may produce several events and neither
// their number nor their order matters here.
bool Has(const Seen& seen, const std::string& path, FileChangeKind kind) {
    for (const auto& [p, k] : seen)
        if (p == path && k == kind) return true;
    return false;
}

TEST(DirectoryWatcher, EventKindsAndPaths) {
    TempDir dir;
    // Exists before the watch starts, so just its later renames are seen.
    WriteTextFile(dir / "old.glsl", "x");
    DirectoryWatcher watcher;
    Seen seen;
    ASSERT_TRUE(watcher.Watch(dir.Path(), Into(seen)));

    struct Case {
        const char* what;
        std::function<void()> act;
        std::string path;
        FileChangeKind kind;
    };
    // The cases run in order and build on each other: a.frag is created, extended and deleted,
    // while old.glsl becomes new.glsl and then final.glsl. A rename is seen as Removed under the
    // old path and Added under the new one; the two rename cases check one side each. The
    // temporary streams close at the end of their statement, so the change is complete before the
    // poll.
    const Case cases[] = {
        {"create", [&] { std::ofstream(dir / "a.frag"); }, dir / "a.frag", FileChangeKind::Added},
        {"write", [&] { std::ofstream(dir / "a.frag", std::ios::app) << "more"; }, dir / "a.frag", FileChangeKind::Modified},
        {"delete", [&] { fs::remove(dir / "a.frag"); }, dir / "a.frag", FileChangeKind::Removed},
        {"rename away", [&] { fs::rename(dir / "old.glsl", dir / "new.glsl"); }, dir / "old.glsl", FileChangeKind::Removed},
        {"rename onto", [&] { fs::rename(dir / "new.glsl", dir / "final.glsl"); }, dir / "final.glsl", FileChangeKind::Added},
        {"make folder", [&] { fs::create_directory(dir / "sub"); }, dir / "sub", FileChangeKind::Added},
    };
    for (const Case& c : cases) {
        seen.clear();
        c.act();
        // There is no wait before the poll: the change must already be queued when the action
        // returns.
        watcher.Poll();
        EXPECT_TRUE(Has(seen, c.path, c.kind)) << c.what;
    }
    seen.clear();
    watcher.Poll();
    EXPECT_TRUE(seen.empty()) << "Poll returns at once when nothing is queued";
}

TEST(DirectoryWatcher, OnePollTakesManyEventsFromEveryFolder) {
    TempDir dir;
    for (int f = 0; f < 4; ++f) fs::create_directories(dir / ("f" + std::to_string(f)));
    DirectoryWatcher watcher;
    Seen seen;
    ASSERT_TRUE(watcher.Watch(dir.Path(), Into(seen)));
    // Each folder needs a system watch of its own: the root and its four subfolders.
    EXPECT_EQ(watcher.SystemWatchCount(), 5u);
    std::set<std::string> written;
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 300; ++i) {
            // The long names make the 1200 files' events take up more room, so the queue is far
            // larger than a handful of events.
            const std::string path = dir / ("f" + std::to_string(f) + "/file_with_a_longer_name_" + std::to_string(i) + ".frag");
            WriteTextFile(path, "x");
            written.insert(path);
        }
    }
    watcher.Poll();
    std::set<std::string> modified;
    for (const auto& [path, kind] : seen)
        if (kind == FileChangeKind::Modified) modified.insert(path);
    // Sets hide repeated events for one file, but a missing path or one that was never written
    // still fails.
    EXPECT_EQ(modified, written);
}

TEST(DirectoryWatcher, FoldersMovedInAreWatchedAndFoldersMovedOutAreDropped) {
    TempDir dir;
    TempDir outside;
    fs::create_directories(dir / "tree/keep");
    fs::create_directories(outside / "incoming/deeper");
    WriteTextFile(outside / "incoming/deeper/a.frag", "x");
    DirectoryWatcher watcher;
    Seen seen;
    ASSERT_TRUE(watcher.Watch(dir / "tree", Into(seen)));
    EXPECT_EQ(watcher.SystemWatchCount(), 2u);

    // A rename works just within one file system, so both temporary folders have to be on the same
    // one. The move is a single operation on the top folder, yet the folder below it and its file
    // must be found as well, which brings the watches from 2 to 4.
    fs::rename(outside / "incoming", dir / "tree/incoming");
    watcher.Poll();
    EXPECT_TRUE(Has(seen, dir / "tree/incoming", FileChangeKind::Added));
    EXPECT_TRUE(Has(seen, dir / "tree/incoming/deeper/a.frag", FileChangeKind::Added)) << "files that came with it";
    EXPECT_EQ(watcher.SystemWatchCount(), 4u);
    seen.clear();
    WriteTextFile(dir / "tree/incoming/deeper/a.frag", "y");
    watcher.Poll();
    EXPECT_TRUE(Has(seen, dir / "tree/incoming/deeper/a.frag", FileChangeKind::Modified));

    // Moved within the tree: the same folders under the new name.
    seen.clear();
    fs::rename(dir / "tree/incoming", dir / "tree/keep/moved");
    // This poll takes in the move before the next write, so that the write is reported under the
    // new path.
    watcher.Poll();
    WriteTextFile(dir / "tree/keep/moved/deeper/a.frag", "z");
    watcher.Poll();
    EXPECT_TRUE(Has(seen, dir / "tree/keep/moved/deeper/a.frag", FileChangeKind::Modified));
    EXPECT_EQ(watcher.SystemWatchCount(), 4u);

    seen.clear();
    // Takes keep, moved and deeper out together, so three of the four watches go and just the
    // root's remains.
    fs::rename(dir / "tree/keep", outside / "gone");
    watcher.Poll();
    EXPECT_TRUE(Has(seen, dir / "tree/keep", FileChangeKind::Removed));
    EXPECT_EQ(watcher.SystemWatchCount(), 1u);
    seen.clear();
    // A Linux watch follows the folder itself and not its path, so a watch left behind would still
    // report this write under the old name.
    WriteTextFile(outside / "gone/moved/deeper/a.frag", "w");
    watcher.Poll();
    EXPECT_TRUE(seen.empty()) << "a folder moved out of the tree reports nothing";
}

TEST(DirectoryWatcher, SamePathTwiceAndMissingFoldersAreRefused) {
    TempDir dir;
    WriteTextFile(dir / "a.frag", "x");
    DirectoryWatcher watcher;
    Seen seen;
    EXPECT_TRUE(watcher.Watch(dir.Path(), Into(seen)));
    EXPECT_FALSE(watcher.Watch(dir.Path(), Into(seen)));
    EXPECT_FALSE(watcher.Watch(dir / "missing", Into(seen)));
    EXPECT_FALSE(watcher.Watch(dir / "a.frag", Into(seen))) << "a file is not a folder";
    // Refused calls leave no trace: the first tree is still the only one.
    EXPECT_EQ(watcher.TreeCount(), 1u);
}

TEST(DirectoryWatcher, CallbackMayCloseTheWatcherWhileItPolls) {
    TempDir dir;
    DirectoryWatcher watcher;
    int calls = 0;
    // Close is called from inside the very callback the watcher is running, so the watcher must
    // not touch its trees or the callback as if they were still there once the call returns.
    ASSERT_TRUE(watcher.Watch(dir.Path(), [&](const FileChange&) {
        ++calls;
        watcher.Close();
    }));
    for (int i = 0; i < 10; ++i) WriteTextFile(dir / ("f" + std::to_string(i)), "x");
    watcher.Poll();
    // Ten files are waiting in the queue, but closing on the first event has to stop delivery of
    // the rest.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(watcher.TreeCount(), 0u);
    // Polling after Close is allowed and calls nothing.
    watcher.Poll();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace nyra::asset
