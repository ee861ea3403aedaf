/*
 * Turns backslashes in content paths into forward slashes, and checks by text alone that a
 * relative path never climbs above its root; the check accepts both separators, so either function
 * works without the other.
 */
#include "core/VirtualPath.h"

#include <algorithm>

namespace nyra::core {

std::string NormaliseVirtualPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool IsContentPathInsideRoot(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() == '/' || path.front() == '\\') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // Tested at every "..", because a final depth would miss "a/../../b/c", which runs 1,
            // 0, -1, 0, 1.
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

} // namespace nyra::core
