#include "asset/HotReloadSystem.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/Clock.h"
#include "core/Log.h"

namespace nyra::asset {
namespace {

// The standard path extension: from the last dot of the file name, dot included.
std::string ExtensionOf(const std::string& path) { return std::filesystem::path(path).extension().string(); }

bool Listed(const std::vector<std::string>& extensions, const std::string& extension) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// True when `path` lies inside `dir`: `dir` followed by a path separator, so "shaders" does
// not hold "shaders2/x.frag".
bool Holds(const std::string& dir, const std::string& path) {
    if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    return dir.back() == '/' || path[dir.size()] == '/';
}

} // namespace

HotReloadSystem& HotReloadSystem::Get() {
    static HotReloadSystem system;
    return system;
}

HotReloadSystem::HotReloadSystem(Clock clock, float debounceSeconds)
    : m_Debounce(debounceSeconds), m_Clock(std::move(clock)) {}

double HotReloadSystem::Now() const { return m_Clock ? m_Clock() : core::GetTimeSeconds(); }

void HotReloadSystem::WatchDirectory(const std::string& dir, const std::vector<std::string>& extensions,
                                     Callback onChange) {
    m_Watches[dir] = Watch{extensions, std::move(onChange)};
    // A second watch of the same folder is refused by the watcher: the first handler stays,
    // and it reads the entry just replaced.
    (void)m_Watcher.Watch(dir, [this, dir](const FileChange& change) { OnChange(dir, change); });
    LogCore.Info("Hot-reload: watching '{}' for {} extensions", dir, extensions.size());
}

void HotReloadSystem::OnChange(const std::string& dir, const FileChange& change) {
    if (change.kind == FileChangeKind::Removed) return;
    const auto watch = m_Watches.find(dir);
    if (watch == m_Watches.end() || !Listed(watch->second.extensions, ExtensionOf(change.path))) return;
    const double now = Now();
    const auto [it, inserted] = m_PendingIndex.try_emplace(change.path, m_Pending.size());
    if (inserted)
        m_Pending.push_back({change.path, now});
    else
        m_Pending[it->second].time = now;
}

const std::pair<const std::string, HotReloadSystem::Watch>* HotReloadSystem::WatchOf(const std::string& path) const {
    const std::pair<const std::string, Watch>* best = nullptr;
    for (const auto& entry : m_Watches) {
        if (Holds(entry.first, path) && (!best || entry.first.size() > best->first.size())) best = &entry;
    }
    return best;
}

void HotReloadSystem::Update() {
    m_Watcher.Poll();
    if (m_Pending.empty()) return;
    const double now = Now();
    const auto quiet = [&](const PendingChange& change) { return now - change.time >= m_Debounce; };
    if (std::none_of(m_Pending.begin(), m_Pending.end(), quiet)) return;
    std::vector<std::string> ready;
    std::vector<PendingChange> waiting;
    for (PendingChange& change : m_Pending) {
        if (quiet(change))
            ready.push_back(std::move(change.path));
        else
            waiting.push_back(std::move(change));
    }
    m_Pending = std::move(waiting);
    m_PendingIndex.clear();
    for (size_t i = 0; i < m_Pending.size(); ++i) m_PendingIndex.emplace(m_Pending[i].path, i);

    for (const std::string& path : ready) {
        const auto* watch = WatchOf(path);
        if (!watch || !Listed(watch->second.extensions, ExtensionOf(path))) continue;
        // A file deleted while it waited has nothing left to reload.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            LogCore.Info("Hot-reload: '{}' was removed before its reload; nothing to do", path);
            continue;
        }
        // A copy: the callback may watch another folder, or this one again.
        const Callback callback = watch->second.callback;
        LogCore.Info("Hot-reload: reloading '{}'", path);
        ++m_ReloadCount;
        if (callback) callback(path);
    }
}

} // namespace nyra::asset
