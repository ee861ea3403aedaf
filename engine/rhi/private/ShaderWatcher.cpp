/*
 * Maps a changed file on disk to the library shaders that need recompiling, and locates the shader
 * source folder under the working directory.
 */
#include "rhi/ShaderWatcher.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "rhi/ShaderLibrary.h"

namespace nyra::rhi {
namespace {

namespace fs = std::filesystem;

std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // Purely textual, so the file need not exist and symbolic links are not resolved:
    // /a/b/../c.glsl becomes /a/c.glsl.
    return absolute.lexically_normal().string();
}

std::string FolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

size_t ShaderWatcher::OnFileChanged(const std::string& path) {
    const std::string changed = Normalised(path);
    bool isSource = false;
    for (const auto& [key, entry] : m_Library.Entries()) isSource = isSource || Normalised(entry.sourcePath) == changed;
    const std::string folder = FolderOf(changed);
    const auto selected = [&](const ShaderLibraryEntry& entry) {
        const std::string source = Normalised(entry.sourcePath);
        // A file that is no shader's own source may be an include, so every shader directly in its
        // folder is recompiled; those in subfolders are not.
        return isSource ? source == changed : FolderOf(source) == folder;
    };
    // Counts the shaders whose code changed, not those that were recompiled.
    return m_Library.Reload(selected).size();
}

std::string FindShaderSourceDirectory() {
    std::error_code ec;
    const fs::path inWorkingDir = fs::current_path(ec) / "engine/rhi/private/vulkan/shaders";
    if (!ec && IsFolder(inWorkingDir)) return inWorkingDir.lexically_normal().string();
    // NOTE: never the tree this executable was built from: a game shipped from a developer's
    // machine must not read that machine's source folder.
    return {};
}

} // namespace nyra::rhi
