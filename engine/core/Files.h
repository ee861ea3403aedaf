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

// The whole file, or an empty optional when it cannot be opened, is a directory or cannot
// be read to its end. An empty file gives an engaged empty string.
std::optional<std::string> ReadWholeFile(std::string_view path);
// The same, into a byte vector.
std::optional<std::vector<uint8_t>> ReadWholeFileBytes(std::string_view path);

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

// The running executable's full path, or "" when it cannot be determined.
std::string GetExecutablePath();
// The folder holding the running executable, or "." when it cannot be determined.
std::string GetExecutableDir();

// The per-user data folder for appName, created when missing: $NYRA_USER_DATA_ROOT/appName
// when that variable is set and not empty, else $XDG_DATA_HOME/appName, else
// ~/.local/share/appName; the bare appName when no home folder is known.
std::string GetUserDataRoot(std::string_view appName);

namespace detail {
// Test seam: when set, WriteFileAtomic fails at the named step ("create", "write", "sync",
// "rename", "dirsync") as if the system call had failed.
extern const char* g_FailAtomicWriteAt;
}

} // namespace nyra::core
