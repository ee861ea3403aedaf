/*
 * Walks a source folder and turns the files it accepts into outputs at the same relative paths,
 * picking an importer by file extension. CookDirectory checks the two folders, publishes the roots
 * through a SourceRootScope, then sends each accepted entry to Import, which asks the process-wide
 * registry before the one built for the walk. The default importer copies bytes through
 * ReadSourceFile and WriteCookedFile. The roots are file-level strings shared by the whole
 * process, so two walks must not overlap or nest.
 */
#include "asset/CookPipeline.h"

#include <filesystem>
#include <system_error>

#include "asset/private/CookFiles.h"
#include "core/Clock.h"
#include "core/Files.h"
#include "core/Log.h"

namespace nyra::asset {
namespace fs = std::filesystem;

// Each row's id equals its index, so row 2 is ".nyratex" with id 2; keep that when adding a row.
// AssetTypeFromPath returns the first matching row, so an extension must stand in one row only.
// Row 0 is the answer for no known type.
const AssetTypeInfo kAssetTypes[kAssetTypeCount] = {
    {0, "", "Unknown", "?"},
    {1, ".nyramesh", "Static Mesh", "mesh"},
    {2, ".nyratex", "Texture", "img"},
    {3, ".nyrashader", "Shader", "code"},
    {4, ".nyrasnd", "Sound", "audio"},
    {5, ".nyraanim", "Animation Clip", "anim"},
    {6, ".lua", "Lua Script", "code"},
    {7, ".nyrascene", "Scene", "scene"},
    {8, ".nyramat", "Material", "mat"},
    {9, ".nyraskel", "Skeleton", "skel"},
    {10, ".nyracurve", "Curve", "curve"},
    {11, ".nyratable", "Data Table", "table"},
    {12, ".nyrabb", "AI Blackboard", "bb"},
    {13, ".nyrabt", "Behavior Tree", "bt"},
    {14, ".nyraanimgraph", "Animation Graph", "anim"},
    {15, ".nyraseq", "Level Sequence", "seq"},
    {16, ".nyrawidget", "UI Widget", "ui"},
    {17, ".nyracue", "Sound Cue", "audio"},
    {18, ".nyrameta", "MetaSounds", "audio"},
    {19, ".nyramatfn", "Material Function", "mat"},
    {20, ".matinst", "Material Instance", "mat"},
    {21, ".nyravfx", "Particle System", "vfx"},
    {22, ".nyraemit", "Particle Emitter", "vfx"},
    {23, ".nyramod", "Particle Module", "vfx"},
    {24, ".nyrastr", "String Table", "str"},
    {25, ".nyraphysm", "Physical Material", "mat"},
    {26, ".nyrafont", "Font", "font"},
    {27, ".nyramedia", "Media Clip", "media"},
    {28, ".nyralmap", "Lightmap", "light"},
};

namespace {

// Set by SourceRootScope for the length of a walk and empty outside one.
std::string g_CurrentSourceRoot;
std::string g_CurrentOutputRoot;
std::string g_CurrentContentRoot;

// Folds ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
// unchanged.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// The text from the last dot on, dot included and case kept: "a/b.tar.GZ" gives ".GZ". Without a
// dot the result is empty. The view points into `path` and lives no longer than it does.
std::string_view ExtensionOf(std::string_view path) {
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot);
}

// The walk's own relative path, never resolved through links: a link inside the source can then
// not name an output outside the output folder. The file name alone when that gives nothing
// usable.
fs::path RelativeOutputPath(const fs::path& entry, const fs::path& source) {
    // Purely textual: "src/a/b.png" against "src" gives "a/b.png", and the disk is not consulted.
    fs::path relative = entry.lexically_relative(source);
    const auto first = relative.begin();
    // A leading ".." means the entry is not beneath the source as written: "other/b.png" against
    // "src" gives "../other/b.png", which would climb out of the output folder, so only "b.png" is
    // kept.
    if (relative.empty() || relative.is_absolute() || (first != relative.end() && *first == ".."))
        relative = entry.filename();
    return relative;
}

} // namespace

const char* TargetPlatformName(TargetPlatform platform) {
    return platform == TargetPlatform::MacOS ? "macOS" : "Linux";
}

// 0 means no extension or one the table lacks, such as ".png". That is no error: Import only logs
// the type and picks the importer by extension.
AssetType AssetTypeFromPath(std::string_view path) {
    const std::string_view extension = ExtensionOf(path);
    if (extension.empty()) return 0;
    for (const AssetTypeInfo& row : kAssetTypes) {
        if (row.type == 0) continue;
        if (SameFolded(row.extension, extension)) return row.type;
    }
    return 0;
}

// Built on first use, so code that registers importers during static initialisation works in
// whatever order the files are initialised.
ImporterRegistry& GetGlobalImporters() {
    static ImporterRegistry registry;
    return registry;
}

const std::string& CookPipeline::CurrentSourceRoot() { return g_CurrentSourceRoot; }

const std::string& CookPipeline::CurrentOutputRoot() { return g_CurrentOutputRoot; }

const std::string& CookPipeline::CurrentContentRoot() { return g_CurrentContentRoot; }

// Copies the three roots, so the caller's views need not outlive the constructor. Without a
// content root the source root stands in for it; one that is given but empty is kept as empty.
CookPipeline::SourceRootScope::SourceRootScope(std::string_view root, std::string_view outputRoot,
                                               std::optional<std::string_view> contentRoot) {
    g_CurrentSourceRoot.assign(root.data(), root.size());
    g_CurrentOutputRoot.assign(outputRoot.data(), outputRoot.size());
    const std::string_view content = contentRoot.value_or(root);
    g_CurrentContentRoot.assign(content.data(), content.size());
}

// Clears the roots and does not restore earlier values: an inner scope that ends would leave an
// outer one with empty roots.
CookPipeline::SourceRootScope::~SourceRootScope() {
    g_CurrentSourceRoot.clear();
    g_CurrentOutputRoot.clear();
    g_CurrentContentRoot.clear();
}

// Loads the whole file into memory before writing. The test below is on the optional and not on
// the size, so a file read as zero bytes still goes on to the write.
bool CopyImporter(std::string_view source, std::string_view output) {
    const std::string sourcePath(source);
    const std::string outputPath(output);
    const auto bytes = ReadSourceFile(sourcePath);
    if (!bytes) {
        LogAsset.Error("CopyImporter: failed to read '{}'", sourcePath);
        return false;
    }
    if (!WriteCookedFile(outputPath, *bytes)) {
        LogAsset.Error("CopyImporter: failed to write '{}'", outputPath);
        return false;
    }
    LogAsset.Info("CopyImporter: copied '{}' -> '{}'", sourcePath, outputPath);
    return true;
}

void CookPipeline::SetTargetPlatform(bool macOS) {
    m_Platform = macOS ? TargetPlatform::MacOS : TargetPlatform::Linux;
    LogAsset.Info("CookPipeline: target platform set to {}", TargetPlatformName(m_Platform));
}

// Replaces an importer registered earlier for the same extension. The key must include the dot,
// because Import looks up what ExtensionOf returns.
void CookPipeline::RegisterImporter(std::string_view extension, ImporterFn importer) {
    GetGlobalImporters()[std::string(extension)] = std::move(importer);
    LogAsset.Info("Registered global importer for extension '{}'", extension);
}

// "*" is the key Import falls back to when an extension has no entry, so with these defaults any
// other file is copied too. Entries already under these keys are overwritten.
void CookPipeline::RegisterDefaultImporters(ImporterRegistry& registry) {
    for (const char* key : {"*", ".png", ".jpg", ".tga", ".bmp", ".obj", ".fbx", ".gltf", ".glb"})
        registry[key] = CopyImporter;
}

// Looks in the global registry, then in `registry`, then under "*" in `registry`. A "*" in the
// global registry is not used as a fallback.
bool CookPipeline::Import(const ImporterRegistry& registry, std::string_view source, std::string_view output,
                          AssetType type) {
    LogAsset.Info("Importing '{}' -> '{}' (type={})", source, output, type);
    const std::string extension(ExtensionOf(source));

    const ImporterRegistry& global = GetGlobalImporters();
    // An empty function counts as not registered. Once a global importer has run its answer is
    // final: a failure is not retried with the walk's registry.
    if (auto it = global.find(extension); it != global.end() && it->second) {
        const bool ok = it->second(source, output);
        if (!ok) LogAsset.Error("Import failed: '{}'", source);
        return ok;
    }
    auto it = registry.find(extension);
    if (it == registry.end()) it = registry.find("*");
    if (it != registry.end() && it->second) {
        const bool ok = it->second(source, output);
        if (ok) LogAsset.Info("Import succeeded: '{}'", source);
        else LogAsset.Error("Import failed: '{}'", source);
        return ok;
    }
    LogAsset.Error("No importer found for extension '{}' and no default available", extension);
    return false;
}

CookResult CookPipeline::CookDirectory(std::string_view sourceDir, std::string_view outputDir) const {
    const double start = core::GetTimeSeconds();
    CookResult result;
    const fs::path source{std::string(sourceDir)};
    const fs::path output{std::string(outputDir)};

    std::error_code ec;
    // The error_code overload makes a missing or unreadable path come back as false instead of
    // throwing.
    if (!fs::is_directory(source, ec)) {
        LogAsset.Error("CookDirectory: source is not a directory: '{}'", sourceDir);
        return result;
    }
    // NOTE: the relative paths of a source tree land on its own files when the output is the
    // source or a folder above it ("src/f" and its copy of "src/src/f" are one path); nothing is
    // written then.
    if (OutputHoldsSource(output, source)) {
        LogAsset.Error("CookDirectory: the output folder '{}' is or holds the source folder '{}'; refused, nothing written",
                       outputDir, sourceDir);
        result.elapsedSeconds = core::GetTimeSeconds() - start;
        return result;
    }
    LogAsset.Info("CookDirectory: cooking '{}' -> '{}' (platform={})", sourceDir, outputDir,
                  TargetPlatformName(m_Platform));
    // Comes after the refusal above, which promises that nothing is written, and before the walk,
    // which recognises an output folder inside the source by comparing it on disk.
    core::CreateDirectories(outputDir);

    ImporterRegistry registry;
    RegisterDefaultImporters(registry);
    // Must live until the walk ends: the file helpers take their source and output boundaries from
    // these roots.
    const SourceRootScope scope(sourceDir, outputDir);

    result.complete = true;
    // Without options, links to folders are not descended into, and a folder that may not be read
    // is reported as an error instead of being skipped.
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    if (ec) {
        LogAsset.Error("CookDirectory: listing '{}' failed: {}", sourceDir, ec.message());
        result.complete = false;
    }
    // A listing error ends the loop through `ec` instead of an exception. Each `continue` below
    // still advances the iterator.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        // Looks at the link itself, not its target, so a link to a folder is not taken for a
        // folder here and goes on to CheckSourceEntry.
        const fs::file_status linkStatus = entry.symlink_status(typeError);
        // A folder whose path grew too long to stat is still walked (by handle); only the files
        // in it that cannot be opened fail.
        std::error_code listedError;
        if (typeError && entry.is_directory(listedError)) continue;
        if (fs::is_directory(linkStatus)) {
            // NOTE: the output folder may sit inside the source; its files are outputs, and walking
            // them would cook the cook.
            std::error_code sameError;
            // With source "src" and output "src/out" the walk reaches "src/out" and does not enter
            // it. The test compares file identity, so another spelling of the path matches too.
            if (fs::equivalent(entry.path(), output, sameError)) it.disable_recursion_pending();
            continue;
        }
        const SourceEntryVerdict verdict = CheckSourceEntry(entry, source);
        // Passed-over entries count as neither cooked nor failed.
        if (verdict.kind == SourceEntryVerdict::Kind::PassOver) {
            LogAsset.Warn("CookDirectory: passed over '{}' ({})", entry.path().string(), verdict.reason);
            continue;
        }
        if (verdict.kind == SourceEntryVerdict::Kind::Fail) {
            ++result.failed;
            LogAsset.Warn("CookDirectory: failed to cook '{}': cannot open it: {}", entry.path().string(), verdict.reason);
            continue;
        }

        // The importer's write creates the output's folders, never through a link.
        const std::string entryPath = entry.path().string();
        // The name and extension stay as they are: "src/a/b.png" goes to "out/a/b.png".
        const fs::path outputPath = output / RelativeOutputPath(entry.path(), source);
        if (Import(registry, entryPath, outputPath.string(), AssetTypeFromPath(entryPath))) {
            ++result.cooked;
        } else {
            ++result.failed;
            LogAsset.Warn("CookDirectory: failed to cook '{}'", entryPath);
        }
    }
    // `complete` tells whether the listing reached its end, not whether the files cooked; the
    // counts up to a break are kept. Testing it here avoids logging a failed first listing twice.
    if (ec && result.complete) {
        LogAsset.Error("CookDirectory: listing '{}' failed: {}", sourceDir, ec.message());
        result.complete = false;
    }

    result.elapsedSeconds = core::GetTimeSeconds() - start;
    LogAsset.Info("CookDirectory: complete. {} cooked, {} failed, {:.3f}s elapsed", result.cooked, result.failed,
                  result.elapsedSeconds);
    return result;
}

} // namespace nyra::asset
