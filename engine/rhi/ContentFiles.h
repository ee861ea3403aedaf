// How the GPU device layer reads content named by data files (cooked textures, source images,
// material files): through the virtual file system by a content path, which cannot leave the
// content root. Any thread, as the virtual file system allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nyra::rhi {

// The file's bytes, or an empty optional when no source has it or the path is absolute or
// climbs above the content root (one Asset warning from the virtual file system).
std::optional<std::vector<uint8_t>> ReadContentFile(std::string_view path);

} // namespace nyra::rhi
