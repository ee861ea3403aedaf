// The cook pipeline: every regular file under a source folder goes to an importer chosen by its
// extension, which writes the file's cooked form at the same relative path under an output
// folder. The cook commandlet (--cook) and packaging run it.
//
// Importers live in registries keyed by extension (with its dot, ".png", or "*" for the
// default); lookups are exact, so ".PNG" does not find ".png". The production cookers register
// in the process-wide registry and take the place of the verbatim copy for images and models.
// Lines go to the Asset category. Main thread only; the registries take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nyra::asset {

// Named only in the cook's log lines; it changes neither the importers nor what they write.
enum class TargetPlatform : uint8_t { Linux = 0, MacOS = 1 };
const char* TargetPlatformName(TargetPlatform platform); // "Linux" or "macOS"

// An extension's row of the asset type table (0 = unknown); only type and extension are read.
using AssetType = uint8_t;
struct AssetTypeInfo {
    AssetType type;
    const char* extension;
    const char* displayName;
    const char* category;
};
inline constexpr size_t kAssetTypeCount = 29;
extern const AssetTypeInfo kAssetTypes[kAssetTypeCount];

// The type of the text from the path's last "." to its end, letters compared without case;
// 0 without a dot or a matching row.
AssetType AssetTypeFromPath(std::string_view path);

struct CookResult {
    uint32_t cooked = 0;         // files whose importer succeeded
    uint32_t failed = 0;         // files whose importer failed
    double elapsedSeconds = 0.0; // the whole walk
    // False when the source is no folder or listing it failed part-way (one Error line): the
    // counts then cover only what was walked.
    bool complete = false;
};

// Source path and output path, both as narrow text; true on success.
using ImporterFn = std::function<bool(std::string_view source, std::string_view output)>;
using ImporterRegistry = std::unordered_map<std::string, ImporterFn>;

// The process-wide registry: empty on first use, never cleared.
ImporterRegistry& GetGlobalImporters();

// The default importer: the source bytes to the output path, written atomically.
bool CopyImporter(std::string_view source, std::string_view output);

class CookPipeline {
public:
    // Logs "CookPipeline: target platform set to {}".
    void SetTargetPlatform(bool macOS);
    TargetPlatform GetTargetPlatform() const { return m_Platform; }

    // Walks sourceDir and cooks every regular file into outputDir. Outputs are only added or
    // replaced, never deleted. The relative path of a file is taken from the walk itself, so no
    // link can send an output outside outputDir; an output folder inside the source is not
    // walked. Directory links are not followed.
    CookResult CookDirectory(std::string_view sourceDir, std::string_view outputDir) const;

    // Sets (or replaces) the global entry of an extension; logs one Info line.
    static void RegisterImporter(std::string_view extension, ImporterFn importer);
    // CopyImporter under "*", ".png", ".jpg", ".tga", ".bmp", ".obj", ".fbx", ".gltf", ".glb".
    static void RegisterDefaultImporters(ImporterRegistry& registry);
    // One file: the global entry of its extension when there is one, else the registry's entry
    // or its "*". False (with an Error line) when nothing imports it or the importer fails.
    static bool Import(const ImporterRegistry& registry, std::string_view source, std::string_view output,
                       AssetType type);

    // The source folder of the walk in progress, as CookDirectory was given it; empty outside a
    // walk. Importers read what a file names only beneath it.
    static const std::string& CurrentSourceRoot();
    // The output folder of the walk in progress; empty outside a walk. Cookers write beneath it
    // without following a link: one planted in the output is refused, never written through.
    static const std::string& CurrentOutputRoot();
    // The name the cooked content knows the source folder by: the packaging flow's pak prefix,
    // else the source folder as given. Paths a cooked file stores (a model's textures) begin with
    // it, never with a folder of the machine that cooked them.
    static const std::string& CurrentContentRoot();

    // Names the source and output folders (and the source folder's name in the cooked content,
    // `root` when not given) for a walk of the caller's own that calls Import file by file (the
    // packaging flow); all are cleared again when the scope ends.
    class SourceRootScope {
    public:
        explicit SourceRootScope(std::string_view root, std::string_view outputRoot = {},
                                 std::optional<std::string_view> contentRoot = std::nullopt);
        ~SourceRootScope();
        SourceRootScope(const SourceRootScope&) = delete;
        SourceRootScope& operator=(const SourceRootScope&) = delete;
    };

private:
    TargetPlatform m_Platform = TargetPlatform::Linux;
};

} // namespace nyra::asset
