// The JSON side of scenes, prefabs and world cells: one entity object, the custom-component
// hook, the "worldSettings" object and the shared JSON file reader. For world code that works
// on parsed documents (world streaming, tools); loading and saving whole files is Scene.h.
//
// The entity object: {"id": 3, "parent": 1, "Name": "Door", "Transform": {...}, ...}, one key
// per scene component. Written objects list their keys in ascending byte order, floats as the
// shortest decimal that reads back as the same float, integers as unsigned numbers.
//
// Entity and settings objects are untrusted input: a required key that is missing or a value
// of the wrong kind refuses the whole object, names the key in a SceneReadError and changes
// nothing. The functions here log nothing; the file loaders log one line with the file name.
// Main thread only, like the World.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/VirtualPath.h"
#include "world/EntityID.h"
#include "world/WorldSettings.h"

namespace nyra::core {

class World;

// Why an object was refused: the key path ("RigidBody.shape.half") and the problem
// ("is missing", "is not a number", "needs an array of at least 3 numbers").
struct SceneReadError {
    std::string key;
    std::string problem;
    // "RigidBody.shape.half needs an array of at least 3 numbers".
    std::string Describe() const;
};

// ---- One entity ------------------------------------------------------------------------------

// The entity object of `id`: "id" (its index), every scene component it has, "Replicated",
// "prefab", "layer", "parent" (the parent's index, when the parent is alive) and the custom
// components. Meant for entities with a Transform (scene files hold no others).
nlohmann::json WriteEntityJson(World& world, EntityID id);

// True when ReadEntityJson would accept `object`: every component key present has a value
// of the right kind and every required key is there. Fills `error` on false.
bool ValidateEntityJson(const nlohmann::json& object, SceneReadError* error = nullptr);

// Applies the entity object to an alive entity: each component key present replaces the
// whole record (a RigidBody keeps its physics body id and gains RigidBodyPending); absent keys
// leave components alone, nothing is removed. "id" and "parent" are not read here. Validates
// first: false (with `error` filled) and no change when the object is refused or `id` is not
// alive. Custom components are merged last (MergeCustomComponentsJson).
bool ReadEntityJson(World& world, EntityID id, const nlohmann::json& object, SceneReadError* error = nullptr);

// Creates an entity from an object holding "Transform" and returns it. The null id, creating
// nothing, when the value is not such an object (no error: the file loaders skip it) or when
// it is refused (`error` filled).
EntityID CreateEntityFromJson(World& world, const nlohmann::json& value, SceneReadError* error = nullptr);

// ---- Custom components -----------------------------------------------------------------------

// A further component kind that reads and writes its own keys of the entity object. Any
// callback may be empty.
struct CustomComponentSerializer {
    std::string name;
    std::function<bool(World&, EntityID)> has;
    // Called on an entity that already carries the component, before the file's version is applied.
    std::function<void(World&, EntityID)> remove;
    std::function<void(World&, EntityID, nlohmann::json& object)> serialize;
    std::function<void(World&, EntityID, const nlohmann::json& object)> deserialize;
};

// The process-wide list, used in list order. Nothing in the engine adds an entry.
class CustomComponentRegistry {
public:
    static CustomComponentRegistry& Get();

    void Register(CustomComponentSerializer serializer) { m_Entries.push_back(std::move(serializer)); }
    const std::vector<CustomComponentSerializer>& Entries() const { return m_Entries; }
    void Clear() { m_Entries.clear(); }

private:
    std::vector<CustomComponentSerializer> m_Entries;
};

// The custom-component step of ReadEntityJson. An exception thrown by a callback is caught
// and logged (Core), and that entry is skipped.
void MergeCustomComponentsJson(World& world, EntityID id, const nlohmann::json& object);

// ---- World settings --------------------------------------------------------------------------

// All 14 keys of the resource.
nlohmann::json WriteWorldSettingsJson(const WorldSettings& settings);
// Starts from the defaults (not the world's current settings); a value that is not an object
// gives the defaults, a vector key that is not an array of exactly three elements keeps its
// default. False (with `error` filled) for a key of the wrong kind, `out` then untouched.
bool ReadWorldSettingsJson(const nlohmann::json& value, WorldSettings& out, SceneReadError* error = nullptr);

// ---- Files -----------------------------------------------------------------------------------

// Reads the file through the virtual file system and parses it as strict JSON (no comments).
// False without a message when the file is missing or refused; false with the Core error
// "Failed to parse JSON '{}': {}" when it does not parse. `out` is replaced only on success.
bool LoadJsonFile(std::string_view path, nlohmann::json& out, FileOrigin origin = FileOrigin::Content);
// The same for text already in memory; `path` only names it in the message.
bool ParseJsonText(std::string_view text, std::string_view path, nlohmann::json& out);

} // namespace nyra::core
