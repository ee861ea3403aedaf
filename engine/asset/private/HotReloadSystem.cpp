#include "asset/HotReloadSystem.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/Log.h"

namespace nyra::asset {
namespace {

// The standard path extension: from the last dot of the file name, dot included; none for a
// name that starts with its only dot.
std::string_view ExtensionOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return name.substr(dot);
}

bool Listed(const std::vector<std::string>& extensions, std::string_view extension) {
    return !extension.empty() && std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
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
    // A second call replaces the entry in place; the handler of the first call, which the
    // watcher keeps (it refuses a second watch of the same path), reads the new settings.
    Watch& watch = m_Watches[dir];
    watch = Watch{extensions, std::move(onChange)};
    (void)m_Watcher.Watch(dir, [this, &watch](const FileChange& change) { OnChange(watch, change); });
    LogCore.Info("Hot-reload: watching '{}' for {} extensions", dir, extensions.size());
}

void HotReloadSystem::OnChange(const Watch& watch, const FileChange& change) {
    if (!Listed(watch.extensions, ExtensionOf(change.path))) return;
    if (change.kind == FileChangeKind::Removed) {
        // A removal alone triggers nothing; it only cancels a reload still waiting.
        const auto found = m_Pending.find(change.path);
        if (found != m_Pending.end()) found->second.removed = true;
        return;
    }
    const auto [entry, added] = m_Pending.try_emplace(change.path, PendingChange{Now(), false});
    if (added) {
        m_Order.push_back(&*entry);
    } else {
        entry->second.time = Now();
        entry->second.removed = false;
    }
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
    if (m_Order.empty()) return;
    const double now = Now();
    const auto quiet = [&](const PendingMap::value_type* entry) { return now - entry->second.time >= m_Debounce; };
    if (std::all_of(m_Order.begin(), m_Order.end(), quiet)) {
        // The usual end of a burst: everything is due. The records leave the system before
        // the callbacks run, so a callback sees no stale state.
        PendingMap pending = std::move(m_Pending);
        std::vector<PendingMap::value_type*> order = std::move(m_Order);
        m_Pending.clear();
        m_Order.clear();
        for (const PendingMap::value_type* entry : order) Reload(entry->first, entry->second);
        return;
    }
    if (std::none_of(m_Order.begin(), m_Order.end(), quiet)) return;
    std::vector<std::pair<std::string, PendingChange>> ready;
    std::vector<PendingMap::value_type*> waiting;
    for (PendingMap::value_type* entry : m_Order) {
        if (quiet(entry))
            ready.emplace_back(entry->first, entry->second);
        else
            waiting.push_back(entry);
    }
    m_Order = std::move(waiting);
    for (const auto& [path, change] : ready) m_Pending.erase(path);
    for (const auto& [path, change] : ready) Reload(path, change);
}

void HotReloadSystem::Reload(const std::string& path, const PendingChange& change) {
    const auto* watch = WatchOf(path);
    if (!watch || !Listed(watch->second.extensions, ExtensionOf(path))) return;
    if (change.removed) {
        LogCore.Info("Hot-reload: '{}' was removed before its reload; nothing to do", path);
        return;
    }
    // A copy: the callback may watch another folder, or this one again.
    const Callback callback = watch->second.callback;
    LogCore.Info("Hot-reload: reloading '{}'", path);
    ++m_ReloadCount;
    if (callback) callback(path);
}

} // namespace nyra::asset
