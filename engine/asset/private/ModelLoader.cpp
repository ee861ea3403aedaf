#include "asset/ModelLoader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "asset/CookedModel.h"
#include "asset/private/ModelFileOverlay.h"
#include "asset/private/ModelGeometry.h"
#include "asset/private/ModelImport.h"
#include "asset/private/ModelStructure.h"
#include "asset/private/ObjMaterialLimit.h"
#include "asset/private/ObjObjectLimit.h"
#include "asset/private/VFSIOSystem.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra::asset {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "C:\..." or "C:/...", or a network root ("\\server" / "//server").
bool IsAbsoluteTexturePath(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && IsSeparator(path[2]))
        return true;
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

// The extension of the path's file name in lower case, dot included; empty without one.
std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace

std::string ModelDirectory(const std::string& path) {
    const size_t last = path.find_last_of("/\\");
    if (last == std::string::npos) return {};
    size_t end = last;
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string ResolveTexturePath(const std::string& modelDirectory, const std::string& texturePath) {
    if (texturePath.empty()) return {};
    if (IsAbsoluteTexturePath(texturePath)) return texturePath;
    std::string joined;
    if (IsSeparator(texturePath[0])) {
        // A rooted path keeps only the folder's drive.
        if (modelDirectory.size() >= 2 && modelDirectory[1] == ':') joined = modelDirectory.substr(0, 2);
        joined += texturePath;
    } else if (modelDirectory.empty()) {
        joined = texturePath;
    } else {
        joined = modelDirectory + "/" + texturePath;
    }
    std::replace(joined.begin(), joined.end(), '\\', '/');
    return joined;
}

bool ModelExists(const std::string& path) {
    const core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    return vfs.Exists(path + ".nmesh") || vfs.Exists(path);
}

Model TryLoadCookedModel(const std::string& path) { return TryLoadCookedModel(path, ContentModelFiles()); }

Model TryLoadCookedModel(const std::string& path, const ModelFileReader& files) {
    const auto bytes = files.Read(path + ".nmesh");
    if (!bytes || bytes->empty()) return Model{};
    Model model = DeserializeModel(bytes->data(), bytes->size());
    if (!model.loaded) {
        LogRendering.Warn("Cooked model '{}.nmesh' unusable; falling back to source", path);
        return Model{};
    }
    LogRendering.Info("Loaded cooked model: {}.nmesh ({} meshes, {} clips)", path, model.meshes.size(), model.clips.size());
    return model;
}

Model LoadModel(const std::string& path) { return LoadModel(path, ContentModelFiles()); }

Model LoadModel(const std::string& path, const ModelFileReader& files) {
    Model cooked = TryLoadCookedModel(path, files);
    if (cooked.loaded) return cooked;

    // NOTE: the importer recurses over nodes and nested text and builds a large node for every
    // node it meets, so a small file of deep or shared nodes would crash it; such a file never
    // reaches it.
    std::optional<ModelFileOverlay> bounded;
    uint64_t dataBytes = 0; // the file and the buffers it names: what the geometry limit scales with
    if (const auto bytes = files.Read(path); bytes && !bytes->empty()) {
        const std::string extension = LowerExtension(path);
        dataBytes = bytes->size();
        // A glTF's buffers are sized where the importer reads them: beside the model, by the
        // URI as it stands (the importer decodes no escapes).
        const std::string folder = ModelDirectory(path);
        const ModelBufferSize bufferSize = [&](std::string_view uri) -> std::optional<uint64_t> {
            const std::string name(uri);
            const auto buffer = files.Read(folder.empty() ? name : folder + "/" + name);
            if (!buffer) return std::nullopt;
            dataBytes += buffer->size();
            return buffer->size();
        };
        const std::string refusal = CheckModelStructure(bytes->data(), bytes->size(), extension, bufferSize);
        if (!refusal.empty()) {
            LogRendering.Error("Assimp failed to load '{}': refused before import: {}", path, refusal);
            return Model{};
        }
        if (extension == ".obj") {
            std::optional<std::vector<uint8_t>> obj;
            if (std::optional<BoundedObj> objects = BoundObjObjects(bytes->data(), bytes->size())) {
                LogRendering.Warn("Model '{}': {} objects and groups, above the limit of {}; those past it join the "
                                  "one before them",
                                  path, objects->statements, kMaxObjObjects);
                obj = std::move(objects->bytes);
            }
            const std::vector<uint8_t>& text = obj ? *obj : *bytes;
            const ObjLibraryReader library = [&](const std::string& name) { return files.Read(name); };
            if (std::optional<BoundedObjMaterials> materials = BoundObjMaterials(text.data(), text.size(), path, library)) {
                LogRendering.Warn("Model '{}': {}; it loads with the default material", path, materials->reason);
                obj = std::move(materials->bytes);
            }
            if (obj) bounded.emplace(files, path, std::move(*obj));
        }
    }

    Assimp::Importer importer;
    // The importer owns and deletes the IO system.
    importer.SetIOHandler(new VFSIOSystem(bounded ? static_cast<const ModelFileReader&>(*bounded) : files));
    const aiScene* scene = nullptr;
    std::string error;
    // NOTE: Assimp reports failures through its error string, but no exception may leave here
    // whatever a damaged file makes its importers do.
    try {
        scene = importer.ReadFile(path, ModelImportFlags());
        if (!scene) error = importer.GetErrorString();
    } catch (const std::exception& e) {
        scene = nullptr;
        error = e.what();
    } catch (...) {
        scene = nullptr;
        error = "unknown exception";
    }
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) {
        if (error.empty()) error = importer.GetErrorString();
        if (error.empty()) error = scene ? "incomplete scene" : "no scene";
        LogRendering.Error("Assimp failed to load '{}': {}", path, error);
        return Model{};
    }
    // NOTE: the conversion copies a mesh for every node that shows it; the formats the structure
    // check does not measure (and any it measured short) are measured here, before that copy.
    if (const std::string refusal = CheckModelGeometry(ConvertedGeometry(*scene), ModelGeometryLimit(dataBytes));
        !refusal.empty()) {
        LogRendering.Error("Assimp failed to load '{}': refused before conversion: {}", path, refusal);
        return Model{};
    }
    Model model = ConvertAssimpScene(*scene, path, files);
    model.loaded = true;
    LogRendering.Info("Loaded model '{}': {} meshes, {} materials, {} animations", path, model.meshes.size(),
                      model.materials.size(), model.clips.size());
    return model;
}

} // namespace nyra::asset
