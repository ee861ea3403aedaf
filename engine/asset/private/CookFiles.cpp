#include "asset/private/CookFiles.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "asset/CookPipeline.h"
#include "core/Files.h"
#include "core/VirtualFileSystem.h"

namespace nyra::asset {

bool WriteCookedFile(const std::string& path, const void* data, size_t size) {
    const std::string temp = core::TemporaryNameBeside(path);
    const int fd = core::CreateTemporaryFile(temp);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left < (size_t{1} << 30) ? left : (size_t{1} << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

std::string CookSourceRootOf(std::string_view source) {
    const std::string& walking = CookPipeline::CurrentSourceRoot();
    if (!walking.empty()) return walking;
    const size_t slash = source.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string("/") : std::string(source.substr(0, slash));
}

std::optional<std::vector<uint8_t>> ReadSourceFile(const std::string& path) {
    return core::ReadWholeFileBytes(path, core::VirtualFileSystem::kMaxLooseFileBytes);
}

} // namespace nyra::asset
