#include "core/VirtualFileSystem.h"

#include <algorithm>

#include "core/Files.h"
#include "core/Log.h"
#include "core/VirtualPath.h"

namespace nyra::core {

namespace {

bool RefuseContentPath(const std::string& path) {
    if (IsContentPathInsideRoot(path)) return false;
    LogAsset.Warn("VFS: refusing content path '{}' (absolute or climbing above the content root)", path);
    return true;
}

// A loose file that cannot be opened, or is no regular file, is simply absent; a path that
// only the file system (a link) leads outside, or a file above the limit, is worth a line.
void ReportLooseFailure(const std::string& path, FileReadError error) {
    if (error == FileReadError::OutsideRoot) {
        LogAsset.Warn("VFS: refusing content path '{}' (it leads outside the content root)", path);
    } else if (error == FileReadError::TooLarge) {
        LogAsset.Warn("VFS: '{}' is larger than {} MiB; not read", path, VirtualFileSystem::kMaxLooseFileBytes >> 20);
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
    m_Mounts.push_back(Mount{std::move(pak), 0, path});
    std::stable_sort(m_Mounts.begin(), m_Mounts.end(),
                     [](const Mount& a, const Mount& b) { return a.priority > b.priority; });
    return true;
}

std::string VirtualFileSystem::LoosePath(const std::string& path) const {
    if (m_LooseRoot.empty() || (!path.empty() && path.front() == '/')) return path;
    return m_LooseRoot + "/" + path;
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::Read(const std::string& path, FileOrigin origin) const {
    const DeltaLookup delta = m_Overlay.Lookup(path);
    if (delta.kind == DeltaLookupKind::Removed) return std::nullopt;
    if (delta.kind == DeltaLookupKind::Payload) {
        const std::vector<uint8_t>& payload = m_Overlay.Layers()[delta.layer].payload;
        if (delta.offset > payload.size() || delta.size > payload.size() - delta.offset) {
            LogAsset.Warn("VFS: delta entry '{}' has out-of-range payload range", path);
            return std::nullopt;
        }
        const auto begin = payload.begin() + static_cast<ptrdiff_t>(delta.offset);
        return std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(delta.size));
    }
    for (const Mount& mount : m_Mounts) {
        if (const PakEntry* entry = mount.pak->Find(path)) return mount.pak->ReadEntry(*entry);
    }
    FileReadError error = FileReadError::None;
    std::optional<std::vector<uint8_t>> bytes =
        origin == FileOrigin::Content ? ReadFileBeneath(m_LooseRoot, path, kMaxLooseFileBytes, &error)
                                      : ReadWholeFileBytes(LoosePath(path), kMaxLooseFileBytes, &error);
    if (!bytes) ReportLooseFailure(path, error);
    return bytes;
}

bool VirtualFileSystem::Contains(const std::string& path, FileOrigin origin) const {
    const DeltaLookup delta = m_Overlay.Lookup(path);
    if (delta.kind == DeltaLookupKind::Removed) return false;
    if (delta.kind == DeltaLookupKind::Payload) return true;
    for (const Mount& mount : m_Mounts) {
        if (mount.pak->Contains(path)) return true;
    }
    return origin == FileOrigin::Content ? RegularFileExistsBeneath(m_LooseRoot, path) : FileExists(LoosePath(path));
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadFile(std::string_view path) const {
    const std::string normalised = NormaliseVirtualPath(path);
    if (RefuseContentPath(normalised)) return std::nullopt;
    return Read(normalised, FileOrigin::Content);
}

bool VirtualFileSystem::Exists(std::string_view path) const {
    const std::string normalised = NormaliseVirtualPath(path);
    if (RefuseContentPath(normalised)) return false;
    return Contains(normalised, FileOrigin::Content);
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadUserFile(std::string_view path) const {
    return Read(NormaliseVirtualPath(path), FileOrigin::User);
}

bool VirtualFileSystem::UserFileExists(std::string_view path) const {
    return Contains(NormaliseVirtualPath(path), FileOrigin::User);
}

} // namespace nyra::core
