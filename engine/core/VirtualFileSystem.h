// The one place every loader reads content through. A path is answered, in this order, by
// the DLC delta overlay (newest layer first), by the mounted paks (in mount order), then by a
// loose file on disk. Nothing is cached; each read goes to its source. "\" in a path becomes
// "/"; nothing else is normalised (case, "." and ".." must match the pak index or the disk).
//
// There are two kinds of read, chosen by the caller:
//  - ReadFile / Exists take a path that content gave (a scene's prefab or texture path, a
//    material's texture, a project's relative path). Such a path must stay inside the
//    content root: an absolute path or a ".." that climbs above the root is refused with one
//    Asset warning, whatever the sources hold. A loose file is opened beneath the loose root,
//    never through a link that leads out of it, and only when it is a regular file.
//  - ReadUserFile / UserFileExists take a path the user gave (--project, --scene, --pak, the
//    console) and open it as given, absolute or not.
//
// Loose files are read whole, up to kMaxLooseFileBytes (a larger one is refused with one Asset
// warning); a FIFO or a device is refused without waiting on it.
//
// Threads: mounts and overlay edits on the main thread; reads from any thread, as long as no
// mount or overlay edit runs at the same time. No lock is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeltaOverlay.h"
#include "core/PakMount.h"
#include "core/VirtualPath.h"

namespace nyra::core {

class VirtualFileSystem {
public:
    static constexpr uint64_t kMaxLooseFileBytes = uint64_t{1} << 30;

    struct Mount {
        std::unique_ptr<PakMount> pak;
        int32_t priority = 0;
        std::string path;
    };

    // The process-wide instance (created on first use, thread-safe).
    static VirtualFileSystem& Get();

    // A separate instance, for tools and tests; the engine uses Get().
    VirtualFileSystem() = default;

    // Opens and appends a pak (priority 0: after every pak mounted before it). False, keeping
    // nothing, when PakMount::Open fails (which logs unless the file cannot be opened at all).
    // Mounting one file twice gives two mounts; the first answers.
    bool MountPak(const std::string& path);

    // Content path: the bytes, or an empty optional when no source has the path, its source
    // fails (a pak read, LZ4 decode or CRC check: one Asset error; an out-of-range delta
    // payload: one Asset warning) or the path leaves the content root (one Asset warning). A
    // pak that holds the path decides: on failure no later pak or loose file is consulted.
    std::optional<std::vector<uint8_t>> ReadFile(std::string_view path) const;
    // Content path: removed by the overlay gives false, a delta payload true; otherwise any
    // pak holding it, else a regular loose file. Refused paths log as for ReadFile.
    bool Exists(std::string_view path) const;

    // User path: the same sources in the same order, opened as given.
    std::optional<std::vector<uint8_t>> ReadUserFile(std::string_view path) const;
    bool UserFileExists(std::string_view path) const;

    // The DLC layers, edited by the DLC mount manager. Lives as long as this object.
    DeltaOverlay* Overlay() { return &m_Overlay; }
    const DeltaOverlay& GetOverlay() const { return m_Overlay; }

    const std::vector<Mount>& Mounts() const { return m_Mounts; }

    // The folder relative loose paths are read from; "" (the default) is the working
    // directory, which start-up makes the workspace root. Main thread, before reads start.
    void SetLooseRoot(std::string folder) { m_LooseRoot = std::move(folder); }

private:
    std::optional<std::vector<uint8_t>> Read(const std::string& path, FileOrigin origin) const;
    bool Contains(const std::string& path, FileOrigin origin) const;
    std::string LoosePath(const std::string& path) const;

    std::vector<Mount> m_Mounts;
    DeltaOverlay m_Overlay;
    std::string m_LooseRoot;
};

} // namespace nyra::core
