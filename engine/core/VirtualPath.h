// Virtual paths: "/" separated texts naming content in the virtual file system. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyra::core {

// Where a path came from, which decides how it may be opened: a path that content gave (a
// project's scene, a prefab a script spawns, a streamed cell, an argument of a console line a
// project or script ran) stays inside the content roots; a path the user gave (--scene, a save
// slot, a line typed at the console, a tool's argument) is opened as given.
enum class FileOrigin : uint8_t { Content, User };

// The only normalisation the file system applies: every "\" becomes "/". Case, "." and ".."
// components and leading separators are kept.
std::string NormaliseVirtualPath(std::string_view path);

// True when a path that content gives (an entry name, a scene's prefab or texture path, a
// project's relative path) stays inside the content root: not absolute (no leading
// "/" or "\"), no NUL byte, and no ".." component that climbs above the root ("a/../b" stays
// inside, "a/../../b" does not). Either separator counts. The empty path names nothing and
// counts as inside.
bool IsContentPathInsideRoot(std::string_view path);

} // namespace nyra::core
