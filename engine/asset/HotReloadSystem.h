// Hot reload of files edited on disk. Each watched directory tree has a list of file
// extensions and a callback; a changed file with a listed extension is remembered with the
// time of its latest change, and once it has been quiet for the debounce time (0.5 s) its
// directory's callback is called once with the file's path. That collapses the bursts of
// notifications an editor produces when it saves.
//
//   HotReloadSystem::Get().WatchDirectory("shaders", {".frag", ".vert"}, [](const std::string& path) { ... });
//   each frame, after the renderer's frame: HotReloadSystem::Get().Update();
//
// Main thread only: callbacks run inside Update.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/DirectoryWatcher.h"

namespace nyra::asset {

class HotReloadSystem {
public:
    using Callback = std::function<void(const std::string& path)>;
    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    // The process-wide instance (created on first use; its watcher is closed at exit).
    static HotReloadSystem& Get();

    // A separate instance, for tests and tools; an empty clock is the engine's clock.
    explicit HotReloadSystem(Clock clock = {}, float debounceSeconds = 0.5f);

    // Watches `dir` and the folders below it for files ending in one of `extensions` (each
    // with its dot, compared case-sensitively). A second call for the same `dir` replaces its
    // extensions and callback and keeps the one system watch. Logs "Hot-reload: watching ..."
    // whether or not the folder exists; a folder that does not exist never triggers.
    void WatchDirectory(const std::string& dir, const std::vector<std::string>& extensions, Callback onChange);

    // Takes the pending notifications and calls the callback of every file that has been quiet
    // for the debounce time, in the order the files were first seen. Never blocks.
    void Update();

    uint32_t ReloadCount() const { return m_ReloadCount; }
    size_t PendingCount() const { return m_Pending.size(); }
    float Debounce() const { return m_Debounce; }
    const DirectoryWatcher& Watcher() const { return m_Watcher; }

private:
    struct Watch {
        std::vector<std::string> extensions;
        Callback callback;
    };
    struct PendingChange {
        double time = 0.0;    // of the latest change
        bool removed = false; // deleted since then: dropped when its time comes
    };
    using PendingMap = std::unordered_map<std::string, PendingChange>;

    void OnChange(const Watch& watch, const FileChange& change);
    double Now() const;
    // The watch whose directory holds `path` (the longest such directory), or null.
    const std::pair<const std::string, Watch>* WatchOf(const std::string& path) const;
    void Reload(const std::string& path, const PendingChange& change);

    DirectoryWatcher m_Watcher;
    std::unordered_map<std::string, Watch> m_Watches;
    // At most one record per path; m_Order holds them in first-seen order (map entries do not
    // move while the map grows).
    PendingMap m_Pending;
    std::vector<PendingMap::value_type*> m_Order;
    float m_Debounce = 0.5f;
    uint32_t m_ReloadCount = 0;
    Clock m_Clock;
};

} // namespace nyra::asset
