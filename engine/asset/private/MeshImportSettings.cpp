/*
 * Reads the optional settings file that sits beside a model and keeps the result by model path.
 * LoadMeshSettings looks in the cache, then reads the file and hands its text to
 * ParseMeshSettings, where ApplySettings copies well-formed values over the defaults. A missing
 * file, broken JSON or a value of the wrong type therefore ends in defaults and not in an error.
 * Entries are not changed or removed once stored, so a changed file is not read again.
 */
#include "asset/MeshImportSettings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/VirtualFileSystem.h"

namespace nyra::asset {

namespace {

// The mutex covers lookup and insertion only. Callers read the entries without it, which works
// because a stored entry is not modified.
struct SettingsCache {
    std::mutex mutex;
    // NOTE: node-based, so references handed out stay valid while entries are added.
    std::unordered_map<std::string, MeshImportSettings> byPath;
};

SettingsCache& Cache() {
    static SettingsCache cache;
    return cache;
}

// A number, or a boolean read as 1 or 0; `fallback` for anything else and for a number beyond
// the float range (core/ContentNumbers.h).
float NumberOr(const nlohmann::json& object, const char* key, float fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1.0f : 0.0f;
    if (it->is_number()) return core::ContentFloatOr(it->get<double>(), fallback, key);
    return fallback;
}

// Keys are handled independently: a bad one leaves its own field as it was and the others still
// apply.
void ApplySettings(const nlohmann::json& root, MeshImportSettings& out) {
    if (const auto it = root.find("importScale"); it != root.end() && it->is_number()) {
        float scale = 0.0f;
        // A scale of zero would collapse the mesh to a point and a negative one would turn it
        // inside out, so both leave the default.
        if (core::ContentFloat(it->get<double>(), scale, "importScale") && scale > 0.0f) out.importScale = scale;
    }
    if (const auto it = root.find("material"); it != root.end() && it->is_string()) out.material = it->get<std::string>();
    if (const auto it = root.find("sockets"); it != root.end() && it->is_array()) {
        for (const nlohmann::json& entry : *it) {
            if (!entry.is_object()) continue;
            MeshSocket socket;
            if (const auto name = entry.find("name"); name != entry.end() && name->is_string()) socket.name = name->get<std::string>();
            if (socket.name.empty()) continue;
            socket.position = JsonGetVec3Or(entry, "position", glm::vec3(0.0f));
            socket.rotation = JsonGetVec3Or(entry, "rotation", glm::vec3(0.0f));
            out.sockets.push_back(std::move(socket));
        }
    }
    if (const auto it = root.find("lods"); it != root.end() && it->is_array()) {
        for (const nlohmann::json& entry : *it) {
            // The cap counts accepted levels, so entries skipped for not being objects use up no
            // place.
            if (out.lods.size() >= kMaxMeshLODSettings) break;
            if (!entry.is_object()) continue;
            MeshLODSetting level;
            // NaN stays NaN through clamp; it becomes the default instead.
            const float reduction = NumberOr(entry, "reduction", 0.5f);
            const float screenSize = NumberOr(entry, "screenSize", 0.3f);
            // A reduction of 0 becomes 0.01 and one of 3 becomes 1.
            level.reduction = reduction == reduction ? std::clamp(reduction, 0.01f, 1.0f) : 0.5f;
            level.screenSize = screenSize == screenSize ? std::clamp(screenSize, 0.0f, 2.0f) : 0.3f;
            out.lods.push_back(level);
        }
    }
}

} // namespace

// The model's extension stays in the name: "a.glb" has its settings in "a.glb.meshsettings", apart
// from those of "a.gltf".
std::string MeshSettingsPath(const std::string& modelPath) { return modelPath + ".meshsettings"; }

MeshImportSettings ParseMeshSettings(std::string_view jsonText) {
    MeshImportSettings settings;
    // Declared outside the call so that the text may point into it until parsing is done.
    std::string storage;
    const std::string_view text = core::ContentJsonText(jsonText, storage);
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so falls
    // through to the defaults.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_object()) ApplySettings(root, settings);
    return settings;
}

// The lock is held through the file read, so two threads asking for the same model read it once.
// The mutex is not recursive: nothing called from here may ask for settings again. The returned
// reference stays valid after the lock is released.
const MeshImportSettings& LoadMeshSettings(const std::string& modelPath) {
    SettingsCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (const auto it = cache.byPath.find(modelPath); it != cache.byPath.end()) return it->second;
    MeshImportSettings settings;
    const auto bytes = core::VirtualFileSystem::Get().ReadFile(MeshSettingsPath(modelPath));
    if (bytes && !bytes->empty()) {
        const core::ContentNumberScope numbers(LogAsset, "Mesh settings", MeshSettingsPath(modelPath));
        settings = ParseMeshSettings(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    return cache.byPath.emplace(modelPath, std::move(settings)).first->second;
}

// All or nothing: one bad component rejects the whole vector. With a zero fallback, [1, "x", 3]
// gives (0, 0, 0) and not (1, 0, 3).
glm::vec3 JsonGetVec3Or(const nlohmann::json& value, const char* key, const glm::vec3& fallback) {
    if (!value.is_object()) return fallback;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_array() || it->size() != 3) return fallback;
    glm::vec3 out(0.0f);
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json& n = (*it)[static_cast<size_t>(i)];
        if (!n.is_number() || !core::ContentFloat(n.get<double>(), out[i], key)) return fallback;
    }
    return out;
}

// A missing or malformed value cannot be told from a real zero vector here; use JsonGetVec3Or with
// another fallback where that matters.
glm::vec3 JsonGetVec3(const nlohmann::json& value, const char* key) {
    return JsonGetVec3Or(value, key, glm::vec3(0.0f));
}

} // namespace nyra::asset
