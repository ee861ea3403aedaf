// File-system helpers of the platform layer. None of them logs: callers report failures
// in their own category. Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace nyra::core {

// True when the path names an existing regular file (false for directories and errors).
bool FileExists(std::string_view path);

// Creates the directory and every missing parent; an existing directory is success.
bool CreateDirectories(std::string_view path);

// Why a whole-file read gave nothing.
enum class FileReadError : uint8_t {
    None,
    CannotOpen,     // missing, or not readable by this process
    NotRegularFile, // a directory, FIFO, socket or device
    TooLarge,       // larger than the caller's limit
    ReadFailed,     // an error, or the file shrank while it was read
    OutsideRoot,    // a content path that leads outside its root (absolute, "..", a link)
};
// A few words for a log line: "cannot be opened", "is not a regular file", ...
const char* FileReadErrorText(FileReadError error);

// The bound of a whole-file read when the caller names none.
inline constexpr uint64_t kDefaultMaxReadBytes = uint64_t{256} << 20;

// The whole file, or an empty optional (with `error` set when given) when it cannot be opened,
// is not a regular file, is larger than `maxBytes` or cannot be read to its end. The file is
// opened without blocking, so a FIFO or a device is refused rather than waited on, and nothing
// is allocated before its size is known to be within the limit. An empty file gives an
// engaged empty string.
std::optional<std::string> ReadWholeFile(std::string_view path, uint64_t maxBytes = kDefaultMaxReadBytes,
                                         FileReadError* error = nullptr);
// The same, into a byte vector.
std::optional<std::vector<uint8_t>> ReadWholeFileBytes(std::string_view path, uint64_t maxBytes = kDefaultMaxReadBytes,
                                                       FileReadError* error = nullptr);

// A content read: `relative` is resolved beneath the folder `root` ("" is the working folder)
// and may not leave it, neither by its text (absolute, ".." above the root) nor through a
// symbolic link; what it names must be a regular file. Otherwise as ReadWholeFileBytes.
std::optional<std::vector<uint8_t>> ReadFileBeneath(std::string_view root, std::string_view relative,
                                                    uint64_t maxBytes, FileReadError* error = nullptr);
// True when ReadFileBeneath would find a regular file there (its size aside); otherwise false
// with `error` set when given.
bool RegularFileExistsBeneath(std::string_view root, std::string_view relative, FileReadError* error = nullptr);

// Opens an existing regular file for reading with positioned reads: without blocking (a FIFO
// is refused, not waited on), close-on-exec, checked with fstat. The descriptor, or -1 with
// `error` set. The caller closes it.
int OpenRegularFileForReading(std::string_view path, FileReadError* error = nullptr);

// Writes through a temporary file beside the target (exclusive create), fsyncs it, renames it
// over the target and fsyncs the folder. On any failure the target is untouched, the
// temporary file removed and false returned.
bool WriteFileAtomic(std::string_view path, std::span<const char> bytes);
inline bool WriteFileAtomic(std::string_view path, std::string_view bytes) {
    return WriteFileAtomic(path, std::span<const char>(bytes.data(), bytes.size()));
}
inline bool WriteFileAtomic(std::string_view path, const std::string& bytes) {
    return WriteFileAtomic(path, std::string_view(bytes));
}

// Why a write beneath a folder failed.
enum class FileWriteError : uint8_t {
    None,
    Link,    // a symbolic link stands on the way or at the target; it is never followed or replaced
    Outside, // the relative path is absolute or climbs above the folder
    Failed,  // the system refused (no room, no right, a file where a folder must be, ...)
};

// Writes `bytes` to `relative` beneath the folder `root` ("" is the working folder; the root
// itself is taken as given): every missing folder on the way is created, and nothing on the
// way, the target included, may be a symbolic link. Through an exclusive temporary file beside
// the target, renamed over it, so a reader never sees half a file and a failure leaves the old
// one; `sync` also fsyncs the file and its folder. The new file gets `mode` (less nothing: the
// umask does not apply). False with `error` set when given.
bool WriteFileBeneath(std::string_view root, std::string_view relative, std::span<const uint8_t> bytes, bool sync,
                      uint32_t mode = 0644, FileWriteError* error = nullptr);
// The same for a copy of the regular file `from` (opened as given), streamed rather than read
// whole, with the source's permission bits.
bool CopyFileBeneath(std::string_view from, std::string_view root, std::string_view relative,
                     FileWriteError* error = nullptr);
// A few words for a log line: "is a link, or lies behind one", ...
const char* FileWriteErrorText(FileWriteError error);

// The running executable's full path, or "" when it cannot be determined.
std::string GetExecutablePath();
// The folder holding the running executable, or "." when it cannot be determined.
std::string GetExecutableDir();

// The per-user data folder for appName, created when missing: $NYRA_USER_DATA_ROOT/appName
// when that variable is set and not empty, else $XDG_DATA_HOME/appName, else
// ~/.local/share/appName; the bare appName when no home folder is known.
std::string GetUserDataRoot(std::string_view appName);

// The name of a new temporary file beside `target`: the target followed by ".tmp", the process
// id, "_" and a process-wide counter, so two writers of one process never share it.
std::string TemporaryNameBeside(std::string_view target);
// Creates that temporary file for writing: it must not exist yet (an existing file or link of
// that name is never opened, truncated or followed). The descriptor, or -1.
int CreateTemporaryFile(const std::string& path);
// Makes the last rename inside the folder holding `path` durable (fsync of the folder).
bool SyncParentDirectory(std::string_view path);

namespace detail {
// Test seam: when set, WriteFileAtomic fails at the named step ("create", "write", "sync",
// "rename", "dirsync") as if the system call had failed; "dirsync" fails SyncParentDirectory too.
extern const char* g_FailAtomicWriteAt;
// Test seam: content reads walk the path one component at a time (the fallback for kernels
// without openat2) instead of asking the kernel to resolve it beneath the root.
extern bool g_ForceComponentWalk;
// The name the next TemporaryNameBeside call will give, without taking it.
std::string PeekTemporaryName(std::string_view target);
}

} // namespace nyra::core
