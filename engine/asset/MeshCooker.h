// The production importer of source models (".gltf", ".glb", ".fbx", ".obj"): the model is
// loaded with LoadModel, reading only beneath the folder being cooked, and written as one cooked
// model file, <output>.nmesh; the source itself does not enter the cooked tree. Lines go to the
// Asset category. Main thread.
#pragma once

#include <string_view>

namespace nyra::asset {

// An ImporterFn: true when the cooked file was written. Fails with one Error line when the model
// does not import, names a file or texture outside the source folder, holds more than the cooked
// model reader accepts, or cannot be written.
bool CookMesh(std::string_view source, std::string_view output);

} // namespace nyra::asset
