#include "gameplay/LevelSequence.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"

namespace nyra::gameplay {

namespace {

using json = nlohmann::json;

// The reader of one document: every accessor checks the JSON type first and, on a mismatch,
// marks the document bad instead of letting the JSON library throw.
class Reader {
public:
    bool ok = true;

    static const json* Find(const json& object, const char* key) {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    void Number(const json& object, const char* key, float& out) {
        const json* value = Find(object, key);
        if (!value) return;
        if (!value->is_number()) {
            ok = false;
            return;
        }
        // A number beyond the float range keeps the default (core/ContentNumbers.h).
        core::ContentFloat(value->get<double>(), out, key);
    }

    void Text(const json& object, const char* key, std::string& out) {
        const json* value = Find(object, key);
        if (!value) return;
        if (!value->is_string()) {
            ok = false;
            return;
        }
        out = value->get<std::string>();
    }

    void Flag(const json& object, const char* key, bool& out) {
        const json* value = Find(object, key);
        if (!value) return;
        if (!value->is_boolean()) {
            ok = false;
            return;
        }
        out = value->get<bool>();
    }

    // The track type keeps the low 8 bits of the integer read. A fraction is dropped; a number
    // outside the 64-bit range has no integer to take the bits of.
    void TrackType(const json& object, SequenceTrackType& out) {
        const json* value = Find(object, "type");
        if (!value) return;
        uint64_t bits = 0;
        if (value->is_number_unsigned()) {
            bits = value->get<uint64_t>();
        } else if (value->is_number_integer()) {
            bits = static_cast<uint64_t>(value->get<int64_t>());
        } else if (value->is_number_float()) {
            const double number = value->get<double>();
            // 2^63 is exact as a double; the range is checked before the conversion.
            if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0)) {
                ok = false;
                return;
            }
            bits = static_cast<uint64_t>(static_cast<int64_t>(number));
        } else {
            ok = false;
            return;
        }
        out = static_cast<SequenceTrackType>(bits & 0xFFu);
    }

    // An array of exactly N numbers; any other value leaves `out` at its default.
    template <size_t N>
    static bool Components(const json& object, const char* key, float (&out)[N]) {
        const json* value = Find(object, key);
        if (!value || !value->is_array() || value->size() != N) return false;
        for (size_t i = 0; i < N; ++i) {
            if (!(*value)[i].is_number()) return false;
        }
        float read[N];
        for (size_t i = 0; i < N; ++i)
            if (!core::ContentFloat((*value)[i].get<double>(), read[i], key)) return false;
        std::copy(read, read + N, out);
        return true;
    }

    // Calls `element` for every object of the list under `key`; a key that is absent or holds
    // no array gives no elements; an element that is not an object makes the document bad.
    template <typename Fn>
    void List(const json& object, const char* key, Fn&& element) {
        const json* value = Find(object, key);
        if (!value || !value->is_array()) return;
        for (const json& item : *value) {
            if (!ok) return;
            if (!item.is_object()) {
                ok = false;
                return;
            }
            element(item);
        }
    }

    void Payload(const json& object, SequenceTrack& track) {
        switch (track.type) {
        case SequenceTrackType::Transform:
            List(object, "keys", [&](const json& item) {
                TransformKey key;
                Number(item, "t", key.t);
                float p[3], r[4], s[3];
                if (Components(item, "p", p)) key.position = {p[0], p[1], p[2]};
                if (Components(item, "r", r)) key.rotation = glm::quat(r[3], r[0], r[1], r[2]);
                if (Components(item, "s", s)) key.scale = {s[0], s[1], s[2]};
                track.transformKeys.push_back(key);
            });
            break;
        case SequenceTrackType::Property:
            Text(object, "prop", track.property);
            List(object, "keys", [&](const json& item) {
                PropertyKey key;
                Number(item, "t", key.t);
                Number(item, "v", key.value);
                track.propertyKeys.push_back(key);
            });
            break;
        case SequenceTrackType::AudioCue:
            List(object, "secs", [&](const json& item) {
                AudioCueSection section;
                Number(item, "a", section.start);
                Number(item, "b", section.end);
                Number(item, "v", section.volume);
                Text(item, "clip", section.clip);
                track.audioCues.push_back(std::move(section));
            });
            break;
        case SequenceTrackType::Event:
            List(object, "keys", [&](const json& item) {
                EventKey key;
                Number(item, "t", key.t);
                Text(item, "n", key.name);
                track.events.push_back(std::move(key));
            });
            break;
        case SequenceTrackType::Camera:
            List(object, "secs", [&](const json& item) {
                CameraSection section;
                Number(item, "a", section.start);
                Number(item, "b", section.end);
                Text(item, "cam", section.camera);
                track.cameraCuts.push_back(std::move(section));
            });
            break;
        case SequenceTrackType::SubSequence:
            List(object, "secs", [&](const json& item) {
                SubSequenceSection section;
                Number(item, "a", section.start);
                Number(item, "b", section.end);
                Text(item, "path", section.path);
                Number(item, "ts", section.timeScale);
                track.subSequences.push_back(std::move(section));
            });
            break;
        default:
            break; // types above 5 carry no payload
        }
    }
};

} // namespace

uint32_t LevelSequence::AddTrack(SequenceTrack track) {
    tracks.push_back(std::move(track));
    return static_cast<uint32_t>(tracks.size() - 1);
}

std::optional<LevelSequence> ParseLevelSequence(const nlohmann::json& document) {
    if (!document.is_object()) return std::nullopt;
    Reader reader;
    LevelSequence sequence;
    reader.Number(document, "duration", sequence.duration);
    reader.Number(document, "fps", sequence.fps);
    reader.List(document, "tracks", [&](const json& object) {
        SequenceTrack track;
        reader.TrackType(object, track.type);
        reader.Text(object, "name", track.name);
        reader.Text(object, "target", track.target);
        reader.Flag(object, "enabled", track.enabled);
        if (reader.ok) reader.Payload(object, track);
        sequence.AddTrack(std::move(track));
    });
    if (!reader.ok) return std::nullopt;
    return sequence;
}

} // namespace nyra::gameplay
