// How the cookers write their outputs. Private to the asset area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::asset {

// Writes the bytes through an exclusive temporary file beside the target and renames it over the
// target, so no reader ever sees a half-written output and a failed write leaves the old one.
// NOTE: unlike core::WriteFileAtomic nothing is fsynced: a cooked tree is rebuilt by cooking
// again, and two syncs per file would make a cook of many small files many times slower than
// copying them. False (the temporary file removed) on any failure. The folder must exist.
bool WriteCookedFile(const std::string& path, const void* data, size_t size);
inline bool WriteCookedFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteCookedFile(path, bytes.data(), bytes.size());
}

// A source file read whole, up to the size the virtual file system reads loose files to.
std::optional<std::vector<uint8_t>> ReadSourceFile(const std::string& path);

// The folder beneath which a cooker reads what a source file names: the source folder of the
// walk in progress, else the file's own folder ("." when it has none).
std::string CookSourceRootOf(std::string_view source);

} // namespace nyra::asset
