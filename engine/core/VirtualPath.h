// Virtual paths: "/" separated texts naming content in the virtual file system. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace nyra::core {

// The only normalisation the file system applies: every "\" becomes "/". Case, "." and ".."
// components and leading separators are kept.
std::string NormaliseVirtualPath(std::string_view path);

// True when a path that content gives (an entry name, a scene's prefab or texture path, a
// project's relative path) stays inside the content root: not absolute (no leading
// "/" or "\"), no NUL byte, and no ".." component that climbs above the root ("a/../b" stays
// inside, "a/../../b" does not). Either separator counts. The empty path
// names nothing and counts as inside.
bool IsContentPathInsideRoot(std::string_view path);

} // namespace nyra::core
