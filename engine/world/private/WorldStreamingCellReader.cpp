/*
 * Turns a JSON scene file into entities in a World. LoadCellFile reads the bytes from the user or
 * the regular file path, parses them, then makes two passes: the first creates entities with their
 * components and notes ids and parent ids, the second links children to parents. The small readers
 * above it replace missing or mistyped fields with defaults, so one bad field doesn't reject the
 * file.
 */
#include "world/WorldStreamingCellReader.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::core {

namespace {

using json = nlohmann::json;

// Integers keep only their low 32 bits: -1 becomes 4294967295 and 4294967296 becomes 0. A fraction
// such as 2.7 gives 2.
uint32_t ReadU32(const json& obj, const char* key, uint32_t fallback) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
    if (it->is_number_integer()) return static_cast<uint32_t>(it->get<int64_t>());
    // A fractional value is cut toward zero; one outside the 64-bit range keeps the fallback.
    const double d = it->get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}

// Only a JSON true or false counts; a number such as 1 or a string gives the fallback.
bool ReadBool(const json& obj, const char* key, bool fallback) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Every element is checked before the first write, so a false return leaves `out` untouched.
// Elements beyond `count` are ignored.
bool ReadFloats(const json& obj, const char* key, float* out, size_t count) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_array() || it->size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!(*it)[i].is_number()) return false;
    }
    // Through double and clamped: a number beyond the float range would be undefined to convert.
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(std::clamp((*it)[i].get<double>(), -3.4e38, 3.4e38));
    }
    return true;
}

// Each field stands alone: a bad "scale" keeps the default scale while a good "position" still
// applies.
Transform ReadTransform(const json& obj) {
    Transform t;
    if (!obj.is_object()) return t;
    float v[4];
    if (ReadFloats(obj, "position", v, 3)) t.position = {v[0], v[1], v[2]};
    if (ReadFloats(obj, "rotation", v, 4)) t.rotation = glm::quat(v[0], v[1], v[2], v[3]);  // [w, x, y, z]
    if (ReadFloats(obj, "scale", v, 3)) t.scale = {v[0], v[1], v[2]};
    return t;
}

} // namespace

// False is returned only before the first entity is created, so a failed load leaves the world
// unchanged.
bool LoadCellFile(World& world, const std::string& path, CellSource source) {
    VirtualFileSystem& vfs = VirtualFileSystem::Get();
    const auto bytes = source == CellSource::User ? vfs.ReadUserFile(path) : vfs.ReadFile(path);
    if (!bytes) {
        LogApp.Error("Failed to open scene file: {}", path);
        return false;
    }
    json root;
    try {
        root = json::parse(bytes->begin(), bytes->end());
    } catch (const json::exception& e) {
        LogApp.Error("Failed to parse JSON '{}': {}", path, e.what());
        return false;
    }
    // contains comes before operator[], which would insert a null entry for a missing key.
    if (!root.is_object() || !root.contains("entities") || !root["entities"].is_array()) {
        LogApp.Error("Scene file has no entities array");
        return false;
    }

    std::unordered_map<uint32_t, EntityID> byFileId;
    std::vector<std::pair<EntityID, uint32_t>> parentLinks;
    size_t created = 0;
    for (const json& item : root["entities"]) {
        // Items without a Transform are skipped before their id is recorded, so children naming
        // them stay unparented.
        if (!item.is_object() || !item.contains("Transform")) continue;
        const EntityID e = world.CreateEntity();
        ++created;
        world.AddComponent(e, ReadTransform(item["Transform"]));
        if (const auto name = item.find("Name"); name != item.end() && name->is_string()) {
            world.AddComponent(e, Name::Make(name->get_ref<const std::string&>()));
        }
        if (const auto mesh = item.find("MeshComponent"); mesh != item.end() && mesh->is_object()) {
            MeshComponent m;
            m.meshID = ReadU32(*mesh, "meshID", m.meshID);
            m.materialID = ReadU32(*mesh, "materialID", m.materialID);
            m.visible = ReadBool(*mesh, "visible", m.visible);
            m.useLightmap = ReadBool(*mesh, "useLightmap", true);
            world.AddComponent(e, m);
        }
        if (item.contains("layer")) world.AddComponent(e, Layer{ReadU32(item, "layer", 0)});
        // When two items share an id, the later one takes it.
        if (item.contains("id")) byFileId[ReadU32(item, "id", 0)] = e;
        if (item.contains("parent")) parentLinks.emplace_back(e, ReadU32(item, "parent", 0));
    }
    // Linking waits until all ids are known, because a child may precede its parent in the file.
    // An unknown parent or the entity itself is ignored.
    for (const auto& [child, parentId] : parentLinks) {
        const auto it = byFileId.find(parentId);
        if (it != byFileId.end() && it->second != child) world.SetParent(child, it->second);
    }
    LogApp.Info("Scene loaded from '{}' ({} entities)", path, created);
    return true;
}

} // namespace nyra::core
