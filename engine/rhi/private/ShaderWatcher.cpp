#include "rhi/ShaderWatcher.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/Clock.h"
#include "core/Log.h"
#include "rhi/ShaderLibrary.h"

namespace nyra::rhi {
namespace {

namespace fs = std::filesystem;

std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    return absolute.lexically_normal().string();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

ShaderWatcher::ShaderWatcher(double debounceSeconds) : m_Debounce(debounceSeconds) {}

ShaderWatcher::~ShaderWatcher() {
    if (m_Fd >= 0) close(m_Fd);
}

bool ShaderWatcher::WatchDirectory(const std::string& directory, std::vector<std::string> extensions) {
    if (m_Fd < 0) {
        m_Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_Fd < 0) {
            LogRHI.Warn("Shader watcher: inotify unavailable ({}); shader hot reload stays off", std::strerror(errno));
            return false;
        }
    }
    const std::string folder = Normalised(directory);
    // Editors save either in place (close after write) or by renaming a new file over the old.
    const int wd = inotify_add_watch(m_Fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    if (wd < 0) {
        LogRHI.Warn("Shader watcher: cannot watch '{}' ({})", folder, std::strerror(errno));
        return false;
    }
    m_Watches[wd] = {folder, std::move(extensions)};
    LogRHI.Info("Shader watcher: watching '{}' for {} extensions", folder, m_Watches[wd].extensions.size());
    return true;
}

std::vector<std::string> ShaderWatcher::Poll() {
    std::vector<std::string> ready;
    if (m_Fd < 0) return ready;
    const double now = core::GetTimeSeconds();
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = read(m_Fd, buffer, sizeof(buffer));
        if (n <= 0) break; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were dropped: count every watched folder as changed, as an include
                // change does, so no edit is missed.
                for (const auto& [wd, w] : m_Watches) m_Pending[w.directory + "/"] = now;
                continue;
            }
            auto watch = m_Watches.find(event->wd);
            if (watch == m_Watches.end() || event->len == 0) continue;
            const std::string name = event->name;
            bool wanted = watch->second.extensions.empty();
            for (const std::string& ext : watch->second.extensions) wanted = wanted || EndsWith(name, ext);
            if (wanted) m_Pending[watch->second.directory + "/" + name] = now;
        }
    }
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        if (now - it->second >= m_Debounce) {
            ready.push_back(it->first);
            it = m_Pending.erase(it);
        } else {
            ++it;
        }
    }
    return ready;
}

size_t ShaderWatcher::Update(ShaderLibrary& library) {
    const std::vector<std::string> changed = Poll();
    if (changed.empty()) return 0;

    std::vector<std::string> sources;   // changed files that are entry sources
    std::vector<std::string> folders;   // folders of changed include files
    for (const std::string& path : changed) {
        bool isSource = false;
        for (const auto& [key, entry] : library.Entries()) isSource = isSource || Normalised(entry.sourcePath) == path;
        if (isSource)
            sources.push_back(path);
        else
            folders.push_back(fs::path(path).parent_path().string());
        LogRHI.Info("Hot-reload: reloading '{}'", path);
    }
    const auto selected = [&](const ShaderLibraryEntry& entry) {
        const std::string source = Normalised(entry.sourcePath);
        for (const std::string& path : sources)
            if (path == source) return true;
        const std::string folder = fs::path(source).parent_path().string();
        for (const std::string& f : folders)
            if (f == folder) return true;
        return false;
    };
    return library.Reload(selected).size();
}

} // namespace nyra::rhi
