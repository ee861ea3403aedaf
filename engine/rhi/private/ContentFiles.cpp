#include "rhi/ContentFiles.h"

#include <string>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::rhi {

bool IsContentPathSafe(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    std::string normal(path);
    for (char& c : normal)
        if (c == '\\') c = '/';
    if (normal[0] == '/') return false;
    size_t start = 0;
    while (start <= normal.size()) {
        const size_t end = std::min(normal.find('/', start), normal.size());
        if (normal.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ReadContentFile(std::string_view path) {
    if (!IsContentPathSafe(path)) {
        LogRendering.Warn("Refused content path '{}': it leaves the content folders", path);
        return std::nullopt;
    }
    std::string normal(path);
    for (char& c : normal)
        if (c == '\\') c = '/';
    // NOTE: the loose-file step of the virtual file system; paks and DLC layers answer first
    // once the engine's VirtualFileSystem is in place.
    std::optional<std::string> bytes = core::ReadWholeFile(normal);
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

} // namespace nyra::rhi
