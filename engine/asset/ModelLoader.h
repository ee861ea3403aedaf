// The one road by which models enter the engine: LoadModel reads the cooked image next to a model
// (path + ".nmesh") when there is a usable one, and otherwise imports the source file with Assimp,
// reading every file it names through the content path of the virtual file system. The import
// gives materials with texture paths joined onto the model's folder, meshes of 100-byte vertices
// (unskinned meshes baked into model space), a skeleton of at most 256 bones ordered parents
// first, and one clip of keyed bone tracks per animation. Lines go to the Rendering category.
// Any thread; no state is kept between calls.
#pragma once

#include <string>

#include "asset/Model.h"
#include "asset/ModelFileReader.h"

namespace nyra::asset {

// The model of a content path; its loaded flag tells success. On success its name is the path
// (for a cooked model, the name stored in the cooked file). A source whose node graph, data or
// expanded geometry is past the engine's limits is refused with one error line naming it.
Model LoadModel(const std::string& path);
// The same with every file read through `files`, and only the texture paths it admits kept.
Model LoadModel(const std::string& path, const ModelFileReader& files);

// The model read from path + ".nmesh"; loaded only when that file exists, is not empty and is a
// valid cooked image (an unusable one logs "Cooked model '{}.nmesh' unusable; falling back to
// source").
Model TryLoadCookedModel(const std::string& path);
Model TryLoadCookedModel(const std::string& path, const ModelFileReader& files);

// True when path + ".nmesh" or the path itself exists in the virtual file system.
bool ModelExists(const std::string& path);

// The folder of a model path: everything before its last "/" or "\" (separators just before it
// dropped); empty without a separator.
std::string ModelDirectory(const std::string& path);

// A texture path as a material names it, made a content path: empty stays empty, an absolute path
// (a leading separator, a drive letter with ":" and a separator, or a network root) is kept as
// the importer gave it, anything else is joined onto the model's folder; "\" becomes "/". Reading
// an absolute or climbing result is later refused by the virtual file system.
std::string ResolveTexturePath(const std::string& modelDirectory, const std::string& texturePath);

} // namespace nyra::asset
