// Curve assets: JSON files of named float curves, each a list of keys with a time, a value,
// two tangents and the interpolation of the segment that starts at the key.
//
//   {"curves": [{"name": "speed", "keys": [{"time": 0, "value": 0, "interp": 0},
//                                          {"time": 1, "value": 10}]}]}
//
// Missing key fields default to 0 and "interp" to 2 (cubic); keys are used in file order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nyra {

enum class CurveInterp : uint8_t { Linear = 0, Constant = 1, Cubic = 2 };

struct CurveKey {
    float time = 0.0f;
    float value = 0.0f;
    float in = 0.0f;  // incoming tangent, value units per time unit
    float out = 0.0f; // outgoing tangent
    CurveInterp interp = CurveInterp::Cubic;
};

struct Curve {
    std::string name;
    std::vector<CurveKey> keys;
};

struct CurveAsset {
    std::vector<Curve> curves;

    // Samples the curve named `curveName` (the first curve for an empty name); 0 when there is
    // no such curve or it has no keys. Before the first key and after the last the end values
    // hold.
    float Evaluate(float t, std::string_view curveName) const;
};

// Empty when the document is not an object with "curves", or a curve or key is not of the
// expected JSON types.
std::optional<CurveAsset> ParseCurveAsset(const nlohmann::json& document);
std::optional<CurveAsset> ParseCurveAssetText(std::string_view text);

// Reads the content path through the virtual file system once and caches the result (a
// failure too, reported once as "Curve <path>: not found" or "... not readable", Gameplay);
// then evaluates it, 0 when it failed. Any thread.
float EvaluateCurveFile(std::string_view path, float t, std::string_view curveName);

} // namespace nyra
