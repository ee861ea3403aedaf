/*
 * Guards the cook's file access: reads and writes are confined to the source and output folders of
 * the current walk, with fallbacks when no walk is active. Paths are first made relative to the
 * root by text alone, then handed to the core functions that open files beneath a root. Separate
 * checks classify directory entries before they are read and detect an output folder that contains
 * the source.
 */
#include "asset/private/CookFiles.h"

#include <span>

#include "asset/CookPipeline.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra::asset {
namespace fs = std::filesystem;

namespace {

// `path` below the folder `root` by its text, or nothing when it lies outside.
std::optional<std::string> RelativeBelow(const std::string& path, const std::string& root) {
    // An empty root means no walk is active, so callers take their fallback.
    if (root.empty()) return std::nullopt;
    std::error_code ec;
    // Normalizing folds dot segments without resolving links, so a link inside the root still
    // passes here; the beneath-root file calls have to deal with it.
    const fs::path base = fs::absolute(fs::path(root), ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path target = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path relative = target.lexically_relative(base);
    const auto first = relative.begin();
    // Against root /out, /out/a/../b.bin gives b.bin, while /outer/b.bin gives ../outer/b.bin and
    // is rejected. The root itself gives a single dot and is rejected too.
    if (relative.empty() || relative == "." || relative.is_absolute() || (first != relative.end() && *first == ".."))
        return std::nullopt;
    return relative.generic_string();
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // The root slash is kept: /a.bin yields / rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool WriteCookedFile(const std::string& path, const void* data, size_t size) {
    // Outside a walk, or for a target outside its output, only the target itself is checked.
    std::string root = CookPipeline::CurrentOutputRoot();
    std::optional<std::string> relative = RelativeBelow(path, root);
    if (!relative) {
        root = ParentOf(path);
        const size_t slash = path.find_last_of('/');
        relative = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    core::FileWriteError error = core::FileWriteError::None;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
    if (core::WriteFileBeneath(root, *relative, bytes, false, 0644, &error)) return true;
    // Only a link failure is logged here; for other errors the caller just gets false.
    if (error == core::FileWriteError::Link)
        LogAsset.Error("Cook: refusing to write '{}': the output {}", path, core::FileWriteErrorText(error));
    return false;
}

// During a walk its root wins whatever the source is. Otherwise the source's own folder is used:
// tex/a.png gives tex, and a bare a.png gives the current folder.
std::string CookSourceRootOf(std::string_view source) {
    const std::string& walking = CookPipeline::CurrentSourceRoot();
    if (!walking.empty()) return walking;
    const size_t slash = source.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string("/") : std::string(source.substr(0, slash));
}

std::optional<std::vector<uint8_t>> ReadSourceFile(const std::string& path) {
    const std::string& walking = CookPipeline::CurrentSourceRoot();
    if (walking.empty()) return core::ReadWholeFileBytes(path, core::VirtualFileSystem::kMaxLooseFileBytes);
    const std::optional<std::string> relative = RelativeBelow(path, walking);
    // Starting from OutsideRoot lets a path rejected by the text check reach the same log message
    // without any read being tried.
    core::FileReadError error = core::FileReadError::OutsideRoot;
    std::optional<std::vector<uint8_t>> bytes;
    if (relative) bytes = core::ReadFileBeneath(walking, *relative, core::VirtualFileSystem::kMaxLooseFileBytes, &error);
    if (!bytes && error == core::FileReadError::OutsideRoot)
        LogAsset.Error("Cook: refusing to read '{}': it leads outside the source folder '{}'", path, walking);
    return bytes;
}

SourceEntryVerdict CheckSourceEntry(const fs::directory_entry& entry, const fs::path& root) {
    using Kind = SourceEntryVerdict::Kind;
    std::error_code ec;
    // Looks at the entry itself without following a link, so links can be told apart from regular
    // files.
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) return {Kind::Fail, ec.message()};
    if (fs::is_regular_file(own)) return {};
    if (!fs::is_symlink(own)) return {Kind::PassOver, "not a regular file"};
    const fs::file_status status = entry.status(ec);
    // Tested before the general error check so that a broken or looping link is passed over
    // instead of failing.
    if (status.type() == fs::file_type::not_found || ec == std::errc::too_many_symbolic_link_levels ||
        ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return {Kind::PassOver, "a link that leads nowhere or loops"};
    if (ec) return {Kind::Fail, ec.message()};
    if (fs::is_directory(status)) return {Kind::PassOver, "a link to a folder, which the cook does not follow"};
    if (!fs::is_regular_file(status)) return {Kind::PassOver, "not a regular file"};
    // A link to a regular file: read only when it resolves inside the tree.
    const fs::path relative = entry.path().lexically_relative(root);
    if (!relative.empty() && core::RegularFileExistsBeneath(root.string(), relative.generic_string())) return {};
    return {Kind::PassOver, "a link that leads outside the source folder"};
}

// Climbs from the source to the filesystem root, comparing each folder with the output. For source
// /p/src/tex and output /p, the third comparison matches; identical folders match at once.
bool OutputHoldsSource(const fs::path& output, const fs::path& source) {
    std::error_code ec;
    if (!fs::is_directory(output, ec)) return false; // a folder yet to be made holds nothing
    fs::path folder = fs::canonical(source, ec);
    // A source that cannot be resolved, such as a missing one, is still checked through its
    // textual parents.
    if (ec) folder = fs::absolute(source, ec).lexically_normal();
    for (;;) {
        std::error_code same;
        // Compares file identity rather than spelling, so an output reached through a link still
        // matches. A failed comparison counts as no match and the climb continues.
        if (fs::equivalent(folder, output, same)) return true;
        if (!folder.has_relative_path()) return false;
        folder = folder.parent_path();
    }
}

} // namespace nyra::asset
