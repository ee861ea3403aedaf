// A level sequence: a cinematic timeline of fixed length whose tracks move entities, drive
// named numeric properties, fire named events, start audio cues, cut between cameras and nest
// other sequences. One sequence is stored per ".nyraseq" JSON file:
//
//   {"duration": 3, "fps": 30, "tracks": [
//     {"type": 0, "name": "Dolly", "target": "Intro Camera",
//      "keys": [{"t": 0, "p": [0, 2, 0]}, {"t": 3, "p": [6, 2, 0], "r": [0, 0, 0, 1], "s": [1, 1, 1]}]},
//     {"type": 1, "target": "Lamp", "prop": "intensity", "keys": [{"t": 0, "v": 0}, {"t": 1, "v": 5}]},
//     {"type": 2, "secs": [{"a": 0.5, "b": 1, "v": 0.8, "clip": "Audio/Chime.wav"}]},
//     {"type": 3, "keys": [{"t": 1.5, "n": "midpoint"}]},
//     {"type": 4, "secs": [{"a": 0, "b": 3, "cam": "Intro Camera"}]},
//     {"type": 5, "secs": [{"a": 1, "b": 2, "path": "Sequences/Flash.nyraseq", "ts": 1}]}]}
//
// Every key is optional and has a default. A sequence is immutable once built: players hold a
// read-only pointer to it; its owner (the sequence runtime's cache, the engine's demo) keeps it
// alive longer than they do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

namespace nyra::gameplay {

// What a track does; values 6 to 255 are stored too and ignored by evaluation.
enum class SequenceTrackType : uint8_t {
    Transform = 0,   // transformKeys into the target's Transform
    Property = 1,    // propertyKeys into the property hook
    AudioCue = 2,    // audioCues: each starts once when the playhead passes its start
    Event = 3,       // events: each fires once when the playhead passes its time
    Camera = 4,      // cameraCuts: the camera of the section that holds the playhead
    SubSequence = 5, // subSequences: nested sequences evaluated inside their sections
};

// All times are seconds on the sequence's own timeline.
struct TransformKey {
    float t = 0.0f;
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // x, y, z, w = (0, 0, 0, 1); never normalised
    glm::vec3 scale{1.0f};
};

struct PropertyKey {
    float t = 0.0f;
    float value = 0.0f;
};

struct EventKey {
    float t = 0.0f;
    std::string name;
};

struct AudioCueSection {
    float start = 0.0f;
    float end = 1.0f; // stored; playback starts the cue at `start` only
    float volume = 1.0f;
    std::string clip; // a sound file or a ".nyracue" cue
};

struct CameraSection {
    float start = 0.0f;
    float end = 1.0f;
    std::string camera; // the Name of the camera entity
};

struct SubSequenceSection {
    float start = 0.0f;
    float end = 1.0f;
    std::string path; // a ".nyraseq" content path
    float timeScale = 1.0f;
};

// One track. Every track carries every payload list; the reader fills, and evaluation reads,
// only the one its type names.
struct SequenceTrack {
    SequenceTrackType type = SequenceTrackType::Transform;
    std::string name;   // a label for people; evaluation never reads it
    std::string target; // the Name of the entity a transform or property track acts on
    bool enabled = true;
    std::vector<TransformKey> transformKeys;
    std::vector<PropertyKey> propertyKeys;
    std::string property;
    std::vector<EventKey> events;
    std::vector<AudioCueSection> audioCues;
    std::vector<CameraSection> cameraCuts;
    std::vector<SubSequenceSection> subSequences;
};

struct LevelSequence {
    // In file order; a track's index is its identity during evaluation.
    std::vector<SequenceTrack> tracks;
    float duration = 5.0f; // seconds; 0 or less plays as a zero-length one-shot
    float fps = 30.0f;     // of the authoring timeline; stored only

    // Appends the track and returns its index.
    uint32_t AddTrack(SequenceTrack track);
};

// Builds a sequence from a parsed ".nyraseq" document. Missing keys take their defaults;
// "tracks", "keys" or "secs" that are not arrays give empty lists; "p", "r" or "s" that are not
// arrays of 3, 4 and 3 numbers give the default part. Empty when the document is not an object
// or holds a value of the wrong JSON type (a string where a number belongs, a track or key that
// is not an object, a "type" outside the range of a 64-bit integer): the caller reports such a
// file as "not a sequence file". A "type" keeps its low 8 bits (258 is stored as 2). Never
// throws.
std::optional<LevelSequence> ParseLevelSequence(const nlohmann::json& document);

} // namespace nyra::gameplay
