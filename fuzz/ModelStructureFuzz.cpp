// Feeds arbitrary bytes to the shape check a source model passes before the importer: glTF
// text and binary (node graphs, buffers, views, accessors, and the geometry their meshes expand
// into), XML node graphs and COLLADA geometry, FBX binary and text, and nested text of any kind,
// each with and without the extension that names its kind; and to the bounds on an OBJ file's
// objects and materials, the input standing for its material libraries too. None may crash or
// run long, and a refusal or warning is one short line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/private/ModelStructure.h"
#include "asset/private/ObjMaterialLimit.h"
#include "asset/private/ObjObjectLimit.h"

namespace {

void OneLine(const std::string& text) {
    if (text.find('\n') != std::string::npos || text.size() > 512) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // External buffers are as large as the input, or missing for an even-length URI.
    const nyra::asset::ModelBufferSize sizes = [size](std::string_view uri) -> std::optional<uint64_t> {
        if (uri.size() % 2 == 0) return std::nullopt;
        return size;
    };
    for (const char* extension : {"", ".gltf", ".glb", ".dae"}) OneLine(nyra::asset::CheckModelStructure(data, size, extension, sizes));

    // Material libraries are the input itself, or missing for a path of even length.
    const nyra::asset::ObjLibraryReader library = [data, size](const std::string& path) -> std::optional<std::vector<uint8_t>> {
        if (path.size() % 2 == 0) return std::nullopt;
        return std::vector<uint8_t>(data, data + size);
    };
    if (const auto objects = nyra::asset::BoundObjObjects(data, size); objects && objects->bytes.size() != size) __builtin_trap();
    if (const auto materials = nyra::asset::BoundObjMaterials(data, size, "Models/a.obj", library)) {
        OneLine(materials->reason);
        if (materials->bytes.size() != size) __builtin_trap();
    }
    return 0;
}
