// The entity steps the scene and prefab loaders share, split so a whole file can be checked
// before the World is touched.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "world/EntityID.h"
#include "world/SceneJson.h"

namespace nyra::core {
class World;
}

namespace nyra::core::scene_detail {

// ValidateEntityJson plus the loaders' own keys: a present "id" or "parent" is a number.
bool ValidateFileEntity(const nlohmann::json& object, SceneReadError* error);
// Stores every component of an object that ValidateEntityJson accepted, then merges the
// custom components. Cannot fail.
void ApplyValidatedEntity(World& world, EntityID id, const nlohmann::json& object);
EntityID CreateValidatedEntity(World& world, const nlohmann::json& object);
// A validated "id" or "parent" value as the unsigned 32-bit file id.
uint32_t FileIdValue(const nlohmann::json& value);

} // namespace nyra::core::scene_detail
