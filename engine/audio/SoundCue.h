// Sound cues: small graphs of nodes in ".nyracue" JSON files. Playing a cue walks the graph
// from its output node; wave players start clips, the nodes above them pick children at
// random by weight, switch on an integer parameter, scale the volume or crossfade two
// children by a float parameter.
//
//   {"outputID": 1, "nextID": 3,
//    "nodes": [{"id": 1, "type": 5, "att": 0.5, "children": [{"id": 2}]},
//              {"id": 2, "type": 1, "clip": "Sounds/step.wav", "volume": 0.8}]}
//
// Every key is optional. Node types: 0 Output and 3 Mixer play every child, 1 WavePlayer
// starts "clip" ("streaming": true decodes it as it plays), 2 Random picks one child by "w", 4 Switch picks the child at the integer
// parameter "param", 5 Attenuate multiplies the volume by "att", 6 Crossfade splits the volume
// of its first two children by the float parameter "param".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/AudioTypes.h"

namespace nyra::audio {

enum class SoundCueNodeType : uint8_t {
    Output = 0,
    WavePlayer = 1,
    Random = 2,
    Mixer = 3,
    Switch = 4,
    Attenuate = 5,
    Crossfade = 6,
};

struct SoundCueChild {
    int32_t id = 0;
    float w = 1.0f;
};

struct SoundCueNode {
    int32_t id = 0;     // 0 stands for no node
    uint8_t type = 0;   // a SoundCueNodeType; other values play nothing
    float x = 0.0f;     // graph-editor position, not read by playback
    float y = 0.0f;
    std::string clip;   // WavePlayer
    float volume = 1.0f;
    float pitch = 1.0f;
    bool spatial = false;
    bool loop = false;
    bool streaming = false;  // WavePlayer: decode the clip as it plays (music, ambience)
    float att = 1.0f;   // Attenuate
    std::string param;  // Switch, Crossfade
    std::vector<SoundCueChild> children;
};

struct SoundCue {
    std::vector<SoundCueNode> nodes;
    int32_t outputID = 0;
    int32_t nextID = 1;  // for editing tools; playback does not read it
    // The path the cue was read from, for log lines.
    std::string name;
    // Set once the walk limit has been reported for this cue, so it is reported once.
    mutable bool visitLimitReported = false;
};

// Parameters of one play: Switch nodes read `ints`, Crossfade nodes read `floats`.
struct SoundCueParams {
    std::unordered_map<std::string, int32_t> ints;
    std::unordered_map<std::string, float> floats;
};

// What the cue player needs of an audio engine. AudioEngine is one.
class SoundCueTarget {
public:
    virtual ~SoundCueTarget() = default;
    // A new clip handle, 0 on failure.
    virtual int32_t LoadClip(const AudioClipDesc& desc) = 0;
    // A voice id, 0 on failure.
    virtual int32_t Play(int32_t clipHandle, const SoundParams& params) = 0;
};

// Reads a cue from a JSON object. Empty when the document is not an object, a node or child
// entry is not an object, or a key holds a value that does not convert (a string for a number
// or a flag, a number for a string or a flag, a number outside the 32-bit range for an id or a
// type, or beyond the float range for a float). `error` (when given) then receives why, as a
// phrase naming the node and key ("node 2: \"volume\" is 1e+39, beyond the float range"), or
// "not a sound cue file" for a document that is not an object; it is emptied on success.
std::optional<SoundCue> ParseSoundCue(const nlohmann::json& document, std::string* error = nullptr);

} // namespace nyra::audio
