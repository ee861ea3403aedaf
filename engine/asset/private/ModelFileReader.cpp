/*
 * Gives model imports two sources of files: the virtual file system, or a folder on disk that
 * paths must not leave. SourceTreeFiles makes a path relative to its root through Inside before it
 * touches the disk. A path that fails goes to Refuse, which sets a flag that Refused reports
 * afterwards.
 */
#include "asset/ModelFileReader.h"

#include <algorithm>
#include <filesystem>

#include "core/Files.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "core/VirtualPath.h"

namespace nyra::asset {
namespace fs = std::filesystem;

namespace {

class ContentFiles final : public ModelFileReader {
public:
    std::optional<std::vector<uint8_t>> Read(const std::string& path) const override {
        return core::VirtualFileSystem::Get().ReadFile(path);
    }
    bool Exists(const std::string& path) const override { return core::VirtualFileSystem::Get().Exists(path); }
    bool AdmitsTexture(const std::string& path) const override {
        return core::VirtualFileSystem::Get().AdmitsContentPath(path);
    }
    const char* RootName() const override { return "content root"; }
};

// Works on the text of the path and resolves no links. In working directory /w, "a\b\..\c\"
// becomes "/w/a/c".
std::string Absolute(const std::string& path) {
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(text), ec);
    if (ec) absolute = fs::path(text);
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

} // namespace

const ModelFileReader& ContentModelFiles() {
    static const ContentFiles files;
    return files;
}

// m_Absolute is computed from m_Root, so m_Root must be declared first in the class.
SourceTreeFiles::SourceTreeFiles(std::string root) : m_Root(std::move(root)), m_Absolute(Absolute(m_Root)) {}

std::optional<std::string> SourceTreeFiles::Inside(const std::string& path) const {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // Under root /w/src, /w/src/a.png gives "a.png" and /w/x.png gives "../x.png", which the test
    // below turns away.
    const fs::path relative = fs::path(Absolute(path)).lexically_relative(fs::path(m_Absolute));
    if (relative.empty() || relative == ".") return std::nullopt;
    const auto first = relative.begin();
    // Compares the whole first component, so a file named "..a" still counts as inside.
    if (relative.is_absolute() || (first != relative.end() && *first == "..")) return std::nullopt;
    return relative.string();
}

void SourceTreeFiles::Refuse(const std::string& path, bool log) const {
    std::lock_guard lock(m_Mutex);
    // One line names the first file refused: the import fails on it, and the importer's own
    // probes of names near it would only repeat the news.
    if (log && !m_Refused) LogAsset.Error("Model file '{}' lies outside the source folder '{}'; refused", path, m_Root);
    m_Refused = true;
}

bool SourceTreeFiles::Refused() const {
    std::lock_guard lock(m_Mutex);
    return m_Refused;
}

std::optional<std::vector<uint8_t>> SourceTreeFiles::Read(const std::string& path) const {
    const std::optional<std::string> relative = Inside(path);
    if (!relative) {
        Refuse(path, true);
        return std::nullopt;
    }
    core::FileReadError error = core::FileReadError::None;
    auto bytes = core::ReadFileBeneath(m_Absolute, *relative, core::VirtualFileSystem::kMaxLooseFileBytes, &error);
    // A path that passed the textual test can still be found outside the root by the read itself.
    // Other read errors return empty without counting as a refusal.
    if (!bytes && error == core::FileReadError::OutsideRoot) Refuse(path, true);
    return bytes;
}

bool SourceTreeFiles::Exists(const std::string& path) const {
    const std::optional<std::string> relative = Inside(path);
    if (!relative) {
        Refuse(path, true);
        return false;
    }
    return core::RegularFileExistsBeneath(m_Absolute, *relative);
}

bool SourceTreeFiles::AdmitsTexture(const std::string& path) const {
    if (Inside(path)) return true;
    // Not logged here, because ConvertMaterials warns with the material's name.
    Refuse(path, false);
    return false;
}

} // namespace nyra::asset
