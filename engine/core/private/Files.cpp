/*
 * Reads, writes and copies whole files on Linux, by plain path or beneath a root folder that the
 * relative path must not leave. Reads pass through an open that accepts only regular files, then
 * through ReadOpenFile, which applies the size limit and closes the descriptor. Writes fill a
 * temporary file beside the target and rename it over the target, so a reader sees the old file or
 * the new one. The functions that work beneath a root go from folder descriptor to folder
 * descriptor, so each step applies to the folder already opened.
 */
#include "core/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nyra::core {

namespace detail {
// Names the step that InjectedFailure makes fail: create, write, sync, rename or dirsync. Null
// means none.
const char* g_FailAtomicWriteAt = nullptr;
// Makes OpenBeneath skip openat2 and take WalkBeneath, which otherwise runs only where that call
// is lacking or forbidden.
bool g_ForceComponentWalk = false;
}

namespace {

std::atomic<uint32_t> g_TempCounter{0};

bool InjectedFailure(const char* step) {
    return detail::g_FailAtomicWriteAt && std::strcmp(detail::g_FailAtomicWriteAt, step) == 0;
}

// The path with its last component and the separators before it removed; "/" stays "/".
std::string ParentOf(std::string_view path) {
    // For example a/b/c gives a/b, a//b gives a, /x gives /, and a bare name gives an empty text,
    // which callers treat as the current folder.
    size_t end = path.find_last_of('/');
    if (end == std::string_view::npos) return {};
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return std::string(path.substr(0, end));
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. Requests are capped at 1 GiB because Linux transfers at
// most about 2 GiB in one call.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const size_t chunk = size < (size_t{1} << 30) ? size : (size_t{1} << 30);
        const ssize_t written = ::write(fd, data, chunk);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Follows links; an error, such as a folder that may not be searched, reads as false.
bool FileExists(std::string_view path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool CreateDirectories(std::string_view path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    return !ec;
}

const char* FileReadErrorText(FileReadError error) {
    switch (error) {
    case FileReadError::None: return "was read";
    case FileReadError::CannotOpen: return "cannot be opened";
    case FileReadError::NotRegularFile: return "is not a regular file";
    case FileReadError::TooLarge: return "is larger than its limit";
    case FileReadError::ReadFailed: return "could not be read to its end";
    case FileReadError::OutsideRoot: return "leads outside the content root";
    }
    return "cannot be read";
}

namespace {

void SetError(FileReadError* out, FileReadError error) {
    if (out) *out = error;
}

// Checks an open descriptor: a regular file, or -1 (closed) with the error set.
int KeepIfRegular(int fd, FileReadError* error) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        SetError(error, FileReadError::CannotOpen);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        SetError(error, FileReadError::NotRegularFile);
        return -1;
    }
    return fd;
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing
// for the regular files that are read afterwards.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// EXDEV is how openat2 reports a path that leaves the root; ELOOP comes from a refused link or
// from too many of them. ENXIO and ENODEV come from sockets and device files.
FileReadError OpenErrorFromErrno(int error) {
    switch (error) {
    case EXDEV:
    case ELOOP: return FileReadError::OutsideRoot;
    case EISDIR:
    case ENXIO:
    case ENODEV: return FileReadError::NotRegularFile;
    default: return FileReadError::CannotOpen;
    }
}

// Calls `visit` with each part of a "/"-separated path, empty and "." parts skipped; false as
// soon as `visit` says false.
template <typename Visit>
bool ForEachPathPart(std::string_view path, Visit&& visit) {
    size_t start = 0;
    // start may equal the size once, for the empty part after a trailing slash; end + 1 then
    // passes it and ends the loop. The path a//./b/ visits a and b.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (!visit(part)) return false;
    }
    return true;
}

// The fallback without openat2: the path is made lexical (".", "..", empty parts), then opened
// one component at a time, each with O_NOFOLLOW, so no link is ever followed.
int WalkBeneath(int rootFd, std::string_view relative, int finalFlags, FileReadError* error) {
    std::vector<std::string_view> parts;
    const bool inside = ForEachPathPart(relative, [&](std::string_view part) {
        if (part != "..") {
            parts.push_back(part);
            return true;
        }
        // A .. with nothing left to drop would leave the root: a/../b becomes b, while a/../../b
        // is refused.
        if (parts.empty()) return false;
        parts.pop_back();
        return true;
    });
    if (!inside) {
        SetError(error, FileReadError::OutsideRoot);
        return -1;
    }
    if (parts.empty()) {
        SetError(error, FileReadError::NotRegularFile);
        return -1;
    }
    // The walk closes each folder as it moves on, so it starts from a duplicate and the caller's
    // rootFd stays open.
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) {
        SetError(error, FileReadError::CannotOpen);
        return -1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        const bool last = i + 1 == parts.size();
        // Folder parts are opened with O_PATH, which needs no read permission on them; search
        // permission is enough for the next openat.
        const int flags = last ? finalFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(dir, name.c_str(), flags);
        if (next < 0) {
            // Saved first, because fstatat and close may overwrite errno.
            const int openError = errno;
            // A link is refused wherever it stands (O_NOFOLLOW gives ELOOP for the last part,
            // ENOTDIR for a folder part).
            struct stat st{};
            const bool link = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            ::close(dir);
            SetError(error, link ? FileReadError::OutsideRoot
                                 : (openError == ENOTDIR ? FileReadError::CannotOpen : OpenErrorFromErrno(openError)));
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

// Opens `relative` beneath `root` with `flags` for the last component; -1 with the error set.
int OpenBeneath(std::string_view root, std::string_view relative, int flags, FileReadError* error) {
    // A NUL byte would cut the path short at c_str, so the file opened would differ from the one
    // named.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) {
        SetError(error, relative.empty() ? FileReadError::CannotOpen : FileReadError::OutsideRoot);
        return -1;
    }
    const std::string rootText = root.empty() ? std::string(".") : std::string(root);
    const int rootFd = ::open(rootText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        SetError(error, FileReadError::CannotOpen);
        return -1;
    }
    int fd = -1;
    bool walk = detail::g_ForceComponentWalk;
    if (!walk) {
        struct open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        // RESOLVE_BENEATH makes the kernel refuse .. steps and links that lead out of the root,
        // and absolute links altogether, while relative links that stay inside are followed. The
        // walk is stricter and follows none. Magic links are those in /proc that jump straight to
        // an object.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const std::string path(relative);
        fd = static_cast<int>(::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof(how)));
        // A kernel without openat2, or a sandbox that forbids it, gets the walk.
        if (fd < 0 && (errno == ENOSYS || errno == EPERM)) walk = true;
        else if (fd < 0) SetError(error, OpenErrorFromErrno(errno));
    }
    if (walk) fd = WalkBeneath(rootFd, relative, flags, error);
    ::close(rootFd);
    return fd < 0 ? -1 : KeepIfRegular(fd, error);
}

// Reads the open regular file straight into the buffer type the caller wants and closes it.
template <typename Buffer>
std::optional<Buffer> ReadOpenFile(int fd, uint64_t maxBytes, FileReadError* error) {
    // This function owns fd from here on, and each way out closes it.
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        SetError(error, FileReadError::ReadFailed);
        return std::nullopt;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The limit is checked before the buffer is made, so an oversized file costs no memory.
    if (size > maxBytes || size > SIZE_MAX / 2) {
        ::close(fd);
        SetError(error, FileReadError::TooLarge);
        return std::nullopt;
    }
    Buffer data(static_cast<size_t>(size), 0);
    size_t done = 0;
    while (done < data.size()) {
        // A file that grows meanwhile is read only to the size seen at the start. One that shrinks
        // gives 0 before the buffer is full, which counts as ReadFailed.
        const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            SetError(error, FileReadError::ReadFailed);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    SetError(error, FileReadError::None);
    return data;
}

template <typename Buffer>
std::optional<Buffer> ReadRegularFile(std::string_view path, uint64_t maxBytes, FileReadError* error) {
    const int fd = OpenRegularFileForReading(path, error);
    if (fd < 0) return std::nullopt;
    return ReadOpenFile<Buffer>(fd, maxBytes, error);
}

std::string TemporaryName(std::string_view target, uint32_t counter) {
    // The process id separates processes and the counter separates calls within one: save.dat with
    // pid 412 and counter 3 gives save.dat.tmp412_3. The name stays in the target's folder, so the
    // rename does not have to cross file systems.
    return std::string(target) + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter);
}

} // namespace

int OpenRegularFileForReading(std::string_view path, FileReadError* error) {
    const int fd = ::open(std::string(path).c_str(), kReadFlags);
    if (fd < 0) {
        // No root is involved here, so ELOOP, which the mapping calls OutsideRoot, is reported as
        // CannotOpen.
        SetError(error, OpenErrorFromErrno(errno) == FileReadError::NotRegularFile ? FileReadError::NotRegularFile
                                                                                  : FileReadError::CannotOpen);
        return -1;
    }
    return KeepIfRegular(fd, error);
}

std::optional<std::string> ReadWholeFile(std::string_view path, uint64_t maxBytes, FileReadError* error) {
    return ReadRegularFile<std::string>(path, maxBytes, error);
}

std::optional<std::vector<uint8_t>> ReadWholeFileBytes(std::string_view path, uint64_t maxBytes, FileReadError* error) {
    return ReadRegularFile<std::vector<uint8_t>>(path, maxBytes, error);
}

std::optional<std::vector<uint8_t>> ReadFileBeneath(std::string_view root, std::string_view relative,
                                                    uint64_t maxBytes, FileReadError* error) {
    const int fd = OpenBeneath(root, relative, kReadFlags, error);
    if (fd < 0) return std::nullopt;
    return ReadOpenFile<std::vector<uint8_t>>(fd, maxBytes, error);
}

bool RegularFileExistsBeneath(std::string_view root, std::string_view relative, FileReadError* error) {
    // O_PATH opens without reading rights and never blocks; with O_NOFOLLOW in the walk a final
    // link is opened as itself and fails the regular-file check.
    const int fd = OpenBeneath(root, relative, O_PATH | O_CLOEXEC, error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string TemporaryNameBeside(std::string_view target) { return TemporaryName(target, g_TempCounter.fetch_add(1)); }

// Gives the name the next TemporaryNameBeside call for this target would get, without using up the
// number; another thread may take that number first.
std::string detail::PeekTemporaryName(std::string_view target) { return TemporaryName(target, g_TempCounter.load()); }

int CreateTemporaryFile(const std::string& path) {
    // O_EXCL: a file or link planted at the name is never reused; O_NOFOLLOW says so twice.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool SyncParentDirectory(std::string_view path) { return !InjectedFailure("dirsync") && SyncDirectory(ParentOf(path)); }

// Writes a temporary file, syncs and closes it, renames it over the target and then syncs the
// folder. A failure up to the rename leaves the old target as it was and removes the temporary
// file. Missing parent folders are created first and stay even when the write fails.
bool WriteFileAtomic(std::string_view path, std::span<const char> bytes) {
    const std::string target(path);
    const std::string dir = ParentOf(path);
    if (!dir.empty() && !CreateDirectories(dir)) return false;

    const std::string temp = TemporaryNameBeside(target);
    const int fd = InjectedFailure("create") ? -1 : CreateTemporaryFile(temp);
    if (fd < 0) return false;

    auto fail = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    if (InjectedFailure("write") || !WriteAll(fd, bytes.data(), bytes.size())) return fail();
    // The data must be on disk before the rename, or a crash could leave the target's name on a
    // file with missing contents.
    if (InjectedFailure("sync") || ::fsync(fd) != 0) return fail();
    // The fail helper is not used here: Linux releases the descriptor even when close reports an
    // error, and closing it again could hit one that another thread just opened.
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (InjectedFailure("rename") || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is only durable once the folder entry is on disk. The new file is already in
    // place here, so a failed folder sync is reported but cannot restore the old target.
    if (InjectedFailure("dirsync") || !SyncDirectory(dir)) return false;
    return true;
}

namespace {

void SetWriteError(FileWriteError* out, FileWriteError error) {
    if (out) *out = error;
}

// The parts of a relative path, "." and empty parts dropped; false for an absolute path, a NUL
// byte or a ".." (an output path is made by the caller and never needs one).
bool SplitRelative(std::string_view relative, std::vector<std::string>& parts) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) return false;
    const bool plain = ForEachPathPart(relative, [&](std::string_view part) {
        if (part == "..") return false;
        parts.emplace_back(part);
        return true;
    });
    // Paths such as . or ./ leave no part, and so no file name to write.
    return plain && !parts.empty();
}

// Looks at the name itself, not at what it points to; a missing name counts as no link.
bool IsLinkAt(int dir, const std::string& name) {
    struct stat st{};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder holding the target, opened (and created where missing) one part at a time without
// following a link; -1 with the error set.
int OpenTargetFolder(std::string_view root, const std::vector<std::string>& parts, FileWriteError* error) {
    const std::string rootText = root.empty() ? std::string(".") : std::string(root);
    // Opened for reading rather than with O_PATH, because WriteBeneath may call fsync on the
    // folder, which an O_PATH descriptor does not allow. The root must exist already; only folders
    // below it are created.
    int dir = ::open(rootText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        SetWriteError(error, FileWriteError::Failed);
        return -1;
    }
    // Stops before the last part, the file name: for a/b/c.txt it makes and opens a, then b.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        // EEXIST covers a folder already there but also a file or link of that name; the open
        // below fails on those.
        if (::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) {
            ::close(dir);
            SetWriteError(error, FileWriteError::Failed);
            return -1;
        }
        const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            SetWriteError(error, IsLinkAt(dir, parts[i]) ? FileWriteError::Link : FileWriteError::Failed);
            ::close(dir);
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

// Writes through `fill` (given the temporary file's descriptor) into the target beneath root.
template <typename Fill>
bool WriteBeneath(std::string_view root, std::string_view relative, bool sync, uint32_t mode, FileWriteError* error,
                  Fill&& fill) {
    std::vector<std::string> parts;
    if (!SplitRelative(relative, parts)) {
        SetWriteError(error, FileWriteError::Outside);
        return false;
    }
    const int dir = OpenTargetFolder(root, parts, error);
    if (dir < 0) return false;
    const std::string& name = parts.back();
    if (IsLinkAt(dir, name)) {
        ::close(dir);
        SetWriteError(error, FileWriteError::Link);
        return false;
    }
    const std::string temp = TemporaryNameBeside(name);
    // Mode 0600 keeps the contents to the owner until they are complete. The fchmod below then
    // sets the wanted mode exactly, where a mode given at creation would be cut by the umask.
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::close(dir);
        SetWriteError(error, FileWriteError::Failed);
        return false;
    }
    bool ok = fill(fd) && ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0;
    if (ok && sync) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    // NOTE: renameat replaces whatever stands at the name by then, a link planted since the
    // check included, without following it.
    if (ok) ok = ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    // Stands before the folder sync because after a good rename the temporary name is gone; a sync
    // that fails then returns false with the new file already in place.
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    if (ok && sync) ok = ::fsync(dir) == 0;
    ::close(dir);
    SetWriteError(error, ok ? FileWriteError::None : FileWriteError::Failed);
    return ok;
}

} // namespace

// With sync false nothing is flushed: readers still see old or new contents, but a crash may lose
// the write.
bool WriteFileBeneath(std::string_view root, std::string_view relative, std::span<const uint8_t> bytes, bool sync,
                      uint32_t mode, FileWriteError* error) {
    return WriteBeneath(root, relative, sync, mode, error, [&](int fd) {
        return WriteAll(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
}

bool CopyFileBeneath(std::string_view from, std::string_view root, std::string_view relative, FileWriteError* error) {
    // Opened before anything is created, so a source that cannot be opened leaves nothing new
    // beneath the root. Its errors are reported as Failed, like those of the target.
    const int source = OpenRegularFileForReading(from);
    struct stat st{};
    if (source < 0 || ::fstat(source, &st) != 0) {
        if (source >= 0) ::close(source);
        SetWriteError(error, FileWriteError::Failed);
        return false;
    }
    const bool ok = WriteBeneath(root, relative, false, st.st_mode & 07777, error, [&](int fd) {
        std::vector<char> buffer(size_t{1} << 20);
        // Reads until the end of the file instead of relying on the size from fstat, so a source
        // whose length changes is copied as far as it goes.
        for (;;) {
            const ssize_t n = ::read(source, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) return false;
        }
    });
    ::close(source);
    return ok;
}

const char* FileWriteErrorText(FileWriteError error) {
    switch (error) {
    case FileWriteError::None: return "was written";
    case FileWriteError::Link: return "is a link, or lies behind one";
    case FileWriteError::Outside: return "leads outside its folder";
    case FileWriteError::Failed: return "could not be written";
    }
    return "could not be written";
}

std::string GetExecutablePath() {
    std::error_code ec;
    // Linux keeps a link to the running program here; an empty result means it could not be read.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string GetExecutableDir() {
    const std::string exe = GetExecutablePath();
    if (exe.empty()) return ".";
    const std::string dir = ParentOf(exe);
    return dir.empty() ? "." : dir;
}

std::string GetUserDataRoot(std::string_view appName) {
    std::filesystem::path root;
    // The first variable that is set and not empty wins: NYRA_USER_DATA_ROOT, then XDG_DATA_HOME,
    // then HOME with .local/share added. With only HOME=/home/u, the name demo gives
    // /home/u/.local/share/demo.
    if (const char* env = std::getenv("NYRA_USER_DATA_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = std::filesystem::path(home) / ".local" / "share";
    } else {
        // With none of them set the result is a relative path and, unlike the one below, is not
        // created here.
        return std::string(appName);
    }
    const std::string result = (root / std::filesystem::path(appName)).string();
    // The path is returned even when the folder cannot be made, so callers must expect that a
    // later write to it may fail.
    CreateDirectories(result);
    return result;
}

} // namespace nyra::core
