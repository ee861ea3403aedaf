/*
 * Turns scene and prefab JSON into entities of a World, and a World back into scene JSON. A load
 * runs in fixed steps: the source is read, parsed to a JSON tree, checked entity by entity, and
 * only then applied, so a file refused by the checks leaves the world as it was. The path-taking
 * loaders only fetch the text and pass it to their text-taking versions, which catch exceptions
 * and report failure by a log line and a false or null result. Entities are created first and
 * parented afterwards through the ids written in the file. Saving builds the whole text in memory
 * before the target file is touched.
 */
#include "world/Scene.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/private/SceneEntityReader.h"
#include "world/private/SceneText.h"

namespace nyra::core {

using nlohmann::json;

namespace {

// The one place scene, prefab and cell files are read: through the virtual file system, so
// they may come from loose files, paks or DLC layers. A content path that leaves the content
// root is refused there (one Asset warning).
std::optional<std::string> ReadSceneSource(std::string_view path, FileOrigin origin) {
    const VirtualFileSystem& vfs = VirtualFileSystem::Get();
    std::optional<std::vector<uint8_t>> bytes =
        origin == FileOrigin::Content ? vfs.ReadFile(path) : vfs.ReadUserFile(path);
    if (!bytes) return std::nullopt;
    // The size is passed explicitly, so a zero byte does not cut the text short. An empty file
    // gives an empty string, not nullopt.
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Returns a pointer into the object, valid only while that object lives unchanged. A key whose
// value is null still counts as found.
const json* FindKey(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Tests presence only: an element with "Transform": null passes here and is then refused by
// validation.
bool HoldsTransform(const json& element) { return element.is_object() && element.contains("Transform"); }

// Checks every element that will become an entity; the elements that will not (not an
// object, or without "Transform") are skipped by the loaders, as they always were.
bool ValidateEntities(const json& entities, const char* kind, std::string_view path) {
    for (size_t i = 0; i < entities.size(); ++i) {
        const json& element = entities[i];
        if (!HoldsTransform(element)) continue;
        SceneReadError error;
        if (!scene_detail::ValidateFileEntity(element, &error)) {
            // With the index and the reader's key path, a message ends like
            // "entities[3].Transform.position is missing".
            LogCore.Error("{} '{}' rejected: entities[{}].{}", kind, path, i, error.Describe());
            return false;
        }
    }
    // An empty array passes, and so does one whose elements are all skipped; LoadParsedScene tests
    // for the second case itself.
    return true;
}

// Creates the entities of a validated "entities" array and rebuilds their parent links.
// Returns the number created; `first` receives the first one.
size_t ApplyEntities(World& world, const json& entities, std::vector<EntityID>* created, EntityID* first) {
    // Maps ids as written in the file to the entities just created. The new entities get their own
    // ids, so file ids have no meaning outside this call.
    std::unordered_map<uint32_t, EntityID> byFileId;
    std::vector<std::pair<EntityID, uint32_t>> links;
    size_t count = 0;
    for (const json& element : entities) {
        if (!HoldsTransform(element)) continue;
        const EntityID entity = scene_detail::CreateValidatedEntity(world, element);
        ++count;
        // Only the first entity is stored, because the test fails once `first` is valid. The
        // caller must therefore pass an invalid id in.
        if (first && !first->IsValid()) *first = entity;
        if (created) created->push_back(entity);
        // When two elements share an id the later one wins, and children naming that id attach to
        // it.
        if (const json* id = FindKey(element, "id")) byFileId[scene_detail::FileIdValue(*id)] = entity;
        if (const json* parent = FindKey(element, "parent"))
            links.emplace_back(entity, scene_detail::FileIdValue(*parent));
    }
    // Links are made once every entity exists, so a child may precede its parent.
    for (const auto& [child, parentId] : links) {
        // A parent id that no loaded element carries leaves the child without a parent, and so
        // does an element naming its own id. Neither fails the load.
        const auto found = byFileId.find(parentId);
        if (found != byFileId.end() && found->second != child) world.SetParent(child, found->second);
    }
    return count;
}

// Ids are gathered before the first destroy, so the slots are not walked while they change. The
// second IsAlive test skips an entity that an earlier destroy already took with it.
void DestroyAllEntities(World& world) {
    std::vector<EntityID> alive;
    const std::span<const EntitySlot> slots = world.Slots();
    for (uint32_t index = 0; index < slots.size(); ++index)
        if (slots[index].alive) alive.push_back(EntityID{index, slots[index].generation});
    for (const EntityID id : alive)
        if (world.IsAlive(id)) world.DestroyEntity(id);
}

// Runs every check before the first change to the world; keep new checks above the destroy step.
// `created`, if given, is appended to and not cleared.
bool LoadParsedScene(World& world, const json& root, std::string_view path, SceneLoadMode mode,
                     std::vector<EntityID>* created) {
    const json* entities = root.is_object() ? FindKey(root, "entities") : nullptr;
    if (!entities || !entities->is_array()) {
        LogCore.Error("Scene file has no entities array ('{}')", path);
        return false;
    }
    const ContentNumberScope numbers(LogCore, "Scene file", path);
    // Read into a local first: the world gets these settings only after the entities have passed
    // too.
    WorldSettings settings;
    const json* settingsValue = FindKey(root, "worldSettings");
    if (settingsValue) {
        SceneReadError error;
        if (!ReadWorldSettingsJson(*settingsValue, settings, &error)) {
            LogCore.Error("Scene file '{}' rejected: worldSettings.{}", path, error.Describe());
            return false;
        }
    }
    {
        const ContentNumberScope validation; // the same numbers are read again below
        if (!ValidateEntities(*entities, "Scene file", path)) return false;
    }
    // NOTE: a replacement empties the world first; a file whose entities hold nothing to load
    // (none is an object with a "Transform") would leave it empty and report success. An empty
    // array is an empty world, saved as such, and loads.
    if (mode == SceneLoadMode::Replace && !entities->empty() &&
        std::none_of(entities->begin(), entities->end(), HoldsTransform)) {
        LogCore.Error("Scene file '{}' rejected: none of its {} entities can be loaded (no object with a \"Transform\"); "
                      "the world is kept",
                      path, entities->size());
        return false;
    }

    // Accepted: from here on nothing can fail.
    if (mode == SceneLoadMode::Replace) DestroyAllEntities(world);
    // Unlike Replace, this removes only entities that have a Transform, so the others survive the
    // load. The settings go back to their defaults, which the file's own settings may then
    // overwrite.
    if (mode == SceneLoadMode::ReplaceScene) {
        std::vector<EntityID> placed;
        // Collected first and destroyed afterwards, so the iteration does not run over storage
        // that is being changed.
        world.Each<Transform>([&](EntityID id, Transform&) { placed.push_back(id); });
        for (const EntityID id : placed)
            if (world.IsAlive(id)) world.DestroyEntity(id);
        world.SetResource(WorldSettings{});
    }
    if (settingsValue) world.SetResource(settings);
    // The count covers created entities only; with 5 elements of which 2 lack a "Transform" it is
    // 3.
    const size_t count = ApplyEntities(world, *entities, created, nullptr);
    LogCore.Info("Scene loaded from '{}' ({} entities)", path, count);
    return true;
}

// Accepts three layouts: an "entities" array, an object under "entity", or a root that is itself
// the entity. In an array the first created entity becomes the prefab's root.
EntityID InstantiateParsedPrefab(World& world, const json& root, std::string_view path) {
    const ContentNumberScope numbers(LogCore, "Prefab file", path);
    EntityID rootEntity = kNullEntity;
    const json* entities = root.is_object() ? FindKey(root, "entities") : nullptr;
    // An empty array falls through to the single-entity layouts below.
    if (entities && entities->is_array() && !entities->empty()) {
        {
            const ContentNumberScope validation; // the same numbers are read again below
            if (!ValidateEntities(*entities, "Prefab file", path)) return kNullEntity;
        }
        ApplyEntities(world, *entities, nullptr, &rootEntity);
    } else {
        const json* entity = root.is_object() ? FindKey(root, "entity") : nullptr;
        const json& single = entity ? *entity : root;
        if (HoldsTransform(single)) {
            SceneReadError error;
            bool valid = false;
            {
                const ContentNumberScope validation; // the same numbers are read again below
                // The single layout checks no "id" or "parent", because no links are built from
                // it.
                valid = ValidateEntityJson(single, &error);
            }
            if (!valid) {
                LogCore.Error("Prefab file '{}' rejected: {}{}", path, entity ? "entity." : "", error.Describe());
                return kNullEntity;
            }
            rootEntity = scene_detail::CreateValidatedEntity(world, single);
        }
    }
    // Reached with a null id when nothing held a "Transform": the branches above skip such content
    // without logging.
    if (!rootEntity.IsValid() || !world.IsAlive(rootEntity)) {
        LogCore.Error("InstantiatePrefab: '{}' has no valid entity", path);
        return kNullEntity;
    }
    PrefabInstance instance;
    scene_text::SetUtf8(instance.path, path);
    // Added after the file's own components, so this path takes the place of any "prefab" value
    // stored in the file.
    world.AddComponent(rootEntity, instance);
    return rootEntity;
}

} // namespace

// ---- JSON files ------------------------------------------------------------------------------

bool ParseJsonText(std::string_view text, std::string_view path, json& out) {
    // `out` is assigned only after a complete parse, so on failure it keeps its earlier value.
    try {
        std::string storage;
        // `source` may view into `storage`, so `storage` has to outlive the parse.
        const std::string_view source = ContentJsonText(text, storage);
        json parsed = json::parse(source.begin(), source.end());
        out = std::move(parsed);
        return true;
    } catch (const json::exception& e) {
        LogCore.Error("Failed to parse JSON '{}': {}", path, e.what());
        return false;
    }
}

bool LoadJsonFile(std::string_view path, json& out, FileOrigin origin) {
    const std::optional<std::string> text = ReadSceneSource(path, origin);
    // No message is logged here for an unreadable file, while a parse failure is logged by
    // ParseJsonText.
    if (!text) return false;
    return ParseJsonText(*text, path, out);
}

// ---- Scenes ----------------------------------------------------------------------------------

namespace {

std::string WriteSceneTextCounted(World& world, size_t& count) {
    json root = json::object();
    root["version"] = 2;
    // This reference stays valid while more keys are added to root, because nlohmann::json keeps
    // object members in a std::map. With ordered_json it could dangle.
    json& entities = root["entities"] = json::array();
    if (world.HasResource<WorldSettings>())
        root["worldSettings"] = WriteWorldSettingsJson(world.GetResource<WorldSettings>());
    std::vector<EntityID> ids;
    world.SaveEntities(ids);
    for (const EntityID id : ids) entities.push_back(WriteEntityJson(world, id));
    count = ids.size();
    // A name cut mid-character by game code must not make the save fail: bad bytes become U+FFFD.
    return root.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace

// Lets exceptions reach the caller, unlike SaveScene, which turns them into a log line and false.
std::string WriteSceneText(World& world) {
    size_t count = 0;
    return WriteSceneTextCounted(world, count);
}

bool SaveScene(World& world, std::string_view path) {
    size_t count = 0;
    std::string text;
    try {
        // The text is complete before any file is touched, so a failure here leaves an earlier
        // save in place.
        text = WriteSceneTextCounted(world, count);
    } catch (const std::exception& e) {
        LogCore.Error("Failed to write scene '{}': {}", path, e.what());
        return false;
    }
    if (!WriteFileAtomic(path, text)) {
        LogCore.Error("Failed to open file for writing: {}", path);
        return false;
    }
    LogCore.Info("Scene saved to '{}' ({} entities)", path, count);
    return true;
}

// `path` serves only for messages here; nothing is opened.
bool LoadSceneText(World& world, std::string_view text, std::string_view path, SceneLoadMode mode,
                   std::vector<EntityID>* created) {
    json root;
    if (!ParseJsonText(text, path, root)) {
        LogCore.Error("Failed to open scene file: {}", path);
        return false;
    }
    try {
        return LoadParsedScene(world, root, path, mode, created);
    } catch (const std::exception& e) {
        LogCore.Error("Failed to load scene '{}': {}", path, e.what());
        return false;
    }
}

bool LoadScene(World& world, std::string_view path, FileOrigin origin, SceneLoadMode mode,
               std::vector<EntityID>* created) {
    const std::optional<std::string> text = ReadSceneSource(path, origin);
    if (!text) {
        LogCore.Error("Failed to open scene file: {}", path);
        return false;
    }
    return LoadSceneText(world, *text, path, mode, created);
}

// ---- Prefabs ---------------------------------------------------------------------------------

EntityID InstantiatePrefabText(World& world, std::string_view text, std::string_view path) {
    // Here the path is more than a message detail: it is stored in the root entity's
    // PrefabInstance.
    json root;
    if (!ParseJsonText(text, path, root)) {
        LogCore.Error("InstantiatePrefab: cannot open '{}'", path);
        return kNullEntity;
    }
    try {
        return InstantiateParsedPrefab(world, root, path);
    } catch (const std::exception& e) {
        LogCore.Error("InstantiatePrefab: '{}' failed: {}", path, e.what());
        return kNullEntity;
    }
}

EntityID InstantiatePrefab(World& world, std::string_view path) {
    const std::optional<std::string> text = ReadSceneSource(path, FileOrigin::Content);
    if (!text) {
        LogCore.Error("InstantiatePrefab: cannot open '{}'", path);
        return kNullEntity;
    }
    return InstantiatePrefabText(world, *text, path);
}

// ---- Paths -----------------------------------------------------------------------------------

bool IsPartitionedScenePath(std::string_view path) {
    // The length test keeps size() - 5 from wrapping below zero. The suffix is compared with its
    // case and without looking at the disk.
    if (path.size() >= 5 && path.substr(path.size() - 5) == ".ofpa") return true;
    std::error_code ec;
    // The error_code overload makes a missing path give false instead of throwing.
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

// A file "maps/town.json" gives "maps/town.sidecar.json", next to the scene; a partitioned
// "maps/town.ofpa" gives "sidecar.json" inside that directory. Only the last extension is dropped,
// so "a.b.json" gives "a.b.sidecar.json".
std::string SceneSidecarPath(std::string_view scenePath) {
    const std::filesystem::path scene(scenePath);
    if (IsPartitionedScenePath(scenePath)) return (scene / "sidecar.json").string();
    return (scene.parent_path() / (scene.stem().string() + ".sidecar.json")).string();
}

// ---- Save-system backends --------------------------------------------------------------------

bool SceneSaveCallback(World& world, const std::string& path) { return SaveScene(world, path); }

// Reads from the user side, not from content, and replaces the whole world, including entities
// without a Transform.
bool SceneLoadCallback(World& world, const std::string& path) {
    return LoadScene(world, path, FileOrigin::User, SceneLoadMode::Replace);
}

} // namespace nyra::core
