// The one place every loader reads content through. A path is answered, in this order, by
// the DLC delta overlay (newest layer first), by the mounted paks (in mount order), then by a
// loose file on disk. Nothing is cached; each read goes to its source. "\" in a path becomes
// "/"; nothing else is normalised (case, "." and ".." must match the pak index or the disk).
//
// There are two kinds of read, chosen by the caller:
//  - ReadFile / Exists take a path that content gave (a scene's prefab or texture path, a
//    material's texture, a project's own paths). Such a path stays inside the content roots:
//    the open project's folder, then the loose root (the working directory). A relative path
//    names the file under the project's folder, else the one under the loose root; an
//    absolute path is accepted only when it lies inside one of them. An absolute path outside
//    both, or a ".." that climbs above the root, is refused with one Asset warning, whatever
//    the sources hold. A loose file is opened beneath its root, never through a link that
//    leads out of it, and only when it is a regular file (a FIFO or device: one warning).
//  - ReadUserFile / UserFileExists take a path the user gave (--project, --scene, the console)
//    and open it as given: absolute anywhere, ".." allowed. A relative one follows the same
//    order as content: the file under the open project's folder, else the one under the loose
//    root. A FIFO, device or oversized file is refused with one Asset warning naming why.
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
    // Appends a pak that is already open (its path as opened); false, keeping nothing, for a
    // null or unopened one.
    bool MountPak(std::unique_ptr<PakMount> pak);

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

    // The last-write time, in the file system clock's ticks, of the loose file a content path
    // is read from (the same roots, order and refusals as ReadFile); nullopt when no loose file
    // answers: absent, refused, or held by the overlay or a pak (whose entries do not change
    // while mounted). Logs nothing.
    std::optional<int64_t> ContentFileTime(std::string_view path) const;

    // The DLC layers, edited by the DLC mount manager. Lives as long as this object.
    DeltaOverlay* Overlay() { return &m_Overlay; }
    const DeltaOverlay& GetOverlay() const { return m_Overlay; }

    const std::vector<Mount>& Mounts() const { return m_Mounts; }

    // The folder relative loose paths are read from; "" (the default) is the working
    // directory, which start-up makes the workspace root. Main thread, before reads start.
    void SetLooseRoot(std::string folder) { m_LooseRoot = std::move(folder); }

    // The open project's folder, the first content root, as the project's path names it
    // (relative to the working directory, absolute, or a folder inside a mounted pak); "" when
    // no project is open, which leaves the loose root alone. Main thread, while no read runs.
    void SetProjectRoot(std::string folder);
    const std::string& ProjectRoot() const { return m_ProjectRoot; }

    // True when a content path would be looked up at all: relative without climbing above the
    // root, or absolute inside a content root. Logs nothing. Any thread.
    bool AdmitsContentPath(std::string_view path) const;

private:
    // Where one content path may be found: the name the overlay and the paks are asked for,
    // and the loose file `relative` beneath `folder`.
    struct Candidate {
        std::string name;
        std::string folder;
        std::string relative;
    };
    // The one resolution rule of content paths: up to two candidates, the project's folder
    // first. Empty when the path leaves every root.
    std::vector<Candidate> ResolveContentPath(const std::string& path) const;
    // Which loose lookup ends the search: a file found, or one refused (a link out, a FIFO).
    enum class LooseResult : uint8_t { Found, Absent, Refused };

    std::optional<std::vector<uint8_t>> ReadContent(const std::string& path) const;
    bool ContainsContent(const std::string& path) const;
    // The overlay and the paks for one name; nullopt when neither holds it (and `decided`
    // false), otherwise their answer (an empty optional for a removed or failing entry).
    std::optional<std::vector<uint8_t>> ReadPacked(const std::string& name, bool& decided) const;
    std::optional<std::vector<uint8_t>> Read(const std::string& path, FileOrigin origin) const;
    bool Contains(const std::string& path, FileOrigin origin) const;
    std::string LoosePath(const std::string& path) const;
    // The names a user path is looked up by, in order: under the project's folder first when it
    // is relative and a project is open, then as given.
    std::vector<std::string> UserCandidates(const std::string& path) const;

    std::vector<Mount> m_Mounts;
    DeltaOverlay m_Overlay;
    std::string m_LooseRoot;
    std::string m_ProjectRoot;
};

} // namespace nyra::core
