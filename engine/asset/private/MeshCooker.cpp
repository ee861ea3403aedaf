#include "asset/MeshCooker.h"

#include <string>

#include "asset/CookPipeline.h"
#include "asset/CookedModel.h"
#include "asset/ModelFileReader.h"
#include "asset/ModelLoader.h"
#include "asset/private/CookFiles.h"
#include "core/Log.h"

namespace nyra::asset {
namespace {

// A path that begins with the source folder as the walk was given it begins, in the cooked
// model, with the name the cooked content knows that folder by.
void RenameSourceFolder(std::string& path, const std::string& from, const std::string& to) {
    if (from.empty() || from == to || path.size() <= from.size() || path.compare(0, from.size(), from) != 0 || path[from.size()] != '/')
        return;
    path = to.empty() ? path.substr(from.size() + 1) : to + path.substr(from.size());
}

} // namespace

bool CookMesh(std::string_view sourceView, std::string_view outputView) {
    const std::string source(sourceView);
    // NOTE: a model names its buffers, images and material libraries itself; read beneath the
    // source folder only, so a model cannot carry a file from elsewhere on this machine into a
    // shipped pak.
    const SourceTreeFiles files(CookSourceRootOf(source));
    Model model = LoadModel(source, files);
    if (!model.loaded || files.Refused()) {
        LogAsset.Error("CookMesh: failed to import '{}'", source);
        return false;
    }
    const std::string& root = CookPipeline::CurrentSourceRoot();
    for (ModelMaterial& material : model.materials)
        for (std::string* path : {&material.baseColorTexture, &material.normalTexture, &material.metallicTexture})
            RenameSourceFolder(*path, root, CookPipeline::CurrentContentRoot());
    RenameSourceFolder(model.name, root, CookPipeline::CurrentContentRoot());
    const std::vector<uint8_t> image = SerializeModel(model);
    // The runtime reader bounds every count; a model past them would be cooked into a file that
    // no run can load, so it fails here instead.
    if (!DeserializeModel(image.data(), image.size()).loaded) {
        LogAsset.Error("CookMesh: '{}' is larger than a cooked model may be; not cooked", source);
        return false;
    }
    const std::string path = std::string(outputView) + ".nmesh";
    if (!WriteCookedFile(path, image)) {
        LogAsset.Error("CookMesh: failed to write '{}'", path);
        return false;
    }
    LogAsset.Info("CookMesh: '{}' -> NMSH ({} meshes, {} clips, {} KB)", source, model.meshes.size(),
                  model.clips.size(), image.size() / 1024);
    return true;
}

} // namespace nyra::asset
