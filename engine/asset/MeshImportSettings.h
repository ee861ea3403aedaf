// The ".meshsettings" sidecar of a model (named by appending to the model's whole path): a
// uniform import scale, a material for the entities that show the model, named sockets and up to
// three generated levels of detail. A JSON object; every key is optional and a wrongly typed
// value keeps its default.
//
//   {"importScale": 0.5, "material": "Materials/Rock.json",
//    "sockets": [{"name": "Muzzle", "position": [0, 0.2, 1], "rotation": [0, 90, 0]}],
//    "lods": [{"reduction": 0.5, "screenSize": 0.3}]}
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

namespace nyra::asset {

struct MeshSocket {
    std::string name;               // never empty
    glm::vec3 position{0.0f};       // model space
    glm::vec3 rotation{0.0f};       // Euler angles in degrees
};

struct MeshLODSetting {
    float reduction = 0.5f;  // 0.01..1: the fraction of the mesh the level keeps
    float screenSize = 0.3f; // 0..2: where the level before this one hands over
};

struct MeshImportSettings {
    float importScale = 1.0f;   // above 0
    std::string material;       // "" for none
    std::vector<MeshSocket> sockets;
    std::vector<MeshLODSetting> lods; // at most 3
};

inline constexpr size_t kMaxMeshLODSettings = 3;

// The model path with ".meshsettings" appended.
std::string MeshSettingsPath(const std::string& modelPath);

// The settings of a model path, read once through the content path of the virtual file system
// and kept for the life of the process (a path without a sidecar keeps the defaults and is not
// looked for again). Two spellings of one path are two entries. The reference stays valid for
// the life of the process. Any thread: one mutex guards the cache.
const MeshImportSettings& LoadMeshSettings(const std::string& modelPath);

// The settings a sidecar's text gives; the defaults for text that is not a JSON object.
// Never throws.
MeshImportSettings ParseMeshSettings(std::string_view jsonText);

// The three numbers at `key` of an object, when they are exactly three numbers within the float
// range; else (0, 0, 0) or `fallback` (a number beyond the range is counted by the caller's
// core::ContentNumberScope).
glm::vec3 JsonGetVec3(const nlohmann::json& value, const char* key);
glm::vec3 JsonGetVec3Or(const nlohmann::json& value, const char* key, const glm::vec3& fallback);

} // namespace nyra::asset
