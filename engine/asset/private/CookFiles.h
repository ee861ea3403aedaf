// How the cookers read their sources and write their outputs. Private to the asset area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::asset {

// Writes the bytes through an exclusive temporary file beside the target and renames it over the
// target, so no reader ever sees a half-written output and a failed write leaves the old one.
// Beneath the output folder of the walk in progress (else the target's own folder) missing
// folders are created and nothing is followed: a link on the way or at the target is refused
// with one Asset error naming it. NOTE: unlike core::WriteFileAtomic nothing is fsynced: a cooked
// tree is rebuilt by cooking again, and two syncs per file would make a cook of many small files
// many times slower than copying them. False (the temporary file removed) on any failure.
bool WriteCookedFile(const std::string& path, const void* data, size_t size);
inline bool WriteCookedFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteCookedFile(path, bytes.data(), bytes.size());
}

// A source file read whole, up to the size the virtual file system reads loose files to. During
// a walk only a file that resolves inside the source folder is read: a path or link that leads
// out of it gives nothing, with one Asset error.
std::optional<std::vector<uint8_t>> ReadSourceFile(const std::string& path);

// The folder beneath which a cooker reads what a source file names: the source folder of the
// walk in progress, else the file's own folder ("." when it has none).
std::string CookSourceRootOf(std::string_view source);

// What a walk of the source folder `root` does with an entry that is no folder.
struct SourceEntryVerdict {
    enum class Kind : uint8_t {
        Cook,     // a regular file that resolves inside the tree (a link to one included)
        PassOver, // a link that leads nowhere, loops, leads out of the tree or to a folder, or
                  // no regular file: `reason` is a few words for the walk's log line
        Fail,     // the entry cannot be opened at all (a path too long, no permission): a failed
                  // file, `reason` the system's own words
    };
    Kind kind = Kind::Cook;
    std::string reason;
};
SourceEntryVerdict CheckSourceEntry(const std::filesystem::directory_entry& entry, const std::filesystem::path& root);

// An output folder that is the source folder or holds it: a cook there would write over its own
// sources (a source file "src/f" and its copy at "src/src/f" land on one path). Folders are
// compared as the file system sees them, through links.
bool OutputHoldsSource(const std::filesystem::path& output, const std::filesystem::path& source);

} // namespace nyra::asset
