// Change notifications for directory trees, without blocking: one inotify descriptor with one
// watch per folder of every watched tree. Folders created or moved into a tree later get
// their watch when their event arrives (and the files already in them are reported as
// added); the watches of folders that go away are dropped.
//
//   DirectoryWatcher watcher;
//   watcher.Watch("shaders", [](const FileChange& c) { ... c.path is "shaders/sub/x.frag" ... });
//   each frame: watcher.Poll();   // callbacks run inside Poll
//
// Main thread only; callbacks run on the thread that calls Poll.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nyra::asset {

enum class FileChangeKind : uint8_t { Added = 0, Modified = 1, Removed = 2 };

struct FileChange {
    // The watched path as given to Watch, "/", then the name relative to it.
    std::string path;
    FileChangeKind kind = FileChangeKind::Modified;
};

class DirectoryWatcher {
public:
    using Callback = std::function<void(const FileChange&)>;

    DirectoryWatcher() = default;
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Watches the folder and every folder below it. False when exactly this path is already
    // watched (the callback is dropped) or the folder cannot be watched (nothing is logged
    // for a folder that does not exist).
    bool Watch(std::string_view path, Callback callback);
    // Reads every queued notification without blocking and calls the callbacks. An overflow
    // of the system's queue delivers nothing for the events it lost.
    void Poll();
    // Drops every watch and the descriptor.
    void Close();

    // The number of folders the system watches for this watcher (one per folder, shared by
    // trees that overlap).
    size_t SystemWatchCount() const { return m_Owners.size(); }
    size_t TreeCount() const { return m_Trees.size(); }

private:
    struct Tree {
        std::string path;
        std::shared_ptr<Callback> callback; // shared: a callback in the middle of a delivery list outlives Close
        bool recursive = true;
        bool reportedGone = false;
        bool reportedLimit = false;
    };
    // A folder as one tree sees it: "" for the tree's own folder, else "sub" or "sub/deeper".
    struct Owner {
        size_t tree = 0;
        std::string relative;
    };

    // Adds the watch of one folder of a tree; false when the system refused it.
    bool AddFolder(size_t tree, const std::string& relative, bool followLink);
    // Watches a folder that appeared in a tree, the folders below it, and reports the files
    // already in them as added.
    void AddSubtree(size_t tree, const std::string& relative, std::vector<FileChange>& found);
    // Forgets the folder and the folders below it for one tree.
    void RemoveSubtree(size_t tree, const std::string& relative);
    void DropWatch(int wd, size_t tree, const std::string& relative);
    std::string AbsoluteOf(size_t tree, const std::string& relative) const;
    void HandleEvent(int wd, uint32_t mask, std::string_view name);

    int m_Fd = -1;
    int m_PollDepth = 0;
    std::vector<std::unique_ptr<Tree>> m_Trees;
    // The change handed to callbacks on the common path; its text buffer is reused.
    FileChange m_Scratch;
    // Trees closed by a callback, kept until the Poll that runs it returns.
    std::vector<std::unique_ptr<Tree>> m_ClosedWhilePolling;
    std::unordered_map<int, std::vector<Owner>> m_Owners;
    std::unordered_set<std::string> m_ReportedBadNames;
};

} // namespace nyra::asset
