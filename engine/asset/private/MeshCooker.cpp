#include "asset/MeshCooker.h"

#include <string>

#include "asset/CookedModel.h"
#include "asset/ModelFileReader.h"
#include "asset/ModelLoader.h"
#include "asset/private/CookFiles.h"
#include "core/Log.h"

namespace nyra::asset {

bool CookMesh(std::string_view sourceView, std::string_view outputView) {
    const std::string source(sourceView);
    // NOTE: a model names its buffers, images and material libraries itself; read beneath the
    // source folder only, so a model cannot carry a file from elsewhere on this machine into a
    // shipped pak.
    const SourceTreeFiles files(CookSourceRootOf(source));
    const Model model = LoadModel(source, files);
    if (!model.loaded || files.Refused()) {
        LogAsset.Error("CookMesh: failed to import '{}'", source);
        return false;
    }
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
