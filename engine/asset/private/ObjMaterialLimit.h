// A bound on the materials of a Wavefront OBJ file. The importer keeps some 33 KB for every
// material (20,000 took 650 MB), makes one for every name a material library defines and for
// every name a "usemtl" statement gives that no library defines, and reads a library again for
// every "mtllib" statement that names it (2,000 statements naming one 400 KB library held the
// loading thread for 12 s). Past either bound the file is imported without its material
// statements: the geometry loads with the default material. Libraries are found as the importer
// finds them: the name after "mtllib" (the rest of the line) beside the model, else the model's
// own path with "mtl" for its last three characters. Private to the asset area; LoadModel is its
// caller. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nyra::asset {

// The most distinct material names an OBJ file and its libraries may give.
inline constexpr uint32_t kMaxObjMaterials = 1024;
// The most bytes of material libraries the importer may read for one OBJ file, a library counted
// once for every statement that names it.
inline constexpr uint64_t kMaxObjMaterialLibraryBytes = uint64_t{32} << 20;

// Reads a file the model names, as the importer's file access would; nothing when it cannot.
using ObjLibraryReader = std::function<std::optional<std::vector<uint8_t>>(const std::string& path)>;

struct BoundedObjMaterials {
    std::vector<uint8_t> bytes; // the file with every "mtllib" and "usemtl" statement made a comment
    std::string reason;         // why, as a phrase for a warning ("20000 materials, above the limit of 1024")
};

// Nothing when the OBJ file at `path` stays within both bounds; otherwise the file to import
// instead. Each library is read once however often it is named, and none once the byte bound is
// passed.
std::optional<BoundedObjMaterials> BoundObjMaterials(const uint8_t* data, size_t size, const std::string& path,
                                                     const ObjLibraryReader& read);

} // namespace nyra::asset
