/*
 * Answers file reads and existence checks from three sources in a fixed order: the delta overlay,
 * then the mounted packs, then loose files on disk. The public calls normalise the path and pick
 * one of two sets of rules. Content paths must resolve inside the project root or the loose root,
 * while user paths may also name files elsewhere. Each path becomes a short list of candidates,
 * the project's first, and one candidate is tried in all three sources before the next. A removal
 * in the overlay or a refused loose file ends the search, so later candidates cannot answer in its
 * place.
 */
#include "core/VirtualFileSystem.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"
#include "core/VirtualPath.h"

namespace nyra::core {

namespace {

namespace fs = std::filesystem;

void RefuseContentPath(const std::string& path) {
    LogAsset.Warn("VFS: refusing content path '{}' (absolute or climbing above the content root)", path);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// A lone "/" is kept, since stripping it would turn the file system root into an empty string.
std::string WithoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A root folder in the two forms an absolute content path may name it by: as given, made
// absolute, and with its links resolved. Empty strings where the folder cannot be named.
std::array<std::string, 2> AbsoluteForms(const std::string& folder) {
    std::error_code ec;
    // An empty folder stands for the current directory, as it does for the loose root.
    const fs::path given = folder.empty() ? fs::current_path(ec) : fs::absolute(fs::path(folder), ec);
    if (ec) return {};
    std::array<std::string, 2> forms{WithoutTrailingSeparators(given.lexically_normal().string()), std::string()};
    // The weak form accepts a path whose last parts do not exist yet. If it fails, the second form
    // stays empty and Below skips it.
    const fs::path canonical = fs::weakly_canonical(given, ec);
    if (!ec) forms[1] = WithoutTrailingSeparators(canonical.lexically_normal().string());
    return forms;
}

// `path` below the absolute folder `root`, or nothing; both lexically normal.
std::optional<std::string> Below(const std::string& path, const std::string& root) {
    if (root.empty()) return std::nullopt;
    if (root == "/") return path.size() > 1 ? std::optional<std::string>(path.substr(1)) : std::nullopt;
    // The character after the root must be a separator: below "/game/data", "/game/data/a.png"
    // gives "a.png" but "/game/database/a.png" gives nothing. The root itself gives nothing
    // either.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return std::nullopt;
    return path.substr(root.size() + 1);
}

// A loose file that cannot be opened, or is a folder, is simply absent and the next root is
// asked; one that only the file system leads outside (a link), a FIFO or device, or a file
// above the limit is refused with one line and ends the search.
bool IsRefusal(FileReadError error, const std::string& folder, const std::string& relative) {
    switch (error) {
    case FileReadError::OutsideRoot:
    case FileReadError::TooLarge: return true;
    case FileReadError::NotRegularFile: {
        std::error_code ec;
        // A folder is not a refusal, so the next root gets its turn. If the check itself fails,
        // is_directory returns false and the path counts as refused.
        return !fs::is_directory(fs::path(folder.empty() ? std::string(".") : folder) / relative, ec);
    }
    default: return false;
    }
}

// A loose user file that is simply not there (or a folder) lets the next candidate answer;
// anything else ends the search with its reason.
bool EndsUserSearch(FileReadError error, const std::string& loose) {
    if (error == FileReadError::CannotOpen) return false;
    if (error == FileReadError::NotRegularFile) {
        std::error_code ec;
        return !fs::is_directory(fs::path(loose), ec);
    }
    return true;
}

// Other errors that end a user search are not logged here.
void ReportUserRefusal(const std::string& path, FileReadError error) {
    if (error == FileReadError::TooLarge) {
        LogAsset.Warn("VFS: '{}' is larger than {} MiB; not read", path, VirtualFileSystem::kMaxLooseFileBytes >> 20);
    } else if (error == FileReadError::NotRegularFile) {
        LogAsset.Warn("VFS: refusing '{}' (not a regular file: a FIFO, socket or device)", path);
    } else if (error == FileReadError::ReadFailed) {
        LogAsset.Warn("VFS: '{}' could not be read to its end", path);
    }
}

void ReportRefusal(const std::string& path, FileReadError error) {
    if (error == FileReadError::OutsideRoot) {
        LogAsset.Warn("VFS: refusing content path '{}' (it leads outside the content root)", path);
    } else if (error == FileReadError::TooLarge) {
        LogAsset.Warn("VFS: '{}' is larger than {} MiB; not read", path, VirtualFileSystem::kMaxLooseFileBytes >> 20);
    } else {
        LogAsset.Warn("VFS: refusing content path '{}' (not a regular file)", path);
    }
}

} // namespace

VirtualFileSystem& VirtualFileSystem::Get() {
    static VirtualFileSystem instance;
    return instance;
}

bool VirtualFileSystem::MountPak(const std::string& path) {
    auto pak = std::make_unique<PakMount>();
    if (!pak->Open(path)) return false;
    return MountPak(std::move(pak));
}

bool VirtualFileSystem::MountPak(std::unique_ptr<PakMount> pak) {
    if (!pak || !pak->IsOpen()) return false;
    // Copied out first, because the pack is moved away in the next statement.
    const std::string path = pak->Path();
    m_Mounts.push_back(Mount{std::move(pak), 0, path});
    // Lookups walk the mounts from front to back, so higher priorities answer first. The sort is
    // stable: packs of equal priority keep their mount order and the one mounted first wins.
    std::stable_sort(m_Mounts.begin(), m_Mounts.end(),
                     [](const Mount& a, const Mount& b) { return a.priority > b.priority; });
    return true;
}

std::string VirtualFileSystem::LoosePath(const std::string& path) const {
    // Absolute paths pass through unchanged, and without a loose root a relative path is left to
    // the current directory.
    if (m_LooseRoot.empty() || (!path.empty() && path.front() == '/')) return path;
    return m_LooseRoot + "/" + path;
}

void VirtualFileSystem::SetProjectRoot(std::string folder) {
    m_ProjectRoot = WithoutTrailingSeparators(NormaliseVirtualPath(folder));
    // The current directory is stored as empty, which the rest of the class reads as no project
    // root; otherwise names in packs would gain a "./" prefix.
    if (m_ProjectRoot == ".") m_ProjectRoot.clear();
}

// Lists the places a content path may name, in search order. Each candidate holds the name used in
// the overlay and packs, and the folder with a relative path used for the loose file. An empty
// list means the path is refused.
std::vector<VirtualFileSystem::Candidate> VirtualFileSystem::ResolveContentPath(const std::string& path) const {
    std::vector<Candidate> candidates;
    // C file calls stop at a NUL, so such a path could open a different file from the one checked
    // here.
    if (path.find('\0') != std::string::npos) return candidates;
    if (!path.empty() && path.front() == '/') {
        // An absolute path names a file of a root only by its text; the open beneath that root
        // then checks the links on the way.
        const std::string normal = WithoutTrailingSeparators(fs::path(path).lexically_normal().string());
        const auto inside = [&](const std::string& folder, bool project) {
            for (const std::string& root : AbsoluteForms(folder)) {
                if (const std::optional<std::string> relative = Below(normal, root)) {
                    // Packed names include the project folder while the loose path is relative to
                    // it. With project root "games/demo" and current directory "/work",
                    // "/work/games/demo/a.png" gives the name "games/demo/a.png" and the relative
                    // path "a.png".
                    candidates.push_back({project ? Join(m_ProjectRoot, *relative) : *relative, folder, *relative});
                    return true;
                }
            }
            return false;
        };
        // The project root is asked first because it may lie inside the loose root, which would
        // then match too and yield a candidate for the wrong folder.
        if (!m_ProjectRoot.empty() && inside(m_ProjectRoot, true)) return candidates;
        inside(m_LooseRoot, false);
        return candidates;
    }
    if (!IsContentPathInsideRoot(path)) return candidates;
    if (!m_ProjectRoot.empty()) candidates.push_back({Join(m_ProjectRoot, path), m_ProjectRoot, path});
    candidates.push_back({path, m_LooseRoot, path});
    return candidates;
}

// Judges the path by its roots only; the file need not exist.
bool VirtualFileSystem::AdmitsContentPath(std::string_view path) const {
    return !ResolveContentPath(NormaliseVirtualPath(path)).empty();
}

// An empty result has two meanings, and `decided` separates them: true means the overlay or a pack
// has settled the name and the caller must stop, false means nothing packed knows it and loose
// files may be tried.
std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadPacked(const std::string& name, bool& decided) const {
    decided = true;
    const DeltaLookup delta = m_Overlay.Lookup(name);
    if (delta.kind == DeltaLookupKind::Removed) return std::nullopt;
    if (delta.kind == DeltaLookupKind::Payload) {
        const std::vector<uint8_t>& payload = m_Overlay.Layers()[delta.layer].payload;
        // Subtracting after the first test avoids the overflow that offset + size could have. For
        // a payload of 100 bytes, offset 90 with size 20 fails because 20 is more than the 10
        // left.
        if (delta.offset > payload.size() || delta.size > payload.size() - delta.offset) {
            LogAsset.Warn("VFS: delta entry '{}' has out-of-range payload range", name);
            return std::nullopt;
        }
        const auto begin = payload.begin() + static_cast<ptrdiff_t>(delta.offset);
        return std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(delta.size));
    }
    for (const Mount& mount : m_Mounts) {
        // The first pack that has the entry decides, even when reading it yields nothing; lower
        // packs and loose files are not tried as a fallback.
        if (const PakEntry* entry = mount.pak->Find(name)) return mount.pak->ReadEntry(*entry);
    }
    decided = false;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadContent(const std::string& path) const {
    const std::vector<Candidate> candidates = ResolveContentPath(path);
    // The loop below has nothing to do for an empty list, so after this line the call ends with no
    // bytes.
    if (candidates.empty()) RefuseContentPath(path);
    for (const Candidate& candidate : candidates) {
        bool decided = false;
        std::optional<std::vector<uint8_t>> bytes = ReadPacked(candidate.name, decided);
        if (decided) return bytes;
        FileReadError error = FileReadError::None;
        bytes = ReadFileBeneath(candidate.folder, candidate.relative, kMaxLooseFileBytes, &error);
        if (bytes) return bytes;
        if (IsRefusal(error, candidate.folder, candidate.relative)) {
            ReportRefusal(path, error);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Follows the search order of ReadContent without reading any data; a change to the order there
// must be made here and in ContentFileTime too.
bool VirtualFileSystem::ContainsContent(const std::string& path) const {
    const std::vector<Candidate> candidates = ResolveContentPath(path);
    if (candidates.empty()) RefuseContentPath(path);
    for (const Candidate& candidate : candidates) {
        const DeltaLookup delta = m_Overlay.Lookup(candidate.name);
        if (delta.kind == DeltaLookupKind::Removed) return false;
        if (delta.kind == DeltaLookupKind::Payload) return true;
        for (const Mount& mount : m_Mounts) {
            if (mount.pak->Contains(candidate.name)) return true;
        }
        // A file ReadContent would refuse is not there for Exists either (without the line).
        FileReadError error = FileReadError::None;
        if (RegularFileExistsBeneath(candidate.folder, candidate.relative, &error)) return true;
        if (IsRefusal(error, candidate.folder, candidate.relative)) return false;
    }
    return false;
}

std::vector<std::string> VirtualFileSystem::UserCandidates(const std::string& path) const {
    std::vector<std::string> names;
    // An absolute path cannot be put below the project root, so it is its own only candidate.
    if (!m_ProjectRoot.empty() && !path.empty() && path.front() != '/') names.push_back(Join(m_ProjectRoot, path));
    names.push_back(path);
    return names;
}

// User files share the overlay and pack lookup with content, but their loose files are opened by
// plain path instead of beneath a root.
std::optional<std::vector<uint8_t>> VirtualFileSystem::Read(const std::string& path, FileOrigin origin) const {
    if (origin == FileOrigin::Content) return ReadContent(path);
    for (const std::string& name : UserCandidates(path)) {
        bool decided = false;
        std::optional<std::vector<uint8_t>> bytes = ReadPacked(name, decided);
        if (decided) return bytes;
        FileReadError error = FileReadError::None;
        const std::string loose = LoosePath(name);
        bytes = ReadWholeFileBytes(loose, kMaxLooseFileBytes, &error);
        if (bytes) return bytes;
        // A missing file or a folder falls through to the next candidate. For anything else, such
        // as a file over the limit, the search stops here so that a different file of the same
        // name is not returned silently.
        if (EndsUserSearch(error, loose)) {
            ReportUserRefusal(name, error);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool VirtualFileSystem::Contains(const std::string& path, FileOrigin origin) const {
    if (origin == FileOrigin::Content) return ContainsContent(path);
    for (const std::string& name : UserCandidates(path)) {
        const DeltaLookup delta = m_Overlay.Lookup(name);
        if (delta.kind == DeltaLookupKind::Removed) return false;
        if (delta.kind == DeltaLookupKind::Payload) return true;
        for (const Mount& mount : m_Mounts) {
            if (mount.pak->Contains(name)) return true;
        }
        if (FileExists(LoosePath(name))) return true;
    }
    return false;
}

// Gives a time only when a loose file is what a read would reach. Anything the overlay or a pack
// answers for has none, even if a loose file of that name exists.
std::optional<int64_t> VirtualFileSystem::ContentFileTime(std::string_view path) const {
    for (const Candidate& candidate : ResolveContentPath(NormaliseVirtualPath(path))) {
        const DeltaLookup delta = m_Overlay.Lookup(candidate.name);
        if (delta.kind != DeltaLookupKind::None) return std::nullopt;
        for (const Mount& mount : m_Mounts) {
            if (mount.pak->Contains(candidate.name)) return std::nullopt;
        }
        FileReadError error = FileReadError::None;
        if (RegularFileExistsBeneath(candidate.folder, candidate.relative, &error)) {
            std::error_code ec;
            const fs::path file = candidate.folder.empty() ? fs::path(candidate.relative)
                                                           : fs::path(candidate.folder) / candidate.relative;
            const fs::file_time_type time = fs::last_write_time(file, ec);
            if (ec) return std::nullopt;
            // Raw ticks of the file system clock, whose epoch and unit depend on the library: good
            // for comparing with each other, not as Unix time.
            return static_cast<int64_t>(time.time_since_epoch().count());
        }
        if (IsRefusal(error, candidate.folder, candidate.relative)) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadFile(std::string_view path) const {
    return Read(NormaliseVirtualPath(path), FileOrigin::Content);
}

bool VirtualFileSystem::Exists(std::string_view path) const {
    return Contains(NormaliseVirtualPath(path), FileOrigin::Content);
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadUserFile(std::string_view path) const {
    return Read(NormaliseVirtualPath(path), FileOrigin::User);
}

bool VirtualFileSystem::UserFileExists(std::string_view path) const {
    return Contains(NormaliseVirtualPath(path), FileOrigin::User);
}

} // namespace nyra::core
