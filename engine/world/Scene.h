// Scene files, prefabs, world settings and sidecar paths.
//
//   SaveScene(world, "Saved/Level1.json");              // the whole world, atomically
//   LoadScene(world, "Scenes/Level1.json");             // adds the file's entities
//   LoadScene(world, path, FileOrigin::User, SceneLoadMode::Replace);
//   EntityID door = InstantiatePrefab(world, "Prefabs/Door.json");
//
// A scene file is a JSON object {"entities": [...], "version": 2, "worldSettings": {...}};
// each entity object is SceneJson.h's. File ids ("id", "parent") only link entities inside one
// file: every load gives new EntityIDs and rebuilds the parent links.
//
// Files are untrusted: a load first parses and checks the whole file, and only then touches
// the World. A refused file logs one Core error naming the file and the key, and leaves the
// World exactly as it was. All messages are in the Core category. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "world/EntityID.h"
#include "world/SceneJson.h"

namespace nyra::core {

class World;

// How LoadScene treats the entities already in the World.
enum class SceneLoadMode : uint8_t {
    Add,     // keep them; the file's entities join them
    // Once the file has been accepted, destroy every live entity, then load. A file whose
    // "entities" array is not empty but holds no loadable entity is refused (the save slots'
    // mode: such a slot would empty the world).
    Replace,
    // A scene change: once the file has been accepted, destroy every entity with a Transform
    // (entities without one survive) and reset WorldSettings to its defaults, then load.
    ReplaceScene,
};

// The scene file text of the world: every entity with a Transform outside NotSerialized
// archetypes (archetype order, then row order) and the WorldSettings resource when there is
// one; 2-space indent, keys in ascending byte order, no final newline. Text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes.
std::string WriteSceneText(World& world);

// Writes WriteSceneText to `path` through a temporary file and a rename, so a crash or a full
// disk leaves any earlier file intact. True once the new file is in place; on failure logs
// "Failed to open file for writing: {}" and returns false. Info "Scene saved to '{}' ({} entities)".
bool SaveScene(World& world, std::string_view path);

// Loads the scene file: applies its "worldSettings" (replacing the resource) and creates its
// entities. False, with the World unchanged, when the file is missing or does not parse
// ("Failed to open scene file: {}"), has no "entities" array, or holds a refused entity or
// settings object. `created`, when given, receives the new entities in file order.
bool LoadScene(World& world, std::string_view path, FileOrigin origin = FileOrigin::Content,
               SceneLoadMode mode = SceneLoadMode::Add, std::vector<EntityID>* created = nullptr);
// The same for scene text in memory; `path` only names it in messages.
bool LoadSceneText(World& world, std::string_view text, std::string_view path, SceneLoadMode mode = SceneLoadMode::Add,
                   std::vector<EntityID>* created = nullptr);

// Creates the prefab's entities and returns the root, or the null id on failure (World
// unchanged). The root gets a PrefabInstance holding `path`; placing it is the caller's job.
// Roots tried in order: a non-empty "entities" array (the first entity created is the root,
// parent links inside the file kept), the object under "entity", the root object itself.
// The path is content: it is read through the content entry point of the file system.
EntityID InstantiatePrefab(World& world, std::string_view path);
EntityID InstantiatePrefabText(World& world, std::string_view text, std::string_view path);

// True when the path ends in ".ofpa" (case-sensitive) or names an existing directory.
bool IsPartitionedScenePath(std::string_view path);
// The file loaded next to the scene: "<scene>/sidecar.json" for a partitioned scene, else
// "<folder>/<stem>.sidecar.json" (Scenes/Level1.json -> Scenes/Level1.sidecar.json).
std::string SceneSidecarPath(std::string_view scenePath);

// The save system's scene backends (SaveSystem::SetBackends): slots stored as scene files.
// The load callback replaces the World's entities only once the slot file has been accepted;
// a refused slot leaves the World as it was. Slot paths are user paths.
bool SceneSaveCallback(World& world, const std::string& path);
bool SceneLoadCallback(World& world, const std::string& path);

} // namespace nyra::core
