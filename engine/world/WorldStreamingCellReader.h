// The built-in reader of world-cell files: a scene file whose "entities" array holds one object
// per entity. It reads the keys a streamed cell needs — "Transform" (an object without it makes
// no entity), "Name", "MeshComponent", "layer", "id" and "parent" — and skips the rest.
// Streaming installs the full scene reader in its place when the owner has one.
#pragma once

#include <string>

#include "world/WorldStreaming.h"

namespace nyra::core {

class World;

// Reads the file through the virtual file system (a content or a user path) and adds its
// entities to the world. False with one App log line naming the path when the file is missing,
// is not JSON or has no "entities" array; bad values inside an entity fall back to defaults.
bool LoadCellFile(World& world, const std::string& path, CellSource source);

} // namespace nyra::core
