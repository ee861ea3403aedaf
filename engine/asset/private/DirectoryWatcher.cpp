#include "asset/DirectoryWatcher.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/Log.h"

namespace nyra::asset {
namespace {

namespace fs = std::filesystem;

// Editors save in place (modify, then close after writing) or write a new file and rename it
// over the old one; folders come and go with their own create, move and delete events.
constexpr uint32_t kFolderMask =
    IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVE_SELF | IN_DELETE_SELF;

// At most this many bad names are remembered, so a folder full of them cannot grow the set.
constexpr size_t kMaxReportedBadNames = 1024;

std::string Join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string joined = folder;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<FileChangeKind> KindOf(uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return FileChangeKind::Added;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) return FileChangeKind::Modified;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return FileChangeKind::Removed;
    return std::nullopt;
}

// The tree's path, "/", the folder's name within the tree and "/" when it has one, the name.
void AssignPath(std::string& path, const std::string& tree, const std::string& relative, std::string_view name) {
    path.clear();
    path += tree;
    if (!path.empty() && path.back() != '/') path += '/';
    if (!relative.empty()) {
        path += relative;
        path += '/';
    }
    path += name;
}

std::string PathOf(const std::string& tree, const std::string& relative, std::string_view name) {
    std::string path;
    path.reserve(tree.size() + relative.size() + name.size() + 2);
    path += tree;
    if (!path.empty() && path.back() != '/') path += '/';
    if (!relative.empty()) {
        path += relative;
        path += '/';
    }
    path += name;
    return path;
}

} // namespace

DirectoryWatcher::~DirectoryWatcher() { Close(); }

std::string DirectoryWatcher::AbsoluteOf(size_t tree, const std::string& relative) const {
    return relative.empty() ? m_Trees[tree]->path : Join(m_Trees[tree]->path, relative);
}

bool DirectoryWatcher::Watch(std::string_view path, Callback callback) {
    for (const auto& tree : m_Trees) {
        if (tree->path == path) return false;
    }
    if (m_Fd < 0) {
        m_Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_Fd < 0) {
            LogCore.Warn("Hot-reload: change notifications are unavailable ({}); edited files are not seen",
                         std::strerror(errno));
            return false;
        }
    }
    auto tree = std::make_unique<Tree>();
    tree->path = std::string(path);
    tree->callback = std::make_shared<Callback>(std::move(callback));
    m_Trees.push_back(std::move(tree));
    const size_t index = m_Trees.size() - 1;
    // The tree's own folder may be reached through a link; the folders below it are not
    // followed, so a link cannot make the walk loop.
    if (!AddFolder(index, "", true)) {
        m_Trees.pop_back();
        return false;
    }
    std::error_code ec;
    const fs::path root(m_Trees[index]->path);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (it->symlink_status(statusError).type() != fs::file_type::directory) continue;
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (!IsValidUtf8(relative)) continue;
        AddFolder(index, relative, false);
    }
    return true;
}

bool DirectoryWatcher::AddFolder(size_t tree, const std::string& relative, bool followLink) {
    const std::string absolute = AbsoluteOf(tree, relative);
    const uint32_t mask = kFolderMask | IN_ONLYDIR | (followLink ? 0u : static_cast<uint32_t>(IN_DONT_FOLLOW));
    const int wd = inotify_add_watch(m_Fd, absolute.c_str(), mask);
    if (wd < 0) {
        // A folder that vanished before its watch is no error; a full watch table is.
        if (errno == ENOSPC && !m_Trees[tree]->reportedLimit) {
            m_Trees[tree]->reportedLimit = true;
            LogCore.Warn("Hot-reload: the system's limit of watched folders is reached; changes below '{}' are not "
                         "all seen",
                         m_Trees[tree]->path);
        }
        return false;
    }
    std::vector<Owner>& owners = m_Owners[wd];
    for (Owner& owner : owners) {
        if (owner.tree == tree) {
            // The same folder under a new name (moved within the tree).
            owner.relative = relative;
            return true;
        }
    }
    owners.push_back({tree, relative});
    return true;
}

void DirectoryWatcher::AddSubtree(size_t tree, const std::string& relative, std::vector<FileChange>& found) {
    if (!AddFolder(tree, relative, false)) return;
    // Whatever arrived in the folder before its watch existed raised no event of its own.
    std::error_code ec;
    const fs::path folder(AbsoluteOf(tree, relative));
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string below = it->path().lexically_relative(folder).generic_string();
        if (!IsValidUtf8(below)) continue;
        const std::string name = relative + "/" + below;
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == fs::file_type::directory) {
            AddFolder(tree, name, false);
        } else if (!statusError) {
            found.push_back({Join(m_Trees[tree]->path, name), FileChangeKind::Added});
        }
    }
}

void DirectoryWatcher::RemoveSubtree(size_t tree, const std::string& relative) {
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    std::vector<int> unwatched;
    for (auto& [wd, owners] : m_Owners) {
        std::erase_if(owners, [&](const Owner& o) {
            return o.tree == tree && (relative.empty() || o.relative == relative || o.relative.starts_with(prefix));
        });
        if (owners.empty()) unwatched.push_back(wd);
    }
    for (int wd : unwatched) {
        inotify_rm_watch(m_Fd, wd);
        m_Owners.erase(wd);
    }
}

void DirectoryWatcher::Poll() {
    if (m_Fd < 0) return;
    ++m_PollDepth;
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_Fd >= 0) {
        const ssize_t n = read(m_Fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EAGAIN: everything queued has been read
        const auto size = static_cast<size_t>(n);
        size_t at = 0;
        // One read returns whole events only; each is taken within the bytes read.
        while (at + sizeof(inotify_event) <= size && m_Fd >= 0) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof(event));
            const size_t next = at + sizeof(inotify_event) + event.len;
            if (next > size) break;
            std::string_view name;
            if (event.len > 0) {
                const char* text = buffer + at + sizeof(inotify_event);
                name = std::string_view(text, strnlen(text, event.len));
            }
            HandleEvent(event.wd, event.mask, name);
            at = next;
        }
    }
    if (--m_PollDepth == 0) m_ClosedWhilePolling.clear();
}

void DirectoryWatcher::HandleEvent(int wd, uint32_t mask, std::string_view name) {
    // The system's queue overflowed: the lost events cannot be told apart, so nothing is
    // delivered for them.
    if (mask & IN_Q_OVERFLOW) return;
    const auto it = m_Owners.find(wd);
    if (it == m_Owners.end()) return;

    // The common case, a file of a folder that one tree watches: no copies but the path.
    constexpr uint32_t kStructural = IN_IGNORED | IN_MOVE_SELF | IN_ISDIR;
    if (it->second.size() == 1 && !(mask & kStructural) && !name.empty() && IsValidUtf8(name)) {
        const std::optional<FileChangeKind> kind = KindOf(mask);
        if (!kind) return;
        const Owner& owner = it->second.front();
        const Tree& tree = *m_Trees[owner.tree];
        // A callback that closes the watcher leaves its tree alive until Poll returns; one
        // that polls again gets a change of its own.
        if (m_PollDepth > 1) {
            const FileChange change{PathOf(tree.path, owner.relative, name), *kind};
            if (*tree.callback) (*tree.callback)(change);
            return;
        }
        AssignPath(m_Scratch.path, tree.path, owner.relative, name);
        m_Scratch.kind = *kind;
        if (*tree.callback) (*tree.callback)(m_Scratch);
        return;
    }

    // A copy: the subtree steps and the callbacks may change the map.
    const std::vector<Owner> owners = it->second;

    auto reportGone = [&](size_t tree) {
        Tree& t = *m_Trees[tree];
        if (t.reportedGone) return;
        t.reportedGone = true;
        LogCore.Warn("Hot-reload: '{}' is no longer watched (the folder was removed or moved away)", t.path);
    };
    if (mask & IN_IGNORED) {
        m_Owners.erase(wd);
        for (const Owner& owner : owners)
            if (owner.relative.empty()) reportGone(owner.tree);
        return;
    }
    if (mask & IN_MOVE_SELF) {
        // A moved tree would report its changes under a path that no longer exists.
        for (const Owner& owner : owners) {
            if (!owner.relative.empty()) continue;
            RemoveSubtree(owner.tree, "");
            reportGone(owner.tree);
        }
        return;
    }
    if (name.empty()) return;
    if (!IsValidUtf8(name)) {
        const std::string key = std::to_string(wd) + "/" + std::string(name);
        if (m_ReportedBadNames.size() < kMaxReportedBadNames && m_ReportedBadNames.insert(key).second) {
            LogCore.Warn("Hot-reload: a change in '{}' is ignored: the file name is not valid UTF-8",
                         AbsoluteOf(owners.front().tree, owners.front().relative));
        }
        return;
    }

    const std::optional<FileChangeKind> kindOf = KindOf(mask);
    if (!kindOf) return;
    const FileChangeKind kind = *kindOf;

    std::vector<std::pair<std::shared_ptr<Callback>, FileChange>> deliveries;
    for (const Owner& owner : owners) {
        if (owner.tree >= m_Trees.size()) continue;
        const std::string relative = owner.relative.empty() ? std::string(name) : owner.relative + "/" + std::string(name);
        std::vector<FileChange> found;
        if (mask & IN_ISDIR) {
            if (kind == FileChangeKind::Added)
                AddSubtree(owner.tree, relative, found);
            else if (mask & IN_MOVED_FROM)
                RemoveSubtree(owner.tree, relative);
        }
        const Tree& tree = *m_Trees[owner.tree];
        deliveries.emplace_back(tree.callback, FileChange{PathOf(tree.path, owner.relative, name), kind});
        for (FileChange& change : found) deliveries.emplace_back(tree.callback, std::move(change));
    }
    // Each callback is held while it runs, so a callback that closes the watcher is safe.
    for (const auto& [callback, change] : deliveries)
        if (callback && *callback) (*callback)(change);
}

void DirectoryWatcher::Close() {
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    m_Owners.clear();
    if (m_PollDepth > 0) {
        for (auto& tree : m_Trees) m_ClosedWhilePolling.push_back(std::move(tree));
    }
    m_Trees.clear();
    m_ReportedBadNames.clear();
}

} // namespace nyra::asset
