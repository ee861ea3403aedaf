/*
 * Curve assets are read from JSON into named lists of keys and evaluated by finding the pair of
 * keys around a time. EvaluateCurveFile joins the two: it reads a path through the virtual file
 * system on first use, parses it and answers later calls from a cache shared by the whole process.
 * Failures are cached too, so a bad path warns once and then evaluates to 0.
 */
#include "gameplay/Curve.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra {

// An empty name takes the first curve, and an unknown name or a curve without keys gives 0. Times
// outside the keys hold the end values. The keys must ascend in time: the search relies on it, and
// the parser keeps them in file order.
float CurveAsset::Evaluate(float t, std::string_view curveName) const {
    const Curve* curve = nullptr;
    for (const Curve& candidate : curves) {
        if (curveName.empty() || candidate.name == curveName) {
            curve = &candidate;
            break;
        }
    }
    if (!curve || curve->keys.empty()) return 0.0f;
    const std::vector<CurveKey>& keys = curve->keys;
    if (t <= keys.front().time) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;

    // With two or more keys, i stops at size - 2 at the latest, so keys[i + 1] exists.
    size_t i = 0;
    while (i + 2 < keys.size() && t > keys[i + 1].time) ++i;
    const CurveKey& k0 = keys[i];
    const CurveKey& k1 = keys[i + 1];
    // Two keys at one time would divide by zero.
    const float d = std::max(k1.time - k0.time, 0.000001f);
    const float u = (t - k0.time) / d;
    // The left key's mode governs the whole segment; the right key's mode matters only for the
    // segment after it.
    switch (k0.interp) {
    case CurveInterp::Linear:
        return k0.value + (k1.value - k0.value) * u;
    case CurveInterp::Cubic: {
        const float u2 = u * u;
        const float u3 = u2 * u;
        const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
        const float h10 = u3 - 2.0f * u2 + u;
        const float h01 = -2.0f * u3 + 3.0f * u2;
        const float h11 = u3 - u2;
        // The slopes are value per unit of time, so they are multiplied by d to fit u, which runs
        // from 0 to 1. From value 0 at time 0 to value 10 at time 2 with zero slopes, t = 0.5
        // gives u = 0.25, h01 = 0.15625 and the result 1.5625.
        return h00 * k0.value + h10 * d * k0.out + h01 * k1.value + h11 * d * k1.in;
    }
    case CurveInterp::Constant:
    default:
        return k0.value;
    }
}

namespace {

// A key's number, 0 when absent; a number beyond the float range is refused as 0 (counted by
// the caller's core::ContentNumberScope); another kind throws, as the library's read would.
float KeyNumber(const nlohmann::json& key, const char* name) {
    const auto it = key.find(name);
    if (it != key.end() && it->is_number_float()) return core::ContentFloatOr(it->get<double>(), 0.0f, name);
    return key.value(name, 0.0f);
}

} // namespace

std::optional<CurveAsset> ParseCurveAsset(const nlohmann::json& document) {
    if (!document.is_object() || !document.contains("curves")) return std::nullopt;
    try {
        CurveAsset asset;
        for (const nlohmann::json& curveJson : document.at("curves")) {
            Curve curve;
            curve.name = curveJson.value("name", std::string());
            if (curveJson.contains("keys")) {
                for (const nlohmann::json& keyJson : curveJson.at("keys")) {
                    CurveKey key;
                    key.time = KeyNumber(keyJson, "time");
                    key.value = KeyNumber(keyJson, "value");
                    key.in = KeyNumber(keyJson, "in");
                    key.out = KeyNumber(keyJson, "out");
                    // 0 is linear and 1 is constant; a missing or any other number means cubic.
                    const int interp = keyJson.value("interp", 2);
                    key.interp = interp == 0 ? CurveInterp::Linear : interp == 1 ? CurveInterp::Constant : CurveInterp::Cubic;
                    curve.keys.push_back(key);
                }
            }
            asset.curves.push_back(std::move(curve));
        }
        return asset;
    } catch (const nlohmann::json::exception&) {
        // A curve or key of the wrong JSON type: the file is not readable as a curve asset.
        return std::nullopt;
    }
}

std::optional<CurveAsset> ParseCurveAssetText(std::string_view text) {
    std::string storage;
    const std::string_view source = core::ContentJsonText(text, storage);
    // With exceptions off, malformed text yields a discarded value, which is not an object, so
    // ParseCurveAsset answers nullopt.
    const nlohmann::json document = nlohmann::json::parse(source.begin(), source.end(), nullptr, false);
    return ParseCurveAsset(document);
}

float EvaluateCurveFile(std::string_view path, float t, std::string_view curveName) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<CurveAsset>, std::less<>> cache;
    // Held across the file read and the evaluation: two threads asking for a new path load it
    // once, and the second waits.
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it == cache.end()) {
        std::optional<CurveAsset> asset;
        if (auto bytes = core::VirtualFileSystem::Get().ReadFile(path)) {
            const core::ContentNumberScope numbers(LogGameplay, "Curve", path);
            asset = ParseCurveAssetText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (!asset) LogGameplay.Warn("{} {}: {}", "Curve", path, "not readable");
        } else {
            LogGameplay.Warn("{} {}: {}", "Curve", path, "not found");
        }
        // Stored even when empty, which is what stops a failed path from being read again.
        it = cache.emplace(std::string(path), std::move(asset)).first;
    }
    return it->second ? it->second->Evaluate(t, curveName) : 0.0f;
}

} // namespace nyra
