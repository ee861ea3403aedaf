/*
 * Turns a JSON document into a SoundCue, or into no cue and one message saying what could not be
 * read. ParseSoundCue takes the top-level ids, then hands each entry of "nodes" to ReadNode, which
 * finishes with ReadChildren; the small readers below do the type and range checks. A false from a
 * reader is passed straight up, so a cue is returned complete or not at all. The `where` prefix
 * grows on the way down and tells the message its place in the document. Links between nodes are
 * not checked here: the player handles missing ids and cycles as it walks.
 */
#include "audio/SoundCue.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace nyra::audio {
namespace {
using json = nlohmann::json;

// Each reader leaves `out` at its default when the key is absent and fails when the value
// cannot become the field. Numbers convert as the JSON library converts them (true and false
// are 1 and 0, a fraction is truncated), but only after a range check: a conversion out of
// range is undefined.

// The first failure of a read, for the caller's log line ("node 2: \"volume\" is 1e+39,
// beyond the float range"); later failures keep it.
bool Refuse(std::string* error, const std::string& where, const char* key, const json& value, const char* why) {
    // Only an empty string is written, which is why ParseSoundCue clears it first. dump() prints
    // the value as JSON, so a string keeps its quotes: node 2: "type" is "x", not a number.
    if (error && error->empty()) *error = where + "\"" + key + "\" is " + value.dump() + ", " + why;
    return false;
}

bool ReadInt(const json& object, const char* key, int32_t& out, const std::string& where, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    const json& v = *it;
    constexpr const char* kRange = "outside the 32-bit integer range";
    // The library does not count booleans as numbers, so they need a branch of their own before
    // the final refusal.
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    // Must come before the is_number_integer test, which is also true for unsigned values. Read as
    // int64_t, 18446744073709551615 would turn into -1 and pass the range check.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return Refuse(error, where, key, v, kRange);
        out = static_cast<int32_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
            return Refuse(error, where, key, v, kRange);
        out = static_cast<int32_t>(i);
        return true;
    }
    if (v.is_number_float()) {
        // 2147483647.9 is accepted and becomes 2147483647, while 2147483648.0 is refused. The test
        // is written as a negation so that NaN, for which both comparisons are false, is refused
        // too.
        const double d = v.get<double>();
        // Truncation keeps (-2^31 - 1, 2^31) inside the range.
        if (!(d > -2147483649.0 && d < 2147483648.0)) return Refuse(error, where, key, v, kRange);
        out = static_cast<int32_t>(d);
        return true;
    }
    return Refuse(error, where, key, v, "not a number");
}

bool ReadFloat(const json& object, const char* key, float& out, const std::string& where, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    const json& v = *it;
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1.0f : 0.0f;
        return true;
    }
    if (!v.is_number()) return Refuse(error, where, key, v, "not a number");
    const double d = v.get<double>();
    // FLT_MAX is about 3.4e38, so 1e39 is refused before the narrowing cast. The negated
    // comparison also catches NaN and infinity.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return Refuse(error, where, key, v, "beyond the float range");
    out = static_cast<float>(d);
    return true;
}

// Stricter than the number readers: 1 and 0 are refused here, although those readers accept true
// and false.
bool ReadBool(const json& object, const char* key, bool& out, const std::string& where, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return Refuse(error, where, key, *it, "not true or false");
    out = it->get<bool>();
    return true;
}

bool ReadString(const json& object, const char* key, std::string& out, const std::string& where, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return Refuse(error, where, key, *it, "not a string");
    out = it->get<std::string>();
    return true;
}

bool NotAnObject(std::string* error, const std::string& what) {
    if (error && error->empty()) *error = what + " is not an object";
    return false;
}

// A missing "children", or one that is not an array, means a node without children and is no
// failure. File order is kept because the player depends on it: Switch picks a child by position
// and Crossfade uses the first two.
bool ReadChildren(const json& node, std::vector<SoundCueChild>& children, const std::string& where, std::string* error) {
    const auto it = node.find("children");
    if (it == node.end() || !it->is_array()) return true;
    size_t index = 0;
    for (const json& entry : *it) {
        // ReadNode passes "node 2, " as the prefix, so the second entry is reported as "node 2,
        // child 1: ".
        const std::string child = where + "child " + std::to_string(index++);
        if (!entry.is_object()) return NotAnObject(error, child);
        SoundCueChild out;
        if (!ReadInt(entry, "id", out.id, child + ": ", error) || !ReadFloat(entry, "w", out.w, child + ": ", error))
            return false;
        children.push_back(out);
    }
    return true;
}

bool ReadNode(const json& entry, SoundCueNode& node, size_t index, std::string* error) {
    const std::string name = "node " + std::to_string(index);
    if (!entry.is_object()) return NotAnObject(error, name);
    const std::string where = name + ": ";
    int32_t type = 0;
    if (!ReadInt(entry, "id", node.id, where, error) || !ReadInt(entry, "type", type, where, error) ||
        !ReadFloat(entry, "x", node.x, where, error) || !ReadFloat(entry, "y", node.y, where, error)) {
        return false;
    }
    // Only the low 8 bits are kept, so 258 is stored as 2 and -1 as 255. The switch below works on
    // the stored value, as the player does later.
    node.type = static_cast<uint8_t>(static_cast<uint32_t>(type) & 0xFFu);
    // Only the keys of the node's own type are read: "clip" on a Random node stays empty.
    switch (static_cast<SoundCueNodeType>(node.type)) {
    case SoundCueNodeType::WavePlayer:
        if (!ReadString(entry, "clip", node.clip, where, error) || !ReadFloat(entry, "volume", node.volume, where, error) ||
            !ReadFloat(entry, "pitch", node.pitch, where, error) || !ReadBool(entry, "spatial", node.spatial, where, error) ||
            !ReadBool(entry, "loop", node.loop, where, error) || !ReadBool(entry, "streaming", node.streaming, where, error)) {
            return false;
        }
        break;
    case SoundCueNodeType::Switch:
    case SoundCueNodeType::Crossfade:
        if (!ReadString(entry, "param", node.param, where, error)) return false;
        break;
    case SoundCueNodeType::Attenuate:
        if (!ReadFloat(entry, "att", node.att, where, error)) return false;
        break;
    // Types without keys of their own end up here, and so do unknown values: the node is kept with
    // its id, position and children, and the player ends its walk when it reaches an unknown type.
    default:
        break;
    }
    return ReadChildren(entry, node.children, name + ", ", error);
}
} // namespace

std::optional<SoundCue> ParseSoundCue(const nlohmann::json& document, std::string* error) {
    if (error) error->clear();
    if (!document.is_object()) {
        if (error) *error = "not a sound cue file";
        return std::nullopt;
    }
    SoundCue cue;
    if (!ReadInt(document, "outputID", cue.outputID, {}, error) || !ReadInt(document, "nextID", cue.nextID, {}, error))
        return std::nullopt;
    const auto nodes = document.find("nodes");
    // A document without a "nodes" array still gives a cue, one with no nodes, which plays
    // nothing.
    if (nodes != document.end() && nodes->is_array()) {
        cue.nodes.reserve(nodes->size());
        for (const json& entry : *nodes) {
            SoundCueNode node;
            // Each entry read so far has added exactly one node, so the size of the list is also
            // the index of this entry for the message.
            if (!ReadNode(entry, node, cue.nodes.size(), error)) return std::nullopt;
            cue.nodes.push_back(std::move(node));
        }
    }
    return cue;
}

} // namespace nyra::audio
