#include "audio/SoundCue.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace nyra::audio {
namespace {
using json = nlohmann::json;

// Each reader leaves `out` at its default when the key is absent and fails when the value
// cannot become the field. Numbers convert as the JSON library converts them (true and false
// are 1 and 0, a fraction is truncated), but only after a range check: a conversion out of
// range is undefined.

bool ReadInt(const json& object, const char* key, int32_t& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    const json& v = *it;
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return false;
        out = static_cast<int32_t>(i);
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Truncation keeps (-2^31 - 1, 2^31) inside the range.
        if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
        out = static_cast<int32_t>(d);
        return true;
    }
    return false;
}

bool ReadFloat(const json& object, const char* key, float& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    const json& v = *it;
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return false;
    out = static_cast<float>(d);
    return true;
}

bool ReadBool(const json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool ReadString(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool ReadChildren(const json& node, std::vector<SoundCueChild>& children) {
    const auto it = node.find("children");
    if (it == node.end() || !it->is_array()) return true;
    for (const json& entry : *it) {
        if (!entry.is_object()) return false;
        SoundCueChild child;
        if (!ReadInt(entry, "id", child.id) || !ReadFloat(entry, "w", child.w)) return false;
        children.push_back(child);
    }
    return true;
}

bool ReadNode(const json& entry, SoundCueNode& node) {
    if (!entry.is_object()) return false;
    int32_t type = 0;
    if (!ReadInt(entry, "id", node.id) || !ReadInt(entry, "type", type) || !ReadFloat(entry, "x", node.x) ||
        !ReadFloat(entry, "y", node.y)) {
        return false;
    }
    node.type = static_cast<uint8_t>(static_cast<uint32_t>(type) & 0xFFu);
    // Only the keys of the node's own type are read: "clip" on a Random node stays empty.
    switch (static_cast<SoundCueNodeType>(node.type)) {
    case SoundCueNodeType::WavePlayer:
        if (!ReadString(entry, "clip", node.clip) || !ReadFloat(entry, "volume", node.volume) ||
            !ReadFloat(entry, "pitch", node.pitch) || !ReadBool(entry, "spatial", node.spatial) ||
            !ReadBool(entry, "loop", node.loop) || !ReadBool(entry, "streaming", node.streaming)) {
            return false;
        }
        break;
    case SoundCueNodeType::Switch:
    case SoundCueNodeType::Crossfade:
        if (!ReadString(entry, "param", node.param)) return false;
        break;
    case SoundCueNodeType::Attenuate:
        if (!ReadFloat(entry, "att", node.att)) return false;
        break;
    default:
        break;
    }
    return ReadChildren(entry, node.children);
}
} // namespace

std::optional<SoundCue> ParseSoundCue(const nlohmann::json& document) {
    if (!document.is_object()) return std::nullopt;
    SoundCue cue;
    if (!ReadInt(document, "outputID", cue.outputID) || !ReadInt(document, "nextID", cue.nextID)) return std::nullopt;
    const auto nodes = document.find("nodes");
    if (nodes != document.end() && nodes->is_array()) {
        cue.nodes.reserve(nodes->size());
        for (const json& entry : *nodes) {
            SoundCueNode node;
            if (!ReadNode(entry, node)) return std::nullopt;
            cue.nodes.push_back(std::move(node));
        }
    }
    return cue;
}

} // namespace nyra::audio
