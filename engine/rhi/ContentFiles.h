// How the GPU device layer reads content named by data files (cooked textures, source images,
// material files): by a virtual path that is relative and stays inside the content folders.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nyra::rhi {

// True for a non-empty relative path ("\" counts as "/") without NUL bytes and without ".."
// components, i.e. one that cannot name a file outside the content folders.
bool IsContentPathSafe(std::string_view path);

// The file's bytes, or an empty optional when the path is unsafe (one Warn line in
// "Rendering") or no content source has it. Reads the loose file below the working folder
// (the workspace root).
std::optional<std::vector<uint8_t>> ReadContentFile(std::string_view path);

} // namespace nyra::rhi
