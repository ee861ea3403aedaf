// The conversion of an imported Assimp scene into the engine's Model: materials, the skeleton
// (from skinned meshes, or from the node tree for rigid parts), the mesh walk and the animation
// clips. Private to the asset area; LoadModel is its caller.
#pragma once

#include <string>

#include "asset/Model.h"
#include "asset/ModelFileReader.h"
#include "asset/private/ModelGeometry.h"

struct aiScene;

namespace nyra::asset {

// The model of a scene Assimp imported from `path` (whose folder the texture paths are joined
// onto; a joined path that `files` does not admit is dropped with a warning). Sets the name and
// the skinned flag but not the loaded flag. Logs the skeleton, reorder and animation lines in the
// Rendering category.
Model ConvertAssimpScene(const aiScene& scene, const std::string& path,
                         const ModelFileReader& files = ContentModelFiles());

// The vertices and indices ConvertAssimpScene would copy out of the scene: every mesh once for
// each node that names it. Cost: one walk over the nodes.
ModelGeometry ConvertedGeometry(const aiScene& scene);

// The flags LoadModel imports with: tangents, joined vertices, triangles, normals, four weights,
// merged meshes, UVs from the top-left, clockwise winding.
unsigned int ModelImportFlags();

} // namespace nyra::asset
