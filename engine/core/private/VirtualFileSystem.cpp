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

std::optional<std::vector<uint8_t>> VirtualFileSystem::Read(const std::string& path) const {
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
    return ReadWholeFileBytes(LoosePath(path));
}

bool VirtualFileSystem::Contains(const std::string& path) const {
    const DeltaLookup delta = m_Overlay.Lookup(path);
    if (delta.kind == DeltaLookupKind::Removed) return false;
    if (delta.kind == DeltaLookupKind::Payload) return true;
    for (const Mount& mount : m_Mounts) {
        if (mount.pak->Contains(path)) return true;
    }
    return FileExists(LoosePath(path));
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadFile(std::string_view path) const {
    const std::string normalised = NormaliseVirtualPath(path);
    if (RefuseContentPath(normalised)) return std::nullopt;
    return Read(normalised);
}

bool VirtualFileSystem::Exists(std::string_view path) const {
    const std::string normalised = NormaliseVirtualPath(path);
    if (RefuseContentPath(normalised)) return false;
    return Contains(normalised);
}

std::optional<std::vector<uint8_t>> VirtualFileSystem::ReadUserFile(std::string_view path) const {
    return Read(NormaliseVirtualPath(path));
}

bool VirtualFileSystem::UserFileExists(std::string_view path) const {
    return Contains(NormaliseVirtualPath(path));
}

} // namespace nyra::core
