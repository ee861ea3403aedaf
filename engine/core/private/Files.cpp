#include "core/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nyra::core {

namespace detail {
const char* g_FailAtomicWriteAt = nullptr;
}

namespace {

std::atomic<uint32_t> g_TempCounter{0};

bool InjectedFailure(const char* step) {
    return detail::g_FailAtomicWriteAt && std::strcmp(detail::g_FailAtomicWriteAt, step) == 0;
}

// The path with its last component and the separators before it removed; "/" stays "/".
std::string ParentOf(std::string_view path) {
    size_t end = path.find_last_of('/');
    if (end == std::string_view::npos) return {};
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return std::string(path.substr(0, end));
}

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

bool FileExists(std::string_view path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool CreateDirectories(std::string_view path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    return !ec;
}

namespace {

// Reads a regular file straight into the buffer type the caller wants; a directory, an
// unopenable file or a short read gives nothing.
template <typename Buffer>
std::optional<Buffer> ReadRegularFile(std::string_view path) {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Buffer data(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return data;
}

} // namespace

std::optional<std::string> ReadWholeFile(std::string_view path) { return ReadRegularFile<std::string>(path); }

std::optional<std::vector<uint8_t>> ReadWholeFileBytes(std::string_view path) {
    return ReadRegularFile<std::vector<uint8_t>>(path);
}

bool WriteFileAtomic(std::string_view path, std::span<const char> bytes) {
    const std::string target(path);
    const std::string dir = ParentOf(path);
    if (!dir.empty() && !CreateDirectories(dir)) return false;

    const std::string temp = target + ".tmp" + std::to_string(::getpid()) + "_" +
                             std::to_string(g_TempCounter.fetch_add(1));
    const int fd = InjectedFailure("create") ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;

    auto fail = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    if (InjectedFailure("write") || !WriteAll(fd, bytes.data(), bytes.size())) return fail();
    if (InjectedFailure("sync") || ::fsync(fd) != 0) return fail();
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

std::string GetExecutablePath() {
    std::error_code ec;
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
    if (const char* env = std::getenv("NYRA_USER_DATA_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::string(appName);
    }
    const std::string result = (root / std::filesystem::path(appName)).string();
    CreateDirectories(result);
    return result;
}

} // namespace nyra::core
