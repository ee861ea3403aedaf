// The "worldSettings" object of scene files.
#include <cfloat>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "world/SceneJson.h"

namespace nyra::core {

using nlohmann::json;

namespace {

json Num(float value) { return json(static_cast<double>(value)); }
json Vec3(const glm::vec3& v) { return json::array({Num(v.x), Num(v.y), Num(v.z)}); }

// Returns false in every case, so a reader can report and fail in one expression; a caller that
// wants no details passes a null error.
bool Fail(SceneReadError* error, const char* key, const char* problem) {
    if (error) *error = SceneReadError{key, problem};
    return false;
}

// Returns false for a type with no numeric reading, such as a string or an array. A number out of
// float range still returns true.
bool ToFloat(const json& value, float& out) {
    if (value.is_number()) {
        // A number beyond the float range keeps the default (core/ContentNumbers.h).
        core::ContentFloat(value.get<double>(), out);
    } else if (value.is_boolean()) {
        out = value.get<bool>() ? 1.0f : 0.0f;
    } else if (value.is_null()) {
        out = std::numeric_limits<float>::quiet_NaN(); // how the writer stores NaN and infinities
    } else {
        return false;
    }
    return true;
}

bool ReadFlag(const json& object, const char* key, bool& out, SceneReadError* error) {
    const auto it = object.find(key);
    // A missing key counts as success and leaves the default in `out`; ReadFloat and ReadVec3 do
    // the same.
    if (it == object.end()) return true;
    // Stricter than ToFloat: the number 1 is refused as a flag, while `true` is accepted as a
    // float.
    if (!it->is_boolean()) return Fail(error, key, "is not a boolean");
    out = it->get<bool>();
    return true;
}

bool ReadFloat(const json& object, const char* key, float& out, SceneReadError* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    return ToFloat(*it, out) || Fail(error, key, "is not a number");
}

// Only an array of exactly three elements replaces the default; those must be numbers.
bool ReadVec3(const json& object, const char* key, glm::vec3& out, SceneReadError* error) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != 3) return true;
    glm::vec3 read = out; // a refused number leaves its element as it was
    for (int i = 0; i < 3; ++i)
        if (!ToFloat((*it)[static_cast<size_t>(i)], read[i]))
            return Fail(error, key, "holds an element that is not a number");
    // Copied only once all three elements have passed, so a bad third one cannot leave a
    // half-changed vector.
    out = read;
    return true;
}

} // namespace

// Each key must match the one ReadWorldSettingsJson looks up: a missing key is no error there, so
// a misspelt one would silently load as the default.
json WriteWorldSettingsJson(const WorldSettings& s) {
    return json{{"overrideGravity", s.overrideGravity},
                {"gravity", Vec3(s.gravity)},
                {"killZEnabled", s.killZEnabled},
                {"killZ", Num(s.killZ)},
                {"boundsMin", Vec3(s.boundsMin)},
                {"boundsMax", Vec3(s.boundsMax)},
                {"overrideAmbient", s.overrideAmbient},
                {"ambientColor", Vec3(s.ambientColor)},
                {"ambientIntensity", Num(s.ambientIntensity)},
                {"overrideFog", s.overrideFog},
                {"fogEnabled", s.fogEnabled},
                {"fogDensity", Num(s.fogDensity)},
                {"fogHeightFalloff", Num(s.fogHeightFalloff)},
                {"timeScale", Num(s.timeScale)}};
}

bool ReadWorldSettingsJson(const json& value, WorldSettings& out, SceneReadError* error) {
    // Read into a fresh WorldSettings: on failure `out` keeps its old contents, and on success
    // settings absent from the JSON get defaults, not what `out` held.
    WorldSettings s;
    // A value that is not an object, null for example, yields all defaults and success.
    if (value.is_object()) {
        // The chain stops at the first failure, so `error` names one key. For {"killZ": "low"}
        // ToFloat returns false, Fail stores "killZ" with "is not a number", and `out` stays
        // unchanged.
        if (!ReadFlag(value, "overrideGravity", s.overrideGravity, error) ||
            !ReadVec3(value, "gravity", s.gravity, error) || !ReadFlag(value, "killZEnabled", s.killZEnabled, error) ||
            !ReadFloat(value, "killZ", s.killZ, error) || !ReadVec3(value, "boundsMin", s.boundsMin, error) ||
            !ReadVec3(value, "boundsMax", s.boundsMax, error) ||
            !ReadFlag(value, "overrideAmbient", s.overrideAmbient, error) ||
            !ReadVec3(value, "ambientColor", s.ambientColor, error) ||
            !ReadFloat(value, "ambientIntensity", s.ambientIntensity, error) ||
            !ReadFlag(value, "overrideFog", s.overrideFog, error) ||
            !ReadFlag(value, "fogEnabled", s.fogEnabled, error) ||
            !ReadFloat(value, "fogDensity", s.fogDensity, error) ||
            !ReadFloat(value, "fogHeightFalloff", s.fogHeightFalloff, error) ||
            !ReadFloat(value, "timeScale", s.timeScale, error))
            return false;
    }
    out = s;
    return true;
}

} // namespace nyra::core
